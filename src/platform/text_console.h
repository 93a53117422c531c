#pragma once
// Plain console output, outside the window manager: clear the screen, place
// the cursor, set the text attribute, write text at the cursor, clear to the
// end of the line, read one key directly from the keyboard. Used by the fatal
// engine report, the heap exhaustion box, start-up messages and the console
// fallback of message boxes. Writes straight into the Console's cells.

#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace adrfix::platform {

class TextConsole {
 public:
  explicit TextConsole(Console& console) : console_(console) {}

  void ClearScreen();                  // blanks in the current attribute, cursor to 1,1
  void GotoXY(int col, int row);       // 1-based
  void SetAttr(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t Attr() const { return attr_; }
  // Writes code page 437 bytes at the cursor; wraps at column 80.
  void Write(std::string_view text);
  void WriteLine(std::string_view text);   // Write, then column 1 of the next row
  void ClearToEndOfLine();
  // Waits for one keyboard key (mouse events are skipped) and returns its code.
  InputEvent ReadKey();

 private:
  void Advance();
  Console& console_;
  std::uint8_t attr_ = 0x07;
  int col_ = 1;
  int row_ = 1;
};

}  // namespace adrfix::platform
