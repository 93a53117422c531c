#pragma once
// Exit codes of the modes without a screen (`--batch`, `--check`). The
// interactive program ends with 0 when the run is done or the user ended it
// (Esc in the picker or at the abort question, a start guard), and with the
// codes of this table when the run could not be done: kFatal after the
// fatal engine report or the "NOT ENOUGH MEMORY" box, kCannotOpen after the
// "Cannot Open or Create All Files" box (a file was picked) or when the new
// data file cannot be made, kInUse after the in-use box. Besides: kUsage for
// a usage error, 1 for a terminal it cannot use or has lost, the DOS error code
// after the run-time error exit (a failed final rename), 99 when a headless
// key script is used up, 128 + the signal after SIGINT, SIGTERM, SIGHUP or
// SIGQUIT. README and the man page list the same codes.

namespace adrfix::driver::exit_code {

inline constexpr int kDone = 0;          // done, or the files are consistent
inline constexpr int kCannotOpen = 1;    // a path that is no data file, files that
                                         // cannot be opened, created or (--check) read,
                                         // or a directory that cannot be locked
inline constexpr int kFatal = 2;         // fatal engine error (StreamFatalReporter), or
                                         // not enough memory (kNotEnoughMemory on stderr)
inline constexpr int kInterrupted = 3;   // SIGINT, SIGTERM, SIGHUP or SIGQUIT
inline constexpr int kInUse = 4;         // another run holds the directory
inline constexpr int kRenameFailed = 5;  // the new files could not take their names (the
                                         // journal, a rename, a directory sync), or an
                                         // earlier run's unfinished replacement cannot
                                         // be finished
inline constexpr int kDamaged = 6;       // --check found damage
// The run itself ended in order, but its progress, messages or summary could
// not all be written (a closed pipe, a full device); the files are as the
// run left them, which its other codes would have said.
inline constexpr int kOutputFailed = 7;
// The command line cannot be used (sysexits' EX_USAGE): an unknown option, a
// missing or malformed value, options that do not go together, a key script
// that cannot be read; nothing was looked at or touched.
inline constexpr int kUsage = 64;

}  // namespace adrfix::driver::exit_code

namespace adrfix::driver {

// The message when an allocation fails in these modes ("adrfix: " before it
// on standard error): the run ends in order (files closed, the lock let go)
// with exit_code::kFatal.
inline constexpr const char* kNotEnoughMemory = "NOT ENOUGH MEMORY";

}  // namespace adrfix::driver
