#pragma once
// A whole forms layer over the headless console and a virtual clock: the
// subsystems built and started in the program's order, a key script, and a
// fresh temporary directory that is the current directory while the rig
// lives (the parameter file is looked for there).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "forms/forms.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/fault_files.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/posix_files.h"
#include "platform/speakers.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"

namespace adrfix::forms::testing {

// A fresh directory under /tmp, made the current directory; the previous
// one comes back and the directory is removed when it goes.
class TempCurrentDir {
 public:
  TempCurrentDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "adrfix-dialogs-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempCurrentDir(const TempCurrentDir&) = delete;
  TempCurrentDir& operator=(const TempCurrentDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string MakeDir(const std::string& name) const {
    const std::string full = path_ + "/" + name;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

struct DialogsRig {
  DialogsRig() {
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
    dates.InitDates(util::CountrySettings{});
  }
  ~DialogsRig() { exit_chain.Run(); }
  DialogsRig(const DialogsRig&) = delete;
  DialogsRig& operator=(const DialogsRig&) = delete;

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
  // The code page 437 bytes of `count` cells from column, row.
  std::string Bytes(int column, int row, int count) const {
    return console.RowBytes(row).substr(static_cast<std::size_t>(column - 1),
                                        static_cast<std::size_t>(count));
  }
  void PlaceCursor(int column, int row) { console.SetCursorPos(column, row); }

  TempCurrentDir dir;
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::RecordingSpeaker speaker;
  platform::PosixFiles posix_files;
  platform::FaultFiles files{posix_files};
  platform::Memory memory;
  platform::ExitChain exit_chain;
  platform::Platform platform{console, clock, speaker, files, memory, exit_chain};
  platform::TextConsole text_console{console};
  screen::Keyboard keyboard{console};
  screen::Cursor cursor{console};
  screen::Video video{console, &text_console};
  screen::WindowManager windows{video, cursor, keyboard, memory};
  util::Dates dates{clock};
  Forms forms{platform, video, windows, keyboard, cursor, dates};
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
