// The duplicate dialog, on a definition whose index 3 (ZIP, L_NAME,
// F_NAME) is unique: two records share that key, each with a memo record.
//
// Old data file: 1 memo of 2, 2 Smith John (Springfield), 3 memo of 4,
// 4 Smith John (Shelbyville). The purge copies them in the same order, so
// the duplicate shows in pass 3 with the current record 4 and the found 2.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/screen_view.h"
#include "driver/startup.h"
#include "driver_fixture.h"
#include "repair/recovery.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using namespace address;

DatabaseDefinition UniqueZipDefinition() {
  DatabaseDefinition def = AddressDefinition();
  def.Indexes[3].DupAllowed = 0;
  return def;
}

struct DupCase {
  const char* name;
  const char* keys;
  std::set<engine::RecordNumber> live;         // live records of the new file
  std::set<engine::RecordNumber> memo;         // its memo records
  std::set<engine::RecordNumber> in_index3;    // records index 3 holds
  std::int32_t copied;
  std::int32_t dup_deleted;
  int start;   // the field the dialog's last screen begins its lines with
};
void PrintTo(const DupCase& c, std::ostream* os) { *os << c.name; }

class DuplicateTest : public ::testing::TestWithParam<DupCase> {
 protected:
  void Build() {
    DataFileBuilder b(dir / "ADDRESS.ADR");
    for (const char* city : {"Springfield", "Shelbyville"}) {
      const auto memo = b.AddMemo(std::string("memo of ") + city);
      Rec r = Person("Smith", "John");
      r.Set(CITY, city).Set(COUNTRY, "Utopia");
      PutLong(r.bytes.data() + AddressDefinition().FieldTable[COMMENT].Offset, memo);
      b.Add(r);
    }
  }

  // The whole main flow on the unique definition: pick the file, answer
  // "Y", settle the duplicate with `keys`, end the run.
  void RunPass(const std::string& keys) {
    rig.overrides.definition = &def;
    EXPECT_EQ(rig.Run({dir.path()}, "Enter \"Y\" Enter " + keys + " | Enter"), 0);
  }

  // The last screen of the duplicate dialog.
  std::string LastDialogScreen() const {
    std::string last;
    for (const std::string& shot : rig.console.Snapshots())
      if (shot.find("Swap Choice") != std::string::npos) last = shot;
    return last;
  }

  // How the current record's line of the dialog begins when it shows the
  // fields from `start` on (the memo field left out), as the screen shows it.
  std::string CurrentLineFrom(int start) const {
    Rec r = Person("Smith", "John");
    r.Set(CITY, "Shelbyville").Set(COUNTRY, "Utopia");
    std::string line;
    for (int f = start; f <= def.FieldCount() && line.size() < 30; ++f) {
      const FieldEntry& field = def.FieldTable[static_cast<std::size_t>(f - 1)];
      if (field.Type == 'M') continue;
      line += " \u2502 ";
      line += FieldText(field, r.bytes.data());
    }
    return line;
  }

  TempDir dir;
  ProgramRig rig;
  DatabaseDefinition def = UniqueZipDefinition();
};

TEST_P(DuplicateTest, CarriesOutTheChoice) {
  const DupCase& c = GetParam();
  Build();
  RunPass(c.keys);
  EXPECT_TRUE(rig.Shown("Process Completed - Press Any Key to Continue"));
  EXPECT_TRUE(rig.Shown("Duplicate key found for index number -  3"));
  EXPECT_TRUE(rig.Shown("Key Value - 12345SMITHJOHN"));
  EXPECT_TRUE(rig.Shown("Key Value - \"12345SMITHJOHN\""));
  // The line starts right after the window's frame and the arrow's place.
  const std::string screen = LastDialogScreen();
  const std::string line = CurrentLineFrom(c.start);
  EXPECT_TRUE(screen.find("\u2502-->" + line) != std::string::npos ||
              screen.find("\u2502   " + line) != std::string::npos)
      << line << "\n" << screen;
  // The summary: purged counts the deleted records of the old file only,
  // none here.
  EXPECT_TRUE(rig.Shown(SummaryText(c.copied, 0, c.dup_deleted))) << rig.AllShots();

  const std::vector<Rec> data = ReadRecords(dir / "ADDRESS.ADR");
  ASSERT_EQ(data.size(), 5u);
  std::set<engine::RecordNumber> live, memo;
  for (std::size_t n = 1; n < data.size(); ++n) {
    if (data[n].Status() == 0) live.insert(static_cast<engine::RecordNumber>(n));
    if (data[n].Status() == kMemoMarker) memo.insert(static_cast<engine::RecordNumber>(n));
  }
  EXPECT_EQ(live, c.live);
  EXPECT_EQ(memo, c.memo);
  for (int i = 1; i <= 7; ++i) {
    const Entries entries = IndexEntries(dir / ("ADDRESS.A" + std::to_string(i)), def, i);
    std::set<engine::RecordNumber> held;
    for (const auto& e : entries) held.insert(e.Record);
    EXPECT_EQ(held, i == 3 ? c.in_index3 : c.live) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DuplicateTest,
    ::testing::Values(
        DupCase{"EnterKeepsTheCurrentRecord", "| Enter", {4}, {3}, {4}, 1, 1, 1},
        DupCase{"DownEnterKeepsTheFoundRecord", "| Down Enter", {2}, {1}, {2}, 1, 1, 1},
        DupCase{"UpTwiceComesBackToTheCurrentRecord", "| Up Up Enter", {4}, {3}, {4}, 1, 1, 1},
        DupCase{"EscRemovesBoth", "| Esc", {}, {}, {}, 0, 2, 1},
        DupCase{"F10KeepsBoth", "| F10", {2, 4}, {1, 3}, {2}, 2, 0, 1},
        DupCase{"LeftOnTheFirstFieldIsIgnored", "| Left Enter", {4}, {3}, {4}, 1, 1, 1},
        DupCase{"RightStopsAtTheLastField",
                "| Right Right Right Right Right Right Right Right Right Right Right Right "
                "Right Right Right Right Right Right Right Right Right Right Right Right "
                "Right Right | Enter",
                {4}, {3}, {4}, 1, 1, 24}),
    [](const auto& info) { return std::string(info.param.name); });

// The duplicate dialog and notices leave row 25 to frame lines and blanks,
// so that a terminal of 80 x 24, which shows the screen without that row,
// shows them whole (the program cannot meet a duplicate with the Address
// definition, so no run on a real terminal shows them).
TEST_F(DuplicateTest, TheDialogsLeaveRow25ToFrameLines) {
  auto row25_bare = [](const std::string& shot) {
    std::size_t start = 0;
    for (int row = 1; row < 25; ++row) start = shot.find('\n', start) + 1;
    const std::string row25 = shot.substr(start, shot.find('\n', start) - start);
    // Blanks, and three-byte UTF-8 characters of the box-drawing block
    // (U+2500 .. U+257F: E2 94 80 .. E2 95 BF).
    for (std::size_t i = 0; i < row25.size();) {
      if (row25[i] == ' ') {
        ++i;
      } else if (row25.compare(i, 1, "\xE2") == 0 && i + 2 < row25.size() &&
                 (row25[i + 1] == '\x94' || row25[i + 1] == '\x95')) {
        i += 3;
      } else {
        return false;
      }
    }
    return true;
  };
  Build();
  // Without purge first, which leaves the data file as it is; then the
  // dialog of a purge.
  for (const char* keys : {"\"N\" Enter | Enter | Enter", "\"Y\" Enter | Enter | Enter"}) {
    SCOPED_TRACE(keys);
    rig.overrides.definition = &def;
    EXPECT_EQ(rig.Run({dir.path()}, std::string("Enter ") + keys), 0);
    EXPECT_TRUE(rig.Shown("Duplicate key found for index number -  3"));
    for (const std::string& shot : rig.console.Snapshots()) EXPECT_TRUE(row25_bare(shot)) << shot;
  }
}

TEST_F(DuplicateTest, PanningSkipsTheMemoField) {
  Build();
  RunPass("| Right Right Right | Enter");
  // From field 4 (CITY) on: COMMENT, the memo field, is never shown.
  EXPECT_TRUE(rig.Shown("--> \u2502 Shelbyville \u2502 Utopia \u2502 03151999"));
  EXPECT_TRUE(rig.Shown("    \u2502 Springfield \u2502 Utopia \u2502 03151999"));
}

TEST_F(DuplicateTest, WithoutPurgeTheDuplicateIsOnlyReported) {
  Build();
  // The whole main flow on the unique definition: pick the file, answer "N",
  // read the report of the duplicate, end the run.
  rig.overrides.definition = &def;
  EXPECT_EQ(rig.Run({dir.path()}, "Enter \"N\" Enter | Enter | Enter"), 0);
  EXPECT_TRUE(rig.Shown("Press Any Key to Continue"));
  EXPECT_TRUE(rig.Shown("Process Completed - Press Any Key to Continue"));
  EXPECT_FALSE(rig.Shown("Swap Choice"));
  EXPECT_EQ(IndexEntries(dir / "ADDRESS.A3", def, 3).size(), 1u);
  EXPECT_EQ(IndexEntries(dir / "ADDRESS.A1", def, 1).size(), 2u);
}

}  // namespace
}  // namespace adrfix::driver
