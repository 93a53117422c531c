#pragma once
// The field editor's test rig: the forms stack over the headless console and
// a virtual clock with a field editor on top. No files are touched.
//
// Keys() replaces the key script. Watch() makes every key read first record
// where the cursor stands and what the screen shows, so a test can look at
// the field between two keys.

#include <vector>

#include "forms/field_editor.h"
#include "forms_stack.h"

namespace adrfix::forms::testing {

// What the screen showed when a key was about to be read.
struct KeyMoment : ScreenMoment {
  int cursor_column = 0;
  int cursor_row = 0;
};

struct EditorRig : FormsStack<> {
  EditorRig() : FormsStack(StackOptions{/*redraw=*/true, /*text_console=*/false}) {}

  void Watch() {
    keyboard.ReadKeyProc = [this] {
      KeyMoment moment;
      console.GetCursorPos(moment.cursor_column, moment.cursor_row);
      for (int r = 1; r <= platform::HeadlessConsole::kVisibleRows; ++r)
        moment.rows.push_back(console.RowBytes(r));
      moments.push_back(std::move(moment));
      return keyboard.BuiltinReadKey();
    };
  }

  // Tones of `frequency` Hz sounded so far.
  int Tones(unsigned frequency) const {
    int n = 0;
    for (const auto& s : speaker.Sounds()) n += !s.bell && s.frequency == frequency ? 1 : 0;
    return n;
  }
  int Clicks() const { return Tones(6000); }
  int Refusals() const { return Tones(1000); }

  FieldEditor editor{screen, settings, messages, help, dates, util::Sound{speaker, clock}};
  std::vector<KeyMoment> moments;
};

}  // namespace adrfix::forms::testing
