// A purge whose new data file cannot take one record (a bad sector, a disk
// that fills up there), or cannot be made durable: the records go out a
// block at a time and the file is committed while the trees are still being
// built, yet the run ends with the fatal report of that very record (or of
// the commit, at record 0), logged beside the data file, and leaves the old
// set as it was and no temporary file.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <sstream>
#include <string>

#include "platform/forwarding_files.h"
#include "driver/entry.h"
#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "platform/dos_errors.h"
#include "platform/posix_files.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using ::testing::HasSubstr;

constexpr std::int64_t kRecordSize = 384;

// Every write to the new data file (MXFIX.A-_) that covers the bytes of
// record `bad` stores what lies before them and fails with a write fault;
// with `commit_code`, the first commit of that file fails with it.
class BadRecordFiles final : public platform::ForwardingFiles {
 public:
  BadRecordFiles(platform::Files& base, std::int32_t bad, int commit_code = 0)
      : ForwardingFiles(base), bad_(bad), commit_code_(commit_code) {}

  int Create(const std::string& path, platform::FileHandle& handle) override {
    const int rc = ForwardingFiles::Create(path, handle);
    if (rc == 0 && path.size() >= 9 && path.compare(path.size() - 9, 9, "MXFIX.A-_") == 0)
      data_ = handle;
    return rc;
  }
  int WriteAt(platform::FileHandle handle, std::int64_t offset, const void* buffer,
              std::size_t count, std::size_t& done) override {
    const std::int64_t at = bad_ * kRecordSize;
    if (handle == data_ && bad_ > 0 && offset <= at &&
        at < offset + static_cast<std::int64_t>(count)) {
      done = 0;
      if (at > offset) ForwardingFiles::WriteAt(handle, offset, buffer, static_cast<std::size_t>(at - offset), done);
      return platform::dos::kWriteFault;
    }
    return ForwardingFiles::WriteAt(handle, offset, buffer, count, done);
  }
  int Commit(platform::FileHandle handle) override {
    if (handle == data_ && commit_code_ != 0 && !commit_failed_.exchange(true)) return commit_code_;
    return ForwardingFiles::Commit(handle);
  }
  // Holds no state the trees' threads change but the one commit's failure.
  bool ConcurrentUse() const override { return true; }

 private:
  std::int32_t bad_;
  int commit_code_;
  std::atomic<bool> commit_failed_{false};
  std::atomic<platform::FileHandle> data_{platform::kNoHandle};
};

TEST(PurgeWriteFailure, FatalReportNamesTheRecordOfTheNewFile) {
  TempDir dir;
  BuildSample(dir / "ADDRESS.ADR", 1500);   // about 1,800 records to copy
  std::ostringstream out, err;
  {
    platform::PosixFiles posix;
    PlatformOverrides rebuild;
    rebuild.files = &posix;
    rebuild.out = &out;
    rebuild.err = &err;
    ASSERT_EQ(driver::Run({"adrfix", "--batch", dir / "ADDRESS.ADR"}, rebuild), exit_code::kDone)
        << err.str();
  }
  const auto old_set = DirectoryContents(dir.path());
  struct Case {
    std::int32_t bad;        // the record that cannot be written (0: none)
    int commit_code;         // the first commit's failure (0: none)
    std::int32_t reported;   // the record the report names
    std::string code;
    std::string reason;
  };
  const Case cases[] = {
      {1, 0, 1, "101", "Disk write error"},
      {700, 0, 700, "101", "Disk write error"},
      {1500, 0, 1500, "101", "Disk write error"},
      {0, platform::dos::kAccessDenied, 0, "5", "ACCESS DENIED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    platform::PosixFiles posix;
    BadRecordFiles files(posix, c.bad, c.commit_code);
    std::ostringstream run_out, run_err;
    PlatformOverrides overrides;
    overrides.files = &files;
    overrides.out = &run_out;
    overrides.err = &run_err;
    EXPECT_EQ(driver::Run({"adrfix", "--batch", "--purge", "--jobs=7", dir / "ADDRESS.ADR"},
                          overrides),
              exit_code::kFatal);
    EXPECT_THAT(run_err.str(),
                HasSubstr(dir.path() + "/MXFIX.A-_: fatal error " + c.code + " at record " +
                          std::to_string(c.reported) + ", reported in " + dir.path() +
                          "/MXIOERR.OR (" + c.reason));
    const std::string log = ReadFile(dir / "MXIOERR.OR");
    EXPECT_THAT(log, HasSubstr("File : " + dir.path() + "/MXFIX.A-_\r\nRecord : " +
                               std::to_string(c.reported) + "\r\n"));
    fs::remove(dir / "MXIOERR.OR");
    EXPECT_EQ(DirectoryContents(dir.path()), old_set);
  }
}

}  // namespace
}  // namespace adrfix::driver
