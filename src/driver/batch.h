#pragma once
// The recovery run without a screen:
//   `adrfix --batch [--purge] [--quiet] [--json] PATH/NAME.ADR`.
//
// The same pass as the dialogue, with the file already chosen and the purge
// question already answered, so both leave the same files for the same
// input. Progress goes to standard error: on a terminal one line redrawn in
// place (pass n/7, records done, rate, time left, fitted to the terminal's
// width), otherwise one line per pass with the time it was done at, from
// the start (fitted too on a terminal). --quiet drops the progress and the
// text summary: only failures are written. The summary goes to standard
// output after the new files have taken their names, as text or (--json) as
// one JSON object, which every run writes whatever it came to. Every failure
// is one line on standard error, `adrfix: FILE: what happened (the system's
// reason)`, naming the files under the directory as the user gave it.
// Ctrl+C or SIGTERM acts as Esc at the abort question: the temporary files
// are deleted and the old files stay untouched. A closed output pipe never
// stops the run: the failed write shows only in the exit code.
//
// Exit codes: 0 done; 1 not a data file, or the files cannot be opened or
// created; 2 fatal engine error (MXIOERR.OR written beside the data file,
// the report on standard error); 3 interrupted; 4 the file set is in use by
// another run; 5 a final rename failed; 7 done, but the output could not be
// written.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/exit_codes.h"
#include "driver/run_report.h"
#include "driver/startup.h"
#include "repair/run_view.h"

namespace adrfix::platform {
class Clock;
class InterruptWatch;
}

namespace adrfix::driver {

// The batch run; `options.params[1]` names the data file. Platform pieces
// given in `overrides` (files, clock) are used instead of the real ones.
int RunBatch(const Options& options, const PlatformOverrides& overrides, std::ostream& out,
             std::ostream& err);

// How the batch run shows its progress on standard error.
enum class ProgressStyle {
  kNone,      // --quiet
  kLines,     // a pipe or a file: one line per pass
  kTerminal,  // one line redrawn in place, `columns` wide at most
};

// The progress line of a terminal, fitted into `columns` - 1 characters:
// the least needed parts go first when it does not fit (time left, then
// the rate, then the file name), and what is left is cut.
std::string ProgressLine(const std::string& name, int pass, int passes, std::int32_t done,
                         std::int32_t total, double per_second, int columns);

// The pass's view without a screen.
class BatchView final : public repair::RunView {
 public:
  // `interrupts` may be null (no interrupt is ever seen); `passes` is the
  // number of index passes; `columns` the terminal's width (kTerminal);
  // `shown` how the messages name the files. The run's times count from
  // here.
  BatchView(std::ostream& err, platform::InterruptWatch* interrupts, const platform::Clock& clock,
            ProgressStyle style, int passes, int columns = 80, ShownPaths shown = {});

  void FileStarted(int status_row, const std::string& name) override;
  void PassStarted(int i) override;
  void Progress(std::int32_t r, std::int32_t last_rec) override;
  void Counter(std::int32_t) override {}
  void PassDone(int i, std::int32_t count) override;
  void Summary(const std::string& text) override;
  void CannotCreateTemporary(const std::string& temp_name) override;
  bool StopRequested() override;
  platform::KeyCode AbortQuestion() override;
  void ClosingFiles() override;
  bool OpenDuplicateNotice(int i, const std::string& key) override;
  void DuplicateNoticeWait() override {}
  void CloseDuplicateNotice() override {}
  std::optional<repair::DuplicateChoice> ChooseDuplicate(int i, const std::string& key,
                                                         int field_count,
                                                         const repair::PairLinesFn& lines) override;
  void SecondDuplicateNotice(int i, const std::string& key) override;
  void CommitProblem(const repair::FileFailure& problem) override;

  // One index pass as it went: when it was done, from the start of the run.
  struct PassTime {
    int index;
    std::int32_t records;
    std::int64_t milliseconds;
  };
  const std::vector<PassTime>& Passes() const { return passes_done_; }
  // Milliseconds since the run started.
  std::int64_t Elapsed() const { return clock_.Milliseconds() - start_; }
  // Interrupts are watched from here on (null: no longer).
  void WatchInterrupts(platform::InterruptWatch* interrupts) { interrupts_ = interrupts; }
  // The purge summary text, kept until the run has committed its files.
  const std::string& SummaryText() const { return summary_; }

  // Set for tests: the next StopRequested answers true.
  bool stop_now = false;

 private:
  void EndProgressLine();

  std::ostream& err_;
  platform::InterruptWatch* interrupts_;
  const platform::Clock& clock_;
  ProgressStyle style_;
  int passes_;
  int columns_;
  ShownPaths shown_;
  std::int64_t start_;
  std::string name_;
  int index_ = 0;
  int pass_ = 0;
  std::int64_t pass_start_ = 0;
  std::int64_t last_draw_ = 0;
  std::size_t drawn_ = 0;  // characters of the progress line on the screen
  int polls_ = 0;
  std::string summary_;
  std::vector<PassTime> passes_done_;
};

}  // namespace adrfix::driver
