// Window contents: writing text and colours into windows (or straight onto
// the screen), reading and putting back cells, clearing and re-colouring,
// moving a window, and the hint line. Each operation changes the window's
// buffer first and then brings the screen up to date: at once for a shown
// window, when it is shown for a hidden one.

#include <algorithm>

#include "screen/keyboard.h"
#include "screen/windows.h"

namespace adrfix::screen {

using platform::Cell;

namespace {

constexpr std::uint8_t kHintAttr = 0x4F;
constexpr std::uint8_t kHintMarkAttr = 0xCF;
constexpr std::size_t kMaxHint = 76;

}  // namespace

void WindowManager::WriteAt(std::string_view text, std::uint8_t attr, int column, int row,
                            Window* window) {
  const int cols = video_.ScreenCols;
  if (!window) {
    video_.PutText(column, row, attr, Direction::Across, cols, kScreenLimit, video_.VideoMemory,
                   text);
    return;
  }
  if (column > window->width || row > window->height) return;
  video_.PutText(column, row, attr, Direction::Across, window->width, window->buffer_size,
                 window->buffer.data(), text);
  if (!window->shown) return;
  // Straight onto the screen, not clipped to the window and regardless of
  // covering windows; only what lies off the screen is left out, so that a
  // window partly off an edge never spills its text into another row.
  const int sc = window->x + column - 1;
  const int sr = window->y + row - 1;
  video_.PutScreenText(sc, sr, attr, video_.VideoMemory, text);
  if (window != ActiveWindow) video_.PutScreenText(sc, sr, attr, DesktopCells(), text);
}

void WindowManager::ChangeAttr(int count, std::uint8_t attr, int column, int row,
                               Window* window) {
  const int cols = video_.ScreenCols;
  if (!window) {
    video_.PutAttrRun(column, row, attr, Direction::Across, cols, kScreenLimit,
                      video_.VideoMemory, count);
    return;
  }
  if (column > window->width || row > window->height) return;
  video_.PutAttrRun(column, row, attr, Direction::Across, window->width, window->buffer_size,
                    window->buffer.data(), count);
  if (!window->shown) return;
  const int sc = window->x + column - 1;
  const int sr = window->y + row - 1;
  video_.PutScreenAttrRun(sc, sr, attr, video_.VideoMemory, count);
  if (window != ActiveWindow) video_.PutScreenAttrRun(sc, sr, attr, DesktopCells(), count);
}

void WindowManager::ClearWindow(Window* window) {
  if (!window) return;
  std::fill(window->buffer.begin(), window->buffer.end(), Cell{' ', window->attr});
  if (window->shown) RefreshWindow(window);
}

void WindowManager::SetWindowAttr(std::uint8_t attr, Window* window) {
  if (!window) return;
  for (Cell& cell : window->buffer)
    if (cell.attr == window->attr) cell.attr = attr;
  window->attr = attr;
  if (window->shown) RefreshWindow(window);
}

void WindowManager::ReadCells(int column, int row, int count, std::string& characters,
                              std::string& attributes, Window* window) {
  characters.clear();
  attributes.clear();
  if (!window) return;
  const long offset = (static_cast<long>(row - 1) * window->width + column - 1) * 2;
  // A cell at the buffer's end is outside it too.
  if (offset < 0 || offset >= window->buffer_size) return;
  count = std::min(count, window->width - column + 1);
  if (count <= 0) return;
  const Cell* cell = window->buffer.data() + offset / 2;
  for (int i = 0; i < count; ++i) {
    characters.push_back(static_cast<char>(cell[i].ch));
    attributes.push_back(static_cast<char>(cell[i].attr));
  }
}

void WindowManager::WriteCells(int column, int row, int count, std::string_view characters,
                               std::string_view attributes, Window* window) {
  if (!window) return;
  const long offset = (static_cast<long>(row - 1) * window->width + column - 1) * 2;
  if (offset < 0 || offset >= window->buffer_size) return;
  count = std::min(count, window->width - column + 1);
  // Cells beyond the given texts keep their contents.
  count = std::min({count, static_cast<int>(characters.size()),
                    static_cast<int>(attributes.size())});
  Cell* cell = window->buffer.data() + offset / 2;
  for (int i = 0; i < count; ++i)
    cell[i] = Cell{static_cast<std::uint8_t>(characters[static_cast<std::size_t>(i)]),
                   static_cast<std::uint8_t>(attributes[static_cast<std::size_t>(i)])};
  if (window->shown) RefreshWindow(window);
}

void WindowManager::HighlightUntilKey(int column, int row, int count, std::uint8_t attr,
                                      std::uint8_t fill, Window* window) {
  if (!window) return;
  CursorRecord at = window->cursor;
  at.column = static_cast<std::uint8_t>(window->x + column - 1);
  at.row = static_cast<std::uint8_t>(window->y + row - 1);
  cursor_.SetCursorPos(at);
  std::string characters, attributes;
  ReadCells(column, row, count, characters, attributes, window);
  // The saved cells are characters, not a text: written cell for cell, so
  // that a byte FFh among them never acts as a text code.
  if (fill == 0)
    WriteAt(LiteralText(characters), attr, column, row, window);
  else
    WriteAt(LiteralText(std::string(characters.size(), static_cast<char>(fill))), attr, column,
            row, window);
  // The console shows the screen before it waits. This wait cannot end
  // without a key, so it is a key wait: a headless script that has run out
  // ends the program instead of spinning.
  while (!keyboard_.KeyPressedHook())
    video_.Console().WaitForInput(kHighlightPollMs, true);
  WriteCells(column, row, static_cast<int>(characters.size()), characters, attributes, window);
}

void WindowManager::MoveWindow(int direction, Window* window) {
  if (!window || !window->shown) return;
  const int cols = video_.ScreenCols;
  const int rows = video_.ScreenRows;
  const int x = window->x;
  const int y = window->y;
  bool allowed = false;
  switch (direction) {
    case kMoveUp: allowed = y + window->height - 1 > 1; break;
    case kMoveDown: allowed = y < rows; break;
    case kMoveLeft: allowed = x + window->width - 1 > 1; break;
    case kMoveRight: allowed = x < cols; break;
    default: break;
  }
  if (!allowed) return;

  const bool active = window == ActiveWindow;
  if (active) {
    DrawShadow(ShadowMode::Erase, *window, video_.VideoMemory);
    int xo, yo, wo, ho;
    Outer(*window, xo, yo, wo, ho);
    const ClipRect c = ClipToScreen(xo, yo, wo, ho);
    auto restore = [&](int column, int row, int count, Direction d) {
      if (RestoreUnder)
        video_.CopyRun(column, row, count, d, video_.VideoMemory, DesktopCells());
      else
        BlankRun(column, row, count, d);
    };
    if (direction == kMoveUp || direction == kMoveDown) {
      const int strip_row = direction == kMoveUp ? yo + ho - 1 : yo;
      if (strip_row >= 1 && strip_row <= rows)
        restore(c.first_col, strip_row, c.cols, Direction::Across);
    } else {
      const int strip_col = direction == kMoveLeft ? xo + wo - 1 : xo;
      if (strip_col >= 1 && strip_col <= cols)
        restore(strip_col, c.first_row, c.rows, Direction::Down);
    }
  } else {
    SetWindowShown(false, window);
  }

  switch (direction) {
    case kMoveUp: --window->y; --window->cursor.row; break;
    case kMoveDown: ++window->y; ++window->cursor.row; break;
    case kMoveLeft: --window->x; --window->cursor.column; break;
    default: ++window->x; ++window->cursor.column; break;
  }

  if (active)
    RefreshWindow(window);
  else
    SetWindowShown(true, window);
}

void WindowManager::ShowHint(Window* avoid, std::string_view text) {
  text = text.substr(0, kMaxHint);
  if (HintWindow) CloseWindow(HintWindow);
  // Without a window to avoid, a one-cell area at column 1, row 25 stands in.
  int ax = 1, ay = 25, aw = 1, ah = 1;
  if (avoid) {
    ax = avoid->x;
    ay = avoid->y;
    aw = avoid->width;
    ah = avoid->height;
  }
  if (text.empty()) return;

  const int t = static_cast<int>(text.size());
  const int cols = video_.ScreenCols;
  const int rows = video_.ScreenRows;
  int column = cols - t - 3;
  int row = 1;
  if (ay == 1 && ax + aw - 1 >= column) {
    column = 1;
    if (t + 4 > ax) {
      row = rows;
      if (ay + ah - 1 >= rows) return;  // both top corners and the bottom row are taken
    }
  }

  if (!OpenWindow({.x = column, .y = row, .width = t + 4, .height = 1, .attr = kHintAttr,
                   .shadow_attr = 0, .frame = kNoFrame})) {
    return;
  }
  HintWindow = ActiveWindow;
  const char lead[2] = {0x10, ' '};
  const char tail[2] = {' ', 0x11};
  WriteAt(std::string_view(lead, 2), kHintMarkAttr, 1, 1, HintWindow);
  WriteAt(text, kHintAttr, 3, 1, HintWindow);
  WriteAt(std::string_view(tail, 2), kHintMarkAttr, t + 3, 1, HintWindow);
  HintWindow->shown = true;
  RefreshWindow(HintWindow);
}

}  // namespace adrfix::screen
