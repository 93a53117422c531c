#pragma once
// What terminfo says about a terminal type before the screen is taken over.

#include <string>

namespace adrfix::platform {

// True when terminfo knows the terminal type `term` on descriptor `fd` and
// it can place the cursor. Otherwise false with a one-line reason in
// `error` ("TERM is not set" when `term` is null or empty). Nothing is
// written to the terminal.
bool FullScreenTerminal(const char* term, int fd, std::string& error);

}  // namespace adrfix::platform
