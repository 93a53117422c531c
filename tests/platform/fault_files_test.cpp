/*
 * Checks a file layer that passes calls on to real files and makes chosen ones fail. A test arms a
 * fault by call number or by part of a file name, makes the calls, and looks at the DOS code, the
 * bytes moved and the counters. The files live in a temporary directory, so what a partial or
 * refused call left behind can be seen as well. The last test follows the system error number that
 * goes with each failure.
 */
#include "platform/fault_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "common/temp_dir.h"
#include "platform/posix_files.h"

namespace adrfix::platform {
namespace {

// The order of the members matters: faults_ is built on posix_, so posix_ has to be declared
// before it.
class FaultFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without an open file.
    ASSERT_EQ(faults_.Create(dir_ / "f", handle_), dos::kOk);
  }
  // Closes through the real files, past the layer under test, so armed faults play no part in the
  // cleanup.
  void TearDown() override { posix_.Close(handle_); }

  int Write(std::int64_t offset, const std::string& text, std::size_t& done) {
    return faults_.WriteAt(handle_, offset, text.data(), text.size(), done);
  }
  std::int64_t Length() {
    std::int64_t length = 0;
    faults_.Length(handle_, length);
    return length;
  }

  testkit::TempDir dir_;
  PosixFiles posix_;
  FaultFiles faults_{posix_};
  FileHandle handle_ = kNoHandle;
};

TEST_F(FaultFilesTest, NthWriteFailsOnceWithDiskFullAfterAPartialWrite) {
  // The second write is to fail, but only after 3 of its bytes have reached the file.
  faults_.FailWrite(2, dos::kWriteFault, 3);
  std::size_t done = 0;
  EXPECT_EQ(Write(0, "first", done), dos::kOk);
  EXPECT_EQ(Write(5, "second", done), dos::kWriteFault);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Length(), 8);  // "first" and "sec"
  // The fault is used up, so the same write at the same offset now goes through and covers the
  // partial bytes.
  EXPECT_EQ(Write(5, "second", done), dos::kOk);
  EXPECT_EQ(done, 6u);
  // A failed write counts as a call, and the bytes it did write count too: 5, 3 and 6 make 14.
  EXPECT_EQ(faults_.writes(), 3);
  EXPECT_EQ(faults_.bytes_written(), 5 + 3 + 6);
}

TEST_F(FaultFilesTest, SeveralArmedFailuresCountTogether) {
  faults_.FailWrite(1, 5);
  // Both numbers refer to the same run of calls. The failed first write counts as one, so this
  // fault meets the third write and not the fourth.
  faults_.FailWrite(3, dos::kWriteFault);
  std::size_t done = 0;
  EXPECT_EQ(Write(0, "a", done), 5);
  EXPECT_EQ(Write(0, "a", done), dos::kOk);
  EXPECT_EQ(Write(0, "a", done), dos::kWriteFault);
  EXPECT_EQ(Write(0, "a", done), dos::kOk);
}

TEST_F(FaultFilesTest, ShortAndFailedReads) {
  std::size_t done = 0;
  ASSERT_EQ(Write(0, "0123456789", done), dos::kOk);
  // A short read reports success, and with no length given it delivers nothing, which looks to the
  // caller like the end of the file.
  faults_.ShortRead(1);
  // At most 4 bytes come back, so reading 10 from offset 2 gives \"2345\".
  faults_.ShortRead(2, 4);
  faults_.FailRead(3, dos::kReadFault);
  char buffer[10];
  EXPECT_EQ(faults_.ReadAt(handle_, 0, buffer, 10, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(faults_.ReadAt(handle_, 2, buffer, 10, done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "2345");
  EXPECT_EQ(faults_.ReadAt(handle_, 0, buffer, 10, done), dos::kReadFault);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(faults_.ReadAt(handle_, 0, buffer, 10, done), dos::kOk);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(faults_.reads(), 4);
}

TEST_F(FaultFilesTest, CreateOpenRenameCommitDeleteFaults) {
  // The text is matched against part of the name: the create of MXFIX.A-B passes and the one of
  // MXFIX.A-C is refused.
  faults_.FailCreate(".A-C", dos::kAccessDenied);
  FileHandle h = kNoHandle;
  ASSERT_EQ(faults_.Create(dir_ / "MXFIX.A-B", h), dos::kOk);
  posix_.Close(h);
  EXPECT_EQ(faults_.Create(dir_ / "MXFIX.A-C", h), dos::kAccessDenied);
  EXPECT_EQ(h, kNoHandle);
  ASSERT_EQ(faults_.Create(dir_ / "MXFIX.A-C", h), dos::kOk);  // fired once
  posix_.Close(h);

  // The 2 lets one open through and refuses the next.
  faults_.FailOpen("", dos::kTooManyOpenFiles, 2);
  ASSERT_EQ(faults_.Open(dir_ / "MXFIX.A-B", h), dos::kOk);
  posix_.Close(h);
  EXPECT_EQ(faults_.Open(dir_ / "MXFIX.A-B", h), dos::kTooManyOpenFiles);

  // A read-only open counts as an open.
  faults_.FailOpen("A-B", dos::kAccessDenied);
  EXPECT_EQ(faults_.OpenReadOnly(dir_ / "MXFIX.A-B", h), dos::kAccessDenied);
  ASSERT_EQ(faults_.OpenReadOnly(dir_ / "MXFIX.A-B", h), dos::kOk);
  posix_.Close(h);
  // Two plain and two read-only opens, the refused ones included; the creates are not counted
  // here.
  EXPECT_EQ(faults_.opens(), 4);

  // Calls with either value of the flag share one count, so the second lock fails although the
  // first was of the other kind.
  faults_.FailLock(2, dos::kInvalidFunction);
  ASSERT_EQ(faults_.LockDirectory(dir_.path(), false, h), dos::kOk);
  faults_.UnlockDirectory(dir_.path(), h);
  EXPECT_EQ(faults_.LockDirectory(dir_.path(), true, h), dos::kInvalidFunction);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(faults_.locks(), 2);

  // Here the number is how many renames still succeed, and from then on each one fails until the
  // fault is switched off with code 0.
  faults_.FailRename(dos::kAccessDenied, 1);
  EXPECT_EQ(faults_.Rename(dir_ / "MXFIX.A-B", dir_ / "X.A1"), dos::kOk);
  EXPECT_EQ(faults_.Rename(dir_ / "MXFIX.A-C", dir_ / "X.A2"), dos::kAccessDenied);
  EXPECT_EQ(faults_.Rename(dir_ / "MXFIX.A-C", dir_ / "X.A2"), dos::kAccessDenied);  // stays on
  faults_.FailRename(0);
  EXPECT_EQ(faults_.Rename(dir_ / "MXFIX.A-C", dir_ / "X.A2"), dos::kOk);
  // Two renames that were done and two that were refused.
  EXPECT_EQ(faults_.renames(), 4);

  faults_.FailCommit(1, dos::kWriteFault);
  EXPECT_EQ(faults_.Commit(handle_), dos::kWriteFault);
  EXPECT_EQ(faults_.Commit(handle_), dos::kOk);
  EXPECT_EQ(faults_.commits(), 2);

  faults_.FailDelete("X.A1", dos::kAccessDenied);
  EXPECT_EQ(faults_.Delete(dir_ / "X.A1"), dos::kAccessDenied);
  EXPECT_EQ(faults_.Delete(dir_ / "X.A2"), dos::kOk);

  faults_.ClearFaults();
  // The refused delete left the file in place, so it can be deleted now.
  EXPECT_EQ(faults_.Delete(dir_ / "X.A1"), dos::kOk);
}

// The reason a caller gives for a failure is the one behind that failure:
// an injected one gives its own error number (none when armed without),
// never that of an earlier real failure with the same code; a real failure
// after it gives its own again.
TEST_F(FaultFilesTest, SystemErrorIsTheLastFailuresOwn) {
  FileHandle h = kNoHandle;
  // A real failure: the wrapped files know ENOENT behind kFileNotFound.
  ASSERT_EQ(faults_.Open(dir_ / "missing", h), dos::kFileNotFound);
  EXPECT_EQ(faults_.SystemErrorFor(dos::kFileNotFound), ENOENT);
  // Each case arms its fault and sets it off in one go. The first one uses the code of the real
  // failure just before it, so a remembered ENOENT would show up in place of 0.
  struct Case {
    const char* what;
    std::function<int()> fail;
    int code;
    int error;
  } cases[] = {
      {"rename armed without an error",
       [&] { faults_.FailOneRename(1, dos::kFileNotFound); return faults_.Replace(dir_ / "f", dir_ / "g"); },
       dos::kFileNotFound, 0},
      {"rename", [&] { faults_.FailOneRename(1, dos::kAccessDenied, EROFS); return faults_.Replace(dir_ / "f", dir_ / "g"); },
       dos::kAccessDenied, EROFS},
      {"link", [&] { faults_.FailLink(dos::kAccessDenied, EACCES); return faults_.Link(dir_ / "f", dir_ / "g"); },
       dos::kAccessDenied, EACCES},
      {"sync", [&] { faults_.FailSync(1, dos::kWriteFault, EIO); return faults_.SyncDirectory(dir_.path()); },
       dos::kWriteFault, EIO},
      {"delete", [&] { faults_.FailDelete("f", dos::kAccessDenied, EPERM); return faults_.Delete(dir_ / "f"); },
       dos::kAccessDenied, EPERM},
  };
  for (const Case& c : cases) {
    // This call has to come first, because the two checks after it ask about the failure it
    // causes. The calls are refused, so \"f\" is still there for the next case.
    EXPECT_EQ(c.fail(), c.code) << c.what;
    EXPECT_EQ(faults_.LastFailureCode(), c.code) << c.what;
    EXPECT_EQ(faults_.SystemErrorFor(c.code), c.error) << c.what;
    // Keeps a fault that is still armed from reaching the next case.
    faults_.ClearFaults();
  }
  ASSERT_EQ(faults_.Open(dir_ / "missing", h), dos::kFileNotFound);
  EXPECT_EQ(faults_.SystemErrorFor(dos::kFileNotFound), ENOENT);
}

}  // namespace
}  // namespace adrfix::platform
