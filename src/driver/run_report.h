#pragma once
// What the runs without a screen (`--batch`, `--check`) tell their caller:
// one line per failure on standard error,
//   adrfix: FILE: what happened (the system's reason)
// and, with --json, one JSON object on standard output.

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
// `reason` is empty. Returns the line without its new line.
std::string ReportFailure(std::ostream& err, const std::string& file, const std::string& what,
                          const std::string& reason = "");

// Why `path` (as given, expanded) is not a data file that a run can take:
// "" when it may be one (a name ending in .ADR, in any letter case, that is
// neither a directory nor a pipe, device or socket), else the text for the
// message.
std::string NotADataFile(platform::Files& files, const std::string& path);

// Flushes `out` and `err`; when a write to either failed (a closed pipe, a
// full disk), reports it on `err` (if that still takes it) and turns an exit
// code of 0 into kOutputFailed. A failed write never changes a failure code.
int WithOutputChecked(int code, std::ostream& out, std::ostream& err);

}  // namespace adrfix::driver
