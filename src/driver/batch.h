#pragma once
// The recovery run without a screen: `adrfix --batch [--purge] PATH/NAME.ADR`.
//
// The same pass as the dialogue, with the file already chosen and the purge
// question already answered, so both leave the same files for the same
// input. Progress goes to standard error (one updating line per index on a
// terminal, one line per index otherwise), the summary texts to standard
// output. Ctrl+C or SIGTERM acts as Esc at the abort question: the
// temporary files are deleted and the old files stay untouched.
//
// Exit codes: 0 done; 1 the files cannot be opened or created; 2 fatal
// engine error (MXIOERR.OR written, the report on standard error); 3
// interrupted; 4 the file set is in use by another run; 5 a final rename
// failed.

#include <cstdint>
#include <ostream>
#include <string>

#include "driver/exit_codes.h"
#include "driver/run_view.h"
#include "driver/startup.h"

namespace adrfix::platform {
class InterruptWatch;
}

namespace adrfix::driver {

// The batch run; `options.params[1]` names the data file. Platform pieces
// given in `overrides` (files, clock) are used instead of the real ones.
int RunBatch(const Options& options, const PlatformOverrides& overrides, std::ostream& out,
             std::ostream& err);

// The pass's view without a screen.
class BatchView final : public RunView {
 public:
  // `interrupts` may be null (no interrupt is ever seen); `terminal`
  // selects the updating progress line.
  BatchView(std::ostream& out, std::ostream& err, platform::InterruptWatch* interrupts,
            bool terminal);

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
  int DuplicateChoice(int i, const std::string& key) override;
  void SecondDuplicateNotice(int i, const std::string& key) override;
  void CommitProblem(const std::string& text) override;
  void RenameFailed(int code) override;

  // Set for tests: the next StopRequested answers true.
  bool stop_now = false;

 private:
  std::ostream& out_;
  std::ostream& err_;
  platform::InterruptWatch* interrupts_;
  bool terminal_;
  std::string name_;
  int index_ = 0;
  int percent_ = -1;
  int polls_ = 0;
};

}  // namespace adrfix::driver
