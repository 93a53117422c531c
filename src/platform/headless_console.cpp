/*
 * Plays a list of script items against a virtual clock and renders an array of cells to text. The
 * index next_ marks the front item: polls count delays down, reads take events, and waits release
 * holds and use up idle time. Amounts are lowered in place, so a script plays once. Waits also
 * take the snapshots, before they touch the script or the clock.
 */
#include "platform/headless_console.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/exit_chain.h"

namespace adrfix::platform {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

HeadlessConsole::HeadlessConsole(VirtualClock& clock, KeyScript script)
    : clock_(clock), cells_(kCellCount, Cell{' ', 0x07}) {
  SetScript(std::move(script));
}

void HeadlessConsole::SetScript(KeyScript script) {
  items_ = std::move(script.Items());
  next_ = 0;
}

void HeadlessConsole::SetSnapshotSink(std::ostream* sink, bool attrs) {
  // Closes a file opened earlier; a sink passed in here is not owned and must outlive its use.
  file_.reset();
  sink_ = sink;
  attrs_ = attrs;
}

bool HeadlessConsole::OpenSnapshotFile(const std::string& path, bool attrs) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) return false;
  // Taken before the move, which leaves the local pointer null. A failed open has already
  // returned, so the earlier sink stays in use.
  sink_ = file.get();
  file_ = std::move(file);
  attrs_ = attrs;
  return true;
}

bool HeadlessConsole::Visible() const {
  return next_ < items_.size() && items_[next_].kind == ScriptItem::Kind::Event;
}

bool HeadlessConsole::InputWaiting() {
  while (next_ < items_.size()) {
    ScriptItem& item = items_[next_];
    switch (item.kind) {
      case ScriptItem::Kind::Event:
        return true;
      case ScriptItem::Kind::Delay:
        if (item.amount > 0) {
          --item.amount;
          return false;
        }
        // A used-up delay is passed within the same poll, which then also counts on the next item:
        // two delays of 1 in a row give false, false, true.
        ++next_;
        continue;
      case ScriptItem::Kind::Hold:
      case ScriptItem::Kind::Idle:
        // Polling alone never gets past these two; it takes a WaitForInput call.
        return false;
    }
  }
  return false;
}

InputEvent HeadlessConsole::ReadInput() {
  if (!Visible()) return InputEvent{};
  return items_[next_++].event;
}

void HeadlessConsole::WaitForInput(int timeout_ms, bool key_wait) {
  if (Visible()) return;
  TakeSnapshotIfChanged();
  // A negative timeout counts as 0, so the clock cannot run backwards.
  const std::int64_t timeout = std::max(timeout_ms, 0);
  if (next_ == items_.size()) {
    if (key_wait) EndProgram(99);
    clock_.Advance(timeout);
    return;
  }
  ScriptItem& item = items_[next_];
  switch (item.kind) {
    case ScriptItem::Kind::Hold:
      ++next_;
      return;
    case ScriptItem::Kind::Idle: {
      // A wait of 0 ms still lets 1 ms pass, so that an idle token cannot
      // stall a program that polls with zero timeouts.
      const std::int64_t step = std::min(std::max<std::int64_t>(timeout, 1), item.amount);
      clock_.Advance(step);
      item.amount -= step;
      if (item.amount == 0) ++next_;
      return;
    }
    case ScriptItem::Kind::Delay:
    case ScriptItem::Kind::Event:
      // A delay is not shortened here, since it counts polls and not time.
      clock_.Advance(timeout);
      return;
  }
}

std::string HeadlessConsole::RowText(int row) const {
  std::string text;
  if (row < 1 || row > kMaxScreenRows) return text;
  const Cell* cells = cells_.data() + (row - 1) * kScreenCols;
  for (int c = 0; c < kScreenCols; ++c) AppendCp437AsUtf8(text, cells[c].ch);
  return text;
}

std::string HeadlessConsole::RowBytes(int row) const {
  std::string bytes;
  if (row < 1 || row > kMaxScreenRows) return bytes;
  const Cell* cells = cells_.data() + (row - 1) * kScreenCols;
  for (int c = 0; c < kScreenCols; ++c) bytes.push_back(static_cast<char>(cells[c].ch));
  return bytes;
}

Cell HeadlessConsole::CellAt(int col, int row) const {
  if (col < 1 || col > kScreenCols || row < 1 || row > kMaxScreenRows) return Cell{0, 0};
  // Column 5 of row 2 is index 80 + 4 = 84.
  return cells_[static_cast<std::size_t>((row - 1) * kScreenCols + (col - 1))];
}

std::string HeadlessConsole::RenderScreen() const {
  std::string text;
  // Room for 3 UTF-8 bytes per glyph and a newline, 160 hex digits and a newline for attributes,
  // and the closing form feed line.
  text.reserve(static_cast<std::size_t>(kVisibleRows) * (kScreenCols * 3 + 1 + (attrs_ ? 161 : 0)) + 2);
  for (int r = 1; r <= kVisibleRows; ++r) {
    text += RowText(r);
    text += '\n';
    if (attrs_) {
      const Cell* cells = cells_.data() + (r - 1) * kScreenCols;
      for (int c = 0; c < kScreenCols; ++c) {
        text += kHex[cells[c].attr >> 4];
        text += kHex[cells[c].attr & 0x0F];
      }
      text += '\n';
    }
  }
  text += "\f\n";
  return text;
}

void HeadlessConsole::TakeSnapshotIfChanged() {
  // Compared as rendered, so a change that the snapshot cannot show (an
  // attribute with the attribute rows off) takes no new snapshot.
  std::string screen = RenderScreen();
  // Only the last snapshot is compared, so a screen that comes back after another one is recorded
  // again.
  if (!snapshots_.empty() && screen == snapshots_.back()) return;
  snapshots_.push_back(std::move(screen));
  if (sink_) *sink_ << snapshots_.back() << std::flush;  // readable while the run goes on
}

void HeadlessConsole::Finish() {
  TakeSnapshotIfChanged();
  if (sink_) sink_->flush();
}

}  // namespace adrfix::platform
