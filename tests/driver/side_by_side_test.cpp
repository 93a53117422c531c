// Trees built side by side: how many at once, and an engine error of one
// tree's worker reported as that tree's pass reports it.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forwarding_files.h"
#include "driver/entry.h"
#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "repair/recovery.h"

namespace adrfix::driver {
namespace {

using namespace testing;

TEST(SideBySide, TreesAtOnceWithinJobsAndBudget) {
  constexpr std::int64_t kLarge = 1LL << 40;
  struct Case {
    int jobs, trees;
    std::int64_t budget;
    int at_once;
  };
  for (const Case c : {Case{15, 7, kLarge, 7}, Case{4, 7, kLarge, 4}, Case{1, 7, kLarge, 1},
                       Case{15, 3, kLarge, 3}, Case{15, 7, 64LL << 20, 7}, Case{15, 7, 32LL << 20, 3},
                       Case{15, 7, kMemoryReserve + 2 * kTreeMemory, 2},
                       Case{15, 7, kMemoryReserve + kTreeMemory - 1, 1}, Case{15, 7, 1, 1}}) {
    EXPECT_EQ(TreesAtOnce(c.jobs, c.trees, c.budget), c.at_once)
        << c.jobs << " " << c.trees << " " << c.budget;
  }
  EXPECT_GE(DefaultJobs(), 1);
}

// Real files that several threads may share, whose writes to the chosen
// temporary index files fail.
class FailingIndexWrites final : public platform::ForwardingFiles {
 public:
  FailingIndexWrites(platform::Files& base, std::set<std::string> names)
      : ForwardingFiles(base), names_(std::move(names)) {}
  bool ConcurrentUse() const override { return true; }
  int Create(const std::string& path, platform::FileHandle& handle) override {
    const int rc = ForwardingFiles::Create(path, handle);
    const std::string name = fs::path(path).filename().string();
    if (rc == 0 && names_.count(name) != 0) {
      std::lock_guard lock(mutex_);
      failing_.insert(handle);
    }
    return rc;
  }
  int WriteAt(platform::FileHandle handle, std::int64_t offset, const void* buffer,
              std::size_t count, std::size_t& done) override {
    {
      std::lock_guard lock(mutex_);
      if (failing_.count(handle) != 0 && offset > 0) {   // the first status write passes
        done = 0;
        return platform::dos::kWriteFault;
      }
    }
    return ForwardingFiles::WriteAt(handle, offset, buffer, count, done);
  }

 private:
  std::set<std::string> names_;
  std::mutex mutex_;
  std::set<platform::FileHandle> failing_;
};

// Trees 3 and 5 cannot write their pages. Whichever worker meets its error
// first, the run reports index 3's, as the passes one after another do:
// the log and the report name its file, the new files go and the old files
// stay as they were.
TEST(SideBySide, TheFirstFailingPassReportsItsError) {
  TempDir dir;
  BuildSample(dir / "ADDRESS.ADR", 3000);
  const auto before = DirectoryContents(dir.path());
  platform::PosixFiles posix;
  FailingIndexWrites failing(posix, {"MXFIX.A-C", "MXFIX.A-E"});
  std::ostringstream out, err;
  PlatformOverrides overrides;
  overrides.files = &failing;
  overrides.out = &out;
  overrides.err = &err;
  EXPECT_EQ(driver::Run({"adrfix", "--batch", "--jobs=7", dir / "ADDRESS.ADR"}, overrides),
            exit_code::kFatal)
      << err.str();
  EXPECT_NE(err.str().find("MXFIX.A-C: fatal error 101"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("MXFIX.A-E"), std::string::npos) << err.str();
  const std::string log = ReadFile(dir / "MXIOERR.OR");
  EXPECT_NE(log.find("MXFIX.A-C\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("MXFIX.A-E"), std::string::npos) << log;
  auto after = DirectoryContents(dir.path());
  after.erase("MXIOERR.OR");
  EXPECT_TRUE(after == before);
}

// Real files that several threads may share, over a data file with one bad
// place at byte 10 of record `bad`: a read that covers it fails, or stops
// just before it.
class BadRecordReads final : public platform::ForwardingFiles {
 public:
  BadRecordReads(platform::Files& base, std::int32_t bad, bool fails)
      : ForwardingFiles(base), at_(std::int64_t{bad} * 384 + 10), fails_(fails) {}
  bool ConcurrentUse() const override { return true; }
  int Open(const std::string& path, platform::FileHandle& handle) override {
    const int rc = ForwardingFiles::Open(path, handle);
    if (rc == 0 && fs::path(path).filename() == "ADDRESS.ADR") data_.store(handle);
    return rc;
  }
  int ReadAt(platform::FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override {
    if (handle != data_.load() || offset > at_ || at_ >= offset + static_cast<std::int64_t>(count))
      return ForwardingFiles::ReadAt(handle, offset, buffer, count, done);
    if (fails_) {
      done = 0;
      return platform::dos::kReadFault;
    }
    return ForwardingFiles::ReadAt(handle, offset, buffer, static_cast<std::size_t>(at_ - offset), done);
  }

 private:
  std::int64_t at_;
  bool fails_;
  std::atomic<platform::FileHandle> data_{platform::kNoHandle};
};

// A record that cannot be read, in a run read ahead of the trees or by the
// thread that shows the passes, ends the run with the error of that very
// record, as the passes one after another report it: the same lines, the
// log naming the data file and the record, the old files as they were.
TEST(SideBySide, UnreadableRecordIsReportedAtThatRecord) {
  constexpr std::int32_t kBad = 2500;   // well inside the file, in a run of its own
  for (const bool fails : {true, false}) {
    TempDir dir;
    BuildSample(dir / "ADDRESS.ADR", 3000);
    const auto before = DirectoryContents(dir.path());
    std::string first_err;
    for (const char* jobs : {"--jobs=1", "--jobs=7"}) {
      fs::remove(dir / "MXIOERR.OR");
      platform::PosixFiles posix;
      BadRecordReads bad(posix, kBad, fails);
      std::ostringstream out, err;
      PlatformOverrides overrides;
      overrides.files = &bad;
      overrides.out = &out;
      overrides.err = &err;
      const std::string what = std::string(fails ? "failed read " : "short read ") + jobs;
      EXPECT_EQ(driver::Run({"adrfix", "--batch", "--quiet", jobs, dir / "ADDRESS.ADR"}, overrides),
                exit_code::kFatal)
          << what << ": " << err.str();
      const std::string log = ReadFile(dir / "MXIOERR.OR");
      EXPECT_NE(log.find("ADDRESS.ADR\r\n"), std::string::npos) << what << ": " << log;
      EXPECT_NE(log.find("Record : " + std::to_string(kBad) + "\r\n"), std::string::npos)
          << what << ": " << log;
      if (first_err.empty()) {
        first_err = err.str();
      } else {
        EXPECT_EQ(err.str(), first_err) << what;
      }
      auto after = DirectoryContents(dir.path());
      after.erase("MXIOERR.OR");
      EXPECT_TRUE(after == before) << what;
    }
  }
}

}  // namespace
}  // namespace adrfix::driver
