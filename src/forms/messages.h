#pragma once
// Message boxes, and the texts of DOS error codes as the dialogs show them.

#include <string>
#include <string_view>
#include <vector>

#include "forms/settings.h"
#include "forms/waits.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "util/sound.h"

namespace adrfix::forms {

// The text of a DOS error code; "ERROR UNRECOGNIZED ??" for unknown codes.
std::string_view DosErrorText(unsigned code);
// "DOS Error No." followed by the code in width 2, " - " and its text.
std::string DosErrorMessage(unsigned code);

class MessageBoxes {
 public:
  MessageBoxes(ScreenParts screen, platform::Console& console, platform::Clock& clock,
               util::Sound sound);

  // A one-line box (78 columns, white on red) below the cursor's row (or at
  // row 3 when the cursor is near the bottom), the title on its top border.
  // Held for `seconds`, ending early on a key (which is consumed); with
  // seconds <= 0.01 held until a key is waiting, which is left unread.
  // Without memory for the box the text goes to screen row 25 at once.
  void ShowMessage(std::string_view title, std::string_view text, double seconds);
  // The same box with the whole text: broken at blanks into as many rows as
  // it needs (a word longer than a row is broken inside it), each row
  // starting at the box's left edge; held as ShowMessage holds its box.
  void ShowWrappedMessage(std::string_view title, std::string_view text, double seconds);
  // Beep, the box without a title until a key is pressed; the key is eaten.
  void ShowError(std::string_view text);
  // "DOS Error No. n - TEXT" through ShowError; code 0 shows nothing.
  void ShowDosError(unsigned code);

 private:
  // Waits without reading until a key is waiting.
  void WaitUntilKeyWaiting();
  // The box with these rows of text, held for `seconds`.
  void ShowBox(std::string_view title, const std::vector<std::string>& lines, double seconds);

  ScreenParts screen_;
  platform::Console& console_;
  util::Sound sound_;
  Waits waits_;
};

}  // namespace adrfix::forms
