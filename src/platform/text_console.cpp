/*
 * Keeps its own 1-based cursor and attribute and turns text into cells of the shared Console.
 * Output methods change the cells and then report it through CellsChanged; ReadKey calls Present
 * before it waits, so a prompt is handed over for display first.
 */
#include "platform/text_console.h"

namespace adrfix::platform {

void TextConsole::ClearScreen() {
  Cell* cells = console_.Cells();
  for (int i = 0; i < kScreenCols * console_.Rows(); ++i) cells[i] = Cell{' ', attr_};
  console_.CellsChanged();
  GotoXY(1, 1);
}

void TextConsole::GotoXY(int col, int row) {
  col_ = col;
  row_ = row;
  console_.SetCursorPos(col_, row_);
}

// Nothing scrolls: past column 80 of the last row the cursor returns to column 1 of that same row,
// and further text overwrites it.
void TextConsole::Advance() {
  if (++col_ > kScreenCols) {
    col_ = 1;
    if (row_ < console_.Rows()) ++row_;
  }
}

void TextConsole::Write(std::string_view text) {
  Cell* cells = console_.Cells();
  for (char c : text) {
    cells[(row_ - 1) * kScreenCols + (col_ - 1)] = Cell{static_cast<std::uint8_t>(c), attr_};
    Advance();
  }
  console_.CellsChanged();
  console_.SetCursorPos(col_, row_);
}

void TextConsole::WriteLine(std::string_view text) {
  Write(text);
  GotoXY(1, row_ < console_.Rows() ? row_ + 1 : row_);
}

void TextConsole::ClearToEndOfLine() {
  Cell* row = console_.Cells() + (row_ - 1) * kScreenCols;
  for (int c = col_; c <= kScreenCols; ++c) row[c - 1] = Cell{' ', attr_};
  console_.CellsChanged();
}

InputEvent TextConsole::ReadKey() {
  console_.Present();
  for (;;) {
    while (!console_.InputWaiting()) console_.WaitForInput(1000, true);
    InputEvent event = console_.ReadInput();
    if (event.type == InputEvent::Type::Key) return event;
  }
}

}  // namespace adrfix::platform
