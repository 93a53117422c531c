#pragma once
// The standard output streams of the runs without a screen.

#include <string>

namespace adrfix::platform {

// A write to a pipe whose reader has gone fails with EPIPE instead of
// killing the process, so that a run can still finish or abort in order
// and report the failed write in its exit code.
void IgnoreBrokenPipe();

// A write past the file-size limit (ulimit -f) fails with EFBIG instead of
// killing the process (SIGXFSZ), so that it is reported and its temporary
// files removed like any other failed write.
void IgnoreFileSizeLimitSignal();

// The width of the terminal on `fd` (TIOCGWINSZ), else $COLUMNS, else 80.
int TerminalColumns(int fd);

// The system's text for an errno value ("No space left on device").
std::string SystemErrorText(int error);

}  // namespace adrfix::platform
