#include "driver/run_report.h"

#include <cerrno>
#include <cstdio>

#include "driver/exit_codes.h"
#include "engine/engine.h"
#include "platform/output.h"
#include "repair/recovery.h"
#include "repair/run_view.h"

namespace adrfix::driver {

using repair::FileFailure;

std::string ReportFailure(std::ostream& err, const std::string& file, const std::string& what,
                          const std::string& reason) {
  const std::string line = "adrfix: " + FileFailure{file, what, reason}.Text();
  err << line << '\n';
  err.flush();
  return line;
}

std::string NotADataFile(platform::Files& files, const std::string& path) {
  if (files.DirectoryExists(path)) return "is a directory, not a data file NAME.ADR";
  // Never opened: a read could wait for a writer for ever (a pipe) or give
  // bytes that no data file holds (a device).
  if (const platform::FileKind kind = files.KindOf(path); platform::IsSpecialFile(kind))
    return std::string("is ") + platform::FileKindText(kind) + ", not a regular file";
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (dot == 0 || extension != "ADR")
    return "not a data file: give the data file NAME.ADR (its index files NAME.A1 .. NAME.A7 "
           "are made from it)";
  return "";
}

int WithOutputChecked(int code, std::ostream& out, std::ostream& err) {
  errno = 0;
  out.flush();
  const int out_error = errno;
  const bool out_failed = out.fail();
  if (out_failed) {
    ReportFailure(err, "standard output", "cannot be written",
                  out_error != 0 ? platform::SystemErrorText(out_error) : "write failed");
  }
  err.flush();
  const bool err_failed = err.fail();
  if (code != exit_code::kDone) return code;
  return out_failed || err_failed ? exit_code::kOutputFailed : code;
}

}  // namespace adrfix::driver
