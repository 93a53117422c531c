// A power cut, not only a kill: a purge of a small set loses, at a chosen
// moment, every write that no sync has made durable (PowerCutFiles), at
// every durable step of the run (each file's sync and each directory's: the
// new files', the journal's, the commit's) and at a sample of its writes;
// the same with a rename that fails, so that the cut meets the putting back
// too. After each cut the set as the disk holds it must check as whole, and
// the next run must end with the whole old set or the whole new one and no
// file of the program left.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/check_report.h"
#include "driver/entry.h"
#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"
#include "platform/power_cut_files.h"
#include "util/dates.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using Contents = std::map<std::string, std::string>;

int Batch(platform::Files* files, const std::string& dir, bool purge, std::ostringstream& err) {
  return QuietBatch(files, dir + "/ADDRESS.ADR", purge, err);
}

void Restore(const std::string& dir, const Contents& files) {
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
}

struct Cut {
  bool at_write;  // else at a durable step
  int nth;
};

class PowerCutSweep : public ::testing::TestWithParam<bool> {};

TEST_P(PowerCutSweep, TheNextRunEndsWithTheWholeOldSetOrTheWholeNewOne) {
  const bool rename_fails = GetParam();
  platform::PosixFiles posix;
  TempDir sample, model;
  BuildSample(sample / "ADDRESS.ADR", 14);
  std::ostringstream err;
  ASSERT_EQ(Batch(nullptr, sample.path(), false, err), exit_code::kDone) << err.str();
  const Contents old_set = DirectoryContents(sample.path());
  Restore(model.path(), old_set);
  ASSERT_EQ(Batch(nullptr, model.path(), true, err), exit_code::kDone) << err.str();
  const Contents new_set = DirectoryContents(model.path());

  // How many durable steps and writes the run makes.
  int steps = 0, writes = 0;
  {
    TempDir dir;
    Restore(dir.path(), old_set);
    platform::FaultFiles faults(posix);
    if (rename_fails) faults.FailOneRename(4, platform::dos::kAccessDenied);
    platform::PowerCutFiles counting(faults, {dir.path()});
    std::ostringstream run_err;
    Batch(&counting, dir.path(), true, run_err);
    steps = counting.durable_steps();
    writes = counting.writes();
  }
  ASSERT_GT(steps, 5);
  std::vector<Cut> cuts;
  for (int n = 1; n <= steps; ++n) cuts.push_back({false, n});
  for (int n = 1; n <= writes; n += writes / 12 + 1) cuts.push_back({true, n});

  int old_sets = 0, new_sets = 0;
  for (const Cut& cut : cuts) {
    const std::string what = std::string(cut.at_write ? "write " : "durable step ") +
                             std::to_string(cut.nth) + (rename_fails ? ", a rename failing" : "");
    TempDir dir;
    Restore(dir.path(), old_set);
    {
      platform::FaultFiles faults(posix);
      if (rename_fails) faults.FailOneRename(4, platform::dos::kAccessDenied);
      platform::PowerCutFiles power(faults, {dir.path()});
      if (cut.at_write) power.CutAtWrite(cut.nth);
      else power.CutAtDurableStep(cut.nth);
      std::ostringstream run_err;
      EXPECT_THROW(Batch(&power, dir.path(), true, run_err), platform::PowerCutFiles::PowerCut) << what;
      power.Restore();
    }
    // As the disk holds it, the set checks whole (a journal pending is read
    // as the next run will leave it).
    std::ostringstream check_out, check_err;
    EXPECT_EQ(RunCheck(posix, util::CountryFromLocale(), dir / "ADDRESS.ADR", check_out, check_err),
              exit_code::kDone)
        << what << ":\n" << check_out.str() << check_err.str();

    std::ostringstream next_err;
    EXPECT_EQ(Batch(nullptr, dir.path(), false, next_err), exit_code::kDone) << what << ": " << next_err.str();
    const Contents after = DirectoryContents(dir.path());
    const std::string& data = after.count("ADDRESS.ADR") ? after.at("ADDRESS.ADR") : std::string();
    const bool old_data = data == old_set.at("ADDRESS.ADR");
    const bool new_data = data == new_set.at("ADDRESS.ADR");
    EXPECT_TRUE(old_data || new_data) << what << ": the data file is neither the old one nor the new";
    // The rebuild that followed gives the index files of that data file.
    const Contents& whole = old_data ? old_set : new_set;
    EXPECT_TRUE(after == whole) << what << ": not the whole " << (old_data ? "old" : "new") << " set";
    old_sets += old_data ? 1 : 0;
    new_sets += new_data && !old_data ? 1 : 0;
  }
  // Both ends were met: the sweep reaches past the point of no return.
  EXPECT_GT(old_sets, 0);
  if (!rename_fails) {
    EXPECT_GT(new_sets, 0);
  }
  std::cout << "power cuts: " << cuts.size() << " (" << steps << " durable steps, " << cuts.size() - steps
            << " writes of " << writes << "); old set " << old_sets << ", new set " << new_sets
            << (rename_fails ? ", a rename failing" : "") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Commit, PowerCutSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ARenameFails" : "AllGoesWell";
                         });

}  // namespace
}  // namespace adrfix::driver
