#pragma once
// The two ways a run shows a fatal engine error and answers the engine's
// lock question: on the screen (rows 1 to 3, the program ends after a key)
// and without one (the report on a stream); either way the program ends
// with exit_code::kFatal.

#include <ostream>
#include <string>

#include "engine/engine.h"
#include "platform/console.h"
#include "platform/text_console.h"

namespace adrfix::driver {

// The one line that tells a fatal engine error without a screen:
//   adrfix: FILE: fatal error CODE at record N, reported in DIR/MXIOERR.OR (REASON)
std::string FatalReportLine(const engine::FatalReport& report);

// On the screen, outside the window manager: the report on rows 1 to 3,
// then one key; Line() then holds the line a run without a screen gives,
// for the program to write once the screen is closed. The lock question on
// row 1, answered "R" (retry) or "A" (abort) in either letter case; other
// keys are ignored.
class ScreenFatalReporter final : public engine::FatalReporter {
 public:
  explicit ScreenFatalReporter(platform::Console& console) : text_(console) {}

  int ShowFatalReport(const engine::FatalReport& report) override;
  bool RetryLockedIndex() override;
  // Empty until a report was shown.
  const std::string& Line() const { return line_; }

 private:
  platform::TextConsole text_;
  std::string line_;
};

// Without a screen: the line on `out` and no key awaited. Nobody is there to answer the lock question, so a
// lock past its budget is fatal.
class StreamFatalReporter final : public engine::FatalReporter {
 public:
  explicit StreamFatalReporter(std::ostream& out) : out_(out) {}

  int ShowFatalReport(const engine::FatalReport& report) override;
  bool RetryLockedIndex() override { return false; }

 private:
  std::ostream& out_;
};

}  // namespace adrfix::driver
