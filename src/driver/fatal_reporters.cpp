#include "driver/fatal_reporters.h"

#include "driver/exit_codes.h"

namespace adrfix::driver {

namespace {

constexpr const char* kLockQuestion =
    "Unexpected Locked Index ?? \"R\"etry or \"A\"bort Program [R/A] : ";

}  // namespace

int ScreenFatalReporter::ShowFatalReport(const engine::FatalReport& report) {
  for (int row = 1; row <= 3; ++row) {
    text_.GotoXY(1, row);
    text_.ClearToEndOfLine();
    text_.Write(report.lines[row - 1]);
  }
  text_.ReadKey();
  return 0;
}

bool ScreenFatalReporter::RetryLockedIndex() {
  text_.GotoXY(1, 1);
  text_.ClearToEndOfLine();
  text_.Write(kLockQuestion);
  bool retry = false;
  for (;;) {
    const platform::InputEvent key = text_.ReadKey();
    char c = static_cast<char>(key.code);
    if (key.extended) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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
  for (const std::string& line : report.lines) out_ << line << '\n';
  out_.flush();
  return exit_code::kFatal;
}

}  // namespace adrfix::driver
