#pragma once
// Cursor shapes: the hardware cursor's shape (start and end scan line within
// the cell) and position, the three shapes the program uses (normal for
// overwrite, insert, hidden) derived from the shape found at start-up, and
// the field editor's insert mode.

#include <cstdint>

#include "platform/console.h"
#include "platform/exit_chain.h"

namespace adrfix::screen {

// Start line, end line, 1-based row and column of the hardware cursor.
// Bit 5 of start_line hides the cursor.
struct CursorRecord {
  std::uint8_t start_line = 0;
  std::uint8_t end_line = 0;
  std::uint8_t row = 1;
  std::uint8_t column = 1;
  friend bool operator==(const CursorRecord&, const CursorRecord&) = default;
};

class Cursor {
 public:
  explicit Cursor(platform::Console& console);
  // The hooks and the exit procedure refer to this object: it stays put.
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Start-up: InsertMode off; reads StartCursor; derives NormalCursor (the
  // start shape), InsertCursor (start line 0) and HiddenCursor (start line
  // OR 30h); links the exit procedure that restores the start shape (the
  // position is not restored).
  void Start(platform::ExitChain& exit_chain);

  // Applies the record's shape; its position is ignored.
  void SetCursorShape(const CursorRecord& record);
  // Moves the cursor to the record's column and row; its shape is ignored.
  void SetCursorPos(const CursorRecord& record);
  // Reads the current shape and position.
  void ReadCursor(CursorRecord& record) const;
  CursorRecord ReadCursor() const;
  // Flips InsertMode; the record takes InsertCursor's shape when insert mode
  // is now on, else NormalCursor's (row and column stay); then applies it.
  void ToggleInsertCursor(CursorRecord& record);

  // Until Start runs, the shapes are those derived from the usual colour
  // text-mode cursor (lines 6-7).
  bool InsertMode = false;
  CursorRecord StartCursor{6, 7, 1, 1};
  CursorRecord NormalCursor{6, 7, 1, 1};
  CursorRecord InsertCursor{0, 7, 1, 1};
  CursorRecord HiddenCursor{0x36, 7, 1, 1};

 private:
  platform::Console& console_;
};

}  // namespace adrfix::screen
