#pragma once
// Exit codes of the modes without a screen (`--batch`, `--check`). The
// interactive program keeps the codes of its own dialogue: 0 at every
// orderly end, the DOS error code after a failed final rename.

namespace adrfix::driver::exit_code {

inline constexpr int kDone = 0;          // done, or the files are consistent
inline constexpr int kCannotOpen = 1;    // usage, or files cannot be opened or created
inline constexpr int kFatal = 2;         // fatal engine error (StreamFatalReporter), or
                                         // not enough memory (kNotEnoughMemory on stderr)
inline constexpr int kInterrupted = 3;   // Ctrl+C or SIGTERM
inline constexpr int kInUse = 4;         // another run holds the directory
inline constexpr int kRenameFailed = 5;  // a final rename failed
inline constexpr int kDamaged = 6;       // --check found damage
// The run itself ended in order, but its progress, messages or summary could
// not all be written (a closed pipe, a full device); the files are as the
// run left them, which its other codes would have said.
inline constexpr int kOutputFailed = 7;

}  // namespace adrfix::driver::exit_code

namespace adrfix::driver {

// The line on standard error when an allocation fails in these modes: the
// run ends in order (files closed, the lock let go) with exit_code::kFatal.
inline constexpr const char* kNotEnoughMemory = "adrfix: NOT ENOUGH MEMORY";

}  // namespace adrfix::driver
