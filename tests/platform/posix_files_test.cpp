/*
 * Runs PosixFiles against real files in a temporary directory and checks that it answers with DOS
 * error codes while keeping POSIX files intact. The fixture gives each test its own directory and
 * PosixFiles object; results are mostly checked behind its back, with Slurp, stat or
 * std::filesystem. Handles go from Create or Open through reads and writes to Close, and directory
 * locks from LockDirectory to UnlockDirectory. Permission tests run their checks as an ordinary
 * user and bring the outcome back as one integer. The plain functions for paths, masks and errno
 * values are checked by tables.
 */
#include "platform/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/as_user.h"
#include "common/temp_dir.h"

namespace adrfix::platform {
namespace {

using testkit::TempDir;

using testkit::IsRoot;

// Reads through the standard library, so the name is taken exactly as spelled, without the search
// in other letter cases that Open does. A missing file gives an empty string too: a comparison
// with "" alone does not show that the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PosixFilesTest : public ::testing::Test {
 protected:
  // Opens `path` through the files under test and reads up to `count`
  // bytes from its start.
  std::string OpenAndRead(const std::string& path, std::size_t count) {
    FileHandle h = kNoHandle;
    EXPECT_EQ(files_.Open(path, h), dos::kOk) << path;
    std::string bytes(count, '\0');
    std::size_t done = 0;
    files_.ReadAt(h, 0, bytes.data(), count, done);
    files_.Close(h);
    // Cut to the bytes really read, so a file shorter than `count` compares without trailing
    // zeros.
    bytes.resize(done);
    return bytes;
  }

  // Declared before files_ and therefore destroyed after it: the directory outlives the object
  // that works in it.
  TempDir dir_;
  PosixFiles files_;
};

// Each read and write names its own offset, so their order does not matter to where they land. Six
// bytes at 0 and two at 10 make a length of 12, with a gap at offsets 6 to 9.
TEST_F(PosixFilesTest, CreateWriteReadAtOffsetsAndLength) {
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Create(dir_ / "DATA.ADR", h), dos::kOk);
  std::size_t done = 0;
  ASSERT_EQ(files_.WriteAt(h, 0, "abcdef", 6, done), dos::kOk);
  EXPECT_EQ(done, 6u);
  ASSERT_EQ(files_.WriteAt(h, 10, "XY", 2, done), dos::kOk);
  std::int64_t length = 0;
  ASSERT_EQ(files_.Length(h, length), dos::kOk);
  EXPECT_EQ(length, 12);

  char buffer[16] = {};
  ASSERT_EQ(files_.ReadAt(h, 2, buffer, 3, done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "cde");
  // The gap reads as zeros.
  ASSERT_EQ(files_.ReadAt(h, 6, buffer, 6, done), dos::kOk);
  // The length 6 is given because the literal begins with zero bytes; without it the string would
  // come out empty.
  EXPECT_EQ(std::string(buffer, done), std::string("\0\0\0\0XY", 6));
  EXPECT_EQ(files_.Commit(h), dos::kOk);
  EXPECT_EQ(files_.Close(h), dos::kOk);

  // Create truncates an existing file.
  ASSERT_EQ(files_.Create(dir_ / "DATA.ADR", h), dos::kOk);
  ASSERT_EQ(files_.Length(h, length), dos::kOk);
  EXPECT_EQ(length, 0);
  files_.Close(h);
}

// Reading 10 bytes from offset 3 of a 5-byte file gives 2, and from offset 100 gives 0, both with
// kOk. Callers must therefore look at `done`, not only at the result, to notice the end of a file.
TEST_F(PosixFilesTest, ShortReadAtEndIsNotAnError) {
  dir_.Write("short", "12345");
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Open(dir_ / "short", h), dos::kOk);
  char buffer[10];
  // A value no read here can give, which shows that ReadAt sets the count itself.
  std::size_t done = 99;
  EXPECT_EQ(files_.ReadAt(h, 3, buffer, 10, done), dos::kOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(files_.ReadAt(h, 100, buffer, 10, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  files_.Close(h);
}

TEST_F(PosixFilesTest, OffsetsBeyondTwoGigabytes) {
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Create(dir_ / "big", h), dos::kOk);
  // The offset is 4294967296 + 2688. Cut to 32 bits it would be 2688, and the length check below
  // would then see 2694 instead of far + 6.
  const std::int64_t far = (std::int64_t{1} << 32) + 384 * 7;  // beyond 4 GiB, sparse
  std::size_t done = 0;
  ASSERT_EQ(files_.WriteAt(h, far, "record", 6, done), dos::kOk);
  std::int64_t length = 0;
  ASSERT_EQ(files_.Length(h, length), dos::kOk);
  EXPECT_EQ(length, far + 6);
  char buffer[6] = {};
  ASSERT_EQ(files_.ReadAt(h, far, buffer, 6, done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "record");
  // One past 2^31, more than a signed 32-bit offset can hold. It lies in the hole before the
  // record, so zeros are expected.
  ASSERT_EQ(files_.ReadAt(h, (std::int64_t{1} << 31) + 1, buffer, 6, done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), std::string(6, '\0'));
  files_.Close(h);
}

TEST_F(PosixFilesTest, ErrorCodes) {
  // Starts with a number that is not kNoHandle, to show that a failed Open resets the handle.
  FileHandle h = 123;
  EXPECT_EQ(files_.Open(dir_ / "missing.adr", h), dos::kFileNotFound);
  EXPECT_EQ(h, kNoHandle);
  // The system says ENOENT both for a missing file and for a missing directory on the way, and the
  // errno table below maps ENOENT to 2 only. Open, Create, Delete and Rename have to find out for
  // themselves which of the two it was.
  EXPECT_EQ(files_.Open(dir_ / "nodir/missing.adr", h), dos::kPathNotFound);
  EXPECT_EQ(files_.Create(dir_ / "nodir/new.adr", h), dos::kPathNotFound);
  EXPECT_EQ(files_.Delete(dir_ / "missing.adr"), dos::kFileNotFound);
  EXPECT_EQ(files_.Delete(dir_ / "nodir/x"), dos::kPathNotFound);
  EXPECT_EQ(files_.Rename(dir_ / "missing", dir_ / "other"), dos::kFileNotFound);
  // A directory cannot be opened as a file or deleted as one.
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_EQ(files_.Open(dir_ / "sub", h), dos::kAccessDenied);
  EXPECT_EQ(files_.Delete(dir_ / "sub"), dos::kAccessDenied);
  // A file used as a directory.
  dir_.Write("plain", "x");
  EXPECT_EQ(files_.Open(dir_ / "plain/x", h), dos::kPathNotFound);

  // The calls on handles that are not open must return an error code of their own; 987654 stands
  // for a number that no open file has.
  EXPECT_EQ(files_.Close(kNoHandle), dos::kInvalidHandle);
  std::size_t done = 0;
  char byte = 0;
  EXPECT_EQ(files_.ReadAt(987654, 0, &byte, 1, done), dos::kInvalidHandle);
  EXPECT_EQ(files_.WriteAt(987654, 0, &byte, 1, done), dos::kInvalidHandle);
  EXPECT_EQ(files_.Commit(987654), dos::kInvalidHandle);
}

// The codes are written as numbers, not as dos:: names, so a changed constant shows up here.
// `writing` decides only where the errno does not tell the direction: EIO is 100 for a read and
// 101 for a write.
TEST(DosErrorFromErrnoTest, Table) {
  struct Case {
    int error;
    bool writing;
    int code;
  } const cases[] = {
      {ENOENT, false, 2},  {ENOTDIR, false, 3}, {EACCES, false, 5}, {EPERM, false, 5},
      {EROFS, true, 5},    {EISDIR, false, 5},  {EMFILE, false, 4}, {ENFILE, false, 4},
      {EBADF, false, 6},   {ENOSPC, true, 101}, {EDQUOT, true, 101}, {EXDEV, false, 17},
      {EIO, false, 100},   {EIO, true, 101},    {EEXIST, false, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.error, c.writing), c.code) << "errno " << c.error;
  }
}

// Linux's /dev/full fails each write with ENOSPC, which gives a full disk without filling one. It
// also needs Open to accept a character device.
TEST_F(PosixFilesTest, DiskFullOnWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Open("/dev/full", h), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(files_.WriteAt(h, 0, "abc", 3, done), dos::kWriteFault);
  files_.Close(h);
}

// Only the existing name is searched for in other letter cases. The new name of a Rename is made
// as it is spelled.
TEST_F(PosixFilesTest, CaseInsensitiveOpenDeleteRename) {
  dir_.Write("ADDRESS.ADR", "data");
  EXPECT_EQ(OpenAndRead(dir_ / "address.adr", 4), "data");

  ASSERT_EQ(files_.Rename(dir_ / "Address.Adr", dir_ / "moved.adr"), dos::kOk);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "moved.adr"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ADDRESS.ADR"));

  ASSERT_EQ(files_.Delete(dir_ / "MOVED.ADR"), dos::kOk);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "moved.adr"));
}

// "a.A1" differs from both files in letter case alone and equals neither. Picking one could open
// the wrong data, so the answer is kFileNotFound.
TEST_F(PosixFilesTest, ExactNameWinsAndAmbiguousVariantsAreNotGuessed) {
  dir_.Write("a.a1", "lower");
  dir_.Write("A.A1", "upper");
  EXPECT_EQ(OpenAndRead(dir_ / "A.A1", 5), "upper");
  FileHandle h = kNoHandle;
  EXPECT_EQ(files_.Open(dir_ / "a.A1", h), dos::kFileNotFound);
}

// Create does not search for variants as Open does. ADDRESS.adr is made beside ADDRESS.ADR, whose
// contents stay, while MXFIX.A-A exists under exactly this name and is emptied.
TEST_F(PosixFilesTest, CreateMakesTheExactNameAndLeavesACaseVariant) {
  dir_.Write("ADDRESS.ADR", "another set's data file");
  dir_.Write("MXFIX.A-A", "old contents");
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Create(dir_ / "ADDRESS.adr", h), dos::kOk);
  files_.Close(h);
  ASSERT_EQ(files_.Create(dir_ / "MXFIX.A-A", h), dos::kOk);
  files_.Close(h);
  EXPECT_EQ(Slurp(dir_ / "ADDRESS.ADR"), "another set's data file");
  EXPECT_EQ(Slurp(dir_ / "ADDRESS.adr"), "");
  EXPECT_EQ(Slurp(dir_ / "MXFIX.A-A"), "");
}

// Another user who may write the directory puts a link, or a second name
// of a file elsewhere, where a new file is to be made: Create removes the
// entry and makes a file of its own; what the entry led to stays as it was.
TEST_F(PosixFilesTest, CreateNeverWritesThroughWhatCarriesTheName) {
  TempDir outside("outside");
  const std::string victim = outside.Write("victim", "precious");
  const std::string other_name = dir_.Write("other", "kept");
  std::filesystem::create_symlink(victim, dir_ / "MXFIX.A-A");
  std::filesystem::create_symlink(outside / "nothing-yet", dir_ / "MXFIX.A-B");  // dangling
  std::filesystem::create_hard_link(other_name, dir_ / "MXFIX.A-C");
  for (const char* name : {"MXFIX.A-A", "MXFIX.A-B", "MXFIX.A-C"}) {
    FileHandle h = kNoHandle;
    ASSERT_EQ(files_.Create(dir_ / name, h), dos::kOk) << name;
    std::size_t done = 0;
    ASSERT_EQ(files_.WriteAt(h, 0, "index", 5, done), dos::kOk);
    files_.Close(h);
    struct stat st;
    // lstat looks at the entry itself. With stat, a link left in place would pass for the regular
    // file it leads to.
    ASSERT_EQ(::lstat((dir_ / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // A count of 1 shows that the file is new: the old hard link would still share its contents
    // with "other" and count 2.
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;  // owner only until CopyAccess
    EXPECT_EQ(Slurp(dir_ / name), "index") << name;
  }
  EXPECT_EQ(Slurp(victim), "precious");
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(std::filesystem::exists(outside / "nothing-yet"));
  EXPECT_EQ(Slurp(other_name), "kept");

  FileHandle h = kNoHandle;
  std::filesystem::create_directory(dir_ / "MXFIX.A-D");
  // Only a directory under the name stops Create; it is refused and left standing.
  EXPECT_EQ(files_.Create(dir_ / "MXFIX.A-D", h), dos::kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "MXFIX.A-D"));
}

TEST_F(PosixFilesTest, CopyAccessGivesTheModelsModeOwnerAndGroup) {
  // 0400 is among the modes because the new file's handle is already open: taking away write
  // permission must not make the copy fail.
  for (const unsigned mode : {0600u, 0640u, 0644u, 0664u, 0400u}) {
    const std::string model = dir_.Write("model", "x");
    ::chmod(model.c_str(), mode | S_ISUID);
    if (IsRoot()) {
      ASSERT_EQ(::chown(model.c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
    }
    FileHandle h = kNoHandle;
    ASSERT_EQ(files_.Create(dir_ / "new", h), dos::kOk);
    EXPECT_EQ(files_.CopyAccess(model, h), dos::kOk);
    files_.Close(h);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "new").c_str(), &st), 0);
    // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits, so equality also
    // shows that none of them is set.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;  // no set-user-ID handed on
    if (IsRoot()) {
      EXPECT_EQ(st.st_uid, testkit::kOrdinaryUser);
      EXPECT_EQ(st.st_gid, testkit::kOrdinaryUser);
    }
    // Removed so that the next round writes a new model, not one that still has this round's mode
    // and owner.
    std::filesystem::remove(model);
  }
  // An ordinary user may not give a file away: the owner stays, and so
  // does the group the user may not give; the mode is still taken.
  if (IsRoot()) {
    ::chmod(dir_.path().c_str(), 0777);
    const std::string model = dir_.Write("roots", "x");
    ::chmod(model.c_str(), 0640);
    // Each number names the step that failed, and 0 means none did. The steps build on each other,
    // so the first failure ends the run.
    const int wrong = testkit::RunAsOrdinaryUser([&] {
      PosixFiles files;
      FileHandle h = kNoHandle;
      if (files.Create(dir_ / "mine", h) != dos::kOk) return 1;
      if (files.CopyAccess(model, h) != dos::kOk) return 2;
      struct stat st;
      // The handle goes straight to fstat: a FileHandle is a file descriptor.
      if (::fstat(h, &st) != 0 || st.st_uid != testkit::kOrdinaryUser) return 3;
      return (st.st_mode & 0777) == 0640 ? 0 : 4;
    });
    EXPECT_EQ(wrong, 0);
  }
  FileHandle h = kNoHandle;
  ASSERT_EQ(files_.Create(dir_ / "lonely", h), dos::kOk);
  // The model is looked up by its path, and its absence is reported as for any missing file.
  EXPECT_EQ(files_.CopyAccess(dir_ / "missing", h), dos::kFileNotFound);
  files_.Close(h);
}

TEST_F(PosixFilesTest, OpenReadOnlyNeedsOnlyReadPermission) {
  const std::string file = dir_.Write("READONLY.ADR", "abc");
  ::chmod(file.c_str(), 0444);
  ::chmod(dir_.path().c_str(), 0755);
  const int wrong = testkit::RunAsOrdinaryUser([&] {
    PosixFiles files;
    FileHandle h = kNoHandle;
    // A bit mask: failures add up, so one run tells everything that went wrong. Only a failed open
    // returns at once, because the later checks need its handle.
    int result = 0;
    if (files.OpenReadOnly(dir_ / "readonly.adr", h) != dos::kOk) return 1;  // any letter case
    char buffer[3];
    std::size_t done = 0;
    if (files.ReadAt(h, 0, buffer, 3, done) != dos::kOk || done != 3) result |= 2;
    // The permission refuses a second open for writing, but here the handle itself must refuse: it
    // was opened for reading only.
    if (files.WriteAt(h, 0, "x", 1, done) == dos::kOk) result |= 4;
    files.Close(h);
    // Not checked for root, whom the mode 0444 does not keep from writing.
    if (!IsRoot() && files.Open(file, h) != dos::kAccessDenied) result |= 8;
    return result;
  });
  EXPECT_EQ(wrong, 0) << "1: not opened, 2: not read, 4: written, 8: opened for writing";
  EXPECT_EQ(Slurp(file), "abc");

  // Neither a directory nor a pipe (which would wait for a writer) is a file.
  FileHandle h = kNoHandle;
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_EQ(files_.OpenReadOnly(dir_ / "sub", h), dos::kAccessDenied);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  // Opening a pipe for reading normally blocks until someone opens the other end, so the refusal
  // has to come without such a wait, or the test would hang here.
  EXPECT_EQ(files_.OpenReadOnly(dir_ / "pipe", h), dos::kAccessDenied);
  EXPECT_EQ(files_.OpenReadOnly(dir_ / "missing", h), dos::kFileNotFound);
}

// The names in the directory, sorted, with each one's bytes and mode.
std::string DirectoryState(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Links are not followed, so a link is described as a link and a change of its target does not
    // show here.
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    std::string line = entry.path().filename().string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_nlink);
    // Contents are read for regular files only; reading a pipe would block.
    if (S_ISREG(st.st_mode)) line += " " + Slurp(entry.path());
    lines.push_back(line);
  }
  // The iterator gives entries in no fixed order. Sorting makes two snapshots of an unchanged
  // directory equal as strings.
  std::sort(lines.begin(), lines.end());
  std::string state;
  for (const std::string& line : lines) state += line + "\n";
  return state;
}

// The second argument is true for a shared lock and false for an exclusive one. The handles come
// from one object in one process and still exclude each other, which the per-process record locks
// of fcntl would not do.
TEST_F(PosixFilesTest, DirectoryLockExcludesWritersAndSharesReaders) {
  FileHandle a = kNoHandle, b = kNoHandle, c = kNoHandle;
  ASSERT_EQ(files_.LockDirectory(dir_.path(), false, a), dos::kOk);
  EXPECT_EQ(DirectoryState(dir_.path()), "");  // no file is made for it
  // A refused lock returns at once with kLockViolation; waiting would hang the test, as the holder
  // is the same thread.
  EXPECT_EQ(files_.LockDirectory(dir_.path(), false, b), dos::kLockViolation);
  EXPECT_EQ(files_.LockDirectory(dir_.path(), true, b), dos::kLockViolation);
  files_.UnlockDirectory(dir_.path(), a);

  ASSERT_EQ(files_.LockDirectory(dir_.path(), true, a), dos::kOk);
  ASSERT_EQ(files_.LockDirectory(dir_.path(), true, b), dos::kOk);
  // Readers share, but one reader is enough to keep a writer out. The exclusive lock is granted
  // only after both a and b are given up.
  EXPECT_EQ(files_.LockDirectory(dir_.path(), false, c), dos::kLockViolation);
  files_.UnlockDirectory(dir_.path(), a);
  EXPECT_EQ(files_.LockDirectory(dir_.path(), false, c), dos::kLockViolation);  // b still reads
  files_.UnlockDirectory(dir_.path(), b);
  ASSERT_EQ(files_.LockDirectory(dir_.path(), false, c), dos::kOk);
  files_.UnlockDirectory(dir_.path(), c);

  // Another name of the same directory (a link to it) is the same lock.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.path() + ".link");
  // The lock belongs to the directory, not to the path text, so two programs that reach it by
  // different names still exclude each other.
  ASSERT_EQ(files_.LockDirectory(dir_.path(), false, a), dos::kOk);
  EXPECT_EQ(files_.LockDirectory(dir_.path() + ".link", true, b), dos::kLockViolation);
  files_.UnlockDirectory(dir_.path(), a);
  std::filesystem::remove(dir_.path() + ".link");
}

// Whatever carries the old lock file's name, or any other name, is never
// opened, changed or removed by taking and giving up the lock: a link to a
// file elsewhere, a hard link to another user's private file, a pipe.
TEST_F(PosixFilesTest, DirectoryLockTouchesNothingInTheDirectory) {
  TempDir outside("outside");
  const std::string victim = outside.Write("victim", "precious");
  const std::string hard = outside.Write("private", "secret");
  ::chmod(hard.c_str(), 0600);
  std::filesystem::create_symlink(victim, dir_ / "MXFIX.LCK");
  ASSERT_EQ(::link(hard.c_str(), (dir_ / "MXFIX.A-A").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "MXFIX.JNL").c_str(), 0644), 0);
  // Taken after the link, the hard link and the pipe are in place, so the comparison covers names,
  // types, modes, link counts and the bytes of regular files.
  const std::string before = DirectoryState(dir_.path());
  // Both kinds of lock go through the same check, since the two could open the directory in
  // different ways.
  for (const bool shared : {false, true}) {
    FileHandle h = kNoHandle;
    ASSERT_EQ(files_.LockDirectory(dir_.path(), shared, h), dos::kOk);
    files_.UnlockDirectory(dir_.path(), h);
  }
  EXPECT_EQ(DirectoryState(dir_.path()), before);
  EXPECT_EQ(Slurp(victim), "precious");
  struct stat st;
  // Checked at the file's own place outside the directory: a chmod through the hard link would
  // show here as well.
  ASSERT_EQ(::stat(hard.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A writer needs to write and search the directory, and read it for the
// lock; a reader that may not open the directory reads without the lock.
TEST_F(PosixFilesTest, DirectoryLockPermissions) {
  const std::string closed = dir_.MakeDir("closed");
  const std::string theirs = dir_.MakeDir("theirs");
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(theirs.c_str(), 0755);
  if (IsRoot()) {
    ASSERT_EQ(::chown(closed.c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
  }
  ::chmod(closed.c_str(), 0333);
  const int wrong = testkit::RunAsOrdinaryUser([&] {
    PosixFiles files;
    FileHandle a = kNoHandle;
    int result = 0;
    // Mode 0333 lets the user write and search but not read. The lock needs the directory open for
    // reading, so a writer cannot get it and is refused.
    if (files.LockDirectory(closed, false, a) != dos::kAccessDenied) result |= 1;
    // For a reader, kOk does not imply a lock: the handle may be kNoHandle. Code that must know
    // whether it holds the lock has to look at the handle.
    if (files.LockDirectory(closed, true, a) != dos::kOk || a != kNoHandle) result |= 2;
    if (IsRoot() || ::getuid() == testkit::kOrdinaryUser) {
      // `theirs` belongs to another user: a check there takes the shared
      // lock, a rebuild is refused.
      if (files.LockDirectory(theirs, true, a) != dos::kOk || a == kNoHandle) result |= 4;
      files.UnlockDirectory(theirs, a);
      if (files.LockDirectory(theirs, false, a) != dos::kAccessDenied) result |= 8;
    }
    return result;
  });
  EXPECT_EQ(wrong, 0) << "1: writer let into an unreadable directory, 2: reader refused there, "
                         "4: reader not locked, 8: writer let in";
}

// POSIX rename silently replaces an existing target, so Rename must look for one first, in any
// letter case. After a refusal both files keep their contents.
TEST_F(PosixFilesTest, RenameRefusesToOverwrite) {
  dir_.Write("from", "new");
  dir_.Write("to", "old");
  dir_.Write("TARGET", "old");
  EXPECT_EQ(files_.Rename(dir_ / "from", dir_ / "to"), dos::kAccessDenied);
  EXPECT_EQ(files_.Rename(dir_ / "from", dir_ / "target"), dos::kAccessDenied);  // a case variant too
  EXPECT_EQ(Slurp(dir_ / "to"), "old");
  EXPECT_EQ(Slurp(dir_ / "from"), "new");
  // Into a missing directory.
  EXPECT_EQ(files_.Rename(dir_ / "from", dir_ / "nodir/x"), dos::kPathNotFound);
}

TEST_F(PosixFilesTest, ReplaceTakesTheOldFilesPlaceInOneStep) {
  dir_.Write("MXFIX.A-_", "new");
  dir_.Write("ADDRESS.ADR", "old");
  dir_.Write("address.adr", "another set's");
  // The target exists in two letter cases here, and only the exactly named one may be replaced.
  // Rename, in contrast, would refuse because the target exists.
  ASSERT_EQ(files_.Replace(dir_ / "MXFIX.A-_", dir_ / "ADDRESS.ADR"), dos::kOk);
  EXPECT_EQ(Slurp(dir_ / "ADDRESS.ADR"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MXFIX.A-_"));
  // Names are taken exactly: a variant in another letter case may be
  // another set's file, and stays.
  dir_.Write("MXFIX.A-B", "new index");
  dir_.Write("ADDRESS.A2", "another set's index");
  ASSERT_EQ(files_.Replace(dir_ / "MXFIX.A-B", dir_ / "address.a2"), dos::kOk);
  EXPECT_EQ(Slurp(dir_ / "ADDRESS.A2"), "another set's index");
  EXPECT_EQ(Slurp(dir_ / "address.a2"), "new index");
  EXPECT_EQ(Slurp(dir_ / "address.adr"), "another set's");
  // Without an old file it is a rename.
  dir_.Write("MXFIX.A-A", "index");
  ASSERT_EQ(files_.Replace(dir_ / "MXFIX.A-A", dir_ / "address.a1"), dos::kOk);
  EXPECT_EQ(Slurp(dir_ / "address.a1"), "index");
  EXPECT_EQ(files_.Replace(dir_ / "missing", dir_ / "address.a3"), dos::kFileNotFound);
  // A directory is never replaced.
  dir_.MakeDir("sub");
  dir_.Write("from", "x");
  // The refusal must leave the source in place too, or the new contents would be lost.
  EXPECT_EQ(files_.Replace(dir_ / "from", dir_ / "sub"), dos::kAccessDenied);
  EXPECT_EQ(Slurp(dir_ / "from"), "x");
}

// The write-back started in the background never reaches a descriptor
// after its close: the next file, which may get the same number, is
// written and committed as any other.
TEST_F(PosixFilesTest, WriteBackStartedThenCommittedOrClosed) {
  for (const bool commit : {true, false}) {
    for (const char* name : {"A", "B", "C"}) {
      // POSIX hands out the lowest free descriptor number, so files made one after another in this
      // loop tend to get the same one. A write-back still running for A could then hit B.
      FileHandle h = kNoHandle;
      ASSERT_EQ(files_.Create(dir_ / name, h), dos::kOk);
      std::size_t done = 0;
      ASSERT_EQ(files_.WriteAt(h, 0, name, 1, done), dos::kOk);
      files_.StartWriteBack(h);
      // Writing goes on after the write-back was started. The later byte must be in the file as
      // well, which gives "A+" for the first name.
      ASSERT_EQ(files_.WriteAt(h, 1, "+", 1, done), dos::kOk);
      if (commit) {
        EXPECT_EQ(files_.Commit(h), dos::kOk) << name;
      }
      EXPECT_EQ(files_.Close(h), dos::kOk) << name;
      EXPECT_EQ(Slurp(dir_ / name), std::string(name) + "+");
    }
  }
  // There is no result to check: a call without a file only has to return.
  files_.StartWriteBack(kNoHandle);
}

// A block written later is on the file once awaited, and a close waits for
// it too; the write owns its share of the buffer meanwhile.
TEST_F(PosixFilesTest, WriteLaterIsDoneWhenAwaitedOrClosed) {
  ASSERT_TRUE(files_.WritesLater());
  for (const bool await : {true, false}) {
    FileHandle h = kNoHandle;
    ASSERT_EQ(files_.Create(dir_ / "LATER", h), dos::kOk);
    auto bytes = std::make_shared<std::string>(100000, await ? 'a' : 'c');
    // This shared_ptr points at the bytes but owns the whole string, so the string lives as long
    // as the write holds its share.
    files_.WriteLater(h, 3, std::shared_ptr<const std::uint8_t>(
                                bytes, reinterpret_cast<const std::uint8_t*>(bytes->data())),
                      bytes->size());
    // Drops the test's own share at once. From here only the write keeps the buffer alive; had it
    // kept just the raw pointer, it would read freed memory.
    bytes.reset();
    if (await) {
      std::size_t done = 0;
      EXPECT_EQ(files_.AwaitWrite(h, done), dos::kOk);
      EXPECT_EQ(done, 100000u);
      // An awaited write is reported once. A second call finds nothing pending and gives kOk with
      // a count of 0, not the old count.
      EXPECT_EQ(files_.AwaitWrite(h, done), dos::kOk) << "nothing on its way";
      EXPECT_EQ(done, 0u);
    }
    // In the second round nobody has awaited the write, so Close must do so before the descriptor
    // goes.
    EXPECT_EQ(files_.Close(h), dos::kOk);
    // The write began at offset 3, so three zero bytes come first and the file has 100003 bytes.
    // The letter differs between rounds, so contents left from the first cannot pass for the
    // second.
    EXPECT_EQ(Slurp(dir_ / "LATER"), std::string(3, '\0') + std::string(100000, await ? 'a' : 'c'));
  }
}

// A search for the target in any letter case finds the source itself. That must not count as an
// existing target, or this rename would be refused as an overwrite.
TEST_F(PosixFilesTest, RenameChangingOnlyTheLetterCase) {
  dir_.Write("NAME.ADR", "x");
  ASSERT_EQ(files_.Rename(dir_ / "NAME.ADR", dir_ / "name.adr"), dos::kOk);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "name.adr"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NAME.ADR"));
}

TEST_F(PosixFilesTest, ListDirectoryAttributes) {
  dir_.Write("FILE.ADR", "12345");
  dir_.Write(".hidden", "");
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_directory_symlink(dir_ / "sub", dir_ / "linkdir");
  std::filesystem::create_symlink(dir_ / "FILE.ADR", dir_ / "linkfile");
  dir_.Write("readonly", "");
  ::chmod((dir_ / "readonly").c_str(), 0444);

  std::vector<DirEntry> entries;
  ASSERT_EQ(files_.ListDirectory(dir_.path(), entries), dos::kOk);
  // ListDirectory promises no order here, so the test sorts. The comparison goes by byte value,
  // which puts the dot first and capitals before small letters.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "FILE.ADR", "linkdir", "linkfile", "readonly", "sub"}));

  auto attr = [&](const std::string& name) {
    for (const DirEntry& e : entries) {
      if (e.name == name) return e.attributes;
    }
    // Stands for a name that is not listed; none of the expected attributes equals it.
    return std::uint8_t{0xFF};
  };
  EXPECT_EQ(attr("FILE.ADR"), kAttrArchive);
  EXPECT_EQ(attr(".hidden"), kAttrArchive | kAttrHidden);
  EXPECT_EQ(attr("sub"), kAttrDirectory);
  // Links are followed: a link to a directory counts as a directory, and a link to a file has the
  // file's attributes and size.
  EXPECT_EQ(attr("linkdir"), kAttrDirectory);
  EXPECT_EQ(attr("linkfile"), kAttrArchive);
  // Root may write the file despite its mode 0444, so the read-only attribute is checked for other
  // users only.
  if (!IsRoot()) {
    EXPECT_EQ(attr("readonly"), kAttrArchive | kAttrReadOnly);
  }
  for (const DirEntry& e : entries) {
    if (e.name == "FILE.ADR" || e.name == "linkfile") {
      // For linkfile this is the size of the file it leads to, not the length of the path stored
      // in the link.
      EXPECT_EQ(e.size, 5);
    }
  }

  // The missing name is itself the directory to list, so the code is kPathNotFound and not
  // kFileNotFound.
  EXPECT_EQ(files_.ListDirectory(dir_ / "missing", entries), dos::kPathNotFound);
}

TEST_F(PosixFilesTest, UnreadableAndUnsearchableDirectories) {
  std::filesystem::create_directory(dir_ / "closed");
  ::chmod((dir_ / "closed").c_str(), 0);
  const std::string closed = dir_ / "closed";
  // Tells, as a bit mask, what the files under test got wrong about it.
  const auto look = [&closed] {
    PosixFiles files;
    std::vector<DirEntry> entries;
    int wrong = 0;
    if (files.ListDirectory(closed, entries) != dos::kAccessDenied) wrong |= 1;
    // The directory is there, but with mode 0 it cannot be searched. DirectoryExists must say no:
    // it answers whether the directory can be used, not only whether the name exists.
    if (files.DirectoryExists(closed)) wrong |= 2;
    return wrong;
  };
  if (!IsRoot()) {
    EXPECT_EQ(look(), 0);
  } else {
    // Root reads every directory: look as an ordinary user, in a child.
    ::chmod(dir_.path().c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first: once the user ID is given up, the process may no longer change its
      // group. _exit ends the child without running destructors, which would otherwise remove the
      // parent's temporary directory. The code 4 is distinct from the bits 1 and 2 of look.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
      ::_exit(look());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: listed, 2: searchable, 4: no ordinary user";
  }
  ::chmod(closed.c_str(), 0700);
}

TEST_F(PosixFilesTest, DirectoryExists) {
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_directory_symlink(dir_ / "sub", dir_ / "link");
  dir_.Write("file", "");
  EXPECT_TRUE(files_.DirectoryExists(dir_.path()));
  EXPECT_TRUE(files_.DirectoryExists(dir_ / "sub"));
  EXPECT_TRUE(files_.DirectoryExists(dir_ / "link"));
  EXPECT_TRUE(files_.DirectoryExists("/"));
  EXPECT_FALSE(files_.DirectoryExists(dir_ / "file"));
  EXPECT_FALSE(files_.DirectoryExists(dir_ / "missing"));
}

// NormalisePath works on the text alone. A relative path is put behind the given directory and an
// absolute one ignores it; then empty parts and "." go, and ".." takes away the part before it. At
// the root ".." has nothing left to take: four of them from /home/user still give "/".
TEST(NormalisePathTest, Table) {
  struct Case {
    const char* path;
    const char* expanded;
  } const cases[] = {
      {"", "/home/user"},
      {".", "/home/user"},
      {"data", "/home/user/data"},
      {"data/", "/home/user/data"},
      {"./data//x.adr", "/home/user/data/x.adr"},
      {"..", "/home"},
      {"../..", "/"},
      {"../../../..", "/"},
      {"a/../b/./c", "/home/user/b/c"},
      {"/", "/"},
      {"//", "/"},
      {"/usr/./lib/../bin/", "/usr/bin"},
      {"/..", "/"},
      {"name with blanks.adr", "/home/user/name with blanks.adr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalisePath(c.path, "/home/user"), c.expanded) << '"' << c.path << '"';
  }
}

TEST(ExpandPathTest, RelativeToCurrentDirectory) {
  PosixFiles files;
  std::string current;
  ASSERT_EQ(files.CurrentDirectory(current), dos::kOk);
  EXPECT_EQ(current, std::filesystem::current_path().string());
  // "x" need not exist, because ".." is worked out in the text and not by asking the file system.
  EXPECT_EQ(files.ExpandPath("x/../y.adr"), NormalisePath("y.adr", current));
  EXPECT_EQ(files.ExpandPath("/tmp/../etc/"), "/etc");
}

// The split is at the last slash. A name without one gets the directory ".", and a file in the
// root gets "/" and not an empty string. A trailing slash leaves the name empty: "/a/b/" gives
// "/a/b" and "".
TEST(SplitPathTest, Table) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } const cases[] = {
      {"name", ".", "name"}, {"/name", "/", "name"}, {"a/b", "a", "b"},
      {"a//b", "a", "b"},    {"/a/b/", "/a/b", ""},
  };
  for (const Case& c : cases) {
    std::string directory, name;
    SplitPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// The mask must cover the whole name, in any letter case: "*a*b*" fits xxaYYbzz, but "*a*b" does
// not, as zz is left over. "*" also takes dots and nothing at all, "?" takes exactly one
// character, and "*.*" matches names without a dot as well, as in DOS.
TEST(MatchMaskTest, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } const cases[] = {
      {"*.*", "address.adr", true},
      {"*.*", "README", true},
      {"*.ADR", "address.adr", true},
      {"*.ADR", "ADDRESS.ADR", true},
      {"*.ADR", "address.a1", false},
      {"*.ADR", "address.adrx", false},
      {"*.ADR", "x.old.adr", true},
      {"A?DRESS.*", "address.a7", true},
      {"?", "", false},
      {"?", "a", true},
      {"*", "", true},
      {"MXFIX.A-?", "mxfix.a-a", true},
      {"MXFIX.A-?", "mxfix.a-", false},
      {"*a*b*", "xxaYYbzz", true},
      {"*a*b", "xxaYYbzz", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchMask(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
  }
}

// The kind of what a name leads to, its links followed, in any letter case.
TEST_F(PosixFilesTest, KindOfFollowsLinksAndFindsTheNameInAnyCase) {
  namespace fs = std::filesystem;
  { std::ofstream(dir_ / "plain.ADR") << "x"; }
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // A link to /dev/zero gives a character device without the privilege needed to make a device
  // node.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "pipe", dir_ / "to-pipe");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"plain.ADR", FileKind::kRegular},   {"PLAIN.adr", FileKind::kRegular},
      {"sub", FileKind::kDirectory},       {"pipe", FileKind::kFifo},
      {"to-pipe", FileKind::kFifo},        {"zero", FileKind::kCharacterDevice},
      {"dangling", FileKind::kMissing},    {"missing", FileKind::kMissing},
      {"plain.ADR/x", FileKind::kMissing},
  };
  // A link whose target is gone counts as kMissing, and so does a path that uses a plain file as a
  // directory; neither gets a kind of its own.
  for (const auto& c : cases) EXPECT_EQ(files_.KindOf(dir_ / c.name), c.kind) << c.name;
  EXPECT_TRUE(IsSpecialFile(FileKind::kFifo));
  EXPECT_TRUE(IsSpecialFile(FileKind::kCharacterDevice));
  EXPECT_FALSE(IsSpecialFile(FileKind::kRegular));
  // A kind that could not be found out does not count as special, so callers that must treat it
  // differently have to test for kUnknown themselves.
  EXPECT_FALSE(IsSpecialFile(FileKind::kUnknown));
}

}  // namespace
}  // namespace adrfix::platform
