#pragma once
// Why a run cannot go on, told the same way by every front-end: the exit
// code of the runs without a screen, the result word of their JSON and the
// failure line "FILE: what (reason)". The screen shows its own boxes and
// writes the same line once the screen is closed.

#include <optional>

#include "platform/files.h"
#include "repair/recovery.h"
#include "repair/run_view.h"

namespace adrfix::driver {

struct RunFailure {
  int code;
  const char* result;
  repair::FileFailure line;
};

// After OpenAllFiles: an earlier run's replacement that cannot be finished,
// the set in use by another run, a lock refused, or a file that could not
// be opened or created; none when every file is open.
std::optional<RunFailure> OpeningFailure(const repair::Recovery& recovery,
                                         const platform::Files& files);

// The file the run could not create (FailedFile), with the reason.
RunFailure TemporaryFailure(const repair::Recovery& recovery, const platform::Files& files);

}  // namespace adrfix::driver
