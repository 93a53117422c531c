// The files a run writes do not depend on how it is tuned: the memory
// budget (and with it whether the trees are built on ranks or through page
// caches, and the caches' size) changes how often pages are read and
// written back, and --jobs how many trees are built side by side, never a
// byte of the index files or of the purged data file. The reference is the
// pass one tree after another with the engine's 32-slot cache.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/entry.h"
#include "driver_fixture.h"
#include "platform/clocks.h"
#include "repair/recovery.h"

namespace adrfix::driver {
namespace {

using namespace testing;

// The budget that leaves the page cache at the engine's 32 slots.
constexpr const char* kSmallestCache = "--memory=1K";
constexpr int kRecords = 20000;

// A 20,000-record file from the sample generator (memo chains of one to
// three records, 10 % deleted on the free chain), or from the test builder
// when the generator is not built beside the program.
void MakeSample(const std::string& path) {
  const char* bin = std::getenv("ADRFIX_BIN");
  const fs::path make_sample =
      bin == nullptr ? fs::path() : fs::path(bin).parent_path() / "make_sample";
  if (bin != nullptr && fs::exists(make_sample)) {
    const std::string command = make_sample.string() + " --records " + std::to_string(kRecords) +
                                " --seed 7 '" + path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  } else {
    BuildSample(path, kRecords);
  }
}

// The budget, in bytes, at which the entries of every index of the sample
// and one tree's build just fit beside what the run takes besides them: at
// it the trees are built on ranks (on one thread, whatever the jobs), a
// byte below through page caches of their own.
std::int64_t RanksJustFit(const std::string& data_file) {
  const auto records = static_cast<std::int32_t>(fs::file_size(data_file) / 384);
  return kMemoryReserve + kSideBySideOverhead + kPositionBytes * records +
         RankTreeMemory(AddressDefinition(), records, 1);
}

// Every setting against the passes one after another through the smallest
// cache: on ranks on the reading thread (--jobs=1) and on threads; through
// page caches of their own side by side (a budget a byte too small for
// ranks) and one after another.
void ExpectTheSameFiles(bool purge) {
  TempDir source;
  MakeSample(source / "ADDRESS.ADR");
  const std::string original = ReadFile(source / "ADDRESS.ADR");
  const std::string fit = "--memory=" + std::to_string(RanksJustFit(source / "ADDRESS.ADR"));
  const std::string short_of_fit =
      "--memory=" + std::to_string(RanksJustFit(source / "ADDRESS.ADR") - 1);
  std::map<std::string, std::string> reference;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--jobs=1", kSmallestCache}, {}, {"--jobs=1"}, {"--jobs=1", fit},
        {"--jobs=2", fit}, {"--jobs=7", short_of_fit}, {"--jobs=3", short_of_fit},
        {"--jobs=1", short_of_fit}, {"--memory=4M"}, {"--jobs=2", "--memory=40M"},
        {"--memory=64M"}, {"--jobs=7"}}) {
    TempDir dir;
    WriteFile(dir / "ADDRESS.ADR", original);
    std::vector<std::string> args = {"adrfix", "--batch"};
    if (purge) args.push_back("--purge");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir / "ADDRESS.ADR");
    std::ostringstream out, err;
    PlatformOverrides overrides;
    overrides.out = &out;
    overrides.err = &err;
    ASSERT_EQ(driver::Run(args, overrides), exit_code::kDone) << err.str();
    const std::map<std::string, std::string> files = DirectoryContents(dir.path());
    ASSERT_EQ(files.size(), 8u);
    if (reference.empty()) {
      reference = files;
      if (purge) {
        EXPECT_LT(reference.at("ADDRESS.ADR").size(), original.size());   // records were purged
      }
      continue;
    }
    for (const auto& [name, bytes] : reference) {
      std::string settings;
      for (const std::string& o : options) settings += o + " ";
      EXPECT_TRUE(files.at(name) == bytes) << name << " differs with " << settings;
    }
  }
}

TEST(SameBytes, PurgeWithEveryJobsAndMemory) { ExpectTheSameFiles(true); }
TEST(SameBytes, RebuildWithEveryJobsAndMemory) { ExpectTheSameFiles(false); }

// A definition with unique indexes meets duplicate keys; in a run without a
// screen both records stay and the current one is left out of the index.
// Its trees are built one after another whatever the jobs.
TEST(SameBytes, UniqueIndexesWithEveryCacheSize) {
  DatabaseDefinition def = AddressDefinition();
  def.Indexes[3].DupAllowed = 0;
  def.Indexes[6].DupAllowed = 0;
  TempDir source;
  BuildSample(source / "ADDRESS.ADR", 6000);
  const std::string original = ReadFile(source / "ADDRESS.ADR");
  std::map<std::string, std::string> reference;
  std::string reference_report;
  for (const std::int64_t budget : {std::int64_t{1}, std::int64_t{1} << 40,
                                    kMemoryReserve + 200 * static_cast<std::int64_t>(
                                                             sizeof(engine::CacheSlot))}) {
    TempDir dir;
    WriteFile(dir / "ADDRESS.ADR", original);
    EngineKit kit;
    Recovery recovery(def, kit.engine, kit.files, kit.dates);
    recovery.SetDataDir(MakeDataDir(dir.path()));
    recovery.ChooseDataFile("ADDRESS.ADR");
    recovery.SetPurge(true);
    recovery.SetMemoryBudget(budget);
    recovery.SetJobs(reference.empty() ? 1 : 7);
    ASSERT_EQ(recovery.OpenAllFiles().result, Recovery::FixResult::Completed);
    std::ostringstream err;
    platform::VirtualClock clock;
    BatchView view(err, nullptr, clock, ProgressStyle::kNone, kIndexCount);
    ASSERT_EQ(recovery.FixFile(view).result, Recovery::FixResult::Completed);
    std::ostringstream out;
    out << view.SummaryText();
    const std::map<std::string, std::string> files = DirectoryContents(dir.path());
    if (reference.empty()) {
      EXPECT_EQ(kit.engine.CacheSlots(), engine::kDefaultCacheSlots);
      EXPECT_NE(err.str().find("Duplicate key found for index number -  3"), std::string::npos);
      reference = files;
      reference_report = out.str() + err.str();
      continue;
    }
    EXPECT_NE(kit.engine.CacheSlots(), engine::kDefaultCacheSlots);
    EXPECT_EQ(out.str() + err.str(), reference_report) << budget;
    EXPECT_TRUE(files == reference) << budget;
  }
}

// Trees through page caches (keys the ranks cannot take) in groups of
// three side by side: the later groups of a purge read the new data file,
// a run at a time, and build from it what the passes one after another
// build; so do the groups of a rebuild from the old file.
TEST(SameBytes, GroupsOfTreesSideBySide) {
  TempDir source;
  BuildSample(source / "ADDRESS.ADR", 3000);
  const std::string original = ReadFile(source / "ADDRESS.ADR");
  for (const bool purge : {true, false}) {
    std::map<std::string, std::string> reference;
    for (const int jobs : {1, 7}) {
      TempDir dir;
      WriteFile(dir / "ADDRESS.ADR", original);
      EngineKit kit;
      kit.engine.NulTerminatedKeys = true;
      Recovery recovery(AddressDefinition(), kit.engine, kit.files, kit.dates);
      recovery.SetDataDir(MakeDataDir(dir.path()));
      recovery.ChooseDataFile("ADDRESS.ADR");
      recovery.SetPurge(purge);
      recovery.SetMemoryBudget(jobs == 1 ? 1 : kMemoryReserve + kSideBySideOverhead + 3 * kTreeMemory);
      recovery.SetJobs(jobs);
      ASSERT_EQ(recovery.OpenAllFiles().result, Recovery::FixResult::Completed);
      std::ostringstream err;
      platform::VirtualClock clock;
      BatchView view(err, nullptr, clock, ProgressStyle::kNone, kIndexCount);
      ASSERT_EQ(recovery.FixFile(view).result, Recovery::FixResult::Completed) << err.str();
      const std::map<std::string, std::string> files = DirectoryContents(dir.path());
      if (reference.empty()) {
        reference = files;
        continue;
      }
      EXPECT_TRUE(files == reference) << (purge ? "purge" : "rebuild");
    }
  }
}

}  // namespace
}  // namespace adrfix::driver
