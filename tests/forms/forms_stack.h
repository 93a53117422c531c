#pragma once
// The forms layer over the headless console and a virtual clock, its
// subsystems built and started in the program's order: the common part of
// the forms test rigs, which add their own files, directories and hooks.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "forms/file_picker.h"
#include "forms/forms.h"
#include "forms/picture.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/fault_files.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/posix_files.h"
#include "platform/speakers.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"

namespace adrfix::forms::testing {

struct StackOptions {
  bool redraw = true;        // the window manager draws the empty screen at start
  bool text_console = true;  // the video layer keeps the text console's colour
};

// `files` is a FilesT over real POSIX files (FaultFiles passes everything on
// until a failure is armed).
template <typename FilesT = platform::FaultFiles>
struct FormsStack {
  explicit FormsStack(StackOptions options = {}) : with_text_console_(options.text_console) {
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
    if (options.redraw) windows.RedrawScreen();
    dates.InitDates(util::CountrySettings{});
  }
  ~FormsStack() { exit_chain.Run(); }
  FormsStack(const FormsStack&) = delete;
  FormsStack& operator=(const FormsStack&) = delete;

  // Replaces the key script.
  void Keys(std::string_view text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
  }
  // Row `row` of the screen as UTF-8, trailing blanks removed.
  std::string Row(int row) const {
    std::string text = console.RowText(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // `count` CP437 bytes of the screen from column, row.
  std::string Bytes(int column, int row, int count) const {
    return console.RowBytes(row).substr(static_cast<std::size_t>(column - 1),
                                        static_cast<std::size_t>(count));
  }
  void PlaceCursor(int column, int row) { console.SetCursorPos(column, row); }

 private:
  bool with_text_console_;

 public:
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::RecordingSpeaker speaker;
  platform::PosixFiles posix_files;
  FilesT files{posix_files};
  platform::Memory memory;
  platform::ExitChain exit_chain;
  platform::TextConsole text_console{console};
  screen::Keyboard keyboard{console};
  screen::Cursor cursor{console};
  screen::Video video{console, with_text_console_ ? &text_console : nullptr};
  screen::WindowManager windows{video, cursor, keyboard, memory};
  util::Dates dates{clock};
  // The forms layer as the program's start-up builds it.
  Settings settings;
  ScreenParts screen{video, windows, keyboard, cursor};
  MessageBoxes messages{screen, console, clock, util::Sound{speaker, clock}};
  HelpWindows help{windows, keyboard};
  ScreenSaver saver{settings, screen, dates, console, clock, memory};
  ParamFileReader params{files, windows, keyboard, video};
  FieldFormat format{settings, dates, util::Sound{speaker, clock}, windows};
  FilePickerParts picker_parts{screen, files, memory, settings, messages, help};

  // Start-up step 10 over this stack.
  void InitForms() { forms::InitForms(settings, saver, params, files); }
};

// The screen as it stood at one moment.
struct ScreenMoment {
  std::vector<std::string> rows;  // the 25 rows as CP437 bytes

  // `count` bytes from column, row.
  std::string Bytes(int column, int row, int count) const {
    return rows[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(column - 1),
                                                          static_cast<std::size_t>(count));
  }
};

// Runs `body`, which must end the program; returns the exit code, or -1
// when it came back.
template <typename Body>
int ExitCodeOf(Body&& body) {
  try {
    body();
  } catch (const platform::ProgramEnd& end) {
    return end.code;
  }
  return -1;
}

}  // namespace adrfix::forms::testing
