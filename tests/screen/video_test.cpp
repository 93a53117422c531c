/*
 * Checks the lowest drawing layer by writing into small local cell arrays and comparing characters
 * and attributes cell by cell. The text and attribute-run tests need no Start call, because a
 * plain array is a valid destination and gets its attributes unmapped. Start picks the attribute
 * map from the arguments and points VideoMemory at the console's cells, so the tests that look at
 * the screen or the options call it first. Positions are 1-based, while limits count bytes at two
 * per cell.
 */
#include "screen/video.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "screen/keyboard.h"

namespace adrfix::screen {
namespace {

using platform::Cell;

// Takes numbers because a string literal would end at an embedded zero byte, and a hex escape
// would swallow a following letter such as 'B' or 'C' as another digit.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Members are built in declaration order, and each one takes a reference to an earlier one, so the
// clock and console must stay in front. Start is left to the test.
struct VideoRig {
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  Keyboard keyboard{console};
  Video video{console};
};

// --- PutText ----------------------------------------------------------------

// A 4-column, 3-row area (limit 24 bytes) inside a larger array, so that a
// store past the limit shows in the guard cells behind it.
struct PutTextCase {
  // Also becomes the suffix of the GoogleTest name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  int column, row;
  // The attribute in force until the text changes it; 0 leaves the attributes of the cells as they
  // are.
  std::uint8_t attr;
  std::string text;
  // Expected area after the write (12 cells, then 4 guard cells), one
  // character per cell; untouched cells hold '.' in attribute 07h.
  std::string chars;
  // Must cover all 16 cells like chars, since the test indexes it for every cell of the array.
  std::string attrs;  // a letter per cell, see AttrOf
};

// A case shows as its name in GoogleTest's messages (not as raw bytes).
void PrintTo(const PutTextCase& c, std::ostream* os) { *os << c.name; }

// Attribute letters of the expectations.
std::uint8_t AttrOf(char letter) {
  // The default value is one that no case stores, so a mistyped letter makes its case fail instead
  // of passing by accident.
  switch (letter) {
    case '.': return 0x07;
    case 'a': return 0x1F;
    case 'b': return 0x4E;
    default: return 0xEE;
  }
}

class PutTextTest : public ::testing::TestWithParam<PutTextCase> {};

// The limit of 24 bytes covers 12 of the 16 cells. Characters are compared as one string first, so
// a misplaced write shows the whole picture before attributes are looked at.
TEST_P(PutTextTest, WritesTheArea) {
  const PutTextCase& c = GetParam();
  VideoRig rig;
  std::array<Cell, 16> area;
  area.fill(Cell{'.', 0x07});
  rig.video.PutText(c.column, c.row, c.attr, Direction::Across, 4, 24, area.data(), c.text);
  std::string chars, attrs;
  for (const Cell& cell : area) chars.push_back(static_cast<char>(cell.ch));
  ASSERT_EQ(chars, c.chars);
  for (std::size_t i = 0; i < area.size(); ++i)
    EXPECT_EQ(area[i].attr, AttrOf(c.attrs[i])) << "cell " << i;
}

// A cell's index is (row - 1) * 4 + column - 1. WrapsToTheNextRow starts at index 2 and fills 2 to
// 7, which is the end of row 1 and all of row 2. StopsAtTheLimit starts at index 10, so two of its
// six letters fit before index 12. StartPastTheLimit begins exactly at index 12, byte 24, and must
// store nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, PutTextTest,
    ::testing::Values(
        PutTextCase{"Plain", 2, 1, 0x1F, "AB", ".AB.............", ".aa............."},
        // Only two bytes follow the FFh: the text ends there.
        PutTextCase{"AttrCodeAtEnd", 1, 1, 0x1F, "A" + Bytes({0xFF, 0x02, 0x4E}),
                    "A...............", "a..............."},
        PutTextCase{"AttrCode", 1, 1, 0x1F, "A" + Bytes({0xFF, 0x02, 0x4E}) + "BC",
                    "ABC.............", "abb............."},
        PutTextCase{"AttrCodeZero", 1, 1, 0x1F, Bytes({0xFF, 0x00, 0x4E}) + "BC",
                    "BC..............", "bb.............."},
        // FFh x with two more bytes after x stores x.
        PutTextCase{"EscapedChar", 1, 1, 0x1F, Bytes({0xFF, 0x41}) + "xy",
                    "Axy.............", "aaa............."},
        PutTextCase{"EscapedCharAtEnd", 1, 1, 0x1F, "xy" + Bytes({0xFF, 0x41}),
                    "xy..............", "aa.............."},
        PutTextCase{"Repeat", 1, 1, 0x1F, Bytes({0xFF, 0x01, 0x03, '-'}) + "Q",
                    "---Q............", "aaaa............"},
        PutTextCase{"RepeatOfZeroDoesNotMove", 1, 1, 0x1F, Bytes({0xFF, 0x01, 0x00, 'Z'}) + "Q",
                    "Q...............", "a..............."},
        PutTextCase{"AttrZeroKeepsAttributes", 1, 1, 0x00, "AB", "AB..............",
                    "................"},
        PutTextCase{"CharZeroKeepsCharacters", 1, 1, 0x4E, Bytes({0, 0}), "................",
                    "bb.............."},
        PutTextCase{"WrapsToTheNextRow", 3, 1, 0x1F, "abcdef", "..abcdef........",
                    "..aaaaaa........"},
        PutTextCase{"StopsAtTheLimit", 3, 3, 0x1F, "abcdef", "..........ab....",
                    "..........aa...."},
        PutTextCase{"RepeatStopsAtTheLimit", 3, 3, 0x1F, Bytes({0xFF, 0x01, 0x09, '*'}),
                    "..........**....", "..........aa...."},
        // A start at or past the limit stores nothing at all.
        PutTextCase{"StartPastTheLimit", 1, 4, 0x1F, "ab", "................",
                    "................"},
        PutTextCase{"EmptyText", 1, 1, 0x1F, "", "................", "................"}),
    [](const ::testing::TestParamInfo<PutTextCase>& info) { return info.param.name; });

TEST(PutText, StoresBeforeTheAreaAreSkipped) {
  VideoRig rig;
  std::array<Cell, 12> cells;
  cells.fill(Cell{'.', 0x07});
  // Pointing into the middle of the array keeps negative offsets inside real storage, where a
  // stray store can be seen.
  Cell* area = cells.data() + 4;  // 4 guard cells in front of a 4 x 2 area
  // Column 0 of row 1 lies one cell before the area: that store is dropped,
  // the rest of the text lands.
  rig.video.PutText(0, 1, 0x1F, Direction::Across, 4, 16, area, "xAB");
  // Column 0 gives index -1, which is cells[3]. The dropped 'x' still advances the position, so
  // 'A' lands at index 0 and 'B' at 1.
  EXPECT_EQ(cells[3], (Cell{'.', 0x07}));
  EXPECT_EQ(area[0], (Cell{'A', 0x1F}));
  EXPECT_EQ(area[1], (Cell{'B', 0x1F}));
  // A row above the area: nothing lands before it.
  rig.video.PutText(1, 0, 0x1F, Direction::Across, 4, 16, area, "zz");
  // Row 0 starts at index -4, so both letters would fall on the guard cells.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[static_cast<std::size_t>(i)], (Cell{'.', 0x07}));
}

TEST(PutText, DownGoesOneRowPerCell) {
  VideoRig rig;
  std::array<Cell, 12> area;
  area.fill(Cell{'.', 0x07});
  // Going down adds the row width of 4 each time: indexes 1, 5 and 9, and then 13, which is
  // outside the 12 cells.
  rig.video.PutText(2, 1, 0x1F, Direction::Down, 4, 24, area.data(), "abcd");
  EXPECT_EQ(area[1].ch, 'a');
  EXPECT_EQ(area[5].ch, 'b');
  EXPECT_EQ(area[9].ch, 'c');  // 'd' would be past the limit
}

TEST(PutAttrRun, RecoloursAndKeepsCharacters) {
  VideoRig rig;
  std::array<Cell, 8> area;
  area.fill(Cell{'x', 0x07});
  // The run starts at index 2 and covers 2 to 5, so it also crosses from row 1 into row 2.
  rig.video.PutAttrRun(3, 1, 0x4E, Direction::Across, 4, 16, area.data(), 4);
  for (std::size_t i = 0; i < area.size(); ++i) {
    EXPECT_EQ(area[i].ch, 'x');
    EXPECT_EQ(area[i].attr, i >= 2 && i < 6 ? 0x4E : 0x07) << i;
  }
}

// --- VisibleLength ----------------------------------------------------------

TEST(VisibleLength, CountsCellsOfTheWrittenText) {
  // The first case adds up as 0 cells for the colour code, 2 for the plain letters and 3 for the
  // repeat. A repeat of zero adds nothing, which leaves 2 for "ab".
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {Bytes({0xFF, 0x02, 0x1F, 0x41, 0x42, 0xFF, 0x01, 0x03, 0x2D}), 5},
      {"", 0},
      {"abc", 3},
      {Bytes({0xFF, 0x01, 0x50, 0x20}), 80},
      {Bytes({0xFF, 0x01, 0x00, 'x'}) + "ab", 2},
      // Kept in 8 bits: 255 + 255 + 1 = 511 -> 255.
      {Bytes({0xFF, 0x01, 0xFF, 'a', 0xFF, 0x01, 0xFF, 'b', 'c'}), 255},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleLength(c.text), c.expected) << c.text.size();
}

// --- LiteralText ------------------------------------------------------------

TEST(LiteralText, EveryByteIsOneCellWhereverFFhStands) {
  // Feeds the result of LiteralText back through PutText, because what counts is that the pair
  // gives one cell per input byte. The cells behind the text must stay untouched, which catches a
  // byte that still acts as a repeat.
  VideoRig rig;
  const std::string cases[] = {
      Bytes({0xFF, 0x01, 0x50, 'b'}),  // would be 80 "b"
      Bytes({0xFF, 0x02, 0x4E, 'A'}),  // would recolour
      Bytes({'a', 'b', 0xFF}),         // FFh at the very end
      Bytes({0xFF, 0xFF}),
      "plain",
  };
  for (const std::string& bytes : cases) {
    std::array<Cell, 8> area;
    area.fill(Cell{'.', 0x07});
    rig.video.PutText(1, 1, 0x1F, Direction::Across, 8, 16, area.data(), LiteralText(bytes));
    for (std::size_t i = 0; i < area.size(); ++i) {
      const Cell expected =
          i < bytes.size() ? Cell{static_cast<std::uint8_t>(bytes[i]), 0x1F} : Cell{'.', 0x07};
      EXPECT_EQ(area[i], expected) << "cell " << i << " of a " << bytes.size() << "-byte text";
    }
  }
}

// --- Attribute maps ---------------------------------------------------------

TEST(AttrMaps, MonoMapTellingRows) {
  // Each pair is the attribute going in and the attribute the map gives for it; the whole byte is
  // the index.
  const std::pair<int, int> rows[] = {
      {0x1F, 0x0F}, {0x17, 0x07}, {0x11, 0x08}, {0x30, 0x70}, {0x4F, 0x0F}, {0x7F, 0x70},
      {0xCF, 0x8F}, {0xFF, 0xF0}, {0x00, 0x00}, {0x80, 0x88}, {0x77, 0x77}, {0x08, 0x0F},
      {0x07, 0x07}, {0x70, 0x70}, {0x9E, 0x8F},
  };
  for (auto [from, to] : rows)
    EXPECT_EQ(MonoAttrMap[static_cast<std::size_t>(from)], to) << std::hex << from;
  for (int a = 0; a < 256; ++a) EXPECT_EQ(kIdentityAttrMap[static_cast<std::size_t>(a)], a);
}

// --- Options ----------------------------------------------------------------

TEST(VideoOptions, LcdAndCsInAnyFormAndCase) {
  // An option counts bare or after '/' or '-', in either case, but only as a whole word: "LC" and
  // "LCDX" select nothing. Both options may appear together among other arguments.
  struct Case {
    std::vector<std::string> args;
    bool lcd;
    bool snow;
  } cases[] = {
      {{"LCD"}, true, false},   {{"/lcd"}, true, false},  {{"-Lcd"}, true, false},
      {{"LCDX"}, false, false}, {{"/LCDX"}, false, false}, {{"LC"}, false, false},
      {{"cs"}, false, true},    {{"/CS"}, false, true},   {{"x", "-cS", "/lCd"}, true, true},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    VideoRig rig;
    rig.video.Start(c.args, rig.keyboard);
    EXPECT_EQ(rig.video.LcdMode, c.lcd) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(rig.video.AvoidSnow, c.snow) << (c.args.empty() ? "" : c.args[0]);
    // AttrMap is compared by address, so Start must point it at one of the two shared tables and
    // not at a copy.
    EXPECT_EQ(rig.video.AttrMap, c.lcd ? &MonoAttrMap : &kIdentityAttrMap);
    EXPECT_EQ(rig.video.VideoMemory, rig.console.Cells());
  }
}

TEST(VideoOptions, MapAppliesOnlyOnTheWayToVideoMemory) {
  VideoRig rig;
  rig.video.Start({"/LCD"}, rig.keyboard);
  Cell* screen = rig.video.VideoMemory;
  const std::string text = "A" + Bytes({0xFF, 0x02, 0x30}) + "B";
  // 'A' goes out in 1Fh and is mapped to 0Fh; 'B' follows the colour code 30h and is mapped to
  // 70h.
  rig.video.PutText(1, 1, 0x1F, Direction::Across, 80, kScreenLimit, screen, text);
  EXPECT_EQ(rig.console.CellAt(1, 1), (Cell{'A', 0x0F}));
  EXPECT_EQ(rig.console.CellAt(2, 1), (Cell{'B', 0x70}));

  // Buffers keep unmapped attributes; copying them to the screen maps once.
  std::array<Cell, 160> buffer;
  buffer.fill(Cell{' ', 0x07});
  rig.video.PutText(1, 1, 0x1F, Direction::Across, 80, 320, buffer.data(), text);
  EXPECT_EQ(buffer[0], (Cell{'A', 0x1F}));
  EXPECT_EQ(buffer[1], (Cell{'B', 0x30}));
  rig.video.CopyRun(1, 1, 2, Direction::Across, screen, buffer.data());
  EXPECT_EQ(rig.console.CellAt(1, 1), (Cell{'A', 0x0F}));
  // The copied pair lands in columns 5 and 6 of row 2, so 'B' is in column 6 with its buffered 30h
  // turned into 70h.
  rig.video.CopyRect(5, 2, 2, 1, 78, screen, buffer.data());
  EXPECT_EQ(rig.console.CellAt(6, 2), (Cell{'B', 0x70}));
  // Starts at the first screen cell and fills columns 1 to 3 over the earlier text; 11h maps to
  // 08h.
  rig.video.FillCells(3, '#', 0x11, screen);
  EXPECT_EQ(rig.console.CellAt(3, 1), (Cell{'#', 0x08}));
  EXPECT_EQ(rig.console.CellAt(4, 1), (Cell{' ', 0x07}));  // count 3 stops before
}

TEST(VideoStartAndExit, ConsoleAttributeIsSetAndRestored) {
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::TextConsole text{console};
  // Set before the Video object exists, so this is the value that Exit has to bring back.
  text.SetAttr(0x1E);
  Keyboard keyboard{console};
  Video video{console, &text};
  // The screen size is already known after construction, before Start.
  EXPECT_EQ(video.ScreenCols, 80);
  EXPECT_EQ(video.ScreenRows, 25);
  video.Start({}, keyboard);
  EXPECT_EQ(text.Attr(), kConsoleAttr);
  video.Exit();
  EXPECT_EQ(text.Attr(), 0x1E);
}

}  // namespace
}  // namespace adrfix::screen
