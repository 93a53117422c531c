// Batch mode: the same files as the dialogue, its exit codes, and an
// interrupt that leaves the old files untouched.

#include "driver/batch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "common/as_user.h"
#include "common/forwarding_files.h"
#include "driver/check.h"
#include "driver/entry.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"

namespace adrfix::driver {
namespace {

using namespace testing;

class BatchTest : public ::testing::Test {
 protected:
  int Batch(const std::string& dir, bool purge) {
    std::vector<std::string> args = {"adrfix", "--batch"};
    if (purge) args.push_back("--purge");
    args.push_back(dir + "/ADDRESS.ADR");
    overrides.out = &out;
    overrides.err = &err;
    return driver::Run(args, overrides);
  }

  TempDir a, b;
  std::ostringstream out, err;
  PlatformOverrides overrides;
};

TEST_F(BatchTest, LeavesTheSameFilesAsTheDialogue) {
  for (bool purge : {true, false}) {
    TempDir screen_dir, batch_dir;
    BuildSample(screen_dir / "ADDRESS.ADR", 120);
    BuildSample(batch_dir / "ADDRESS.ADR", 120);
    ProgramRig rig;
    EXPECT_EQ(rig.Run({screen_dir.path()},
                      std::string("Enter \"") + (purge ? "Y" : "N") + "\" Enter | Enter"),
              0);
    out.str("");
    EXPECT_EQ(Batch(batch_dir.path(), purge), exit_code::kDone) << err.str();
    const auto screen_files = DirectoryContents(screen_dir.path());
    EXPECT_EQ(screen_files.size(), 8u);
    EXPECT_TRUE(screen_files == DirectoryContents(batch_dir.path())) << "purge " << purge;
    if (purge) {
      EXPECT_NE(out.str().find("ADDRESS.ADR  Copied 96,"), std::string::npos) << out.str();
    }
    EXPECT_NE(out.str().find("Process Completed\n"), std::string::npos);
    // One progress line per index when standard error is no terminal.
    EXPECT_NE(err.str().find("ADDRESS.ADR  index 7  "), std::string::npos) << err.str();
    err.str("");
  }
}

TEST_F(BatchTest, MissingDataFileIsUsageError) {
  EXPECT_EQ(Batch(a.path(), true), exit_code::kCannotOpen);
  EXPECT_NE(err.str().find("Cannot Open or Create All Files"), std::string::npos);
}

TEST_F(BatchTest, FileSetInUseByAnotherRun) {
  BuildSample(a / "ADDRESS.ADR", 10);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  platform::PosixFiles files;
  platform::FileHandle lock = platform::kNoHandle;
  ASSERT_EQ(files.LockDirectory(a.path(), false, lock), 0);
  EXPECT_EQ(Batch(a.path(), true), exit_code::kInUse);
  EXPECT_NE(err.str().find("in use by another run"), std::string::npos);
  // No temporary file; only the data file and the other run's lock file.
  EXPECT_EQ(DirectoryContents(a.path()).size(), 2u);
  EXPECT_TRUE(fs::exists(a / platform::kLockFileName));
  files.UnlockDirectory(a.path(), lock);
  EXPECT_FALSE(fs::exists(a / platform::kLockFileName));
  EXPECT_EQ(Batch(a.path(), true), exit_code::kDone);
  EXPECT_FALSE(fs::exists(a / platform::kLockFileName));  // this run's lock file went too
}

// Where no lock can be had, two runs could not be kept apart: the run is
// refused with the reason, before anything is created.
TEST_F(BatchTest, NoLockNoRun) {
  BuildSample(a / "ADDRESS.ADR", 10);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  overrides.files = &faults;
  for (const int code : {platform::dos::kInvalidFunction, platform::dos::kAccessDenied}) {
    err.str("");
    faults.FailLock(1, code);
    EXPECT_EQ(Batch(a.path(), true), exit_code::kCannotOpen);
    EXPECT_NE(err.str().find("adrfix: cannot lock " + a.path() + "/: "), std::string::npos)
        << err.str();
    EXPECT_EQ(DirectoryContents(a.path()).size(), 1u);
    EXPECT_EQ(faults.creates(), 0);
  }
  EXPECT_NE(err.str().find("ACCESS DENIED"), std::string::npos) << err.str();
  EXPECT_EQ(ReadFile(a / "ADDRESS.ADR"), before);
}

// Anyone who may write the data directory could put links at the temporary
// names. The run never writes through them: the files they lead to stay as
// they were, and the final names carry files of their own, not the links.
TEST_F(BatchTest, LinksAtTheTemporaryNamesAreNeverWrittenThrough) {
  for (const bool purge : {true, false}) {
    TempDir data, outside("outside");
    BuildSample(data / "ADDRESS.ADR", 50);
    std::vector<std::string> victims;
    for (const char* temp : {"MXFIX.A-_", "MXFIX.A-A", "MXFIX.A-D", "MXFIX.A-G"}) {
      if (!purge && temp[8] == '_') continue;  // a rebuild alone makes no data file
      victims.push_back(outside.Write(std::string("victim") + temp, "precious"));
      fs::create_symlink(victims.back(), data / temp);
    }
    err.str("");
    ASSERT_EQ(Batch(data.path(), purge), exit_code::kDone) << err.str();
    for (const std::string& victim : victims) EXPECT_EQ(ReadFile(victim), "precious") << victim;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
      EXPECT_EQ(entry.path().filename().string().rfind("MXFIX.", 0), std::string::npos)
          << entry.path();
    }
    EXPECT_EQ(DirectoryContents(data.path()).size(), 8u);
  }
}

// New files take the mode of the files they replace (an index file that
// did not exist, the data file's), and their owner and group: address data
// kept private stay private, and another user's files purged by root stay
// that user's.
TEST_F(BatchTest, NewFilesKeepTheOldFilesModeAndOwner) {
  BuildSample(a / "ADDRESS.ADR", 50);
  WriteFile(a / "ADDRESS.A3", "old index");
  ::chmod((a / "ADDRESS.ADR").c_str(), 0600);
  ::chmod((a / "ADDRESS.A3").c_str(), 0640);
  const bool root = testkit::IsRoot();
  if (root) {
    for (const char* name : {"ADDRESS.ADR", "ADDRESS.A3"})
      ASSERT_EQ(::chown((a / name).c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
  }
  ASSERT_EQ(Batch(a.path(), true), exit_code::kDone) << err.str();
  for (int i = 0; i <= 7; ++i) {
    const std::string name = i == 0 ? "ADDRESS.ADR" : "ADDRESS.A" + std::to_string(i);
    struct stat st;
    ASSERT_EQ(::stat((a / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, i == 3 ? 0640u : 0600u) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, testkit::kOrdinaryUser) << name;
      EXPECT_EQ(st.st_gid, testkit::kOrdinaryUser) << name;
    }
  }
}

// A directory that may be written and searched but not read (mode 0333):
// the lock is taken all the same, and the run completes.
TEST_F(BatchTest, RunsInADirectoryThatCannotBeRead) {
  BuildSample(a / "ADDRESS.ADR", 50);
  if (testkit::IsRoot()) {
    ASSERT_EQ(::chown(a.path().c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
    ASSERT_EQ(::chown((a / "ADDRESS.ADR").c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
  }
  ::chmod(a.path().c_str(), 0333);
  const int code = testkit::RunAsOrdinaryUser([&] {
    std::ostringstream o, e;
    PlatformOverrides own;
    own.out = &o;
    own.err = &e;
    const std::vector<std::string> args = {"adrfix", "--batch", "--purge", a / "ADDRESS.ADR"};
    // While another run holds the directory, this one is kept out.
    platform::PosixFiles files;
    platform::FileHandle lock = platform::kNoHandle;
    if (files.LockDirectory(a.path(), false, lock) != platform::dos::kOk) return 100;
    if (driver::Run(args, own) != exit_code::kInUse) return 101;
    files.UnlockDirectory(a.path(), lock);
    const int result = driver::Run(args, own);
    if (result != exit_code::kDone) std::fprintf(stderr, "%s", e.str().c_str());
    return result;
  });
  ::chmod(a.path().c_str(), 0700);
  EXPECT_EQ(code, exit_code::kDone) << "100: no lock, 101: not kept out";
  EXPECT_EQ(DirectoryContents(a.path()).size(), 8u);  // no lock file or temporary file left
}

// A status record wiped to zeros (record size 0) is repaired like any other
// wrong record size, not refused with error 1003.
TEST_F(BatchTest, ZeroedStatusRecordIsRepaired) {
  for (const bool purge : {false, true}) {
    TempDir data;
    BuildSample(data / "ADDRESS.ADR", 40);
    std::string bytes = ReadFile(data / "ADDRESS.ADR");
    std::fill(bytes.begin(), bytes.begin() + 384, '\0');
    WriteFile(data / "ADDRESS.ADR", bytes);
    err.str("");
    EXPECT_EQ(Batch(data.path(), purge), exit_code::kDone) << err.str();
    EXPECT_EQ(err.str().find("1003"), std::string::npos) << err.str();
    EXPECT_EQ(driver::Run({"adrfix", "--check", data / "ADDRESS.ADR"}, overrides), exit_code::kDone)
        << out.str();
  }
}

// A Files wrapper whose nth read fails as an allocation does deep inside
// a run: with std::bad_alloc.
class AllocationFailingFiles final : public testkit::ForwardingFiles {
 public:
  AllocationFailingFiles(platform::Files& base, int nth) : ForwardingFiles(base), countdown_(nth) {}
  int ReadAt(platform::FileHandle h, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override {
    if (--countdown_ == 0) throw std::bad_alloc();
    return ForwardingFiles::ReadAt(h, offset, buffer, count, done);
  }

 private:
  int countdown_;
};

// An allocation that fails in --batch or --check ends the run in order,
// with the memory message and the exit code of a fatal error, never in an
// abort; the old files stay as they were and the lock is let go.
TEST_F(BatchTest, AllocationFailureEndsInOrder) {
  BuildSample(a / "ADDRESS.ADR", 700);
  ASSERT_EQ(Batch(a.path(), false), exit_code::kDone) << err.str();
  const auto before = DirectoryContents(a.path());
  platform::PosixFiles posix;
  for (const bool check : {false, true}) {
    const std::string mode = check ? "--check" : "--batch";
    AllocationFailingFiles failing(posix, 3);
    overrides.files = &failing;
    err.str("");
    const std::vector<std::string> args =
        check ? std::vector<std::string>{"adrfix", "--check", a / "ADDRESS.ADR"}
              : std::vector<std::string>{"adrfix", "--batch", "--purge", a / "ADDRESS.ADR"};
    EXPECT_EQ(driver::Run(args, overrides), exit_code::kFatal) << mode;
    EXPECT_NE(err.str().find("adrfix: NOT ENOUGH MEMORY\n"), std::string::npos) << mode << err.str();
    const auto after = DirectoryContents(a.path());
    EXPECT_EQ(after.at("ADDRESS.A1"), before.at("ADDRESS.A1")) << mode;
    EXPECT_EQ(after.at("ADDRESS.ADR").substr(384), before.at("ADDRESS.ADR").substr(384)) << mode;
    EXPECT_FALSE(fs::exists(a / platform::kLockFileName)) << mode;
  }
  overrides.files = nullptr;
  EXPECT_EQ(driver::Run({"adrfix", "--check", a / "ADDRESS.ADR"}, overrides), exit_code::kDone);
}

// Renames fail from the fourth on, putting the old files back too: the run
// ends with the journal marked for the putting back, `--check` sees the old
// set as the next run will leave it, and the next run finishes the putting
// back before its own work.
TEST_F(BatchTest, FailedFinalRenameIsUndoneByTheNextRun) {
  BuildSample(a / "ADDRESS.ADR", 10);
  ASSERT_EQ(Batch(a.path(), false), exit_code::kDone) << err.str();
  const auto old_set = DirectoryContents(a.path());
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailRename(platform::dos::kAccessDenied, 3);  // the data file and two indexes pass
  overrides.files = &faults;
  err.str("");
  EXPECT_EQ(Batch(a.path(), true), exit_code::kRenameFailed);
  EXPECT_NE(err.str().find("Runtime error 5: ACCESS DENIED"), std::string::npos);
  EXPECT_NE(err.str().find("cannot rename onto " + a.path() + "/ADDRESS.A3"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("the next run finishes it"), std::string::npos) << err.str();
  EXPECT_TRUE(fs::exists(a / "MXFIX.JNL"));

  std::ostringstream check_out, check_err;
  EXPECT_EQ(RunCheck(posix, util::CountryFromLocale(), a / "ADDRESS.ADR", check_out, check_err), exit_code::kDone)
      << check_out.str() << check_err.str();
  EXPECT_NE(check_out.str().find("replacement pending"), std::string::npos) << check_out.str();

  overrides.files = nullptr;
  err.str("");
  EXPECT_EQ(Batch(a.path(), false), exit_code::kDone) << err.str();
  EXPECT_NE(err.str().find("Put back the old files of ADDRESS.ADR"), std::string::npos) << err.str();
  EXPECT_TRUE(DirectoryContents(a.path()) == old_set);
}

// A Files whose nth Replace never returns, as if the process died there.
class CrashingFiles final : public testkit::ForwardingFiles {
 public:
  struct Crash {};
  CrashingFiles(platform::Files& base, int nth) : ForwardingFiles(base), countdown_(nth) {}
  int Replace(const std::string& from, const std::string& to) override {
    if (--countdown_ == 0) throw Crash{};
    return ForwardingFiles::Replace(from, to);
  }

 private:
  int countdown_;
};

TEST_F(BatchTest, CrashInTheRenamesIsFinishedByTheNextRun) {
  BuildSample(a / "ADDRESS.ADR", 30);
  BuildSample(b / "ADDRESS.ADR", 30);
  ASSERT_EQ(Batch(b.path(), true), exit_code::kDone) << err.str();
  const auto new_set = DirectoryContents(b.path());
  platform::PosixFiles posix;
  CrashingFiles crashing(posix, 4);  // the data file and two indexes have their names
  overrides.files = &crashing;
  EXPECT_THROW(Batch(a.path(), true), CrashingFiles::Crash);
  EXPECT_TRUE(fs::exists(a / "MXFIX.JNL"));
  EXPECT_TRUE(fs::exists(a / "MXFIX.A-C"));

  std::ostringstream check_out, check_err;
  EXPECT_EQ(RunCheck(posix, util::CountryFromLocale(), a / "ADDRESS.ADR", check_out, check_err), exit_code::kDone)
      << check_out.str() << check_err.str();
  EXPECT_NE(check_out.str().find("replacement pending"), std::string::npos) << check_out.str();

  // A rebuild started now finishes the purge's renames first.
  overrides.files = nullptr;
  err.str("");
  EXPECT_EQ(Batch(a.path(), false), exit_code::kDone) << err.str();
  EXPECT_NE(err.str().find("Finished the replacement of ADDRESS.ADR"), std::string::npos)
      << err.str();
  EXPECT_TRUE(DirectoryContents(a.path()) == new_set);
}

// A data file reached through a symbolic link is purged where it lives; the
// link stays, and nothing is left beside the real file.
TEST_F(BatchTest, LinkedDataFileIsReplacedWhereItLives) {
  BuildSample(b / "REAL.ADR", 30);
  BuildSample(a / "PLAIN.ADR", 30);
  fs::create_symlink(b / "REAL.ADR", a / "ADDRESS.ADR");
  std::vector<std::string> args = {"adrfix", "--batch", "--purge", a / "PLAIN.ADR"};
  overrides.out = &out;
  overrides.err = &err;
  ASSERT_EQ(driver::Run(args, overrides), exit_code::kDone) << err.str();
  ASSERT_EQ(Batch(a.path(), true), exit_code::kDone) << err.str();
  EXPECT_TRUE(fs::is_symlink(a / "ADDRESS.ADR"));
  EXPECT_EQ(fs::read_symlink(a / "ADDRESS.ADR"), fs::path(b / "REAL.ADR"));
  EXPECT_EQ(ReadFile(b / "REAL.ADR"), ReadFile(a / "PLAIN.ADR"));
  EXPECT_EQ(DirectoryContents(b.path()).size(), 1u);
  std::ostringstream check_out, check_err;
  platform::PosixFiles posix;
  EXPECT_EQ(RunCheck(posix, util::CountryFromLocale(), a / "ADDRESS.ADR", check_out, check_err), exit_code::kDone)
      << check_out.str();
}

TEST_F(BatchTest, FatalEngineErrorReportsOnStandardError) {
  BuildSample(a / "ADDRESS.ADR", 10);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailWrite(20, platform::dos::kWriteFault);
  overrides.files = &faults;
  const fs::path previous = fs::current_path();
  fs::current_path(a.path());  // MXIOERR.OR goes to the current directory
  EXPECT_EQ(Batch(a.path(), true), exit_code::kFatal);
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(a / "MXIOERR.OR"));
  EXPECT_NE(err.str().find("Press Any Key to Continue"), std::string::npos) << err.str();
  EXPECT_EQ(ReadFile(a / "ADDRESS.ADR"), before);
}

TEST_F(BatchTest, TemporaryDataFileCannotBeCreated) {
  BuildSample(a / "ADDRESS.ADR", 10);
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailCreate("MXFIX.A-_", platform::dos::kAccessDenied);
  overrides.files = &faults;
  EXPECT_EQ(Batch(a.path(), true), exit_code::kCannotOpen);
  EXPECT_NE(err.str().find("Cannot Create Temporary File MXFIX.A-_"), std::string::npos);
}

TEST_F(BatchTest, InterruptDeletesTheTemporaryFilesAndKeepsTheOldOnes) {
  BuildSample(a / "ADDRESS.ADR", 700);
  for (int i = 1; i <= 7; ++i) WriteFile(a / ("ADDRESS.A" + std::to_string(i)), "old index");
  const auto before = DirectoryContents(a.path());
  platform::PosixFiles posix;
  // Records are read a block at a time: the third read is the second block
  // of the first pass.
  InterruptingFiles interrupting(posix, 3);
  overrides.files = &interrupting;
  EXPECT_EQ(Batch(a.path(), true), exit_code::kInterrupted);
  EXPECT_TRUE(interrupting.raised);
  const auto after = DirectoryContents(a.path());
  ASSERT_EQ(after.size(), before.size());  // no temporary file left
  for (const auto& [name, bytes] : before) {
    if (name == "ADDRESS.ADR") {
      EXPECT_EQ(after.at(name).substr(384), bytes.substr(384));
    } else {
      EXPECT_EQ(after.at(name), bytes) << name;
    }
  }
  // The signal was taken away with the watch: the process lives on.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGINT), 0);
}

TEST_F(BatchTest, SigintToTheBuiltProgram) {
  // The sample generator is built beside the program.
  const char* bin = std::getenv("ADRFIX_BIN");
  const fs::path make_sample = bin == nullptr ? fs::path() : fs::path(bin).parent_path() / "make_sample";
  if (bin == nullptr || !fs::exists(make_sample)) GTEST_SKIP() << "ADRFIX_BIN / make_sample not available";
  const std::string make = make_sample.string() + " --records 100000 '" + (a / "ADDRESS.ADR") +
                           "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(bin, bin, "--batch", "--purge", (a / "ADDRESS.ADR").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the pass has begun (the temporary data file exists).
  for (int k = 0; k < 2000 && !fs::exists(a / "MXFIX.A-_"); ++k) usleep(5000);
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == exit_code::kDone) GTEST_SKIP() << "the run ended before the signal came";
  EXPECT_EQ(code, exit_code::kInterrupted);
  EXPECT_FALSE(fs::exists(a / "MXFIX.A-_"));
  EXPECT_FALSE(fs::exists(a / "MXFIX.A-A"));
  const std::string after = ReadFile(a / "ADDRESS.ADR");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.substr(384) == before.substr(384));
}

}  // namespace
}  // namespace adrfix::driver
