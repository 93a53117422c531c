// Message boxes and the texts of DOS error codes.

#include <algorithm>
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
  // A text longer than the box is cut at its right edge.
  ShowBox(title, {util::CenterText(util::CutText(text, kBoxWidth), kBoxWidth)}, seconds);
}

void MessageBoxes::ShowWrappedMessage(std::string_view title, std::string_view text,
                                      double seconds) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t cut = text.size();
    if (cut > static_cast<std::size_t>(kBoxWidth)) {
      cut = text.rfind(' ', kBoxWidth);
      if (cut == std::string_view::npos || cut == 0) cut = kBoxWidth;
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (lines.empty()) lines.emplace_back();
  // Rows beyond the screen (inside its frame) are dropped.
  const std::size_t room = static_cast<std::size_t>(std::max(1, screen_.video.ScreenRows - 2));
  if (lines.size() > room) lines.resize(room);
  ShowBox(title, lines, seconds);
}

void MessageBoxes::ShowBox(std::string_view title, const std::vector<std::string>& lines,
                           double seconds) {
  const int height = static_cast<int>(lines.size());
  // The box keeps clear of the cursor's row: two rows below it, or row 3
  // when the cursor is near the bottom (higher still for a box of many rows
  // that would not fit there).
  const int cursor_row = screen_.cursor.ReadCursor().row;
  int row = cursor_row > screen_.video.ScreenRows - 4 - height ? 3 : cursor_row + 2;
  row = std::clamp(row, 2, screen_.video.ScreenRows - height);

  std::string framed_title;
  if (!title.empty()) framed_title = " " + std::string(title) + " ";

  screen::ScopedWindow box{screen_.windows,
                           {.x = kBoxColumn, .y = row, .width = kBoxWidth, .height = height,
                            .attr = kBoxAttr, .title = framed_title}};
  if (!box) {
    // No memory for the box: the text goes to the bottom row, no wait.
    platform::TextConsole console(console_);
    console.SetAttr(screen::kConsoleAttr);
    console.GotoXY(kBoxColumn, kFallbackRow);
    console.Write(lines.front());
    return;
  }
  box.Show();
  for (int k = 0; k < height; ++k)
    screen_.windows.WriteAt(lines[static_cast<std::size_t>(k)], kBoxAttr, 1, k + 1, box.get());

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
