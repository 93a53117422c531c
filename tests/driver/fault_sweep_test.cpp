// A purge and a rebuild of a small file set, with the nth file operation
// failed for every n the run makes (open, read, write, sync, rename, link,
// delete, lock): each run must end with a nonzero code, leave under the
// final names the old set or the new set whole, and leave no temporary file
// behind. A failure the run gets round (a block read ahead that fails is
// read again record by record) may end with 0, but only with the new set
// whole.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "driver/entry.h"
#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"

namespace adrfix::driver {
namespace {

using namespace testing;

using Contents = std::map<std::string, std::string>;

bool IsTemporary(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper.rfind("MXFIX.", 0) == 0 || upper.rfind("MXOLD.", 0) == 0;
}

// The files under the final names of the set (the log of a fatal error,
// MXIOERR.OR, is written beside them and is no part of it).
Contents FinalSet(const std::string& dir) {
  Contents set;
  for (const auto& [name, bytes] : DirectoryContents(dir))
    if (!IsTemporary(name) && name != "MXIOERR.OR") set[name] = bytes;
  return set;
}

void Restore(const std::string& dir, const Contents& files) {
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
}

int Batch(platform::Files& files, const std::string& dir, bool purge, std::ostringstream& err) {
  std::ostringstream out;
  PlatformOverrides overrides;
  overrides.files = &files;
  overrides.out = &out;
  overrides.err = &err;
  std::vector<std::string> args = {"adrfix", "--batch"};
  if (purge) args.push_back("--purge");
  args.push_back(dir + "/ADDRESS.ADR");
  return driver::Run(args, overrides);
}

class FaultSweep : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The engine's log goes to the current directory.
    previous_ = fs::current_path();
    fs::current_path(log_dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  TempDir log_dir_;
  fs::path previous_;
};

TEST_P(FaultSweep, EveryFailedOperationLeavesTheOldSetOrTheNewSetWhole) {
  const bool purge = GetParam();
  platform::PosixFiles posix;

  // The old set: a sample whose index files a first rebuild made sound.
  TempDir sample;
  BuildSample(sample / "ADDRESS.ADR", 14);
  {
    std::ostringstream err;
    ASSERT_EQ(Batch(posix, sample.path(), false, err), exit_code::kDone) << err.str();
  }
  const Contents old_set = FinalSet(sample.path());
  ASSERT_EQ(old_set.size(), 8u);

  // The new set, and how many operations the run makes.
  Contents new_set;
  int operations = 0;
  {
    TempDir clean;
    Restore(clean.path(), old_set);
    platform::FaultFiles counting(posix);
    std::ostringstream err;
    ASSERT_EQ(Batch(counting, clean.path(), purge, err), exit_code::kDone) << err.str();
    new_set = FinalSet(clean.path());
    operations = counting.operations();
    ASSERT_EQ(DirectoryContents(clean.path()).size(), 8u);
  }
  if (purge) {
    ASSERT_NE(new_set, old_set);
  }
  ASSERT_GT(operations, 20);

  int failures = 0;
  for (int n = 1; n <= operations; ++n) {
    TempDir dir;
    Restore(dir.path(), old_set);
    platform::FaultFiles faults(posix);
    faults.FailOperation(n);
    std::ostringstream err;
    const int code = Batch(faults, dir.path(), purge, err);
    const std::string failed = faults.FailedOperation();
    const Contents after = FinalSet(dir.path());
    const bool whole = after == old_set || after == new_set;
    // A file whose deletion was the failure may stay; the run says so.
    std::string left;
    for (const auto& [name, bytes] : DirectoryContents(dir.path())) {
      if (!IsTemporary(name)) continue;
      const bool excused = failed.rfind("delete ", 0) == 0 &&
                           failed.size() > name.size() &&
                           failed.compare(failed.size() - name.size(), name.size(), name) == 0 &&
                           err.str().find(name) != std::string::npos;
      if (!excused) left += name + " ";
    }
    const bool got_round = code == exit_code::kDone && after == new_set;
    if ((code == exit_code::kDone && !got_round) || !whole || !left.empty()) {
      ++failures;
      ADD_FAILURE() << "operation " << n << " of " << operations << " (" << failed
                    << "): exit " << code << (whole ? "" : ", mixed set")
                    << (left.empty() ? "" : ", left: " + left) << "\n"
                    << err.str();
    }
  }
  RecordProperty("operations", operations);
  RecordProperty("failures", failures);
}

INSTANTIATE_TEST_SUITE_P(PurgeAndRebuild, FaultSweep, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Purge" : "Rebuild"; });

}  // namespace
}  // namespace adrfix::driver
