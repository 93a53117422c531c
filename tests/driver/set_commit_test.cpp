// The replacement of a set as the real program's runs without a screen
// meet it: what the commit does between its journal and its end, two data
// files whose names differ only in letter case, and a run that dies while
// it puts the old files back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forwarding_files.h"
#include "driver/check_report.h"
#include "driver/entry.h"
#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"
#include "util/dates.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int Check(const std::string& data_file, std::string& report) {
  platform::PosixFiles posix;
  std::ostringstream out, err;
  const int code = RunCheck(posix, util::CountryFromLocale(), data_file, out, err);
  report = out.str() + err.str();
  return code;
}

// The renames run back to back: between the first and the last of them the
// commit neither syncs a file nor a directory, and one directory sync
// follows the last before anything else is done.
TEST(SetCommitTest, TheRenameWindowHoldsNoSync) {
  TempDir a;
  BuildSample(a / "ADDRESS.ADR", 20);
  std::ostringstream err;
  ASSERT_EQ(QuietBatch(nullptr, a / "ADDRESS.ADR", false, err), exit_code::kDone) << err.str();
  platform::PosixFiles posix;
  platform::FaultFiles recording(posix);
  recording.RecordOperations();
  ASSERT_EQ(QuietBatch(&recording, a / "ADDRESS.ADR", true, err), exit_code::kDone) << err.str();

  const std::vector<std::string>& log = recording.OperationLog();
  auto is = [](const char* kind) {
    return [kind](const std::string& op) { return op.rfind(std::string(kind) + " ", 0) == 0; };
  };
  const auto first = std::find_if(log.begin(), log.end(), is("rename"));
  const auto last = std::find_if(log.rbegin(), log.rend(), is("rename")).base() - 1;
  ASSERT_NE(first, log.end());
  EXPECT_EQ(std::count_if(first, last + 1, is("rename")), 8) << "the data file and seven index files";
  EXPECT_EQ(std::count_if(first, last + 1, is("sync")) + std::count_if(first, last + 1, is("commit")), 0);
  ASSERT_NE(last + 1, log.end());
  EXPECT_THAT(*(last + 1), StartsWith("sync ")) << "the renames made durable at once";
  // The journal was durable before the first old file was touched.
  const auto journal = std::find_if(log.begin(), first, [](const std::string& op) {
    return op.find("MXFIX.JNL") != std::string::npos;
  });
  ASSERT_NE(journal, first);
  EXPECT_GE(std::count_if(journal, first, is("sync")), 1);
}

// Two data files whose names differ only in letter case, each with its own
// index files. A rebuild of either writes its own index files only, named
// in its extension's letter case; a set alone in its directory still finds
// its files in another letter case.
TEST(SetCommitTest, DataFilesDifferingOnlyInLetterCaseKeepTheirOwnIndexes) {
  struct Case {
    std::vector<std::string> data_files;  // made and rebuilt in this order
    std::string rebuilt;                  // then rebuilt again, purged
    std::vector<std::string> untouched;   // files whose bytes must stay
    std::vector<std::string> written;     // index files the last run made
  } cases[] = {
      {{"ADDRESS.ADR", "ADDRESS.adr"}, "ADDRESS.adr",
       {"ADDRESS.ADR", "ADDRESS.A1", "ADDRESS.A4", "ADDRESS.A7"},
       {"ADDRESS.a1", "ADDRESS.a4", "ADDRESS.a7"}},
      {{"ADDRESS.ADR", "ADDRESS.adr"}, "ADDRESS.ADR",
       {"ADDRESS.adr", "ADDRESS.a1", "ADDRESS.a4", "ADDRESS.a7"},
       {"ADDRESS.A1", "ADDRESS.A4", "ADDRESS.A7"}},
      // Alone: the lower-case name given finds the upper-case set.
      {{"ADDRESS.ADR"}, "address.adr", {}, {"ADDRESS.A1", "ADDRESS.A4", "ADDRESS.A7"}},
  };
  for (const Case& c : cases) {
    TempDir a, scratch;
    int records = 12;
    for (const std::string& name : c.data_files) {
      // Built aside: a file made under a name finds its letter-case variant.
      BuildSample(scratch / "SAMPLE.ADR", records += 7);
      fs::rename(scratch / "SAMPLE.ADR", a / name);
      std::ostringstream err;
      ASSERT_EQ(QuietBatch(nullptr, a / name, false, err), exit_code::kDone) << err.str();
    }
    const auto before = DirectoryContents(a.path());
    std::ostringstream err;
    ASSERT_EQ(QuietBatch(nullptr, a / c.rebuilt, true, err), exit_code::kDone) << c.rebuilt << err.str();
    const auto after = DirectoryContents(a.path());
    for (const std::string& name : c.untouched)
      EXPECT_TRUE(after.at(name) == before.at(name)) << c.rebuilt << ": " << name << " changed";
    for (const std::string& name : c.written) {
      ASSERT_EQ(after.count(name), 1u) << c.rebuilt << ": " << name;
      EXPECT_FALSE(after.at(name) == before.at(name)) << c.rebuilt << ": " << name << " not rebuilt";
    }
    EXPECT_EQ(after.size(), before.size()) << c.rebuilt << ": names added or lost";
    for (const std::string& name : c.data_files) {
      std::string report;
      EXPECT_EQ(Check(a / name, report), exit_code::kDone) << name << ":\n" << report;
    }
  }
}

// A Files that forwards links and syncs too and dies at its nth Replace, as
// a process killed there would.
class DyingFiles final : public platform::ForwardingFiles {
 public:
  struct Death {};
  DyingFiles(platform::Files& base, int nth) : ForwardingFiles(base), base_(base), countdown_(nth) {}
  int Replace(const std::string& from, const std::string& to) override {
    if (--countdown_ == 0) throw Death{};
    return ForwardingFiles::Replace(from, to);
  }
  int Link(const std::string& from, const std::string& to) override { return base_.Link(from, to); }
  int SyncDirectory(const std::string& d) override { return base_.SyncDirectory(d); }
  std::string ResolveLinks(const std::string& p) override { return base_.ResolveLinks(p); }

 private:
  platform::Files& base_;
  int countdown_;
};

// A purge of a set that lacks index file 3: the rename of index file 5
// fails, the run puts the old files back and dies while it does. The next
// run finishes the putting back: the old data file, and no new index file 3
// numbered for the purged file beside it.
TEST(SetCommitTest, ARunThatDiesWhilePuttingBackLeavesNoMixedSet) {
  TempDir model, a;
  for (const TempDir* dir : {&model, &a}) {
    BuildSample(*dir / "ADDRESS.ADR", 30);
    std::ostringstream err;
    ASSERT_EQ(QuietBatch(nullptr, *dir / "ADDRESS.ADR", false, err), exit_code::kDone) << err.str();
    fs::remove(*dir / "ADDRESS.A3");
  }
  const std::string old_data = ReadFile(a / "ADDRESS.ADR");
  std::string old_report;
  Check(model / "ADDRESS.ADR", old_report);

  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailOneRename(6, platform::dos::kAccessDenied);  // the data file and A1..A4 have their names
  DyingFiles dying(faults, 9);  // the data file, A1 and A2 put back; then the run dies
  std::ostringstream err;
  EXPECT_THROW(QuietBatch(&dying, a / "ADDRESS.ADR", true, err), DyingFiles::Death);
  ASSERT_TRUE(fs::exists(a / "MXFIX.JNL"));

  // Checked as the next run will leave it: as the old set checks.
  std::string report;
  Check(a / "ADDRESS.ADR", report);
  EXPECT_THAT(report, HasSubstr("replacement pending"));
  // Each file's verdict, without the detail of a damaged one (what cannot
  // be opened is named by its path).
  auto verdicts = [](const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("replacement pending", 0) == 0) continue;
      kept += line.substr(0, line.find("damaged:") == std::string::npos ? line.size()
                                                                         : line.find("damaged:") + 8);
      kept += '\n';
    }
    return kept;
  };
  EXPECT_EQ(verdicts(report), verdicts(old_report));

  // The next run: the old files back first, then its own rebuild.
  err.str("");
  EXPECT_EQ(QuietBatch(nullptr, a / "ADDRESS.ADR", false, err), exit_code::kDone) << err.str();
  EXPECT_THAT(err.str(), HasSubstr("Put back the old files of ADDRESS.ADR"));
  EXPECT_EQ(ReadFile(a / "ADDRESS.ADR"), old_data);
  EXPECT_EQ(Check(a / "ADDRESS.ADR", report), exit_code::kDone) << report;
}

}  // namespace
}  // namespace adrfix::driver
