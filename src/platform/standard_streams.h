#pragma once
// The three standard streams of the process.

namespace adrfix::platform {

// Opens /dev/null onto each of standard input, output and error that is
// closed, so that no file the program opens later takes descriptor 0, 1 or
// 2. Called first thing at program start.
void OpenMissingStandardStreams();

}  // namespace adrfix::platform
