#pragma once
// What the runs without a screen (`--batch`, `--check`) tell their caller:
// one line per failure on standard error,
//   adrfix: FILE: what happened (the system's reason)
// and, with --json, one JSON object on standard output.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/json.h"
#include "platform/files.h"
#include "repair/failure_reason.h"

namespace adrfix::driver {

using repair::FailureReason;
using repair::LockFailureReason;

// Writes "adrfix: FILE: WHAT (REASON)" and a new line; no parentheses when
// `reason` is empty. Returns the message, the line without "adrfix: " and
// its new line (what a JSON object's `message` holds).
std::string ReportFailure(std::ostream& err, const std::string& file, const std::string& what,
                          const std::string& reason = "");

// The paths of a run's messages as the user gave the data file: the run
// works with the expanded path, and every path in the data file's directory
// is shown under the directory as it was typed, so a relative path stays
// relative ("demo/MXFIX.A-C", "./" for the directory of a bare name). Paths
// elsewhere (the other end of a link) are shown as they are.
class ShownPaths {
 public:
  ShownPaths() = default;  // every path as it is
  ShownPaths(const std::string& typed, const std::string& expanded);
  std::string operator()(const std::string& path) const;

 private:
  std::string typed_directory_;  // with its "/"; empty for a bare name
  std::string real_directory_;   // with its "/"; empty: nothing is mapped
};

// Why a run cannot take the data file `path` (expanded) at all, found before
// anything is opened or locked: the JSON result ("not_a_data_file" for a
// directory, a pipe, a device or a name without .ADR; "cannot_open" for a
// directory part that does not exist or is no directory) and what to say.
struct PathRefusal {
  const char* result;
  std::string what;
};
std::optional<PathRefusal> RefusedPath(platform::Files& files, const std::string& path);

// The warning of a data file that ends in `bytes` bytes of a partial
// record, after "adrfix: PATH: ".
std::string PartialRecordWarning(std::int64_t bytes);

// The line that tells where a run kept the old files (--backup).
std::string BackupLine(const std::string& directory);

// Flushes `out` and `err`; when a write to either failed (a closed pipe, a
// full disk), reports it on `err` (if that still takes it) and turns an exit
// code of 0 into kOutputFailed. A failed write never changes a failure code.
int WithOutputChecked(int code, std::ostream& out, std::ostream& err);

}  // namespace adrfix::driver
