#pragma once
// Context help: the fixed help windows of the dialogs and the loop that
// shows one.

#include <cstdint>

#include "screen/keyboard.h"
#include "screen/windows.h"

namespace adrfix::forms {

class HelpWindows {
 public:
  HelpWindows(screen::WindowManager& windows, screen::Keyboard& keyboard)
      : windows_(windows), keyboard_(keyboard) {}

  // Shows the given help window until a key other than F1 is pressed (F1
  // shows it again); the window stays open, hidden. With none, shows a
  // one-line window saying that no help exists until any key, then closes
  // it. Nothing is shown when even that window cannot be opened.
  void ShowContextHelp(screen::Window* window);
  // The fixed help windows, opened hidden with their texts; none (nullptr)
  // when they cannot be opened. The caller closes them.
  screen::Window* OpenPickCharacterHelp();
  screen::Window* OpenSelectFilesHelp();
  // ShowContextHelp of a window opened by one of these, re-coloured first
  // (its inside and its frame) when `colour` is not 0; then closes it.
  void ShowAndClose(screen::Window* window, std::uint8_t colour);

 private:
  screen::WindowManager& windows_;
  screen::Keyboard& keyboard_;
};

}  // namespace adrfix::forms
