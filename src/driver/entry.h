#pragma once
// The program's entry.
//
// Main() turns argv into an argument vector and calls Run(). Run() takes the
// long options out, builds the platform (a terminal and the real clock, or
// with --headless a headless console with its key script and the virtual
// clock), builds the Program, runs the start-up order and the main flow,
// and ends every run the same way: the ProgramEnd that ends the run is
// caught here, the exit chain runs (the console's shutdown last, since it
// is linked first), the headless console takes its closing snapshot, a
// pending run-time error line goes to standard error, and the exit code is
// returned.

#include <string>
#include <vector>

#include "driver/startup.h"

namespace adrfix::driver {

// The whole program; `args[0]` is the program name. Tests hand in platform
// pieces through `overrides`.
int Run(const std::vector<std::string>& args, const PlatformOverrides& overrides = {});

int Main(int argc, char** argv);

}  // namespace adrfix::driver
