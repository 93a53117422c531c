// The character picker: its grid, moving over it, what it returns, and
// where it starts.

#include "forms/char_picker.h"

#include <gtest/gtest.h>

#include <string>

#include "editor_rig.h"

namespace adrfix::forms {
namespace {

namespace key = platform::key;
using testing::EditorRig;

// The picker over the rig's screen, help and remembered cell.
bool Pick(EditorRig& rig, std::uint8_t& character, std::uint8_t attr, std::uint8_t help_attr) {
  // The remembered cell lives in the rig's settings, so two calls on the same rig share it.
  return PickCharacter(rig.windows, rig.keyboard, rig.help, rig.settings.PickerPosition, character,
                       attr, help_attr);
}

// Column and row count from 1; the lookup subtracts 1 from both and takes the row first.
struct GridCase {
  int column;
  int row;
  std::uint8_t ch;
};

TEST(CharacterGrid, HoldsTheBoxSetsAndTheCodeRows) {
  // In rows 10 to 13 the listed codes step by one every two columns from column 2: row 12 starts
  // at C0h, so column 18 holds C0h + 8 = C8h. At column 64 of row 13 this would give FFh, but 7Fh
  // stands there instead.
  const GridCase cases[] = {
      {8, 1, 0xC4},  {56, 1, 0xFE}, {6, 3, 0xDA},  {46, 3, 0xBB}, {58, 5, 0xDE},
      {56, 7, 0xDF}, {2, 9, 0x01},  {62, 9, 0x1F}, {64, 9, ' '},  {2, 10, 0x80},
      {64, 11, 0xBF}, {18, 12, 0xC8}, {62, 13, 0xFE}, {64, 13, 0x7F}, {1, 1, ' '},
      {3, 9, ' '},   {65, 13, ' '},
  };
  const CharacterGridRows& grid = CharacterGrid();
  for (const GridCase& c : cases) {
    EXPECT_EQ(grid[static_cast<std::size_t>(c.row - 1)][static_cast<std::size_t>(c.column - 1)],
              c.ch)
        << c.column << "," << c.row;
  }
  // FFh, the write codes' lead byte, is nowhere in the grid.
  for (const auto& row : grid)
    for (std::uint8_t ch : row) EXPECT_NE(ch, 0xFF);
}

struct PickCase {
  const char* name;
  const char* keys;
  bool picked;
  // Not compared when `picked` is false.
  std::uint8_t ch;
  GridCell position;  // PickerPosition afterwards
  bool extended;      // ExtendedKey afterwards
};

class Picking : public ::testing::TestWithParam<PickCase> {};

TEST_P(Picking, ReturnsTheChoiceAndRemembersTheCell) {
  const PickCase& c = GetParam();
  EditorRig rig;
  rig.Keys(c.keys);
  std::uint8_t ch = 0;
  EXPECT_EQ(Pick(rig, ch, 0, 0), c.picked);
  if (c.picked) {
    EXPECT_EQ(ch, c.ch);
  }
  EXPECT_EQ(rig.settings.PickerPosition, c.position);
  EXPECT_EQ(rig.keyboard.ExtendedKey, c.extended);
  // No key may be left over: the picker must have read the ignored keys too and not returned
  // early.
  EXPECT_TRUE(rig.console.ScriptExhausted());
}

// The start cell is column 8, row 1. A typed character is returned in place of the cell's, yet the
// cell reached by then is still remembered. Esc drops the movement: after two Downs the position
// is still {8, 1}. Up from {6, 3} stays because column 6 has no character in row 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, Picking,
    ::testing::Values(
        PickCase{"EnterOnTheStartCell", "Enter", true, 0xC4, {8, 1}, false},
        PickCase{"DownSkipsBlankRows", "Down Enter", true, 0xC2, {8, 3}, false},
        PickCase{"RightPastTheLastCellStays", "Right Right Right Right Right Right Enter", true,
                 0xFE, {56, 1}, false},
        PickCase{"UpFromTheTopStays", "Up Left Enter", true, 0xC4, {8, 1}, false},
        PickCase{"UpWithNothingAboveStays", "Down Left Up Enter", true, 0xDA, {6, 3}, false},
        PickCase{"PrintableKeyAsTyped", "Down \"a\"", true, 'a', {8, 3}, false},
        PickCase{"F2AsItsCode", "Down F2", true, 0xBC, {8, 3}, true},
        PickCase{"EscKeepsTheCell", "Down Down Esc", false, 0, {8, 1}, false},
        PickCase{"OtherKeysIgnored", "Home ^A Tab F3 Enter", true, 0xC4, {8, 1}, false},
        PickCase{"HelpThenPick", "F1 Esc Right Enter", true, 0xB3, {20, 1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickCharacter, WindowBorderCodeAndHighlight) {
  EditorRig rig;
  rig.Watch();
  rig.Keys("Right Enter");
  std::uint8_t ch = 0;
  ASSERT_TRUE(Pick(rig, ch, 0, 0));
  // One moment is recorded per key read, here before Right and before Enter.
  ASSERT_EQ(rig.moments.size(), 2u);
  const auto& first = rig.moments[0];
  // The window's frame at column 6, row 2; the code in the top border.
  EXPECT_EQ(first.Bytes(6, 2, 5), "\xDA" "196\xC4");
  // Grid column 8 appears at screen column 6 + 8 = 14 and grid row 1 at screen row 3, so the ninth
  // byte is the start cell's C4h, shown in decimal as 196 in the border.
  EXPECT_EQ(first.Bytes(6, 3, 9), "\xB3       \xC4");
  EXPECT_EQ(rig.moments[1].Bytes(7, 2, 3), "179");
  // The cell under the cursor in F0h, the others in 1Fh; the window is gone
  // afterwards.
  EXPECT_EQ(ch, 0xB3);
  EXPECT_EQ(rig.console.CellAt(14, 3).ch, ' ');
}

TEST(PickCharacter, CursorCellIsHighlighted) {
  EditorRig rig;
  std::vector<std::uint8_t> attrs;
  // Samples two neighbouring cells before a key is taken, then hands over to the normal reader, so
  // the script still drives the picker.
  rig.keyboard.ReadKeyProc = [&] {
    attrs.push_back(rig.console.CellAt(14, 3).attr);
    attrs.push_back(rig.console.CellAt(26, 3).attr);
    return rig.keyboard.BuiltinReadKey();
  };
  rig.Keys("Right Enter");
  std::uint8_t ch = 0;
  ASSERT_TRUE(Pick(rig, ch, 0x2E, 0));
  // The first pair is taken before Right, the second before Enter: the highlight moves from column
  // 14 to 26, and the cell left behind gets the caller's 2Eh back.
  EXPECT_EQ(attrs, (std::vector<std::uint8_t>{0xF0, 0x2E, 0x2E, 0xF0}));
}

TEST(PickCharacter, StartsWhereItWasLeft) {
  EditorRig rig;
  rig.Watch();
  // The first three keys serve the first call and the last Enter the second, which makes moment 3
  // the second call's opening screen; C5h is 197.
  rig.Keys("Down Down Enter Enter");
  std::uint8_t ch = 0;
  ASSERT_TRUE(Pick(rig, ch, 0, 0));
  EXPECT_EQ(ch, 0xC5);
  ASSERT_TRUE(Pick(rig, ch, 0, 0));
  EXPECT_EQ(ch, 0xC5);
  EXPECT_EQ(rig.moments[3].Bytes(7, 2, 3), "197");
}

TEST(PickCharacter, WithoutMemoryPicksNothing) {
  EditorRig rig;
  // Leaves 100 bytes to allocate, too few for the picker to open.
  rig.memory.SetBudget(rig.memory.Used() + 100);
  rig.Keys("Enter");
  std::uint8_t ch = 0;
  EXPECT_FALSE(Pick(rig, ch, 0, 0));
  // The Enter is still waiting, so the picker gave up before reading a key.
  EXPECT_FALSE(rig.console.ScriptExhausted());
}

}  // namespace
}  // namespace adrfix::forms
