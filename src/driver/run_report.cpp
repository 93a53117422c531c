/*
 * Builds what a run without a screen says: failure lines, paths put back as typed, refusals of a
 * data file path, and the final exit code. RefusedPath works on the expanded path, while
 * ShownPaths maps such paths back for messages. WithOutputChecked belongs after the last output,
 * since it judges both streams by their state then.
 */
#include "driver/run_report.h"

#include <cerrno>
#include <cstdio>

#include "driver/exit_codes.h"
#include "engine/engine.h"
#include "platform/output.h"
#include "repair/recovery.h"
#include "repair/run_view.h"
#include "platform/paths.h"

namespace adrfix::driver {

using repair::FileFailure;

std::string ReportFailure(std::ostream& err, const std::string& file, const std::string& what,
                          const std::string& reason) {
  std::string message = FileFailure{file, what, reason}.Text();
  err << "adrfix: " << message << '\n';
  err.flush();
  return message;
}

// Typed "demo/X.ADR" and expanded "/u/demo/X.ADR" give "demo/" and "/u/demo/", so "/u/demo/X.A1"
// is shown as "demo/X.A1".
ShownPaths::ShownPaths(const std::string& typed, const std::string& expanded) {
  const std::size_t typed_slash = typed.rfind('/');
  const std::size_t real_slash = expanded.rfind('/');
  if (real_slash == std::string::npos) return;
  typed_directory_ = typed_slash == std::string::npos ? "" : typed.substr(0, typed_slash + 1);
  real_directory_ = expanded.substr(0, real_slash + 1);
}

std::string ShownPaths::operator()(const std::string& path) const {
  // The stored directory ends in its slash, so "/u/demo2/X" does not match "/u/demo/".
  if (real_directory_.empty() || path.compare(0, real_directory_.size(), real_directory_) != 0)
    return path;
  const std::string rest = path.substr(real_directory_.size());
  if (typed_directory_.empty()) return rest.empty() ? "./" : rest;
  return typed_directory_ + rest;
}

std::string PartialRecordWarning(std::int64_t bytes) {
  return "warning: the file ends in a partial record of " + std::to_string(bytes) +
         " bytes, which is no record: a rebuild leaves it as it is, a purge drops it "
         "(--backup keeps the old file)";
}

std::string BackupLine(const std::string& directory) {
  return "The old files are kept in " + directory;
}

std::optional<PathRefusal> RefusedPath(platform::Files& files, const std::string& path) {
  if (files.DirectoryExists(path))
    return PathRefusal{"not_a_data_file", "is a directory, not a data file NAME.ADR"};
  // Never opened: a read could wait for a writer for ever (a pipe) or give
  // bytes that no data file holds (a device).
  if (const platform::FileKind kind = files.KindOf(path); platform::IsSpecialFile(kind))
    return PathRefusal{"not_a_data_file",
                       std::string("is ") + platform::FileKindText(kind) + ", not a regular file"};
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      platform::UpperAscii(dot == std::string::npos ? "" : name.substr(dot + 1));
  // The dot test refuses a bare ".ADR", which has the extension but no name before it; "x.old.adr"
  // passes, as the last dot counts and case does not.
  if (dot == 0 || extension != "ADR")
    return PathRefusal{"not_a_data_file",
                       "not a data file: give the data file NAME.ADR (its index files NAME.A1 .. "
                       "NAME.A7 are made from it)"};
  // A directory that is not there is said as the system says it of the file,
  // before a lock is tried in it.
  if (slash != std::string::npos) {
    // For "/X.ADR" the part before the slash is empty, so the root is named outright.
    const platform::FileKind kind = files.KindOf(slash == 0 ? "/" : path.substr(0, slash));
    if (kind == platform::FileKind::kMissing)
      return PathRefusal{"cannot_open", platform::SystemErrorText(ENOENT)};
    // An unknown kind passes: only a parent known to be something else is refused here.
    if (kind != platform::FileKind::kDirectory && kind != platform::FileKind::kUnknown)
      return PathRefusal{"cannot_open", platform::SystemErrorText(ENOTDIR)};
  }
  return std::nullopt;
}

int WithOutputChecked(int code, std::ostream& out, std::ostream& err) {
  // Cleared so that an old error is not reported as this one. A stream that failed earlier skips
  // the flush and leaves zero, which gives "write failed".
  errno = 0;
  out.flush();
  const int out_error = errno;
  const bool out_failed = out.fail();
  if (out_failed) {
    ReportFailure(err, "standard output", "cannot be written",
                  out_error != 0 ? platform::SystemErrorText(out_error) : "write failed");
  }
  // Flushed after the report above, so a failure to write that report counts too.
  err.flush();
  const bool err_failed = err.fail();
  if (code != exit_code::kDone) return code;
  return out_failed || err_failed ? exit_code::kOutputFailed : code;
}

}  // namespace adrfix::driver
