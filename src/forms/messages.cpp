// Message boxes and the texts of DOS error codes.

#include <string>

#include "forms/messages.h"
#include "platform/dos_errors.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

// The message box: one row of 78 columns at screen column 2, white on red.
constexpr int kBoxColumn = 2;
constexpr int kBoxWidth = 78;
constexpr std::uint8_t kBoxAttr = 0x4F;
// The row of the console fallback when the box cannot be opened.
constexpr int kFallbackRow = 25;
// Hold times up to this many seconds mean "until a key is waiting".
constexpr double kUntilKey = 0.01;

}  // namespace

std::string_view DosErrorText(unsigned code) {
  return platform::dos::ErrorText(static_cast<int>(code), platform::dos::ErrorReader::kDialog)
      .value_or("ERROR UNRECOGNIZED ??");
}

std::string DosErrorMessage(unsigned code) {
  std::string message = "DOS Error No.";
  message += util::IntToText(static_cast<std::int32_t>(code), 2);
  message += " - ";
  message += DosErrorText(code);
  return message;
}

MessageBoxes::MessageBoxes(ScreenParts screen, platform::Console& console, platform::Clock& clock,
                           util::Sound sound)
    : screen_(screen),
      console_(console),
      sound_(sound),
      waits_(screen.keyboard, console, clock) {}

void MessageBoxes::WaitUntilKeyWaiting() {
  while (!screen_.keyboard.KeyPressedHook()) {
    console_.WaitForInput(screen::Keyboard::kPollIntervalMs, true);
  }
}

void MessageBoxes::ShowMessage(std::string_view title, std::string_view text, double seconds) {
  // The box keeps clear of the cursor's row: two rows below it, or row 3
  // when the cursor is near the bottom.
  const int cursor_row = screen_.cursor.ReadCursor().row;
  const int row = cursor_row > screen_.video.ScreenRows - 5 ? 3 : cursor_row + 2;

  std::string framed_title;
  if (!title.empty()) framed_title = " " + std::string(title) + " ";

  // A text longer than the box is cut at its right edge.
  const std::string line = util::CenterText(util::CutText(text, kBoxWidth), kBoxWidth);

  screen::ScopedWindow box{screen_.windows,
                           {.x = kBoxColumn, .y = row, .width = kBoxWidth, .height = 1,
                            .attr = kBoxAttr, .title = framed_title}};
  if (!box) {
    // No memory for the box: the text goes to the bottom row, no wait.
    platform::TextConsole console(console_);
    console.SetAttr(screen::kConsoleAttr);
    console.GotoXY(kBoxColumn, kFallbackRow);
    console.Write(line);
    return;
  }
  box.Show();
  screen_.windows.WriteAt(line, kBoxAttr, 1, 1, box.get());

  if (seconds <= kUntilKey) {
    WaitUntilKeyWaiting();
  } else {
    waits_.WaitOrKey(seconds);
  }
}

void MessageBoxes::ShowError(std::string_view text) {
  sound_.Beep(1);
  ShowMessage("", text, 0);
  screen_.keyboard.ReadKeyHook();
}

void MessageBoxes::ShowDosError(unsigned code) {
  if (code == 0) return;
  ShowError(DosErrorMessage(code));
}

}  // namespace adrfix::forms
