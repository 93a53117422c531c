// The character picker.

#include "forms/char_picker.h"

#include <string>
#include <string_view>

#include "forms/help.h"
#include "platform/key_codes.h"
#include "screen/keyboard.h"
#include "screen/windows.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

namespace key = platform::key;

// Where the picker's window stands, and its size (the grid's).
constexpr int kPickerColumn = 7;
constexpr int kPickerRow = 3;
constexpr std::uint8_t kDefaultAttr = 0x1F;
constexpr std::uint8_t kCursorAttr = 0xF0;

struct Placed {
  int row;
  int column;
  std::uint8_t ch;
};

// The box-drawing part of the grid (rows 1-7).
constexpr Placed kBoxCells[] = {
    {1, 8, 0xC4},  {1, 20, 0xB3}, {1, 32, 0xBA}, {1, 44, 0xCD}, {1, 56, 0xFE},
    {3, 6, 0xDA},  {3, 8, 0xC2},  {3, 10, 0xBF}, {3, 18, 0xD5}, {3, 20, 0xD1},
    {3, 22, 0xB8}, {3, 30, 0xD6}, {3, 32, 0xD2}, {3, 34, 0xB7}, {3, 42, 0xC9},
    {3, 44, 0xCB}, {3, 46, 0xBB}, {3, 56, 0xDC}, {5, 6, 0xC3},  {5, 8, 0xC5},
    {5, 10, 0xB4}, {5, 18, 0xC6}, {5, 20, 0xD8}, {5, 22, 0xB5}, {5, 30, 0xC7},
    {5, 32, 0xD7}, {5, 34, 0xB6}, {5, 42, 0xCC}, {5, 44, 0xCE}, {5, 46, 0xB9},
    {5, 54, 0xDD}, {5, 56, 0xDB}, {5, 58, 0xDE}, {7, 6, 0xC0},  {7, 8, 0xC1},
    {7, 10, 0xD9}, {7, 18, 0xD4}, {7, 20, 0xCF}, {7, 22, 0xBE}, {7, 30, 0xD3},
    {7, 32, 0xD0}, {7, 34, 0xBD}, {7, 42, 0xC8}, {7, 44, 0xCA}, {7, 46, 0xBC},
    {7, 56, 0xDF},
};

constexpr CharacterGridRows MakeGrid() {
  CharacterGridRows grid{};
  for (auto& row : grid)
    for (auto& cell : row) cell = ' ';
  // Rows and columns in the table count from 1, the array from 0: {1, 8, 0xC4} lands in
  // grid[0][7].
  for (const Placed& p : kBoxCells)
    grid[static_cast<std::size_t>(p.row - 1)][static_cast<std::size_t>(p.column - 1)] = p.ch;
  // Rows 9-13: 32 codes each, at columns 2, 4, ... 64.
  constexpr int kFirstCode[] = {0x01, 0x80, 0xA0, 0xC0, 0xE0};
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 32; ++k) {
      // Row 9 runs from 01h to 20h, so its last cell, column 64, is a blank that the arrow keys
      // pass over. Row 13 reaches E0h + 31 = FFh in its last cell, the one case replaced below.
      int code = kFirstCode[r] + k;
      if (code == 0xFF) code = 0x7F;  // FFh is the write codes' lead byte
      grid[static_cast<std::size_t>(8 + r)][static_cast<std::size_t>(2 * k + 1)] =
          static_cast<std::uint8_t>(code);
    }
  }
  return grid;
}

constexpr CharacterGridRows kGrid = MakeGrid();

std::uint8_t GridAt(int column, int row) {
  return kGrid[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

// The next non-blank cell from `cell` in the direction (dc, dr), or `cell`
// itself when there is none before the grid's edge.
GridCell NextCell(GridCell cell, int dc, int dr) {
  // The probe runs ahead while `cell` keeps the start, which is the answer when the edge comes
  // first. From column 20 of row 1 a move right stops at 32; from column 56 it runs to 66, past
  // the edge, and returns 56.
  GridCell probe = cell;
  for (;;) {
    probe.column += dc;
    probe.row += dr;
    if (probe.column < 1 || probe.column > kGridColumns || probe.row < 1 ||
        probe.row > kGridRows)
      return cell;
    if (GridAt(probe.column, probe.row) != ' ') return probe;
  }
}

}  // namespace

const CharacterGridRows& CharacterGrid() { return kGrid; }

bool PickCharacter(screen::WindowManager& windows, screen::Keyboard& keyboard, HelpWindows& help,
                   GridCell& position, std::uint8_t& character, std::uint8_t attr,
                   std::uint8_t help_attr) {
  if (attr == 0) attr = kDefaultAttr;
  screen::ScopedWindow grid{windows, {.x = kPickerColumn, .y = kPickerRow, .width = kGridColumns,
                                      .height = kGridRows, .attr = attr}};
  if (!grid) return false;
  grid.Show();
  screen::Window* window = grid.get();
  for (int r = 1; r <= kGridRows; ++r) {
    const auto& row = kGrid[static_cast<std::size_t>(r - 1)];
    // A row can be written as it stands because MakeGrid leaves no FFh in it.
    windows.WriteAt(std::string_view(reinterpret_cast<const char*>(row.data()), row.size()), attr,
                    1, r, window);
  }

  // The cursor moves in a copy, so Esc leaves the caller's remembered cell as it was.
  GridCell cell = position;
  // A remembered cell outside the grid (a setting gone wrong) starts at the
  // first cell instead.
  if (cell.column < 1 || cell.column > kGridColumns || cell.row < 1 || cell.row > kGridRows)
    cell = GridCell{8, 1};
  platform::KeyCode key = 0;
  bool extended = false;
  for (;;) {
    // The code of the character under the cursor, on the top border.
    windows.WriteAt(util::IntToText(GridAt(cell.column, cell.row), 3), 0, window->x,
                    window->y - 1, nullptr);
    // The cursor is just this one re-coloured cell. It gets its normal attribute back right after
    // the key is read, before `cell` can change, or a trail of marked cells would stay behind.
    windows.ChangeAttr(1, kCursorAttr, cell.column, cell.row, window);
    key = keyboard.ReadKeyHook();
    // Saved at once, because the help window may read keys of its own before the flag is tested
    // again.
    extended = keyboard.ExtendedKey;
    windows.ChangeAttr(1, attr, cell.column, cell.row, window);

    if (extended) {
      if (key == key::kF1) {
        help.ShowAndClose(help.OpenPickCharacterHelp(), help_attr);
        continue;
      }
      if (key == key::kUp) cell = NextCell(cell, 0, -1);
      if (key == key::kDown) cell = NextCell(cell, 0, 1);
      if (key == key::kLeft) cell = NextCell(cell, -1, 0);
      if (key == key::kRight) cell = NextCell(cell, 1, 0);
      if (key == key::kF2) break;
      // Extended keys without a meaning here are dropped; only F2 leaves the loop from this
      // branch.
      continue;
    }
    if (key == key::kEnter || key == key::kEsc || (key >= 0x20 && key <= 0x7E)) break;
  }

  bool picked = false;
  // The loop ends on Enter, Esc, F2 or a printable key, and Esc alone changes neither output. A
  // printable key or F2 also stores the cell, although the character does not come from the grid.
  if (key != key::kEsc || extended) {
    picked = true;
    position = cell;
    // Enter takes the grid's code, anything else its own key code: typing A gives 41h whatever
    // cell the cursor is on.
    character = key == key::kEnter && !extended ? GridAt(cell.column, cell.row) : key;
  }
  return picked;
}

}  // namespace adrfix::forms
