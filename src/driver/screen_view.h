#pragma once
// The recovery run on the screen: the status window's line per data file
// (name, record counter, progress bar, summary), the abort question, the
// duplicate notices and the dialog that settles a duplicate key.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms/settings.h"
#include "platform/console.h"
#include "repair/run_view.h"

namespace adrfix::platform {
class InterruptWatch;
}

namespace adrfix::screen {
class WindowManager;
class Keyboard;
struct Window;
}  // namespace adrfix::screen

namespace adrfix::util {
class Sound;
}

namespace adrfix::forms {
class MessageBoxes;
}

namespace adrfix::driver {

// The run's main window, "File Recovery" (no text; the view fills it),
// opened hidden; none (nullptr) without memory for it. The caller closes it.
screen::Window* OpenRecoveryWindow(screen::WindowManager& windows);

class ScreenView final : public repair::RunView {
 public:
  ScreenView(forms::ScreenParts screen, platform::Console& console, forms::MessageBoxes& messages,
             util::Sound& sound);

  // The run's main window; the pass writes into it.
  screen::Window* StatusWin = nullptr;
  // While set (during the pass), SIGINT and SIGTERM from outside act as Esc
  // at the abort question: the temporary files go, the old files stay.
  platform::InterruptWatch* Interrupts = nullptr;

  void FileStarted(int status_row, const std::string& name) override;
  void PassStarted(int i) override;
  void Progress(std::int32_t r, std::int32_t last_rec) override;
  void Counter(std::int32_t n) override;
  void PassDone(int i, std::int32_t count) override;
  void Summary(const std::string& text) override;
  void CannotCreateTemporary(const std::string& temp_name) override;
  bool StopRequested() override;
  platform::KeyCode AbortQuestion() override;
  void ClosingFiles() override;
  bool OpenDuplicateNotice(int i, const std::string& key) override;
  void DuplicateNoticeWait() override;
  void CloseDuplicateNotice() override;
  std::optional<repair::DuplicateChoice> ChooseDuplicate(int i, const std::string& key,
                                                         int field_count,
                                                         const repair::PairLinesFn& lines) override;
  void SecondDuplicateNotice(int i, const std::string& key) override;
  void CommitProblem(const repair::FileFailure& problem) override;

  // The number of DBh cells the bar shows after record r of last_rec:
  // r / last_rec * 55 rounded to the nearest, halves away from zero.
  static int ProgressCells(std::int32_t r, std::int32_t last_rec);

 private:
  forms::ScreenParts screen_;
  platform::Console& console_;
  forms::MessageBoxes& messages_;
  util::Sound& sound_;
  // The file's line: the name (cut before the counter); the counter and
  // the bar, written together.
  void WriteName();
  void DrawLine();
  // DrawLine when the console would draw it now (asked every poll_stride_ calls).
  void DrawLineWhenDue();
  void ShowHeldCounter();

  int status_row_ = 1;
  std::string shown_name_;       // the data file's name as the screen shows it
  int counter_column_ = 14;      // where the counter starts
  int interrupt_polls_ = 0;
  bool interrupted_ = false;
  // The keyboard is polled, and a frame looked for, once every poll_stride_
  // records (the console's BusyPollStride); these count down to the next.
  int poll_stride_ = 1;
  int records_to_poll_ = 1;
  int records_to_frame_check_ = 1;
  // What the line shows at its next drawing: the counter, and the bar after
  // record bar_record_ of a pass over bar_last_rec_ records.
  std::int32_t counter_ = 0;
  std::int32_t bar_record_ = 0;
  std::int32_t bar_last_rec_ = 0;
  bool counted_ = false;         // this pass has written its counter
  bool line_due_ = false;        // the line lags behind the pass
  int bar_cells_ = -1;           // the bar's cells written, -1: none this pass
  std::int32_t grow_at_ = 0;     // the first record that gives the bar another cell
  screen::Window* notice_ = nullptr;
  std::string bar_;     // 55 DBh, written in part
  std::string empty_bar_;  // 55 B0h
};

}  // namespace adrfix::driver
