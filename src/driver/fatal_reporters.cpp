#include "driver/fatal_reporters.h"

#include "driver/exit_codes.h"
#include "platform/paths.h"

namespace adrfix::driver {

namespace {

constexpr const char* kLockQuestion =
    "Unexpected Locked Index ?? \"R\"etry or \"A\"bort Program [R/A] : ";

}  // namespace

repair::FileFailure FatalFailure(const engine::FatalReport& report, const ShownPaths& shown) {
  std::string what = "fatal error " + std::to_string(report.code);
  if (!report.file.empty()) what += " at record " + std::to_string(report.record);
  what += ", " + (report.log_path.empty()
                      ? std::string(engine::kErrorLogName) + " could not be written"
                      : "reported in " + shown(report.log_path));
  return {report.file.empty() ? "(no file)" : shown(report.file), what,
          report.reason.empty() ? report.lines[1] : report.reason};
}

int ScreenFatalReporter::ShowFatalReport(const engine::FatalReport& report) {
  failure_ = FatalFailure(report, {});
  for (int row = 1; row <= 3; ++row) {
    text_.GotoXY(1, row);
    text_.ClearToEndOfLine();
    text_.Write(report.lines[row - 1]);
  }
  text_.ReadKey();
  // The run did not do its job: a caller (a menu, a script) must not see
  // success.
  return exit_code::kFatal;
}

bool ScreenFatalReporter::RetryLockedIndex() {
  text_.GotoXY(1, 1);
  text_.ClearToEndOfLine();
  text_.Write(kLockQuestion);
  bool retry = false;
  for (;;) {
    const platform::InputEvent key = text_.ReadKey();
    if (key.extended) continue;
    const char c = platform::UpperAscii(static_cast<char>(key.code));
    if (c == 'R') {
      retry = true;
      break;
    }
    if (c == 'A') break;
  }
  text_.GotoXY(1, 1);
  text_.ClearToEndOfLine();
  return retry;
}

int StreamFatalReporter::ShowFatalReport(const engine::FatalReport& report) {
  // One line, as every message of a run without a screen; nobody is there
  // to press a key.
  const repair::FileFailure failure = FatalFailure(report, shown_);
  reported_ = ReportFailure(out_, failure.file, failure.what, failure.reason);
  return exit_code::kFatal;
}

}  // namespace adrfix::driver
