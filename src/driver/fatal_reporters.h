#pragma once
// The two ways a run shows a fatal engine error and answers the engine's
// lock question: on the screen (rows 1 to 3, the program ends after a key)
// and without one (the report on a stream); either way the program ends
// with exit_code::kFatal.

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "driver/run_report.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/text_console.h"
#include "repair/run_view.h"

namespace adrfix::driver {

// A fatal engine error as the runs without a screen tell it: the file (or
// "(no file)"), "fatal error CODE at record N, reported in DIR/MXIOERR.OR"
// and the reason, with the paths as `shown` names them.
repair::FileFailure FatalFailure(const engine::FatalReport& report, const ShownPaths& shown);

// On the screen, outside the window manager: the report on rows 1 to 3,
// then one key; Failure() then holds it as FatalFailure tells it, for the
// program to write once the screen is closed. The lock question on row 1,
// answered "R" (retry) or "A" (abort) in either letter case; other keys are
// ignored.
class ScreenFatalReporter final : public engine::FatalReporter {
 public:
  explicit ScreenFatalReporter(platform::Console& console) : text_(console) {}

  int ShowFatalReport(const engine::FatalReport& report) override;
  bool RetryLockedIndex() override;
  // None until a report was shown.
  const std::optional<repair::FileFailure>& Failure() const { return failure_; }

 private:
  platform::TextConsole text_;
  std::optional<repair::FileFailure> failure_;
};

// Without a screen: FatalFailure as one line on `out`,
//   adrfix: FILE: fatal error CODE at record N, reported in DIR/MXIOERR.OR (REASON)
// and no key awaited. Nobody is there
// to answer the lock question, so a lock past its budget is fatal.
class StreamFatalReporter final : public engine::FatalReporter {
 public:
  explicit StreamFatalReporter(std::ostream& out, ShownPaths shown = {})
      : out_(out), shown_(std::move(shown)) {}

  int ShowFatalReport(const engine::FatalReport& report) override;
  bool RetryLockedIndex() override { return false; }

  // The last report's line without "adrfix: ".
  const std::string& Reported() const { return reported_; }

 private:
  std::ostream& out_;
  ShownPaths shown_;
  std::string reported_;
};

}  // namespace adrfix::driver
