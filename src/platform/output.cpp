/*
 * Stateless wrappers over signal, terminal and errno calls; the two signal settings hold
 * process-wide.
 */
#include "platform/output.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace adrfix::platform {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

int TerminalColumns(int fd) {
  winsize size{};
  // A terminal may report 0 columns, which counts as unknown.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    // Text without a leading number gives 0 and falls through to 80; "120x" gives 120.
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

// Copied at once, as a later strerror call may overwrite its buffer.
std::string SystemErrorText(int error) { return std::strerror(error); }

}  // namespace adrfix::platform
