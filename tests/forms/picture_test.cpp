// Pictures: expansion, lengths, merging into the picture and the display.

#include "forms/picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "editor_rig.h"

namespace adrfix::forms {
namespace {

using testing::EditorRig;

// One row feeds five functions: expansion, width, length, merging and display. The expected width
// has no column of its own, as it is the size of `expanded`.
struct PictureCase {
  const char* name;
  std::string picture;
  char type;
  std::string value;
  // Goes into BlankEmptyValues. The two blank date rows differ only here: true gives ten blanks,
  // false keeps the slashes as "  /  /    ".
  bool blank_empty;
  // Start and count select from the merged text, counted from 1, not from the value: 3 and 4 on
  // "12/31/2024" give "/31/". With 0 and 0 the whole text comes back.
  int start;
  int count;
  std::string expanded;
  // The characters a value holds, not the cells it fills: "##/##/####" is 10 wide but 8 long. The
  // type matters too, since "###.##" is 6 long for 'N', where the point is stored, and 5 for 'C'.
  int length;                  // PictureLength
  std::string formatted;       // FormatByPicture
  // Empty skips the display half, as for the 255 characters that cannot fit an 80-column row.
  std::optional<std::string> shown;  // what ShowFieldValue writes from column 1
  // The sum over merging and display: 2 where both give ERR, 1 where only the merge does.
  int bells;                   // error beeps of both calls
};

std::string Rep(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

// A bad picture expands to the text "BAD PIC", which is then used as a picture itself. Its B and A
// take entry characters and the rest is literal, so the length is 2 and "ab" merges to "abD PIC".
// The display shows the plain value in these rows. With a B in a valid picture, merging still
// returns the value but the display writes blanks, as many as the value has characters: three for
// "abc" in "5B".
const PictureCase kCases[] = {
    {"Repeat35", "35X", 'C', Rep(35, 'a'), true, 0, 0, Rep(35, 'X'), 35, Rep(35, 'a'),
     Rep(35, 'a'), 0},
    {"Repeat4Hash", "4#", 'C', "1234", true, 0, 0, "####", 4, "1234", "1234", 0},
    {"Repeat12U", "12U", 'C', Rep(12, 'Q'), true, 0, 0, Rep(12, 'U'), 12, Rep(12, 'Q'),
     Rep(12, 'Q'), 0},
    {"TwoRuns", "3X2#", 'C', "abc12", true, 0, 0, "XXX##", 5, "abc12", "abc12", 0},
    {"CountZeroIsBad", "0X", 'C', "ab", true, 0, 0, "BAD PIC", 2, "abD PIC", "ab", 0},
    {"Count256IsBad", "256X", 'C', "ab", true, 0, 0, "BAD PIC", 2, "abD PIC", "ab", 0},
    {"TrailingCountIsBad", "X5", 'C', "ab", true, 0, 0, "BAD PIC", 2, "abD PIC", "ab", 0},
    {"CutAt255", "255X255X", 'C', Rep(255, 'z'), true, 0, 0, Rep(255, 'X'), 255, Rep(255, 'z'),
     std::nullopt, 0},
    {"TrailingBlanksVanish", "5X  ", 'C', "abcde", true, 0, 0, "XXXXX", 5, "abcde", "abcde", 0},
    {"Date", "##/##/####", 'C', "12312024", true, 0, 0, "##/##/####", 8, "12/31/2024",
     "12/31/2024", 0},
    {"DateBlankWhileBlanking", "##/##/####", 'C', Rep(8, ' '), true, 0, 0, "##/##/####", 8,
     Rep(10, ' '), Rep(10, ' '), 0},
    {"DateBlankWhileEditing", "##/##/####", 'C', Rep(8, ' '), false, 0, 0, "##/##/####", 8,
     "  /  /    ", "  /  /    ", 0},
    {"DateStart3Count4", "##/##/####", 'C', "12312024", true, 3, 4, "##/##/####", 8, "/31/",
     "/31/", 0},
    {"Telephone", "UUU-UUU-UUUU", 'C', "5551234567", true, 0, 0, "UUU-UUU-UUUU", 10,
     "555-123-4567", "555-123-4567", 0},
    {"NumberKept", "###.##", 'N', "  1.50", true, 0, 0, "###.##", 6, "  1.50", "  1.50", 0},
    // A plain number picture shows the stored text; merging it gives ERR.
    {"NumberNotFormatted", "###.##", 'N', "1.5", true, 0, 0, "###.##", 6, "ERR", "1.5", 1},
    {"NumberWithZ", "Z###.##", 'N', "1.5", true, 0, 0, "Z###.##", 7, "ERR", "ERR", 2},
    // "ERR" is cut to a field narrower than itself; -0 does not come back
    // from reformatting.
    {"ErrCutToTheField", "Z#", 'N', "-0", true, 0, 0, "Z#", 2, "ER", "ER", 2},
    {"ZeroWithZIsBlank", "Z###", 'N', "   0", true, 0, 0, "Z###", 4, "    ", "    ", 0},
    {"ZeroWithoutZ", "4#", 'N', "   0", true, 0, 0, "####", 4, "   0", "   0", 0},
    {"NumberTypeCountsNoPoint", "###.##", 'C', "12345", true, 0, 0, "###.##", 5, "123.45",
     "123.45", 0},
    {"HiddenEntry", "5B", 'C', "abc", true, 0, 0, "BBBBB", 5, "abc  ", "   ", 0},
    {"HiddenAmongOthers", "2X2B", 'C', "abcd", true, 0, 0, "XXBB", 4, "abcd", "    ", 0},
    {"LongPictureCut", "XXXXXXXXXXXXXXXXXXXXYYY", 'C', Rep(20, 'k'), true, 0, 0, Rep(20, 'X'),
     20, Rep(20, 'k'), Rep(20, 'k'), 0},
};

class PictureTable : public ::testing::TestWithParam<PictureCase> {};

// Each row gets its own rig, so beeps and settings do not carry over from the row before.
TEST_P(PictureTable, ExpandsMeasuresAndShows) {
  const PictureCase& c = GetParam();
  EditorRig rig;
  rig.settings.BlankEmptyValues = c.blank_empty;
  EXPECT_EQ(ExpandPicture(c.picture), c.expanded);
  // PictureWidth is given the expanded picture, whereas the calls below take the raw one with its
  // repeat counts.
  EXPECT_EQ(PictureWidth(ExpandPicture(c.picture)), static_cast<int>(c.expanded.size()));
  EXPECT_EQ(PictureLength(rig.format, c.picture, c.type), c.length);
  EXPECT_EQ(FormatByPicture(rig.format, c.value, c.type, c.start, c.count, c.picture),
            c.formatted);
  if (c.shown) {
    // A row of marks shows exactly which cells the write reached.
    rig.windows.WriteAt(Rep(80, '.'), 0x07, 1, 10, nullptr);
    ShowFieldValue(rig.format, 1, 10, c.value, c.type, c.picture, c.start, c.count, 0, nullptr);
    // The dots after the expected text must survive, so a write that is one cell too long fails as
    // surely as a wrong character.
    EXPECT_EQ(rig.Bytes(1, 10, 80), *c.shown + Rep(80 - static_cast<int>(c.shown->size()), '.'));
    // The attribute argument 0 above stands for the configured field colour.
    EXPECT_EQ(rig.console.CellAt(1, 10).attr, rig.settings.FieldAttr);
  }
  // Read last, so that it covers both the merge and the display.
  EXPECT_EQ(rig.speaker.BellCount(), c.bells);
}

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureNumbers, DecimalsFollowTheCountryCharacter) {
  EditorRig rig;
  EXPECT_EQ(PictureDecimals("###.##", '.'), 2);
  EXPECT_EQ(PictureDecimals("####", '.'), 0);
  // With the comma as decimal character a full stop is only a literal.
  util::CountrySettings comma;
  comma.decimal_char = ',';
  comma.thousands_char = '.';
  // PictureDecimals is told the decimal character, but PictureLength and FormatByPicture get only
  // rig.format, so the country must be set before they are called.
  rig.dates.InitDates(comma);
  EXPECT_EQ(PictureDecimals("###.##", ','), 0);
  // Five # count and the full stop does not; in the next line the comma is the decimal character
  // and counts as the sixth.
  EXPECT_EQ(PictureLength(rig.format, "###.##", 'N'), 5);
  EXPECT_EQ(PictureLength(rig.format, "###,##", 'N'), 6);
  EXPECT_EQ(FormatByPicture(rig.format, "  1,50", 'N', 0, 0, "###,##"), "  1,50");
}

TEST(PicturePlain, OnlyEntryCharactersAndCounts) {
  EditorRig rig;
  EXPECT_TRUE(IsPlainPicture(rig.format, "35X", 'C'));
  EXPECT_TRUE(IsPlainPicture(rig.format, "3X2#", 'C'));
  // The slashes are literals, which is enough to make a picture not plain. The decimal point of a
  // number picture below is no such literal, but a Z is.
  EXPECT_FALSE(IsPlainPicture(rig.format, "##/##/####", 'C'));
  EXPECT_TRUE(IsPlainPicture(rig.format, "###.##", 'N'));
  EXPECT_FALSE(IsPlainPicture(rig.format, "Z###", 'N'));
}

TEST(PictureDisplay, AttributesAndCodesInValues) {
  EditorRig rig;
  rig.windows.WriteAt(Rep(10, '.'), 0x4E, 1, 3, nullptr);
  // 255 keeps the cells' colours.
  ShowFieldValue(rig.format, 1, 3, "ab", 'C', "2X", 0, 0, 255, nullptr);
  // The third cell keeps its dot because "2X" covers two cells.
  EXPECT_EQ(rig.Bytes(1, 3, 3), "ab.");
  EXPECT_EQ(rig.console.CellAt(1, 3).attr, 0x4E);
  // A value holding FFh shows it as a character: it never starts a write
  // code that could repeat characters past the field.
  const std::string value = std::string("a\xFF\x01\x30", 4) + "b";
  ShowFieldValue(rig.format, 1, 3, value, 'C', "5X", 0, 0, 0x17, nullptr);
  // The value is five bytes long, exactly the width of "5X", so the dot in the sixth cell shows
  // that nothing was repeated past the field.
  EXPECT_EQ(rig.Bytes(1, 3, 6), value + ".");
  // Here FFh is the last byte of the value, with nothing after it that could be taken as part of a
  // code.
  ShowFieldValue(rig.format, 1, 4, std::string("\xFF", 1), 'C', "X", 0, 0, 0x17, nullptr);
  EXPECT_EQ(rig.Bytes(1, 4, 1), "\xFF");
}

TEST(PictureDisplay, ShowsIntoAWindow) {
  EditorRig rig;
  ASSERT_TRUE(rig.windows.OpenWindow(10, 5, 20, 1, 0x1F, 0x1F, 0, screen::kSingleFrame, 1, ""));
  screen::Window* window = rig.windows.ActiveWindow;
  rig.windows.SetWindowShown(true, window);
  ShowFieldValue(rig.format, 3, 1, "12312024", 'C', "##/##/####", 0, 0, 0, window);
  // Column 3, row 1 count from the window's content at (10, 5), so the text starts at screen
  // column 10 + 3 - 1 = 12, row 5.
  EXPECT_EQ(rig.Bytes(12, 5, 10), "12/31/2024");
  // The window's own cells must hold the text too, not just the screen.
  EXPECT_EQ(window->At(3, 1).ch, '1');
}

}  // namespace
}  // namespace adrfix::forms
