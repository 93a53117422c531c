#pragma once
// Video layer: the text screen's geometry and display settings, the
// attribute map, and the few cell operations through which every character
// reaches a cell area (the screen, the desktop buffer or a window buffer).
//
// A cell area is a row-major array of platform::Cell (character, attribute)
// addressed from its first cell, with a row width in cells and a size limit
// in bytes. Columns and rows are 1-based: the cell of column c, row r is cell
// (r - 1) * width + (c - 1).
//
// `VideoMemory` is the console's 80 x 50 cell array; as a write target its
// limit is 8000 bytes, and only the first `ScreenRows` rows are visible.
// Every attribute stored into `VideoMemory` passes through `AttrMap` exactly
// once; window buffers and the desktop buffer hold unmapped attributes.
//
// Texts are code page 437 bytes and may carry two codes:
//   FFh 02h a      (or FFh 00h a)  the following characters take attribute a
//   FFh 01h n c    n copies of character c
//   FFh x          the character x (the FFh is dropped)

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/text_console.h"

namespace adrfix::screen {

class Keyboard;

using AttrTable = std::array<std::uint8_t, 256>;

enum class Direction : std::uint8_t { Across, Down };

inline constexpr std::uint8_t kCodeLead = 0xFF;
inline constexpr std::uint8_t kCodeAttr = 0x02;
inline constexpr std::uint8_t kCodeAttrAlt = 0x00;
inline constexpr std::uint8_t kCodeRepeat = 0x01;
// The size limit of `VideoMemory` and of the desktop buffer, in bytes.
inline constexpr int kScreenLimit = platform::kCellCount * 2;
// Plain console output uses this attribute while the program runs.
inline constexpr std::uint8_t kConsoleAttr = 0x0F;

namespace video_detail {

constexpr AttrTable MakeIdentityMap() {
  AttrTable t{};
  for (int a = 0; a < 256; ++a) t[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
  return t;
}

// Monochrome rule: f foreground 0-15, b background 0-7, blink carried over.
constexpr std::uint8_t MonoEntry(int a) {
  const int f = a & 0x0F;
  const int b = (a >> 4) & 0x07;
  const int blink = a & 0x80;
  int r = 0;
  if (b == 0) {
    r = f == 0 ? 0x00 : (f < 8 ? 0x07 : 0x0F);
  } else if (b == 7) {
    r = f == 7 ? 0x77 : 0x70;
  } else if (f == 0) {
    r = 0x70;
  } else if (f == b) {
    r = 0x08;
  } else {
    r = f < 8 ? 0x07 : 0x0F;
  }
  return static_cast<std::uint8_t>(r | blink);
}

constexpr AttrTable MakeMonoMap() {
  AttrTable t{};
  for (int a = 0; a < 256; ++a) t[static_cast<std::size_t>(a)] = MonoEntry(a);
  t[0x80] = 0x88;  // the one entry that breaks the rule
  return t;
}

}  // namespace video_detail

// Colour modes: every attribute maps to itself.
inline constexpr AttrTable kIdentityAttrMap = video_detail::MakeIdentityMap();
// Monochrome modes and the LCD option.
inline constexpr AttrTable MonoAttrMap = video_detail::MakeMonoMap();

// Number of cells the text occupies when written: attribute codes count 0,
// a repeat code counts n, other bytes 1; kept in 8 bits.
std::uint8_t VisibleLength(std::string_view text);

// A text that writes every byte of `bytes` as one cell, whatever it holds:
// FFh, which would start a text code, becomes the repeat code of one FFh
// (FFh 01h 01h FFh), which is whole wherever it stands, even at the text's
// end. For names and other bytes that come from outside the program.
std::string LiteralText(std::string_view bytes);

class Video {
 public:
  // Reads the geometry (ScreenCols, ScreenRows) of the console. The
  // optional text console is the plain console output whose attribute is
  // set to 0Fh while the program runs and restored at exit.
  explicit Video(platform::Console& console, platform::TextConsole* text_console = nullptr);

  // Start-up of the layer: saves the console attribute and sets 0Fh, chooses
  // the attribute map, reads the options "LCD" and "CS" from `args`
  // (upper-cased through the keyboard's case table, a leading "/" or "-"
  // dropped; other arguments are ignored). Called by WindowManager::Start.
  void Start(const std::vector<std::string>& args, Keyboard& keyboard);
  // The layer's part of the exit procedure: restores the console attribute.
  // (There is no text mode to restore on a terminal.)
  void Exit();

  // Writes `text` with its codes from column, row of the target area.
  // Attribute 0 stores characters only, character 0 attributes only. The
  // write ends when the position reaches the area's limit; nothing else
  // clips (a text past the end of a row goes on in the next row). Stores
  // that would fall before the area's first cell are skipped.
  void PutText(int column, int row, std::uint8_t attr, Direction direction, int row_width,
               int limit, platform::Cell* target, std::string_view text) const;
  // PutText across one row of a screen-sized area (VideoMemory or the
  // desktop buffer) with the cells outside the screen left out: nothing
  // lands left of column 1, past column ScreenCols or outside rows
  // 1..ScreenRows, and the text never runs on into another row. Used for the
  // direct screen copy of a write into a window that lies partly off the
  // screen.
  void PutScreenText(int column, int row, std::uint8_t attr, platform::Cell* target,
                     std::string_view text) const;
  // PutAttrRun across, cut to the screen the same way.
  void PutScreenAttrRun(int column, int row, std::uint8_t attr, platform::Cell* target,
                        int count) const;
  // Gives count cells from column, row the attribute, keeping their
  // characters (PutText of FFh 01h count 00h).
  void PutAttrRun(int column, int row, std::uint8_t attr, Direction direction, int row_width,
                  int limit, platform::Cell* target, int count) const;
  // Copies a rectangle of columns x rows cells into the target (row width
  // ScreenCols) at column, row; after each source row `source_skip` source
  // cells are passed over.
  void CopyRect(int column, int row, int columns, int rows, int source_skip,
                platform::Cell* target, const platform::Cell* source) const;
  // Copies count cells across or down, each from the same position of the
  // source as it takes in the target (both row width ScreenCols).
  void CopyRun(int column, int row, int count, Direction direction, platform::Cell* target,
               const platform::Cell* source) const;
  // Stores count copies of (character, attribute) from the area's start.
  void FillCells(int count, std::uint8_t ch, std::uint8_t attr, platform::Cell* target) const;

  platform::Console& Console() { return console_; }

  // Geometry, read once.
  std::uint8_t ScreenCols = platform::kScreenCols;
  std::uint8_t ScreenRows = 25;
  // Settings.
  bool LcdMode = false;
  // Kept for the option CS and the parameter file; a terminal has no snow,
  // so it changes nothing here.
  bool AvoidSnow = false;
  const AttrTable* AttrMap = &kIdentityAttrMap;
  platform::Cell* VideoMemory = nullptr;

 private:
  // Stores one cell by the attribute-0 / character-0 rule.
  static void StoreCell(platform::Cell& cell, std::uint8_t ch, std::uint8_t attr,
                        const AttrTable* map) {
    if (attr == 0) {
      cell.ch = ch;
    } else if (ch == 0) {
      cell.attr = map ? (*map)[attr] : attr;
    } else {
      cell.ch = ch;
      cell.attr = map ? (*map)[attr] : attr;
    }
  }
  // Walks the text with its codes and calls store(character, attribute)
  // for every cell it stands for, until store returns false.
  template <typename Store>
  static void WalkText(std::string_view text, std::uint8_t attr, Store&& store);
  const AttrTable* MapFor(const platform::Cell* target) const {
    return target == VideoMemory ? AttrMap : nullptr;
  }
  // After a write: a write into VideoMemory is news for the console.
  void Changed(const platform::Cell* target) const {
    if (target == VideoMemory) console_.CellsChanged();
  }

  platform::Console& console_;
  platform::TextConsole* text_console_;
  std::uint8_t saved_console_attr_ = 0x07;
};

}  // namespace adrfix::screen
