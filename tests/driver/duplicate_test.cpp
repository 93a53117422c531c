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

#include "driver/recovery.h"
#include "driver/screen_view.h"
#include "driver/startup.h"
#include "driver_fixture.h"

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
  int start;                                   // the dialog's last pan position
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

  // Runs the pass with the unique definition after the program's start-up.
  void RunPass(const std::string& keys) {
    rig.overrides.after_start_up = [this](Program& p) {
      Recovery recovery(def, *p.engine, p.files, *p.dates);
      ScreenView view(recovery, p.Screen(), p.console, *p.messages, p.sound);
      view.StatusWin = OpenRecoveryWindow(*p.windows);
      p.windows->SetWindowShown(true, view.StatusWin);
      recovery.DataDir = MakeDataDir(dir.path());
      recovery.ChooseDataFile("ADDRESS.ADR");
      recovery.PurgeDeleted = true;
      recovery.OpenAllFiles();
      ASSERT_TRUE(recovery.AllFilesOpen);
      result = recovery.FixFile(view);
      copied = recovery.Copied;
      dup_deleted = recovery.DupDeleted;
      start = recovery.Start;
      summary = recovery.SummaryText();
      platform::EndProgram(0);
    };
    EXPECT_EQ(rig.Run({dir.path()}, keys), 0);
  }

  TempDir dir;
  ProgramRig rig;
  DatabaseDefinition def = UniqueZipDefinition();
  Recovery::FixResult result = Recovery::FixResult::Aborted;
  std::int32_t copied = -1, dup_deleted = -1;
  int start = 0;
  std::string summary;
};

TEST_P(DuplicateTest, CarriesOutTheChoice) {
  const DupCase& c = GetParam();
  Build();
  RunPass(c.keys);
  EXPECT_EQ(result, Recovery::FixResult::Completed);
  EXPECT_TRUE(rig.Shown("Duplicate key found for index number -  3"));
  EXPECT_TRUE(rig.Shown("Key Value - 12345SMITHJOHN"));
  EXPECT_TRUE(rig.Shown("Key Value - \"12345SMITHJOHN\""));
  EXPECT_EQ(copied, c.copied);
  EXPECT_EQ(dup_deleted, c.dup_deleted);
  EXPECT_EQ(start, c.start);
  // Purged counts the deleted records of the old file only: none.
  EXPECT_NE(summary.find("Purged 0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Deleted " + std::to_string(c.dup_deleted) + " duplicates."),
            std::string::npos);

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
                "Right Right Enter",
                {4}, {3}, {4}, 1, 1, 24}),
    [](const auto& info) { return std::string(info.param.name); });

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
