#include "driver/screen_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "forms/messages.h"
#include "platform/interrupts.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/sound.h"
#include "util/text.h"

namespace adrfix::driver {

using repair::DuplicateChoice;
using repair::FileFailure;
using repair::PairLinesFn;

namespace {

namespace key = platform::key;

constexpr int kBarWidth = 55;
constexpr int kCounterColumn = 14;
// The counter's last cell: one blank stays between it and the bar.
constexpr int kCounterEnd = 22;
constexpr int kBarColumn = 24;
// Where the summary may start: in place of the bar, or, for numbers too
// wide for it, over the counter and then over the whole line.
constexpr int kSummaryColumns[] = {kBarColumn, kCounterColumn, 1};
constexpr int kHintRow = 23;
constexpr int kStatusWidth = 78;
constexpr std::uint8_t kNoticeAttr = 0x4E;
constexpr std::uint8_t kChoiceAttr = 0x1F;
constexpr std::uint8_t kRecoveryAttr = 0x3F;
constexpr std::uint8_t kRecoveryFrameAttr = 0x3E;

constexpr std::string_view kChoiceHint =
    "\x11\xC4\xD9 = Select   Esc = Neither   F10 = Both   \x18,\x19 Swap Choice   "
    "\x1A,\x1B Pan Fields";

// The first record after which the bar shows more than `cells` cells of a
// pass over last_rec records.
std::int32_t FirstRecordBeyond(int cells, std::int32_t last_rec) {
  constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();
  if (cells >= kBarWidth || last_rec < 1) return kNever;
  // ScreenView::ProgressCells grows with the record: start from the
  // estimate and step to the exact record.
  auto next = static_cast<std::int32_t>(
      std::clamp<double>(std::ceil((cells + 0.5) * last_rec / kBarWidth), 1.0, kNever));
  while (next > 1 && ScreenView::ProgressCells(next - 1, last_rec) > cells) --next;
  while (next < kNever && ScreenView::ProgressCells(next, last_rec) <= cells) ++next;
  return next;
}

}  // namespace

screen::Window* OpenRecoveryWindow(screen::WindowManager& windows) {
  screen::ScopedWindow window{windows, {.x = 2, .y = 2, .width = 78, .height = 23,
                                        .attr = kRecoveryAttr, .frame_attr = kRecoveryFrameAttr,
                                        .title = "\xC4 File Recovery \xC4"}};
  return window.Release();  // the caller closes it
}

ScreenView::ScreenView(forms::ScreenParts screen, platform::Console& console,
                       forms::MessageBoxes& messages, util::Sound& sound)
    : screen_(screen),
      console_(console),
      messages_(messages),
      sound_(sound),
      poll_stride_(std::max(console.BusyPollStride(), 1)),
      bar_(kBarWidth, '\xDB'),
      empty_bar_(kBarWidth, '\xB0') {}

int ScreenView::ProgressCells(std::int32_t r, std::int32_t last_rec) {
  if (last_rec < 1) return 0;
  const long cells = std::lround(static_cast<double>(r) / last_rec * kBarWidth);
  return static_cast<int>(std::clamp<long>(cells, 0, kBarWidth));
}

void ScreenView::FileStarted(int status_row, const std::string& name) {
  status_row_ = status_row;
  screen_.windows.WriteAt(util::CenterText("Press any key to abort ...", kStatusWidth), 0, 1,
                          kHintRow, StatusWin);
  shown_name_ = util::NameForScreen(name);
  counter_column_ = kCounterColumn;
  WriteName();
}

void ScreenView::WriteName() {
  // The name ends one blank before the counter, cut when it is longer: it
  // never reaches the counter's cells.
  const auto room = static_cast<std::size_t>(counter_column_ - 2);
  const std::string field =
      util::PadText(std::string_view(shown_name_).substr(0, room), counter_column_ - 1, true);
  screen_.windows.WriteAt(screen::LiteralText(field), 0, 1, status_row_, StatusWin);
}

// The counter and the bar are written together, in one write, for one
// record (DrawLine), so that no drawing of the terminal shows a counter
// beside another record's bar. On a real terminal most records only note
// their values: the line is written when the terminal would draw it, and
// the terminal is asked whether it would only every few records (the
// console's BusyPollStride), as the keyboard is polled.
void ScreenView::PassStarted(int) {
  // The empty bar is drawn with the pass's first counter; until then the
  // line shows the last pass's end, a counter beside its own bar.
  bar_record_ = 0;
  bar_last_rec_ = 0;
  bar_cells_ = -1;
  grow_at_ = 0;
  counted_ = false;
  line_due_ = false;
  records_to_poll_ = 1;
  records_to_frame_check_ = 1;
}

void ScreenView::Progress(std::int32_t r, std::int32_t last_rec) {
  // The records before r are done; the counter stays at the last live one.
  // Called after every record: most calls end at the comparison, until
  // the bar would gain a cell (dead records after the last live one).
  bar_record_ = r - 1;
  bar_last_rec_ = last_rec;
  if (!counted_ || bar_record_ < grow_at_) return;
  line_due_ = true;
  DrawLineWhenDue();
}

void ScreenView::Counter(std::int32_t n) {
  counter_ = n;
  bar_record_ = n;
  counted_ = true;
  line_due_ = true;
  DrawLineWhenDue();
}

void ScreenView::DrawLineWhenDue() {
  if (--records_to_frame_check_ > 0) return;
  records_to_frame_check_ = poll_stride_;
  if (console_.FrameDue()) DrawLine();
}

void ScreenView::ShowHeldCounter() {
  if (line_due_) DrawLine();
}

void ScreenView::DrawLine() {
  line_due_ = false;
  std::string text = util::IntToText(counter_, 6);
  // Up to nine digits from column 14; a longer number ends at the same
  // cell as a nine-digit one and takes room from the name.
  const int width = static_cast<int>(text.size());
  const int column = std::min(kCounterColumn, kCounterEnd - width + 1);
  if (column != counter_column_) {
    counter_column_ = column;
    WriteName();
  }
  // Blanks up to the bar, over the digits a longer number left; then the
  // bar's cells that changed (all of them at a pass's first drawing).
  text.resize(static_cast<std::size_t>(kBarColumn - column), ' ');
  const int cells = bar_record_ >= grow_at_ ? ProgressCells(bar_record_, bar_last_rec_) : bar_cells_;
  if (bar_cells_ < 0) {
    text += bar_.substr(0, static_cast<std::size_t>(cells));
    text += empty_bar_.substr(static_cast<std::size_t>(cells));
  } else if (cells > bar_cells_) {
    text += bar_.substr(0, static_cast<std::size_t>(cells));
  }
  if (cells > bar_cells_) {
    bar_cells_ = cells;
    grow_at_ = FirstRecordBeyond(cells, bar_last_rec_);
  }
  screen_.windows.WriteAt(text, 0, column, status_row_, StatusWin);
}

// The end of a pass and the summary are followed by work that draws
// nothing (committing and renaming the files): they are shown at once.
void ScreenView::PassDone(int, std::int32_t count) {
  counter_ = count;
  bar_record_ = bar_last_rec_;
  DrawLine();
  console_.Present();
}

void ScreenView::Summary(const std::string& text) {
  // In place of the bar, to the end of the row; a summary too wide for
  // that starts further left, so that every number shows whole.
  const int width = static_cast<int>(text.size());
  int column = 1;
  for (const int start : kSummaryColumns) {
    if (width <= kStatusWidth - start + 1) {
      column = start;
      break;
    }
  }
  screen_.windows.WriteAt(
      util::PadText(util::CutText(text, kStatusWidth), kStatusWidth - column + 1, true), 0, column,
      status_row_, StatusWin);
  console_.Present();
}

void ScreenView::CannotCreateTemporary(const std::string& temp_name) {
  sound_.Beep(1);
  messages_.ShowMessage("ERROR", "Cannot Create Temporary File " + temp_name, 4);
}

bool ScreenView::StopRequested() {
  if (Interrupts != nullptr && ++interrupt_polls_ >= kInterruptPollRecords) {
    interrupt_polls_ = 0;
    interrupted_ = Interrupts->Requested();
    if (interrupted_) return true;
  }
  if (--records_to_poll_ > 0) return false;
  records_to_poll_ = poll_stride_;
  return screen_.keyboard.KeyPressedHook();
}

platform::KeyCode ScreenView::AbortQuestion() {
  if (interrupted_) return key::kEsc;  // nobody to ask: abort cleanly
  ShowHeldCounter();
  sound_.Beep(2);
  platform::KeyCode key = screen_.keyboard.ReadKeyHook();
  screen::WindowManager& w = screen_.windows;
  if (screen::ScopedWindow window{
          w, {.x = (80 - 68) / 2, .y = 5, .width = 68, .height = 3, .attr = kNoticeAttr}}) {
    window.Show();
    w.WriteAt(util::CenterText("Press F10 to Continue or ESC to Abort", 68), kNoticeAttr, 1, 1,
              window.get());
    w.WriteAt(util::CenterText(
                  "# WARNING #   Only COMPLETED files have been fixed !!!   # WARNING #", 68),
              kNoticeAttr, 1, 3, window.get());
    do {
      key = screen_.keyboard.ReadKeyHook();
    } while (key != key::kEsc && key != key::kF10);
  }
  return key;
}

void ScreenView::ClosingFiles() {
  messages_.ShowMessage("", "*** Closing Files - Please Wait ***", 4);
}

bool ScreenView::OpenDuplicateNotice(int i, const std::string& key) {
  ShowHeldCounter();
  sound_.Beep(1);
  screen::WindowManager& w = screen_.windows;
  screen::ScopedWindow notice{
      w, {.x = (80 - 47) / 2, .y = 8, .width = 47, .height = 3, .attr = kNoticeAttr}};
  if (!notice) return false;
  notice.Show();
  notice_ = notice.Release();  // closed by DuplicateNoticeWait
  w.WriteAt("Duplicate key found for index number - " + util::IntToText(i, 2), kNoticeAttr, 1, 1,
            notice_);
  w.WriteAt("Key Value - " + util::CutText(key, 35), kNoticeAttr, 1, 3, notice_);
  // The message box of a run without purge is placed below the cursor row.
  screen::CursorRecord place = screen_.cursor.ReadCursor();
  place.column = 1;
  place.row = 1;
  screen_.cursor.SetCursorPos(place);
  return true;
}

void ScreenView::DuplicateNoticeWait() {
  messages_.ShowMessage("", "Press Any Key to Continue", 4);
}

void ScreenView::CloseDuplicateNotice() {
  if (notice_ != nullptr) screen_.windows.CloseWindow(notice_);
  notice_ = nullptr;
}

std::optional<DuplicateChoice> ScreenView::ChooseDuplicate(int, const std::string& key,
                                                           int field_count,
                                                           const PairLinesFn& lines) {
  ShowHeldCounter();
  screen::WindowManager& w = screen_.windows;
  screen::ScopedWindow box{w, {.x = 2, .y = 20, .width = 78, .height = 4, .attr = kChoiceAttr}};
  if (!box) return std::nullopt;
  box.Show();
  screen::Window* window = box.get();
  w.WriteAt(util::PadText(kChoiceHint, 78, true), 0, 1, 4, window);
  // The arrow marks the current record (true) or the found one.
  bool on_current = true;
  int start = 1;
  std::string current, found;
  for (;;) {
    w.WriteAt(util::CutText("Key Value - \"" + key + "\"", 75), 0, 4, 1, window);
    lines(start, current, found);
    w.WriteAt(current, kNoticeAttr, 4, 2, window);
    w.WriteAt(found, kNoticeAttr, 4, 3, window);
    w.WriteAt(on_current ? "-->" : "   ", 0, 1, 2, window);
    w.WriteAt(on_current ? "   " : "-->", 0, 1, 3, window);
    platform::KeyCode key_read = 0;
    for (;;) {
      key_read = screen_.keyboard.ReadKeyHook();
      if (key_read == key::kEnter || key_read == key::kEsc || key_read == key::kF10 ||
          key_read == key::kUp || key_read == key::kDown)
        break;
      if (key_read == key::kLeft && start > 1) break;
      if (key_read == key::kRight && start < field_count) break;
    }
    if (key_read == key::kUp || key_read == key::kDown) on_current = !on_current;
    if (key_read == key::kRight) ++start;
    if (key_read == key::kLeft) --start;
    if (key_read == key::kEsc) return DuplicateChoice::kNeither;
    if (key_read == key::kF10) return DuplicateChoice::kBoth;
    if (key_read == key::kEnter)
      return on_current ? DuplicateChoice::kCurrent : DuplicateChoice::kFound;
  }
}

void ScreenView::SecondDuplicateNotice(int i, const std::string& key) {
  ShowHeldCounter();
  sound_.Beep(1);
  screen::WindowManager& w = screen_.windows;
  screen::ScopedWindow box{w, {.x = 16, .y = 12, .width = 47, .height = 3, .attr = kNoticeAttr}};
  if (!box) return;
  box.Show();
  screen::Window* window = box.get();
  w.WriteAt("Duplicate key found for index number - " + util::IntToText(i, 2), kNoticeAttr, 1, 1,
            window);
  w.WriteAt("Key Value - " + util::CutText(key, 35), kNoticeAttr, 1, 2, window);
  w.WriteAt("Press Any Key to Continue", kNoticeAttr, 1, 3, window);
  screen_.keyboard.ReadKeyHook();
}

void ScreenView::CommitProblem(const FileFailure& problem) {
  sound_.Beep(1);
  // The text names files and says what became of the set, often more than
  // one row of the box holds: it is shown whole.
  messages_.ShowWrappedMessage("ERROR", problem.Text(), 4);
}


}  // namespace adrfix::driver
