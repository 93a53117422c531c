/*
 * Takes the cursor shape found at start-up, derives the normal, insert and hidden shapes from it
 * and applies them through the console. The derived records are full copies of the start record,
 * so they also carry its row and column, but SetCursorShape passes on only the two scan lines.
 */
#include "screen/cursor.h"

namespace adrfix::screen {

namespace {
constexpr std::uint8_t kHideBits = 0x30;  // bits 4 and 5 of the start line
}  // namespace

Cursor::Cursor(platform::Console& console) : console_(console) {}

void Cursor::Start(platform::ExitChain& exit_chain) {
  InsertMode = false;
  ReadCursor(StartCursor);
  NormalCursor = StartCursor;
  InsertCursor = StartCursor;
  InsertCursor.start_line = 0;
  HiddenCursor = StartCursor;
  HiddenCursor.start_line = static_cast<std::uint8_t>(StartCursor.start_line | kHideBits);
  // The lambda reads StartCursor when the exit procedure runs, not now, so this object must still
  // exist then, and a later change to StartCursor would change the shape restored.
  exit_chain.Link("cursor", [this] { SetCursorShape(StartCursor); });
}

void Cursor::SetCursorShape(const CursorRecord& record) {
  console_.SetCursorShape({record.start_line, record.end_line});
}

void Cursor::SetCursorPos(const CursorRecord& record) {
  console_.SetCursorPos(record.column, record.row);
}

void Cursor::ReadCursor(CursorRecord& record) const {
  const platform::CursorShape shape = console_.GetCursorShape();
  int col = 1;
  int row = 1;
  console_.GetCursorPos(col, row);
  record.start_line = shape.start_line;
  record.end_line = shape.end_line;
  record.row = static_cast<std::uint8_t>(row);
  record.column = static_cast<std::uint8_t>(col);
}

CursorRecord Cursor::ReadCursor() const {
  CursorRecord record;
  ReadCursor(record);
  return record;
}

void Cursor::ToggleInsertCursor(CursorRecord& record) {
  InsertMode = !InsertMode;
  const CursorRecord& shape = InsertMode ? InsertCursor : NormalCursor;
  record.start_line = shape.start_line;
  record.end_line = shape.end_line;
  SetCursorShape(record);
}

}  // namespace adrfix::screen
