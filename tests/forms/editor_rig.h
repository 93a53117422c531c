#pragma once
// The field editor's test rig: console, keyboard, cursor, window manager,
// dates and forms over the headless console and a virtual clock, started in
// the program's order, with a field editor on top. No files are touched.
//
// Keys() replaces the key script. Watch() makes every key read first record
// where the cursor stands and what the screen shows, so a test can look at
// the field between two keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms/field_editor.h"
#include "forms/forms.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/posix_files.h"
#include "platform/speakers.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"

namespace adrfix::forms::testing {

// What the screen showed when a key was about to be read.
struct KeyMoment {
  int cursor_column = 0;
  int cursor_row = 0;
  std::vector<std::string> rows;  // the 25 rows as CP437 bytes
  // `count` bytes from column, row.
  std::string Bytes(int column, int row, int count) const {
    return rows[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(column - 1),
                                                          static_cast<std::size_t>(count));
  }
};

struct EditorRig {
  EditorRig() {
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
    windows.RedrawScreen();
    dates.InitDates(util::CountrySettings{});
  }
  ~EditorRig() { exit_chain.Run(); }
  EditorRig(const EditorRig&) = delete;
  EditorRig& operator=(const EditorRig&) = delete;

  void Keys(std::string_view text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
  }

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

  // `count` CP437 bytes of the screen from column, row.
  std::string Bytes(int column, int row, int count) const {
    return console.RowBytes(row).substr(static_cast<std::size_t>(column - 1),
                                        static_cast<std::size_t>(count));
  }
  // Tones of `frequency` Hz sounded so far.
  int Tones(unsigned frequency) const {
    int n = 0;
    for (const auto& s : speaker.Sounds()) n += !s.bell && s.frequency == frequency ? 1 : 0;
    return n;
  }
  int Clicks() const { return Tones(6000); }
  int Refusals() const { return Tones(1000); }

  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::RecordingSpeaker speaker;
  platform::PosixFiles files;
  platform::Memory memory;
  platform::ExitChain exit_chain;
  platform::Platform platform{console, clock, speaker, files, memory, exit_chain};
  screen::Keyboard keyboard{console};
  screen::Cursor cursor{console};
  screen::Video video{console};
  screen::WindowManager windows{video, cursor, keyboard, memory};
  util::Dates dates{clock};
  Forms forms{platform, video, windows, keyboard, cursor, dates};
  FieldEditor editor{forms};
  std::vector<KeyMoment> moments;
};

}  // namespace adrfix::forms::testing
