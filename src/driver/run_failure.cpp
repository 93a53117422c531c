/*
 * Turns the state that opening the files left in a Recovery into one exit code, result word and
 * failure line. The causes are tested in a fixed order and the first that holds decides, so a
 * pending replacement hides a refused lock, and a refused lock hides a file that failed to open.
 */
#include "driver/run_failure.h"

#include "driver/exit_codes.h"
#include "platform/dos_errors.h"
#include "repair/failure_reason.h"

namespace adrfix::driver {

std::optional<RunFailure> OpeningFailure(const repair::Recovery& recovery,
                                         const platform::Files& files) {
  if (recovery.PendingError != 0)
    return RunFailure{exit_code::kRenameFailed, "replacement_pending", recovery.PendingProblem};
  // Must come before the general refusal below, which also matches a lock violation and would
  // report cannot_lock.
  if (recovery.LockRefused && recovery.LockError == platform::dos::kLockViolation) {
    return RunFailure{exit_code::kInUse, "in_use",
                      {recovery.DataDir, "the file set is in use by another run",
                       "its directory is locked"}};
  }
  if (recovery.LockRefused) {
    return RunFailure{exit_code::kCannotOpen, "cannot_lock",
                      {recovery.DataDir, "cannot be locked; nothing was changed",
                       repair::LockFailureReason(files, recovery.LockError)}};
  }
  if (recovery.AllFilesOpen) return std::nullopt;
  // Compares exact text, directory and first name joined with nothing between; a failure on
  // another file counts as a temporary one.
  if (recovery.FailedFile != recovery.DataDir + recovery.FileNames[0])
    return TemporaryFailure(recovery, files);
  return RunFailure{exit_code::kCannotOpen, "cannot_open",
                    {recovery.FailedFile, "cannot open the data file",
                     repair::FailureReason(files, recovery.FailedCode)}};
}

RunFailure TemporaryFailure(const repair::Recovery& recovery, const platform::Files& files) {
  return RunFailure{exit_code::kCannotOpen, "cannot_open",
                    {recovery.FailedFile, "cannot create a temporary file",
                     repair::FailureReason(files, recovery.FailedCode)}};
}

}  // namespace adrfix::driver
