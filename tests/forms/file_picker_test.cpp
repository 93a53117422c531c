// The data-file picker on real directory trees through the headless console.

#include "forms/file_picker.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(rig.forms.DataPath, "/unchanged");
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
  EXPECT_EQ(rig.forms.DataPath, rig.tree.path() + "/sub");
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
  EXPECT_EQ(rig.forms.DataPath, rig.tree.path());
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
  EXPECT_EQ(rig.forms.DataPath, rig.tree.path() + "/link");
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
  EXPECT_EQ(rig.forms.DataPath, "/unchanged");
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

TEST_F(ManyFiles, ListIsCutAtItsCapacity) {
  Make(3000);
  rig.tree.MakeDir("SUB");
  rig.Pick(Mask(), "End Esc");
  // 30000 bytes of 15-byte entries, eight kept free: 1992 files, one gap
  // row, the parent; the directory search is skipped once the list is full.
  const PickerMoment& m = rig.Last();
  EXPECT_EQ(m.Highlighted(), "[PARENT DIR]");
  int column, row;
  m.HighlightAt(column, row);
  EXPECT_EQ(row, 13);
  for (int column = 1; column <= 4; ++column) {
    EXPECT_EQ(m.Cell(column, 11).size(), 9u) << column;  // entries 1989-1992
    EXPECT_EQ(m.Cell(column, 12), "") << column;
  }
  EXPECT_FALSE(m.Shows("SUB/"));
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

  // Room for 20 entries: 12 files and the parent.
  rig.memory.SetBudget(used + window + kPickerHeapReserve + 20 * 15);
  EXPECT_EQ(rig.Pick(Mask(), "End Left Esc"), "");
  // The twelfth file: row 3, column 4.
  EXPECT_EQ(rig.Last().Highlighted().size(), 9u);
  int column, row;
  rig.Last().HighlightAt(column, row);
  EXPECT_EQ(column, 4);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(rig.memory.Used(), used);
}

TEST_F(ManyFiles, ColourArgumentReplacesTheDialogColours) {
  Make(1);
  rig.Keys("Esc");
  SelectDataFile(rig.forms, Mask(), 0xB1, 0x0E, 0x4E, 0);
  const PickerMoment& m = rig.Last();
  EXPECT_EQ(static_cast<unsigned char>(m.attrs[PickerMoment::kGridTop - 1][PickerMoment::kGridLeft + 20]),
            0x4Eu);  // window
  EXPECT_EQ(static_cast<unsigned char>(m.attrs[PickerMoment::kWindowTop - 2][PickerMoment::kWindowLeft + 30]),
            0x4Eu);  // frame
}

}  // namespace
}  // namespace adrfix::forms::testing
