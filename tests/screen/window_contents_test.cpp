/*
 * Exercises what windows hold and how it reaches the screen: text, colours, raw cells, the
 * highlight bar, moving and hints. Each test builds its own ScreenRig, opens windows hidden or
 * shown, calls the window manager and then checks both the window's buffer and the console.
 * ScreenMatchesModel recomposes the screen from the window list and the buffers, so it catches a
 * buffer and a screen that have drifted apart. Window positions are 1-based, and window column c
 * lies at screen column x + c - 1, with rows alike.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/exit_chain.h"
#include "screen/windows.h"
#include "screen_rig.h"

namespace adrfix::screen {
namespace {

using platform::Cell;
using testing::ScreenMatchesModel;
using testing::ScreenRig;

// Gives characters only; attributes have to be checked through At.
std::string RowOf(const Window& w, int row) {
  std::string s;
  for (int c = 1; c <= w.width; ++c) s.push_back(static_cast<char>(w.At(c, row).ch));
  return s;
}

// --- WriteAt and ChangeAttr -------------------------------------------------

TEST(WriteAt, HiddenWindowShowsItsTextWhenShown) {
  ScreenRig rig;
  // Open leaves the window hidden, so the write below can reach only its buffer. Cell (2, 2) of a
  // window at (10, 5) is screen cell (11, 6).
  Window* w = rig.Open(10, 5, 12, 3);
  rig.windows.WriteAt("hello", 0x4E, 2, 2, w);
  EXPECT_EQ(rig.At(11, 6), (Cell{' ', 0x0F}));  // nothing on the screen yet
  rig.windows.SetWindowShown(true, w);
  EXPECT_EQ(rig.At(11, 6), (Cell{'h', 0x4E}));
  EXPECT_EQ(rig.At(15, 6), (Cell{'o', 0x4E}));
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(WriteAt, WrapsInTheBufferStopsAtItsEndAndIgnoresOutsidePositions) {
  ScreenRig rig;
  Window* w = rig.Open(10, 5, 4, 2);
  // The buffer has 8 cells and the text starts at the third, so "abcdef" fits and "ghij" is
  // dropped.
  rig.windows.WriteAt("abcdefghij", 0, 3, 1, w);
  EXPECT_EQ(RowOf(*w, 1), "  ab");
  EXPECT_EQ(RowOf(*w, 2), "cdef");
  EXPECT_EQ(w->At(1, 2).attr, 0x1F);  // attribute 0 kept the window's colour
  // Column 5 of a window 4 wide is outside it, and must not be taken as column 1 of the next row.
  // Row 3 is outside in the same way.
  rig.windows.WriteAt("zz", 0x4E, 5, 1, w);
  rig.windows.WriteAt("zz", 0x4E, 1, 3, w);
  EXPECT_EQ(RowOf(*w, 1), "  ab");
  EXPECT_EQ(RowOf(*w, 2), "cdef");
}

TEST(WriteAt, ShownLowerWindowWritesOverTheActiveUntilRedrawn) {
  ScreenRig rig;
  auto& wm = rig.windows;
  Window* lower = rig.OpenShown(5, 5, 30, 8, 'a');
  rig.OpenShown(10, 6, 30, 8, 'k');
  wm.WriteAt("LOW", 0x4E, 7, 3, lower);  // screen 11..13, row 7: inside the top window
  EXPECT_EQ(rig.At(11, 7), (Cell{'L', 0x4E}));
  // The desktop copy is indexed from 0, so this is row 7, column 11. The lower window's text has
  // to be there as well, since that is what shows once the active window moves away.
  EXPECT_EQ(wm.DesktopCells()[6 * 80 + 10], (Cell{'L', 0x4E}));
  EXPECT_EQ(lower->At(7, 3), (Cell{'L', 0x4E}));
  // Redrawing the active window covers the stray text again; until then the screen differs from
  // the model on purpose.
  wm.RefreshWindow(wm.ActiveWindow);
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(WriteAt, NoWindowWritesOnTheScreen) {
  ScreenRig rig;
  // Without a window the position is a screen position, here the last two columns of row 3.
  rig.windows.WriteAt("ok", 0x1F, 79, 3, nullptr);
  EXPECT_EQ(rig.At(79, 3), (Cell{'o', 0x1F}));
  EXPECT_EQ(rig.At(80, 3), (Cell{'k', 0x1F}));
  rig.windows.ChangeAttr(2, 0x4E, 79, 3, nullptr);
  EXPECT_EQ(rig.At(80, 3), (Cell{'k', 0x4E}));
}

TEST(WriteAt, RowsAboveTheScreenAreNotWritten) {
  ScreenRig rig;
  // A window whose first rows are above the screen: writes there land in its
  // buffer only, and nothing outside the cell array is touched.
  Window* w = rig.OpenShown(1, -2, 10, 5, 'a', 0, kNoFrame);
  // Shows that opening did not push the window back onto the screen. Its rows 1 to 3 fall on
  // screen rows -2 to 0, and only rows 4 and 5 are visible.
  ASSERT_EQ(w->y, -2);
  rig.windows.WriteAt("top", 0x4E, 1, 1, w);
  EXPECT_EQ(w->At(1, 1), (Cell{'t', 0x4E}));
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(WriteAt, PartlyOffScreenWindowKeepsItsTextInItsOwnRows) {
  ScreenRig rig;
  auto& wm = rig.windows;
  Window* below = rig.OpenShown(1, 1, 80, 25, 'a', 0, kNoFrame);
  Window* left = rig.OpenShown(-5, 10, 10, 3, 'k', 0);
  Window* right = rig.OpenShown(76, 15, 10, 3, 'p', 0);
  // Raising all three in turn ends in the order they were opened in: below, left, right.
  wm.BringToFront(below);  // both edge windows now write through the desktop too
  wm.BringToFront(left);
  wm.BringToFront(right);
  wm.WriteAt("LEFT", 0x4E, 1, 2, left);    // screen columns -5..-2 of row 11
  wm.WriteAt("RIGHT", 0x4E, 3, 2, right);  // screen columns 78..82 of row 16
  wm.ChangeAttr(8, 0x70, 1, 3, left);       // screen columns -5..2 of row 12
  // If off-screen columns were not clipped, a plain row * 80 + column offset would put columns -5
  // to -2 of row 11 at columns 75 to 78 of row 10.
  for (int c = 75; c <= 78; ++c) EXPECT_EQ(rig.At(c, 10), below->At(c, 10)) << c;
  // The same on the other side: the 'H' of "RIGHT" belongs to column 81 of row 16, which as a
  // plain offset is column 1 of row 17.
  EXPECT_EQ(rig.At(1, 17), below->At(1, 17));
  EXPECT_EQ(rig.At(78, 16), (Cell{'R', 0x4E}));
  EXPECT_EQ(rig.At(80, 16), (Cell{'G', 0x4E}));
  // Unclipped, column 0 of row 12 would recolour this cell at the end of row 11.
  EXPECT_EQ(rig.At(80, 11), below->At(80, 11));
  EXPECT_EQ(rig.At(2, 12).attr, 0x70);
  // Eight cells from column -5 end at column 2, so column 3, the window's ninth, keeps its colour.
  EXPECT_EQ(rig.At(3, 12), left->At(9, 3));
  // The desktop copy needs the same clipping as the screen, or the stray letter would come back at
  // a later redraw.
  EXPECT_EQ(wm.DesktopCells()[16 * 80].ch, below->At(1, 17).ch);
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(ChangeAttr, RecoloursBufferAndScreenKeepingCharacters) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 5, 12, 3, 'a');
  const Cell before = w->At(3, 2);
  // Four cells from column 3 are columns 3 to 6; column 7 is the first that must keep its colour.
  rig.windows.ChangeAttr(4, 0x70, 3, 2, w);
  EXPECT_EQ(w->At(3, 2), (Cell{before.ch, 0x70}));
  EXPECT_EQ(w->At(6, 2).attr, 0x70);
  EXPECT_NE(w->At(7, 2).attr, 0x70);
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

// --- Clearing, colours, cells -------------------------------------------------

TEST(SetWindowAttr, OnlyCellsInTheWindowAttributeChange) {
  ScreenRig rig;
  Window* w = rig.Open(10, 5, 12, 3, 0x1F);
  rig.windows.WriteAt("red", 0x4E, 1, 1, w);
  rig.windows.SetWindowShown(true, w);
  // Cells are picked by their attribute: those still in the old window colour 1Fh follow the
  // change, while the text written in 4Eh stays.
  rig.windows.SetWindowAttr(0x70, w);
  EXPECT_EQ(w->attr, 0x70);
  EXPECT_EQ(w->At(1, 1).attr, 0x4E);
  EXPECT_EQ(w->At(4, 1).attr, 0x70);
  EXPECT_EQ(w->At(1, 3).attr, 0x70);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  // Clearing uses the new window attribute and also wipes the cells that had a colour of their
  // own.
  rig.windows.ClearWindow(w);
  EXPECT_EQ(w->At(1, 1), (Cell{' ', 0x70}));
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(Cells, ReadThenWriteLeavesTheWindowUnchanged) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 5, 8, 3, 'a');
  const std::vector<Cell> before = w->buffer;
  struct Case {
    // got is how many cells are really returned. In the third case the start is index 2 * 8 + 4 =
    // 20 of 24, so a request for 10 gives 4.
    int column, row, count;
    std::size_t got;
  } cases[] = {{1, 1, 8, 8}, {3, 2, 4, 4}, {5, 3, 10, 4}, {8, 3, 1, 1}};
  for (const Case& c : cases) {
    std::string chars, attrs;
    rig.windows.ReadCells(c.column, c.row, c.count, chars, attrs, w);
    ASSERT_EQ(chars.size(), c.got);
    ASSERT_EQ(attrs.size(), c.got);
    EXPECT_EQ(static_cast<std::uint8_t>(chars[0]), w->At(c.column, c.row).ch);
    EXPECT_EQ(static_cast<std::uint8_t>(attrs[0]), w->At(c.column, c.row).attr);
    // Passes the requested count again, not the number returned, so in the third case it is larger
    // than the texts.
    rig.windows.WriteCells(c.column, c.row, c.count, chars, attrs, w);
    EXPECT_EQ(w->buffer, before);
  }
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(Cells, WriteCellsPutsEachCellAndRefreshes) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 5, 8, 3, 'a');
  // Takes one attribute byte for each character, so neighbouring cells can differ in colour.
  rig.windows.WriteCells(2, 2, 3, "xyz", "\x4e\x4f\x70", w);
  EXPECT_EQ(w->At(2, 2), (Cell{'x', 0x4E}));
  EXPECT_EQ(w->At(4, 2), (Cell{'z', 0x70}));
  EXPECT_EQ(rig.At(12, 6), (Cell{'y', 0x4F}));
  // Texts shorter than the count: the cells beyond them keep their contents.
  const Cell after = w->At(3, 3);
  rig.windows.WriteCells(2, 3, 5, "q", "\x4e", w);
  EXPECT_EQ(w->At(2, 3), (Cell{'q', 0x4E}));
  EXPECT_EQ(w->At(3, 3), after);
}

TEST(Cells, OffsetsAtOrPastTheBufferEndGiveNothing) {
  ScreenRig rig;
  Window* w = rig.Open(10, 5, 8, 3);
  // Filled beforehand to show that a read without result empties both strings instead of leaving
  // old contents.
  std::string chars = "old", attrs = "old";
  // Index 3 * 8 + 0 = 24 equals the buffer size, the first position that is out of range.
  rig.windows.ReadCells(1, 4, 5, chars, attrs, w);  // the cell just past the buffer
  EXPECT_TRUE(chars.empty());
  EXPECT_TRUE(attrs.empty());
  rig.windows.ReadCells(1, 1, 5, chars, attrs, nullptr);
  EXPECT_TRUE(chars.empty());
  const std::vector<Cell> before = w->buffer;
  rig.windows.WriteCells(1, 4, 3, "abc", "abc", w);
  EXPECT_EQ(w->buffer, before);
}

// --- HighlightUntilKey ------------------------------------------------------

TEST(HighlightUntilKey, ShowsTheBarWhileWaitingAndRestoresTheCells) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 5, 12, 3, 'a');
  rig.windows.WriteAt("file.adr", 0x1F, 2, 2, w);
  const std::vector<Cell> before = w->buffer;
  rig.SetScript("+3 Enter");
  std::optional<Cell> seen, seen_fill;
  int col = 0, row = 0;
  // The bar exists only while HighlightUntilKey waits, so the screen is sampled from inside its
  // key poll. Only the first poll is recorded. The hook must pass on the built-in answer, or the
  // scripted key would never be noticed.
  rig.keyboard.KeyPressedProc = [&] {
    if (!seen) {
      seen = rig.At(11, 6);
      rig.console.GetCursorPos(col, row);
    }
    return rig.keyboard.BuiltinKeyPressed();
  };
  // A fill character of 0 keeps the text and changes only its colour, which is why 'f' is still
  // seen under the bar.
  rig.windows.HighlightUntilKey(2, 2, 8, 0x70, 0, w);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (Cell{'f', 0x70}));
  EXPECT_EQ(w->buffer, before);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  EXPECT_EQ(col, 11);  // the cursor sat on the bar while waiting
  EXPECT_EQ(row, 6);
  // The key is left for the caller.
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);

  rig.SetScript("+1 Esc");
  rig.keyboard.KeyPressedProc = [&] {
    if (!seen_fill) seen_fill = rig.At(12, 6);
    return rig.keyboard.BuiltinKeyPressed();
  };
  // With a fill character other than 0 the bar hides the text while it waits, and the text must
  // still come back afterwards.
  rig.windows.HighlightUntilKey(2, 2, 8, 0x70, 0xDB, w);
  EXPECT_EQ(*seen_fill, (Cell{0xDB, 0x70}));
  EXPECT_EQ(w->buffer, before);
}

// Cells that hold the bytes of a text code are shown and put back cell for
// cell: no repeat, no colour change, nothing written past the bar.
TEST(HighlightUntilKey, CellsHoldingCodeBytesStayCells) {
  // The literals are split before "b" and "AB" because those letters are hex digits and would
  // otherwise become part of the escape in front of them.
  const std::string cases[] = {
      std::string("\xFF\x01\x50" "b", 4),
      std::string("\xFF\x02\x4E" "AB", 5),
      std::string("name\xFF", 5),
      std::string("\xFF\xFF\xFF", 3),
  };
  for (const std::string& characters : cases) {
    ScreenRig rig;
    Window* w = rig.OpenShown(10, 5, 30, 3, 'a');
    const std::string attributes(characters.size(), '\x1F');
    // Written as raw cells, so the code bytes are stored one to a cell.
    rig.windows.WriteCells(2, 2, static_cast<int>(characters.size()), characters, attributes, w);
    const std::vector<Cell> before = w->buffer;
    // Copies the whole screen, so that a restore that writes beyond the bar is noticed anywhere,
    // not just in its row.
    const std::vector<Cell> screen_before(rig.console.Cells(),
                                          rig.console.Cells() + platform::kCellCount);
    std::vector<Cell> seen;
    rig.SetScript("+2 Enter");
    rig.keyboard.KeyPressedProc = [&] {
      if (seen.empty()) seen.assign(rig.console.Cells(), rig.console.Cells() + platform::kCellCount);
      return rig.keyboard.BuiltinKeyPressed();
    };
    rig.windows.HighlightUntilKey(2, 2, static_cast<int>(characters.size()), 0x70, 0, w);
    ASSERT_FALSE(seen.empty());
    for (int c = 1; c <= 80; ++c) {
      const std::size_t at = static_cast<std::size_t>(5 * 80 + c - 1);  // row 6
      Cell expected = screen_before[at];
      // The bar starts at screen column 10 + 2 - 1 = 11 and is as long as the text. Inside it only
      // the attribute may change; outside it nothing may.
      if (c >= 11 && c < 11 + static_cast<int>(characters.size())) expected.attr = 0x70;
      EXPECT_EQ(seen[at], expected) << "column " << c;
    }
    EXPECT_EQ(w->buffer, before);
    EXPECT_TRUE(std::equal(screen_before.begin(), screen_before.end(), rig.console.Cells()));
    EXPECT_TRUE(ScreenMatchesModel(rig));
  }
}

TEST(HighlightUntilKey, ARunOutScriptEndsTheProgramInsteadOfHanging) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 5, 12, 3, 'a');
  try {
    // No script was set, so there is no key to wait for. The wait has to let ProgramEnd pass
    // through to the caller instead of polling on.
    rig.windows.HighlightUntilKey(1, 1, 4, 0x70, 0, w);
    FAIL() << "returned without a key";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.code, 99);
  }
}

// --- MoveWindow -------------------------------------------------------------

TEST(MoveWindow, StopsWhileOneContentCellStaysOnTheScreen) {
  // The content is 10 by 4 cells. Going left it stops at x = -8, where its last column is -8 + 10
  // - 1 = 1; going up it stops at y = -2, where its last row is 1. Going right or down it stops
  // with its first column or row on the screen's last.
  struct Case {
    int direction, x, y;
    int steps;       // more than enough moves
    int want_x, want_y;
  } cases[] = {
      {kMoveLeft, 5, 5, 30, -8, 5},   // x + width - 1 = 1 stops it
      {kMoveRight, 70, 5, 30, 80, 5},
      {kMoveUp, 5, 5, 30, 5, -2},     // y + height - 1 = 1
      {kMoveDown, 5, 20, 30, 5, 25},
  };
  for (const Case& c : cases) {
    // Runs once with the moved window on top and once with another window above it, since moving a
    // lower window must leave the upper one in place.
    for (bool active : {true, false}) {
      ScreenRig rig;
      Window* w = rig.OpenShown(c.x, c.y, 10, 4, 'a');
      if (!active) rig.OpenShown(30, 8, 20, 6, 'k');
      const int cursor_col = w->cursor.column;
      for (int i = 0; i < c.steps; ++i) {
        rig.windows.MoveWindow(c.direction, w);
        // Checked after each step, including those refused at the edge, so that leftovers are
        // reported at the move that caused them.
        ASSERT_TRUE(ScreenMatchesModel(rig)) << c.direction << " step " << i << " active " << active;
      }
      EXPECT_EQ(w->x, c.want_x) << c.direction;
      EXPECT_EQ(w->y, c.want_y) << c.direction;
      // The window's cursor moves along with it. A move to the left shifts it by -13, which may go
      // below zero, so both sides are compared as 8-bit values.
      EXPECT_EQ(static_cast<std::uint8_t>(w->cursor.column),
                static_cast<std::uint8_t>(cursor_col + (c.want_x - c.x)));
    }
  }
}

TEST(MoveWindow, HiddenWindowsDoNotMove) {
  ScreenRig rig;
  Window* w = rig.Open(10, 5, 10, 4);
  rig.windows.MoveWindow(kMoveRight, w);
  EXPECT_EQ(w->x, 10);
  // A null window must be accepted and ignored.
  rig.windows.MoveWindow(kMoveRight, nullptr);
}

TEST(MoveWindow, RestoreUnderOffBlanksTheUncoveredStrip) {
  ScreenRig rig;
  rig.OpenShown(1, 1, 80, 25, 'a', 0, kNoFrame);
  Window* w = rig.OpenShown(10, 5, 10, 4, 'k', 0);
  // The window beneath fills the whole screen with letters, so a blank in the strip shows that it
  // was erased and not restored. The model is not used here, because it would expect those
  // letters.
  rig.windows.RestoreUnder = false;
  rig.windows.MoveWindow(kMoveRight, w);
  // The frame's left edge was at column 9 and its rows were 4 to 9; both ends of that column are
  // checked.
  EXPECT_EQ(rig.At(9, 4), (Cell{' ', 0x0F}));   // the old left frame column
  EXPECT_EQ(rig.At(9, 9), (Cell{' ', 0x0F}));
  EXPECT_EQ(rig.At(10, 4).ch, 0xDA);            // the new top-left corner
}

// --- ShowHint ---------------------------------------------------------------

struct HintCase {
  const char* name;
  // When false, ShowHint gets a null window and the next four numbers are not used.
  bool avoid;
  int x, y, w, h;   // the window to avoid
  int length;       // of the text
  int want_col;     // 0: no hint
  int want_row;
};

class ShowHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(ShowHintTest, FindsItsCorner) {
  const HintCase& c = GetParam();
  ScreenRig rig;
  Window* avoid = nullptr;
  // Opened without frame or shadow, so the area to avoid is exactly the rectangle in the case.
  if (c.avoid) avoid = rig.OpenShown(c.x, c.y, c.w, c.h, 'a', 0, kNoFrame);
  std::string text;
  for (int i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  rig.windows.ShowHint(avoid, text);
  Window* hint = rig.windows.HintWindow;
  if (c.want_col == 0) {
    EXPECT_EQ(hint, nullptr);
    // A refused hint must also leave the active window as it was.
    EXPECT_EQ(rig.windows.ActiveWindow, avoid);
    return;
  }
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(rig.windows.ActiveWindow, hint);
  // At most 76 characters are shown: with the marker and blank at each end that makes 80, the full
  // screen width.
  const int t = c.length > 76 ? 76 : c.length;
  EXPECT_EQ(hint->x, c.want_col);
  EXPECT_EQ(hint->y, c.want_row);
  EXPECT_EQ(hint->width, t + 4);
  EXPECT_TRUE(hint->shown);
  const int col = c.want_col, row = c.want_row;
  EXPECT_EQ(rig.At(col, row), (Cell{0x10, 0xCF}));
  EXPECT_EQ(rig.At(col + 1, row), (Cell{' ', 0xCF}));
  EXPECT_EQ(rig.At(col + 2, row), (Cell{'a', 0x4F}));
  // The last visible letter comes from the shortened text; for 80 characters it is the 76th.
  EXPECT_EQ(rig.At(col + t + 1, row), (Cell{static_cast<std::uint8_t>(text[t - 1]), 0x4F}));
  EXPECT_EQ(rig.At(col + t + 2, row), (Cell{' ', 0xCF}));
  EXPECT_EQ(rig.At(col + t + 3, row), (Cell{0x11, 0xCF}));
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

// Ten characters need a box of 14, which at the right edge starts at 80 - 14 + 1 = 67. A window
// ending at column 40 leaves it free, but one ending at 67 touches it and sends the hint to the
// bottom left. A window of 24 rows still leaves row 25 for the hint, while one of 25 rows leaves
// no place.
INSTANTIATE_TEST_SUITE_P(
    Placements, ShowHintTest,
    ::testing::Values(
        HintCase{"NoWindowTopRight", false, 0, 0, 0, 0, 10, 67, 1},
        HintCase{"EightyCharactersShowSeventySix", false, 0, 0, 0, 0, 80, 1, 1},
        HintCase{"WindowBelowTheTopRow", true, 10, 2, 71, 10, 10, 67, 1},
        HintCase{"WindowLeftOfTheBox", true, 1, 1, 40, 10, 10, 67, 1},
        HintCase{"WindowReachingTheBox", true, 1, 1, 67, 10, 10, 1, 25},
        HintCase{"FitsLeftOfTheWindow", true, 10, 1, 71, 10, 6, 1, 1},
        HintCase{"TooLongForTheLeft", true, 10, 1, 71, 10, 7, 1, 25},
        HintCase{"NoRoomAnywhere", true, 10, 1, 71, 25, 7, 0, 0},
        HintCase{"NoRoomLeftButBottomFree", true, 10, 1, 71, 24, 7, 1, 25}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return info.param.name; });

TEST(ShowHint, EmptyTextRemovesTheHintAndANewHintReplacesTheOld) {
  ScreenRig rig;
  Window* w = rig.OpenShown(10, 10, 20, 5, 'a');
  rig.windows.ShowHint(nullptr, "first");
  Window* first = rig.windows.HintWindow;
  ASSERT_NE(first, nullptr);
  rig.windows.ShowHint(nullptr, "second hint");
  ASSERT_NE(rig.windows.HintWindow, nullptr);
  // Eleven characters plus four cells of border.
  EXPECT_EQ(rig.windows.HintWindow->width, 15);
  // If the first hint were still open, it would be the window below this one.
  EXPECT_EQ(rig.windows.HintWindow->previous, w);  // the first one is gone
  EXPECT_TRUE(ScreenMatchesModel(rig));
  rig.windows.ShowHint(nullptr, "");
  EXPECT_EQ(rig.windows.HintWindow, nullptr);
  EXPECT_EQ(rig.windows.ActiveWindow, w);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  // Column 70 lay inside the second hint, which covered columns 66 to 80, so it must be background
  // again.
  EXPECT_EQ(rig.At(70, 1), (Cell{' ', 0x0F}));
}

TEST(ShowHint, AHintClosedByItsHandleIsForgotten) {
  ScreenRig rig;
  rig.windows.ShowHint(nullptr, "press a key");
  Window* handle = rig.windows.HintWindow;
  // Closing the hint directly has to clear HintWindow too, because the next ShowHint closes
  // whatever that pointer names.
  rig.windows.CloseWindow(handle);
  EXPECT_EQ(rig.windows.HintWindow, nullptr);
  rig.windows.ShowHint(nullptr, "again");  // must not close a freed window
  ASSERT_NE(rig.windows.HintWindow, nullptr);
  // The new hint is at the bottom of the list, so no earlier window is left beneath it.
  EXPECT_EQ(rig.windows.FirstWindow, rig.windows.HintWindow);
}

TEST(ShowHint, NotEnoughMemoryShowsNothing) {
  ScreenRig rig;
  // Leaves room for just 50 more than is in use, too little for the hint's window. The failure
  // must show in both pointers staying null.
  rig.memory.SetBudget(rig.memory.Used() + 50);
  rig.windows.ShowHint(nullptr, "hint");
  EXPECT_EQ(rig.windows.HintWindow, nullptr);
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
}

}  // namespace
}  // namespace adrfix::screen
