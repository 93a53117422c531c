// The data-file picker on real directory trees through the headless console.

#include "forms/file_picker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "forms/picker_rig.h"
#include "screen/windows.h"

namespace adrfix::forms::testing {
namespace {

const std::string kEdges(58, '\xC4');  // an empty bottom border

// Five matching files (letter case mixed, one with a blank), two
// subdirectories, and entries the driver's attributes leave out.
class FiveFilesTwoDirs : public ::testing::Test {
 protected:
  FiveFilesTwoDirs() {
    for (const char* name : {"zeta.ADR", "BETA.ADR", "address.adr", "my data.adr", "Alpha.ADR",
                             "notes.txt", ".hidden.adr", "sub/DATA.ADR"})
      rig.tree.File(name);
    rig.tree.MakeDir("Other");
    rig.tree.MakeDir(".git");
  }
  std::string Mask() const { return rig.tree.path() + "/*.ADR"; }
  PickerRig rig;
};

TEST_F(FiveFilesTwoDirs, ListsFilesThenGapRowThenDirectoriesAndParent) {
  EXPECT_EQ(rig.Pick(Mask(), "Esc"), "");
  const PickerMoment& m = rig.Moment(0);
  const std::vector<std::vector<std::string>> grid = {
      {"address.adr", "Alpha.ADR", "BETA.ADR", "my data.adr"},
      {"zeta.ADR", "", "", ""},
      {"", "", "", ""},
      {"Other/", "sub/", "[PARENT DIR]", ""},
      {"", "", "", ""},
  };
  for (int row = 1; row <= static_cast<int>(grid.size()); ++row)
    for (int column = 1; column <= 4; ++column)
      EXPECT_EQ(m.Cell(column, row), grid[row - 1][column - 1]) << "column " << column
                                                                 << ", row " << row;
  EXPECT_EQ(m.Highlighted(), "address.adr");
  EXPECT_EQ(m.StatusLine(), rig.tree.path() + "/");
  EXPECT_EQ(m.Border(), kEdges);
  EXPECT_TRUE(m.Shows("To Change Drives - <Ctrl>+<Drive Letter>, F1 - Help"));
  EXPECT_TRUE(m.Shows("*.ADR"));  // the title
  // Esc leaves no window behind and keeps the data directory.
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
  EXPECT_EQ(rig.settings.DataPath, "/unchanged");
}

// The cell highlighted after a key sequence (the last key, Esc, ends it).
struct MoveCase {
  const char* keys;
  const char* highlighted;
};

class FiveFilesTwoDirsMoves : public FiveFilesTwoDirs,
                              public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FiveFilesTwoDirsMoves, HighlightLands) {
  rig.Pick(Mask(), std::string(GetParam().keys) + " Esc");
  EXPECT_EQ(rig.Last().Highlighted(), GetParam().highlighted) << GetParam().keys;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FiveFilesTwoDirsMoves,
    ::testing::Values(MoveCase{"Down", "zeta.ADR"},
                      // Down from the last file row skips the empty row.
                      MoveCase{"Down Down", "Other/"}, MoveCase{"Down Down Up", "zeta.ADR"},
                      MoveCase{"Down Right", "Other/"}, MoveCase{"Down Right Left", "zeta.ADR"},
                      MoveCase{"Left Up", "address.adr"}, MoveCase{"End", "[PARENT DIR]"},
                      MoveCase{"End Right Down", "[PARENT DIR]"}, MoveCase{"End Home", "address.adr"},
                      MoveCase{"Right Right Up", "address.adr"},
                      MoveCase{"PgDn", "[PARENT DIR]"}, MoveCase{"End PgUp", "address.adr"},
                      // The typed text jumps, letter case aside; Backspace
                      // shortens it; the names keep their blanks.
                      MoveCase{"\"b\"", "BETA.ADR"}, MoveCase{"\"my d\"", "my data.adr"},
                      MoveCase{"\"z\"", "zeta.ADR"}, MoveCase{"\"Z\"", "zeta.ADR"},
                      // In list order: the files come before the directories.
                      MoveCase{"\"s\"", "zeta.ADR"}, MoveCase{"\"zz\"", "[PARENT DIR]"},
                      MoveCase{"\"al\"", "Alpha.ADR"},
                      MoveCase{"\"al\" Backspace", "address.adr"},
                      MoveCase{"\"my\" Backspace Backspace \"b\"", "BETA.ADR"},
                      // A cursor key clears the text: "e" starts afresh
                      // (with "be" kept, it would go back to BETA.ADR).
                      MoveCase{"\"b\" Right \"e\"", "my data.adr"}));

TEST_F(FiveFilesTwoDirs, TypedTextShowsOnTheBorderUntilACursorKey) {
  rig.Pick(Mask(), "\"al\" Backspace Right Esc");
  ASSERT_EQ(rig.moments.size(), 5u);
  EXPECT_EQ(rig.Moment(1).Border(), "A" + kEdges.substr(1));
  EXPECT_EQ(rig.Moment(2).Border(), "AL" + kEdges.substr(2));
  EXPECT_EQ(rig.Moment(3).Border(), "A" + kEdges.substr(1));
  EXPECT_EQ(rig.Moment(4).Border(), kEdges);
  // The border keeps the window's frame colour.
  EXPECT_EQ(static_cast<unsigned char>(rig.Moment(2).attrs[19][9]), 0x1Eu);
}

TEST_F(FiveFilesTwoDirs, FileInSubdirectoryGivesFullNameAndDataPath) {
  const auto cwd = std::filesystem::current_path();
  // Into sub/, then the parent entry back out and in again.
  const std::string picked =
      rig.Pick(Mask(), "Down Down Right Enter End Enter Down Down Right Enter Enter");
  EXPECT_EQ(picked, rig.tree.path() + "/sub/DATA.ADR");
  EXPECT_EQ(rig.settings.DataPath, rig.tree.path() + "/sub");
  ASSERT_EQ(rig.moments.size(), 11u);
  EXPECT_EQ(rig.Moment(4).StatusLine(), rig.tree.path() + "/sub/");
  EXPECT_EQ(rig.Moment(4).Cell(1, 1), "DATA.ADR");
  EXPECT_EQ(rig.Moment(4).Cell(1, 2), "");
  EXPECT_EQ(rig.Moment(4).Cell(1, 3), "[PARENT DIR]");
  EXPECT_EQ(rig.Moment(6).StatusLine(), rig.tree.path() + "/");
  EXPECT_EQ(rig.Moment(6).Highlighted(), "address.adr");
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
}

TEST_F(FiveFilesTwoDirs, F2TakesTheEntryWhateverItsKind) {
  EXPECT_EQ(rig.Pick(Mask(), "Down Down F2"), rig.tree.path() + "/Other/");
  EXPECT_EQ(rig.settings.DataPath, rig.tree.path());
}

TEST_F(FiveFilesTwoDirs, CtrlLetterReportsInvalidDriveAndKeepsTheListing) {
  // Ctrl+M is a drive letter too, not Enter; each box takes one key.
  rig.Pick(Mask(), "Down ^A Esc ^M Esc Esc");
  ASSERT_EQ(rig.moments.size(), 6u);
  EXPECT_TRUE(rig.Moment(2).Shows("DOS Error No.15 - INVALID DRIVE NUMBER"));
  EXPECT_TRUE(rig.Moment(4).Shows("DOS Error No.15 - INVALID DRIVE NUMBER"));
  EXPECT_EQ(rig.Moment(5).Highlighted(), "zeta.ADR");
  EXPECT_EQ(rig.Moment(5).StatusLine(), rig.tree.path() + "/");
}

TEST_F(FiveFilesTwoDirs, UnreadableSubdirectoryIsListedAndEnteringItKeepsTheListing) {
  rig.tree.MakeDir("locked");
  rig.files.FailListing(rig.tree.path() + "/locked/", platform::dos::kAccessDenied);
  rig.Pick(Mask(), "Down Down Enter Esc Right Esc");
  ASSERT_EQ(rig.moments.size(), 6u);
  EXPECT_EQ(rig.Moment(2).Highlighted(), "locked/");
  EXPECT_TRUE(rig.Moment(3).Shows("DOS Error No. 5 - ACCESS DENIED"));
  EXPECT_EQ(rig.Moment(4).Highlighted(), "locked/");
  EXPECT_EQ(rig.Moment(4).StatusLine(), rig.tree.path() + "/");
  EXPECT_EQ(rig.Moment(5).Highlighted(), "Other/");
  EXPECT_EQ(rig.Moment(5).Cell(3, 4), "sub/");
}

TEST_F(FiveFilesTwoDirs, HelpWindowComesAndGoes) {
  rig.Pick(Mask(), "Down F1 Esc Esc");
  ASSERT_EQ(rig.moments.size(), 4u);
  EXPECT_TRUE(rig.Moment(2).Shows(" Select Data Files "));
  EXPECT_FALSE(rig.Moment(3).Shows(" Select Data Files "));
  EXPECT_EQ(rig.Moment(3).Highlighted(), "zeta.ADR");
  EXPECT_EQ(rig.Moment(3).Border(), kEdges);
}

TEST_F(FiveFilesTwoDirs, ExcludedDirectoryBitHidesDirectoriesAndParent) {
  rig.Pick(Mask(), "End Esc", 0x1E);
  EXPECT_EQ(rig.Last().Highlighted(), "zeta.ADR");
  EXPECT_EQ(rig.Last().Cell(1, 3), "");
  EXPECT_FALSE(rig.Last().Shows("[PARENT DIR]"));
}

TEST_F(FiveFilesTwoDirs, SeveralMasksAndTheCurrentDirectoryFallback) {
  rig.files.current_directory = rig.tree.path() + "/sub";
  // A directory part that does not exist gives the current directory.
  rig.Pick("/no/such/dir/*.TXT, *.ADR", "Esc");
  EXPECT_EQ(rig.Last().StatusLine(), rig.tree.path() + "/sub/");
  EXPECT_EQ(rig.Last().Cell(1, 1), "DATA.ADR");

  rig.moments.clear();
  rig.Pick(rig.tree.path() + "/*.TXT , *.adr", "Esc");
  // Both masks' files, sorted together.
  EXPECT_EQ(rig.Last().Cell(1, 1), "address.adr");
  EXPECT_EQ(rig.Last().Cell(1, 2), "notes.txt");
  EXPECT_EQ(rig.Last().Cell(2, 2), "zeta.ADR");
}

TEST(FilePicker, SymbolicLinkToDirectoryIsADirectory) {
  PickerRig rig;
  rig.tree.File("real/INSIDE.ADR");
  rig.tree.Link(rig.tree.path() + "/real", "link");
  const std::string picked = rig.Pick(rig.tree.path() + "/*.ADR", "\"li\" Enter Enter");
  EXPECT_EQ(rig.Moment(0).Cell(1, 1), "link/");
  EXPECT_EQ(rig.Moment(0).Cell(2, 1), "real/");
  EXPECT_EQ(picked, rig.tree.path() + "/link/INSIDE.ADR");
  EXPECT_EQ(rig.settings.DataPath, rig.tree.path() + "/link");
}

TEST(FilePicker, RootHasNoParentAndTheParentOfAFirstLevelDirectoryIsRoot) {
  PickerRig rig;
  // /tmp is one level below the root; the last entry of its list is the
  // parent; at the root the last entry is a directory.
  rig.Pick("/tmp/*.ADR", "End Enter End Esc");
  ASSERT_EQ(rig.moments.size(), 4u);
  EXPECT_EQ(rig.Moment(1).Highlighted(), "[PARENT DIR]");
  EXPECT_EQ(rig.Moment(3).StatusLine(), "/");
  EXPECT_FALSE(rig.Moment(3).Shows("[PARENT DIR]"));
  EXPECT_NE(rig.Moment(3).Highlighted(), "");
  EXPECT_EQ(rig.Moment(3).Highlighted().back(), '/');
}

TEST(FilePicker, EmptyListIgnoresCursorKeysEnterAndF2) {
  PickerRig rig;
  rig.tree.File("other.txt");
  EXPECT_EQ(rig.Pick(rig.tree.path() + "/*.ADR", "Down End Enter F2 \"x\" Esc", 0x1E), "");
  EXPECT_EQ(rig.moments.size(), 6u);
  EXPECT_EQ(rig.settings.DataPath, "/unchanged");
}

// A directory of many files, named F0000.ADR upwards.
class ManyFiles : public ::testing::Test {
 protected:
  void Make(int count) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.ADR", i);
      rig.tree.File(name);
    }
  }
  std::string Mask() const { return rig.tree.path() + "/*.ADR"; }
  PickerRig rig;
};

// Every file of a large directory is listed, in name order, and the
// directories after them; the list's memory goes back at the end.
TEST_F(ManyFiles, TenThousandFilesAreAllListedInNameOrder) {
  Make(10000);
  rig.tree.MakeDir("SUB");
  rig.tree.MakeDir("ALPHA");
  const std::size_t used = rig.memory.Used();
  std::string keys;
  for (int i = 0; i < 200; ++i) keys += "PgDn ";
  rig.Pick(Mask(), keys + "End Home \"f5000\" Esc");
  // The start, 200 pages, End, Home, five typed characters.
  ASSERT_EQ(rig.moments.size(), 208u);

  // Page by page, the cells run through the names in order.
  std::vector<bool> seen(10000, false);
  for (std::size_t i = 0; i <= 200; ++i) {
    const PickerMoment& m = rig.Moment(i);
    const std::string first = m.Cell(1, 1);
    ASSERT_EQ(first.size(), 9u) << i;
    const int top = std::stoi(first.substr(1, 4));
    for (int row = 1; row <= 13; ++row)
      for (int column = 1; column <= 4; ++column) {
        const int n = top + (row - 1) * 4 + column - 1;
        if (n >= 10000) continue;
        char name[32];
        std::snprintf(name, sizeof name, "F%04d.ADR", n);
        ASSERT_EQ(m.Cell(column, row), name) << "page " << i;
        seen[static_cast<std::size_t>(n)] = true;
      }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 10000);

  // The end: the last files, the empty row, both directories and the parent.
  const PickerMoment& end = rig.Moment(201);
  EXPECT_EQ(end.Highlighted(), "[PARENT DIR]");
  EXPECT_EQ(end.Cell(4, 11), "F9999.ADR");
  EXPECT_EQ(end.Cell(1, 12), "");
  EXPECT_EQ(end.Cell(1, 13), "ALPHA/");
  EXPECT_EQ(end.Cell(2, 13), "SUB/");
  EXPECT_EQ(rig.Moment(207).Highlighted(), "F5000.ADR");
  EXPECT_EQ(rig.memory.Used(), used);
}

TEST_F(ManyFiles, PagesAndScrolls) {
  Make(120);
  rig.Pick(Mask(), "PgDn PgDn Down Up PgUp PgUp PgUp End Home Esc");
  ASSERT_EQ(rig.moments.size(), 10u);
  struct Expect {
    const char* highlighted;
    const char* top_left;
  };
  const Expect expected[] = {
      {"F0000.ADR", "F0000.ADR"},  // start
      {"F0048.ADR", "F0000.ADR"},  // PgDn: bottom row of the view
      {"F0100.ADR", "F0052.ADR"},  // PgDn again: 13 rows on
      {"F0104.ADR", "F0056.ADR"},  // Down scrolls a row
      {"F0100.ADR", "F0056.ADR"},  // Up stays in the view
      {"F0056.ADR", "F0056.ADR"},  // PgUp: top row of the view
      {"F0004.ADR", "F0004.ADR"},  // PgUp again: 13 rows back
      {"F0000.ADR", "F0000.ADR"},  // PgUp at the top row, cut at the first
      {"[PARENT DIR]", "F0076.ADR"},  // End: 120 files, gap row, the parent
      {"F0000.ADR", "F0000.ADR"},  // Home
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rig.Moment(i).Highlighted(), expected[i].highlighted) << i;
    EXPECT_EQ(rig.Moment(i).Cell(1, 1), expected[i].top_left) << i;
  }
}

TEST_F(ManyFiles, MemoryBudgetSetsCapacityOrStopsThePicker) {
  Make(30);
  const std::size_t used = rig.memory.Used();
  const std::size_t window = 60 * 15 * 2 + screen::kWindowOverhead;

  // Too little for the window's attempt: nothing is shown, no key is read.
  rig.memory.SetBudget(used + kPickerMinHeap);
  EXPECT_EQ(rig.Pick(Mask(), ""), "");
  EXPECT_TRUE(rig.moments.empty());

  // The window fits but not a list with room for the gap and the parent.
  rig.memory.SetBudget(used + window + kPickerHeapReserve + 8 * 15);
  EXPECT_EQ(rig.Pick(Mask(), ""), "");
  EXPECT_TRUE(rig.moments.empty());
  EXPECT_EQ(rig.windows.ActiveWindow, nullptr);
  EXPECT_EQ(rig.memory.Used(), used);

  // Room for 20 entries, eight of them kept for the gap and the parent:
  // both directories, then the first ten files in name order, and a notice
  // (which the first key closes) that not every entry is listed.
  rig.tree.MakeDir("D2");
  rig.tree.MakeDir("D1");
  rig.memory.SetBudget(used + window + kPickerHeapReserve + 20 * 15);
  EXPECT_EQ(rig.Pick(Mask(), "Esc Esc"), "");
  ASSERT_EQ(rig.moments.size(), 2u);
  EXPECT_TRUE(rig.Moment(0).Shows("* Not Enough Memory - Not Every Entry Can Be Listed *"));
  const PickerMoment& m = rig.Moment(1);
  EXPECT_FALSE(m.Shows("Not Enough Memory"));
  EXPECT_EQ(m.Cell(1, 1), "F0000.ADR");
  EXPECT_EQ(m.Cell(2, 3), "F0009.ADR");
  EXPECT_EQ(m.Cell(3, 3), "");
  EXPECT_EQ(m.Cell(1, 5), "D1/");
  EXPECT_EQ(m.Cell(2, 5), "D2/");
  EXPECT_EQ(m.Cell(3, 5), "[PARENT DIR]");
  EXPECT_EQ(rig.memory.Used(), used);
}

TEST_F(ManyFiles, ColourArgumentReplacesTheDialogColours) {
  Make(1);
  rig.Keys("Esc");
  SelectDataFile(rig.picker_parts, Mask(), 0xB1, 0x0E, 0x4E, 0);
  const PickerMoment& m = rig.Last();
  EXPECT_EQ(static_cast<unsigned char>(m.attrs[PickerMoment::kGridTop - 1][PickerMoment::kGridLeft + 20]),
            0x4Eu);  // window
  EXPECT_EQ(static_cast<unsigned char>(m.attrs[PickerMoment::kWindowTop - 2][PickerMoment::kWindowLeft + 30]),
            0x4Eu);  // frame
}

// Linux names hold any byte. Each shows cell for cell as the code page
// glyphs of its UTF-8 characters (a placeholder where there is none), never
// as text codes; names too long for their cell, or that would look the
// same as another, are shortened to different texts.
class LinuxNames : public ::testing::Test {
 protected:
  LinuxNames() {
    for (const char* name : {"caf\xC3\xA9.adr", "\xFF\x01\x50" "b.adr", "snow\xE2\x98\x83.adr",
                             "plain.adr"})
      rig.tree.File(name);
    for (const char* name : {"a_very_long_directory_one", "a_very_long_directory_two",
                             "a_very_long~1", "x\xE2\x98\x83", "x\xE2\x98\x80",
                             "abcdefghijkl\xC2\xA0"})
      rig.tree.MakeDir(name);
  }
  std::string Mask() const { return rig.tree.path() + "/*.ADR"; }
  PickerRig rig;
};

TEST_F(LinuxNames, ShowCellForCellAndNeverLookTheSame) {
  rig.Pick(Mask(), "Right Esc");
  ASSERT_EQ(rig.moments.size(), 2u);
  const std::vector<std::vector<std::string>> grid = {
      {"??Pb.adr", "caf\x82.adr", "plain.adr", "snow?.adr"},
      {"", "", "", ""},
      {"abcdefghijkl\xFF/", "a_very_long~2/", "a_very_long~3/", "a_very_long~1/"},
      {"x?~1/", "x?~2/", "[PARENT DIR]", ""},
  };
  for (const PickerMoment& m : rig.moments)
    for (int row = 1; row <= static_cast<int>(grid.size()); ++row)
      for (int column = 1; column <= 4; ++column)
        EXPECT_EQ(m.Cell(column, row), grid[row - 1][column - 1]) << "column " << column
                                                                   << ", row " << row;
  // The highlight on the name with code bytes covers its cell and nothing
  // else of the row.
  EXPECT_EQ(rig.Moment(0).Highlighted(), "??Pb.adr");
  EXPECT_EQ(rig.Moment(0).rows[4].find('b'), rig.Moment(0).rows[4].rfind('b'));
  EXPECT_EQ(rig.Moment(1).Highlighted(), "caf\x82.adr");
}

TEST_F(LinuxNames, TheScreenIsAsItWasAfterThePickerCloses) {
  // Something to cover: a window over the whole screen, a pattern in it.
  ASSERT_TRUE(rig.windows.OpenWindow(1, 1, 80, 25, 0x07, 0x07, 0, screen::kNoFrame, 1, {}));
  screen::Window* under = rig.windows.ActiveWindow;
  for (int row = 1; row <= 25; ++row) {
    std::string text;
    for (int column = 1; column <= 80; ++column) text.push_back(static_cast<char>('A' + (row + column) % 26));
    rig.windows.WriteAt(text, static_cast<std::uint8_t>(0x07 + row % 3), 1, row, under);
  }
  rig.windows.SetWindowShown(true, under);
  const platform::Cell* cells = rig.console.Cells();
  const std::vector<platform::Cell> before(cells, cells + 80 * 25);
  // Over every entry and back, type-ahead, help and an error box.
  rig.Pick(Mask(), "Right Right Right Down Down Right Right Right Right Right \"x\" F1 Esc ^A Esc "
                   "Home Esc");
  for (int i = 0; i < 80 * 25; ++i)
    ASSERT_EQ(cells[i], before[static_cast<std::size_t>(i)]) << "column " << i % 80 + 1 << ", row " << i / 80 + 1;
}

struct TypedCase {
  const char* keys;         // typed, then Enter
  const char* highlighted;  // the entry the text found
  const char* picked;       // the real name it opens ("" when none)
};

class LinuxNamesTyped : public LinuxNames, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(LinuxNamesTyped, MatchWhatIsShownAndOpenTheRealBytes) {
  const TypedCase& c = GetParam();
  const std::string picked = rig.Pick(Mask(), std::string(c.keys) + " Enter Esc");
  ASSERT_GE(rig.moments.size(), 2u);
  EXPECT_EQ(rig.moments[rig.moments.size() - 2].Highlighted(), c.highlighted) << c.keys;
  EXPECT_EQ(picked, *c.picked ? rig.tree.path() + "/" + c.picked : "") << c.keys;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LinuxNamesTyped,
    ::testing::Values(TypedCase{"\"caf\xC3\xA9\"", "caf\x82.adr", "caf\xC3\xA9.adr"},
                      TypedCase{"\"CAF\xC3\x89\"", "caf\x82.adr", "caf\xC3\xA9.adr"},
                      TypedCase{"\"??\"", "??Pb.adr", "\xFF\x01\x50" "b.adr"},
                      TypedCase{"\"snow?\"", "snow?.adr", "snow\xE2\x98\x83.adr"},
                      TypedCase{"\"pl\"", "plain.adr", "plain.adr"},
                      // Directories: Enter lists them (then Esc leaves).
                      TypedCase{"\"x?\"", "x?~1/", ""}));

TEST_F(LinuxNames, EnterOpensADirectoryByItsRealName) {
  rig.tree.File("x\xE2\x98\x80/INSIDE.ADR");
  rig.tree.File("x\xE2\x98\x83/OTHER.ADR");
  const std::string picked = rig.Pick(Mask(), "\"x?\" Right Enter Enter");
  EXPECT_EQ(picked, rig.tree.path() + "/x\xE2\x98\x83/OTHER.ADR");
  EXPECT_EQ(rig.settings.DataPath, rig.tree.path() + "/x\xE2\x98\x83");
  // The directory line shows the path as the screen shows names.
  EXPECT_EQ(rig.Last().StatusLine(), rig.tree.path() + "/x?/");
}

}  // namespace
}  // namespace adrfix::forms::testing
