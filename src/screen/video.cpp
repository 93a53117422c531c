/*
 * Writes text, attributes and blocks of cells into a screen buffer chosen by the caller. Text may
 * carry codes led by FFh; WalkText decodes them and hands each resulting character with its
 * current attribute to a callback, which does the placing and clipping. Attributes go through the
 * table MapFor gives for the target, and a write that gets past its early checks ends with
 * Changed(target). The text and attribute writers clip, whereas CopyRect, CopyRun and FillCells
 * trust the caller's coordinates and counts.
 */
#include "screen/video.h"

#include <algorithm>

#include "screen/keyboard.h"

namespace adrfix::screen {

using platform::Cell;

std::uint8_t VisibleLength(std::string_view text) {
  // Works on a copy the way the text is edited: every attribute code
  // (FFh 02h a) is deleted first, then every repeat code (FFh 01h n c) is
  // deleted and its n added. A counted text holds at most 255 characters.
  std::array<std::uint8_t, 255> s{};
  std::size_t len = text.size() < s.size() ? text.size() : s.size();
  for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<std::uint8_t>(text[i]);

  // Both searches return len for "not found", which is what ends the loops below. Each search
  // restarts at the front, so a code formed when a deletion closes the gap is found as well.
  auto find = [&](std::uint8_t second) -> std::size_t {
    for (std::size_t i = 0; i + 1 < len; ++i)
      if (s[i] == kCodeLead && s[i + 1] == second) return i;
    return len;
  };
  auto erase = [&](std::size_t at, std::size_t count) {
    if (at + count > len) count = len - at;
    for (std::size_t i = at; i + count < len; ++i) s[i] = s[i + count];
    len -= count;
  };

  for (std::size_t at = find(kCodeAttr); at < len; at = find(kCodeAttr)) erase(at, 3);
  unsigned added = 0;
  for (std::size_t at = find(kCodeRepeat); at < len; at = find(kCodeRepeat)) {
    // A repeat code cut off before its count adds nothing, and erase clips to what is left. For
    // "A" FFh 01h 05h "x", len falls from 5 to 1 and added is 5, giving 6. The sum wraps at 256.
    if (at + 2 < len) added += s[at + 2];
    erase(at, 4);
  }
  return static_cast<std::uint8_t>((len + added) & 0xFF);
}

std::string LiteralText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    if (static_cast<std::uint8_t>(c) == kCodeLead) {
      // WalkText would take a bare FFh as the start of a code. As a repeat of one, the byte brings
      // the three bytes a code needs, so it survives even at the end of the text.
      const char repeat_one[] = {c, static_cast<char>(kCodeRepeat), 1, c};
      text.append(repeat_one, sizeof repeat_one);
    } else {
      text.push_back(c);
    }
  }
  return text;
}

Video::Video(platform::Console& console, platform::TextConsole* text_console)
    : console_(console), text_console_(text_console) {
  const int rows = console.Rows();
  ScreenRows = static_cast<std::uint8_t>(rows < 1 ? 25 : (rows > platform::kMaxScreenRows
                                                              ? platform::kMaxScreenRows
                                                              : rows));
  VideoMemory = console.Cells();
}

void Video::Start(const std::vector<std::string>& args, Keyboard& keyboard) {
  if (text_console_) {
    // Exit puts this attribute back, so it has to be saved before kConsoleAttr replaces it.
    saved_console_attr_ = text_console_->Attr();
    text_console_->SetAttr(kConsoleAttr);
  }
  // A terminal is a colour display: the identity map unless LCD is given.
  AttrMap = &kIdentityAttrMap;
  VideoMemory = console_.Cells();
  for (const std::string& arg : args) {
    std::string word = keyboard.UpCaseText(arg);
    if (!word.empty() && (word[0] == '/' || word[0] == '-')) word.erase(0, 1);
    if (word == "LCD") LcdMode = true;
    if (word == "CS") AvoidSnow = true;
  }
  if (LcdMode) AttrMap = &MonoAttrMap;
}

void Video::Exit() {
  if (text_console_) text_console_->SetAttr(saved_console_attr_);
}

// The callback returns false to stop the walk, even in the middle of a repeat. With attribute 07h,
// "A" FFh 02h 1Fh "B" stores A in 07h and B in 1Fh. A repeat count of 0 stores nothing.
template <typename Store>
void Video::WalkText(std::string_view text, std::uint8_t attr, Store&& store) {
  std::uint8_t current = attr;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b != kCodeLead) {
      if (!store(b, current)) return;
      ++i;
      continue;
    }
    // This applies to the two-byte form in the last branch too: with fewer than three bytes after
    // FFh, the rest of the text is dropped.
    if (n - i - 1 < 3) return;  // a code needs three bytes after FFh
    const auto code = static_cast<std::uint8_t>(text[i + 1]);
    if (code == kCodeAttr || code == kCodeAttrAlt) {
      current = static_cast<std::uint8_t>(text[i + 2]);
      i += 3;
    } else if (code == kCodeRepeat) {
      const auto count = static_cast<std::uint8_t>(text[i + 2]);
      const auto ch = static_cast<std::uint8_t>(text[i + 3]);
      for (int k = 0; k < count; ++k)
        if (!store(ch, current)) return;
      i += 4;
    } else {
      if (!store(code, current)) return;
      i += 2;
    }
  }
}

void Video::PutText(int column, int row, std::uint8_t attr, Direction direction, int row_width,
                    int limit, Cell* target, std::string_view text) const {
  if (text.empty()) return;
  const AttrTable* map = MapFor(target);
  const long step = direction == Direction::Across ? 1 : row_width;
  const long end = limit / 2;  // first cell at or past the limit
  long pos = static_cast<long>(row - 1) * row_width + (column - 1);
  // The callback tests the end only after storing, so a start past the end must be caught here.
  if (pos >= end) return;
  WalkText(text, attr, [&](std::uint8_t ch, std::uint8_t a) {
    // Cells before the buffer are skipped but still counted, so later characters keep their
    // places. Only the buffer's two ends clip: text going across runs on into the next row.
    if (pos >= 0) StoreCell(target[pos], ch, a, map);
    pos += step;
    return pos < end;
  });
  Changed(target);
}

void Video::PutScreenText(int column, int row, std::uint8_t attr, Cell* target,
                          std::string_view text) const {
  if (text.empty() || row < 1 || row > ScreenRows || column > ScreenCols) return;
  const AttrTable* map = MapFor(target);
  Cell* line = target + static_cast<long>(row - 1) * ScreenCols;
  int col = column;
  WalkText(text, attr, [&](std::uint8_t ch, std::uint8_t a) {
    // Clips to the one row on both sides. From column -1, "ABCD" loses A and B, and C lands in
    // column 1.
    if (col >= 1) StoreCell(line[col - 1], ch, a, map);
    return ++col <= ScreenCols;
  });
  Changed(target);
}

void Video::PutScreenAttrRun(int column, int row, std::uint8_t attr, Cell* target,
                             int count) const {
  if (row < 1 || row > ScreenRows) return;
  const AttrTable* map = MapFor(target);
  Cell* line = target + static_cast<long>(row - 1) * ScreenCols;
  // The last column comes from the unclipped start, so cells cut off at the left still use up the
  // count: column -1 with count 4 sets columns 1 and 2.
  const int last = std::min(column + count - 1, static_cast<int>(ScreenCols));
  for (int col = std::max(column, 1); col <= last; ++col) StoreCell(line[col - 1], 0, attr, map);
  Changed(target);
}

void Video::PutAttrRun(int column, int row, std::uint8_t attr, Direction direction,
                       int row_width, int limit, Cell* target, int count) const {
  if (count <= 0) return;
  const AttrTable* map = MapFor(target);
  const long step = direction == Direction::Across ? 1 : row_width;
  const long end = limit / 2;
  long pos = static_cast<long>(row - 1) * row_width + (column - 1);
  for (int k = 0; k < count && pos < end; ++k, pos += step)
    if (pos >= 0) StoreCell(target[pos], 0, attr, map);
  Changed(target);
}

void Video::CopyRect(int column, int row, int columns, int rows, int source_skip, Cell* target,
                     const Cell* source) const {
  if (columns <= 0 || rows <= 0) return;
  const AttrTable* map = MapFor(target);
  Cell* out = target + static_cast<long>(row - 1) * ScreenCols + (column - 1);
  for (int r = 0; r < rows; ++r) {
    if (map) {
      for (int c = 0; c < columns; ++c) out[c] = Cell{source[c].ch, (*map)[source[c].attr]};
    } else {
      for (int c = 0; c < columns; ++c) out[c] = source[c];
    }
    out += ScreenCols;
    // The source begins at the rectangle's first cell, and source_skip is the number of cells
    // between its rows: 10 columns out of rows 80 cells wide need a skip of 70.
    source += columns + source_skip;
  }
  Changed(target);
}

void Video::CopyRun(int column, int row, int count, Direction direction, Cell* target,
                    const Cell* source) const {
  if (count <= 0) return;
  const AttrTable* map = MapFor(target);
  const long step = direction == Direction::Across ? 1 : ScreenCols;
  long pos = static_cast<long>(row - 1) * ScreenCols + (column - 1);
  for (int k = 0; k < count; ++k, pos += step) {
    // Unlike in CopyRect, the same index serves both buffers, so the source must be laid out as a
    // whole screen with rows of ScreenCols cells.
    const Cell& from = source[pos];
    target[pos] = map ? Cell{from.ch, (*map)[from.attr]} : from;
  }
  Changed(target);
}

void Video::FillCells(int count, std::uint8_t ch, std::uint8_t attr, Cell* target) const {
  const AttrTable* map = MapFor(target);
  // The attribute is mapped once here because every cell gets the same value.
  const Cell cell{ch, map ? (*map)[attr] : attr};
  for (int k = 0; k < count; ++k) target[k] = cell;
  Changed(target);
}

}  // namespace adrfix::screen
