#pragma once
// Console: the stand-in for the PC's text-mode video memory, hardware cursor,
// BIOS keyboard and mouse driver.
//
// The cell array is 80 x 50 cells, row-major; byte 1 of a cell is the code
// page 437 character, byte 2 the PC attribute (bits 0-3 foreground, 4-6
// background, 7 blink). Only the first Rows() rows are visible. Cells are
// written directly by the video layer; Present() shows them.

#include <cstdint>

namespace adrfix::platform {

inline constexpr int kScreenCols = 80;
inline constexpr int kMaxScreenRows = 50;
inline constexpr int kCellCount = kScreenCols * kMaxScreenRows;

struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 2);

// Start and end scan line of the hardware cursor; bit 5 of start_line hides it.
struct CursorShape {
  std::uint8_t start_line;
  std::uint8_t end_line;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// Shift-state bits as the BIOS reports them.
inline constexpr std::uint8_t kShiftRight = 0x01;
inline constexpr std::uint8_t kShiftLeft = 0x02;
inline constexpr std::uint8_t kShiftCtrl = 0x04;
inline constexpr std::uint8_t kShiftAlt = 0x08;

// One input event, already decoded from the terminal's byte sequences.
struct InputEvent {
  enum class Type : std::uint8_t { Key, MouseButtons, MouseWheel, MouseMove };
  Type type = Type::Key;
  std::uint8_t code = 0;      // Key: the character, or scan code | 80h when extended
  bool extended = false;      // Key: an extended key (function, cursor keys ...)
  std::uint8_t shift = 0;     // Key: shift-state bits held with the key
  std::uint8_t buttons = 0;   // MouseButtons: 1 left, 2 right, 4 middle, pressed together
  std::int8_t dx = 0;         // MouseMove: columns moved (-1, 0, 1)
  std::int8_t dy = 0;         // MouseMove: rows moved; MouseWheel: -1 up, +1 down
};

class Console {
 public:
  virtual ~Console() = default;

  // The 80 x 50 cell array standing for video memory.
  virtual Cell* Cells() = 0;
  // Visible rows (25). Columns are always kScreenCols.
  virtual int Rows() const = 0;

  virtual void SetCursorShape(CursorShape shape) = 0;
  virtual CursorShape GetCursorShape() const = 0;
  // 1-based screen column and row.
  virtual void SetCursorPos(int col, int row) = 0;
  virtual void GetCursorPos(int& col, int& row) const = 0;

  // Shows the cells now (a backend may draw only what changed). A wait for
  // input always shows the latest cells first.
  virtual void Present() = 0;
  // Tells the backend that cells changed. Called after every write into the
  // cell array, so it must cost next to nothing; a backend that shows the
  // cells on a real screen draws when its last drawing is a frame old, and
  // the next call, poll (InputWaiting) or wait draws what is left.
  virtual void CellsChanged() {}
  // False while cells have changed since the last drawing and the next is
  // not due yet: a change written now would be drawn together with later
  // ones, so a writer that changes the same cells after every record may
  // keep its newest value back until this turns true. A backend without
  // frames (headless) always says true.
  virtual bool FrameDue() const { return true; }
  // How many steps of a busy loop (the records of a pass) may go by between
  // two of its polls (InputWaiting through the keyboard) and frame checks
  // (FrameDue) without a key being seen or a frame drawn noticeably later:
  // a backend that looks for input and frames only at clock ticks gains
  // nothing from a poll after every step. 1, a poll after every step, where
  // every poll counts (the headless console's key scripts count them).
  virtual int BusyPollStride() const { return 1; }

  // Never blocks: true when an input event is waiting. Each call is one poll.
  virtual bool InputWaiting() = 0;
  // Takes the waiting event; only valid after InputWaiting() returned true.
  virtual InputEvent ReadInput() = 0;
  // Waits until input is waiting or timeout_ms has passed. `key_wait` is true
  // for a wait that cannot end without a key (ReadKeyHook), false for a timed
  // wait (a message's hold time, a highlight). Never busy-waits.
  virtual void WaitForInput(int timeout_ms, bool key_wait) = 0;

  // The terminal bell.
  virtual void Bell() = 0;
};

// A backend that keeps the cursor's shape and position as set and shows
// them when it draws.
class StoredCursorConsole : public Console {
 public:
  void SetCursorShape(CursorShape shape) override { shape_ = shape; }
  CursorShape GetCursorShape() const override { return shape_; }
  void SetCursorPos(int col, int row) override {
    col_ = col;
    row_ = row;
  }
  void GetCursorPos(int& col, int& row) const override {
    col = col_;
    row = row_;
  }

 protected:
  CursorShape shape_{6, 7};
  int col_ = 1;
  int row_ = 1;
};

}  // namespace adrfix::platform
