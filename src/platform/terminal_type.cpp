/*
 * Loads the terminfo entry only long enough to look up its cursor-addressing string, then puts the
 * caller's current terminal back.
 */
#include "platform/terminal_type.h"

// term.h defines every capability name as a macro, so it stays in this file.
#include <curses.h>
#include <term.h>

namespace adrfix::platform {

bool FullScreenTerminal(const char* term, int fd, std::string& error) {
  if (term == nullptr || term[0] == '\0') {
    error = "TERM is not set: a full-screen terminal is needed (set TERM to its type, e.g. xterm)";
    return false;
  }
  const std::string shown = std::string("TERM=") + (term ? term : "");
  int status = 0;
  TERMINAL* previous = cur_term;
  // With a status pointer given, setupterm returns an error instead of printing a message and
  // ending the program.
  if (setupterm(term, fd, &status) != OK) {
    error = "unknown terminal type (" + shown + "): a full-screen terminal is needed";
    return false;
  }
  const char* cup = tigetstr("cup");
  const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  // Frees the entry that `cup` may point into, so `addressable` is worked out before this.
  del_curterm(cur_term);
  set_curterm(previous);
  if (!addressable) {
    error = "the terminal (" + shown + ") cannot place the cursor: a full-screen terminal is needed";
    return false;
  }
  return true;
}

}  // namespace adrfix::platform
