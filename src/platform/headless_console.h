#pragma once
// The headless console: an in-memory screen driven by a key script, for
// tests and scripted runs. Time passes on a VirtualClock only.
//
// Timing of the script (see key_script.h for the tokens):
// - InputWaiting() is one poll. A `+N` in front makes the next N polls
//   answer false; the poll after them sees the key.
// - WaitForInput() with nothing visible: a `|` in front is released (the
//   wait returns at once and the keys after it become visible); an `idle:S`
//   in front advances the clock by min(timeout, what is left of S) and is
//   gone once S is used up; otherwise the clock advances by the timeout.
// - A key wait (key_wait true) that finds the script used up ends the
//   program with EndProgram(99), so a script can never hang a test.
//
// Screen snapshots: each time the program starts to wait for input with
// nothing waiting and the visible screen differs from the last snapshot, the
// 25 visible rows are appended to the snapshot sink as UTF-8 (80 glyphs per
// row, each row ended by "\n"), then a line holding only a form feed. With
// attributes on, each row is followed by a row of its 80 attribute bytes in
// upper-case hex. Finish() takes the closing snapshot (when the screen
// differs from the last one, or none was taken yet).

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/console.h"
#include "platform/key_script.h"

namespace adrfix::platform {

class HeadlessConsole final : public StoredCursorConsole {
 public:
  explicit HeadlessConsole(VirtualClock& clock, KeyScript script = {});

  // Replaces what is left of the key script.
  void SetScript(KeyScript script);
  // Where snapshots go; nullptr takes none to a sink (they are still kept in
  // Snapshots()). `attrs` adds the attribute rows.
  void SetSnapshotSink(std::ostream* sink, bool attrs = false);
  // Opens (truncates) `path` as the snapshot sink; false when it cannot.
  bool OpenSnapshotFile(const std::string& path, bool attrs = false);
  // The closing snapshot at program end; flushes the sink.
  void Finish();

  // Console
  Cell* Cells() override { return cells_.data(); }
  int Rows() const override { return kVisibleRows; }
  void Present() override {}
  bool InputWaiting() override;
  InputEvent ReadInput() override;
  void WaitForInput(int timeout_ms, bool key_wait) override;
  void Bell() override { ++bells_; }

  // For tests.
  static constexpr int kVisibleRows = 25;
  // Row `row` (1-based) as UTF-8 text of 80 glyphs.
  std::string RowText(int row) const;
  // The 80 CP437 bytes of row `row` (1-based).
  std::string RowBytes(int row) const;
  // The cell at 1-based column and row.
  Cell CellAt(int col, int row) const;
  // The snapshots taken so far, each as written to the sink.
  const std::vector<std::string>& Snapshots() const { return snapshots_; }
  bool ScriptExhausted() const { return items_.size() == next_; }
  int BellCount() const { return bells_; }
  // The snapshot text of the current screen.
  std::string RenderScreen() const;

 private:
  // True when the front of the script is a key that a poll would see now,
  // without counting a poll.
  bool Visible() const;
  void TakeSnapshotIfChanged();

  VirtualClock& clock_;
  std::vector<Cell> cells_;
  std::vector<ScriptItem> items_;
  std::size_t next_ = 0;        // the front of the script
  std::ostream* sink_ = nullptr;
  std::unique_ptr<std::ofstream> file_;
  bool attrs_ = false;
  std::vector<std::string> snapshots_;
  int bells_ = 0;
};

}  // namespace adrfix::platform
