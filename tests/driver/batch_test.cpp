// Batch mode: the same files as the dialogue, its exit codes, and an
// interrupt that leaves the old files untouched.

#include "driver/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/as_user.h"
#include "platform/forwarding_files.h"
#include "driver/check_report.h"
#include "driver/entry.h"
#include "driver/run_report.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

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
    // One progress line per pass when standard error is no terminal.
    EXPECT_THAT(err.str(), ContainsRegex("ADDRESS.ADR  pass 7/7  index 7  [0-9]+ records  done at [0-9.]+ s\n"))
        << err.str();
    err.str("");
  }
}

TEST_F(BatchTest, FileSetInUseByAnotherRun) {
  BuildSample(a / "ADDRESS.ADR", 10);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  platform::PosixFiles files;
  platform::FileHandle lock = platform::kNoHandle;
  ASSERT_EQ(files.LockDirectory(a.path(), false, lock), 0);
  EXPECT_EQ(Batch(a.path(), true), exit_code::kInUse);
  EXPECT_NE(err.str().find("in use by another run"), std::string::npos);
  // No temporary file: only the data file.
  EXPECT_EQ(DirectoryContents(a.path()).size(), 1u);
  files.UnlockDirectory(a.path(), lock);
  EXPECT_EQ(Batch(a.path(), true), exit_code::kDone);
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
    EXPECT_NE(err.str().find("adrfix: " + a.path() + "/: cannot be locked; nothing was changed ("),
              std::string::npos)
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

// A directory the user may not write (0555), or may not read (0333: the
// lock is held on the directory, which must be opened for it): the run is
// refused before anything is made, and the line gives the system's reason,
// as every other failure does.
TEST_F(BatchTest, DirectoryThatCannotBeWrittenOrReadGivesTheSystemsReason) {
  BuildSample(a / "ADDRESS.ADR", 10);
  if (testkit::IsRoot()) {
    ASSERT_EQ(::chown(a.path().c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
    ASSERT_EQ(::chown((a / "ADDRESS.ADR").c_str(), testkit::kOrdinaryUser, testkit::kOrdinaryUser), 0);
  }
  const std::string expected =
      "adrfix: " + a.path() + "/: cannot be locked; nothing was changed (Permission denied)\n";
  for (const mode_t mode : {0555, 0333}) {
    ::chmod(a.path().c_str(), mode);
    const int code = testkit::RunAsOrdinaryUser([&] {
      std::ostringstream o, e;
      PlatformOverrides own;
      own.out = &o;
      own.err = &e;
      const int result = driver::Run({"adrfix", "--batch", "--purge", a / "ADDRESS.ADR"}, own);
      if (e.str() != expected) {
        std::fprintf(stderr, "%s", e.str().c_str());
        return 100;
      }
      return result;
    });
    ::chmod(a.path().c_str(), 0700);
    EXPECT_EQ(code, exit_code::kCannotOpen) << std::oct << mode << ": 100: another message";
    EXPECT_EQ(DirectoryContents(a.path()).size(), 1u) << std::oct << mode;
  }
}

// A status record wiped to zeros (record size 0) is repaired like any other
// wrong record size, not refused with error 1003. Its free chain, which now
// begins at record 0 (the status record itself), is left to a purge: the
// check still reports it after a rebuild.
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
    out.str("");
    EXPECT_EQ(driver::Run({"adrfix", "--check", data / "ADDRESS.ADR"}, overrides),
              purge ? exit_code::kDone : exit_code::kDamaged)
        << out.str();
    EXPECT_EQ(out.str().find("ADDRESS.ADR: damaged: the free chain ends early: it points at "
                             "record 0, which is no record") == std::string::npos,
              purge)
        << out.str();
    EXPECT_EQ(out.str().find("ADDRESS.A"), out.str().find("ADDRESS.ADR")) << "no index differs";
  }
}

// A Files wrapper whose nth read fails as an allocation does deep inside
// a run: with std::bad_alloc.
class AllocationFailingFiles final : public platform::ForwardingFiles {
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
    EXPECT_EQ(after.size(), before.size()) << mode;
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
  EXPECT_NE(err.str().find(a.path() + "/ADDRESS.A3: cannot rename MXFIX.A-C onto it"), std::string::npos)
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
class CrashingFiles final : public platform::ForwardingFiles {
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

// Every failure is one line, "adrfix: FILE: what happened (reason)", with
// its exit code; none waits for a key.
struct MessageCase {
  const char* name;
  const char* argument;  // the path given, below the data directory
  bool purge;
  std::function<void(const TempDir&, platform::FaultFiles&)> arrange;
  int code;
  const char* line;  // regular expression; DIR stands for the directory
  bool injects = true;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class BatchMessageTest : public ::testing::TestWithParam<MessageCase> {};

// With --json the same run also writes its one object, whose message is
// that very line without "adrfix: ".
TEST_P(BatchMessageTest, OneLineWithTheFileAndTheReason) {
  const MessageCase& c = GetParam();
  for (const bool json : {false, true}) {
    TempDir a;
    platform::PosixFiles posix;
    platform::FaultFiles faults(posix);
    c.arrange(a, faults);
    std::ostringstream out, err;
    PlatformOverrides overrides;
    // Only the real files know the system's reason; an injected failure
    // gives the text of its code.
    overrides.files = c.injects ? static_cast<platform::Files*>(&faults) : &posix;
    overrides.out = &out;
    overrides.err = &err;
    std::vector<std::string> args = {"adrfix", "--batch", "--quiet"};
    if (c.purge) args.push_back("--purge");
    if (json) args.push_back("--json");
    args.push_back(a.path() + "/" + c.argument);
    EXPECT_EQ(driver::Run(args, overrides), c.code) << err.str();
    std::string pattern = c.line;
    for (std::size_t at; (at = pattern.find("DIR")) != std::string::npos;) pattern.replace(at, 3, a.path());
    EXPECT_THAT(err.str(), MatchesRegex(pattern + "\n")) << "the messages: " << err.str();
    EXPECT_EQ(err.str().find("Press Any Key"), std::string::npos);
    if (!json) {
      EXPECT_EQ(out.str(), "");
      continue;
    }
    const std::string line = err.str().substr(0, err.str().find('\n'));
    const std::string object = out.str();
    EXPECT_THAT(object, HasSubstr(",\"exit_code\":" + std::to_string(c.code) +
                                  ",\"message\":" + JsonString(line.substr(8)) + ","));
    EXPECT_EQ(std::count(object.begin(), object.end(), '\n'), 1) << object;
  }
}

void Sample(const TempDir& a, platform::FaultFiles&) { BuildSample(a / "ADDRESS.ADR", 10); }

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchMessageTest,
    ::testing::Values(
        MessageCase{"MissingDataFile", "ADDRESS.ADR", true, [](const TempDir&, platform::FaultFiles&) {},
                    exit_code::kCannotOpen,
                    "adrfix: DIR/ADDRESS.ADR: cannot open the data file \\(No such file or directory\\)",
                    false},
        MessageCase{"IndexFileGiven", "ADDRESS.A1", false, Sample, exit_code::kCannotOpen,
                    "adrfix: DIR/ADDRESS.A1: not a data file: give the data file NAME.ADR .*"},
        MessageCase{"NameWithoutExtension", "ADDRESS", false, Sample, exit_code::kCannotOpen,
                    "adrfix: DIR/ADDRESS: not a data file: .*"},
        MessageCase{"Directory", "SUB.ADR", false,
                    [](const TempDir& a, platform::FaultFiles&) { fs::create_directory(a / "SUB.ADR"); },
                    exit_code::kCannotOpen,
                    "adrfix: DIR/SUB.ADR: is a directory, not a data file NAME.ADR"},
        // A directory of that name: the real create fails, with its reason.
        MessageCase{"TemporaryDataFile", "ADDRESS.ADR", true,
                    [](const TempDir& a, platform::FaultFiles& f) {
                      Sample(a, f);
                      fs::create_directory(a / "MXFIX.A-_");
                    },
                    exit_code::kCannotOpen,
                    "adrfix: DIR/MXFIX.A-_: cannot create a temporary file \\(Is a directory\\)", false},
        // A new index file that cannot be created is a fatal engine error.
        MessageCase{"TemporaryIndexFile", "ADDRESS.ADR", false,
                    [](const TempDir& a, platform::FaultFiles& f) {
                      Sample(a, f);
                      fs::create_directory(a / "MXFIX.A-C");
                    },
                    exit_code::kFatal,
                    "adrfix: DIR/MXFIX.A-C: fatal error 5 at record 0, reported in DIR/MXIOERR.OR "
                    "\\(ACCESS DENIED: Is a directory\\)", false},
        // The data file and two index files take their names; the third
        // cannot.
        MessageCase{"FinalRename", "ADDRESS.ADR", true,
                    [](const TempDir& a, platform::FaultFiles& f) {
                      Sample(a, f);
                      f.FailRename(platform::dos::kNotSameDevice, 3);
                    },
                    exit_code::kRenameFailed,
                    "adrfix: DIR/ADDRESS.A3: cannot rename MXFIX.A-C onto it; putting the old files "
                    "back failed too: CANNOT RENAME ACROSS DRIVES; the next run finishes it "
                    "\\(CANNOT RENAME ACROSS DRIVES\\)"},
        // The log goes beside the data file, whatever the current directory.
        MessageCase{"FatalEngineError", "ADDRESS.ADR", true,
                    [](const TempDir& a, platform::FaultFiles& f) {
                      Sample(a, f);
                      f.FailWrite(20, platform::dos::kWriteFault);
                    },
                    exit_code::kFatal,
                    "adrfix: DIR/MXFIX.A-.: fatal error 101 at record [0-9]+, reported in "
                    "DIR/MXIOERR.OR \\(Disk write error\\)"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// A data file name that leads to no regular file (a named pipe, a device,
// a socket; here a real one of each, or a link to it) is refused before
// anything is opened or made: one line, exit 1, the directory as it was.
// Opened, a pipe would wait for a writer or end in a fatal read error and
// an error log, /dev/zero would be "rebuilt" as an empty set.
TEST(SpecialFileTest, IsRefusedUpFrontByEveryModeWithoutAScreen) {
  struct Kind {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* text;
  } kinds[] = {
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is a named pipe (FIFO), not a regular file"},
      {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
       "is a character device, not a regular file"},
      {"socket",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "is a socket, not a regular file"},
  };
  const std::vector<std::vector<std::string>> modes = {
      {"--batch"}, {"--batch", "--purge"}, {"--check"}, {"--batch", "--json"}};
  for (const Kind& kind : kinds) {
    TempDir dir;
    const std::string path = dir / "SET.ADR";
    kind.make(path);
    for (const auto& mode : modes) {
      std::vector<std::string> args = {"adrfix"};
      args.insert(args.end(), mode.begin(), mode.end());
      args.push_back(path);
      std::ostringstream out, err;
      PlatformOverrides overrides;
      overrides.out = &out;
      overrides.err = &err;
      const std::string what = std::string(kind.name) + " " + mode.back();
      EXPECT_EQ(driver::Run(args, overrides), exit_code::kCannotOpen) << what;
      EXPECT_EQ(err.str(), "adrfix: " + path + ": " + kind.text + "\n") << what;
      if (mode.back() == "--json")
        EXPECT_THAT(out.str(), HasSubstr("\"result\":\"not_a_data_file\",\"exit_code\":1,")) << what;
      else
        EXPECT_EQ(out.str(), "") << what;
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"SET.ADR"}) << what;
    }
  }
}

// Each step of the commit that can fail says, in the form of every other
// failure line, the file it met, what happened and what the set is now,
// and the system's reason of that very failure (not of a later one met
// while the old files are put back); --json carries the same message.
enum class SetLeft {
  kOld,      // the old set, byte for byte, and nothing else
  kNew,      // the new set under the final names
  kPending,  // a journal the next run finishes
};

struct CommitCase {
  const char* name;
  // `syncs`: the directory syncs a whole purge of the sample makes.
  std::function<void(platform::FaultFiles&, int syncs)> arrange;
  const char* line;  // the whole line; DIR stands for the directory
  SetLeft left;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitFailureTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitFailureTest, OneLineWithTheFileWhatHappenedAndTheSystemsReason) {
  const CommitCase& c = GetParam();
  platform::PosixFiles posix;
  auto purge = [&](const TempDir& dir, platform::Files& files, std::ostringstream& out,
                   std::ostringstream& err) {
    PlatformOverrides overrides;
    overrides.files = &files;
    overrides.out = &out;
    overrides.err = &err;
    return driver::Run({"adrfix", "--batch", "--purge", "--quiet", "--json", dir / "ADDRESS.ADR"},
                       overrides);
  };
  // A set with its index files, so that each has an old file to put back.
  auto sample = [&](const TempDir& dir) {
    BuildSample(dir / "ADDRESS.ADR", 10);
    std::ostringstream out, err;
    PlatformOverrides overrides;
    overrides.out = &out;
    overrides.err = &err;
    ASSERT_EQ(driver::Run({"adrfix", "--batch", "--quiet", dir / "ADDRESS.ADR"}, overrides),
              exit_code::kDone);
  };
  // The same purge where nothing fails: the new set, and how many
  // directory syncs it takes.
  TempDir model;
  sample(model);
  platform::FaultFiles counting(posix);
  std::ostringstream model_out, model_err;
  ASSERT_EQ(purge(model, counting, model_out, model_err), exit_code::kDone) << model_err.str();
  const auto new_set = DirectoryContents(model.path());

  TempDir a;
  sample(a);
  const auto old_set = DirectoryContents(a.path());
  ASSERT_EQ(old_set.size(), 8u);
  platform::FaultFiles faults(posix);
  c.arrange(faults, counting.syncs());
  std::ostringstream out, err;
  EXPECT_EQ(purge(a, faults, out, err), exit_code::kRenameFailed) << err.str();
  std::string line = c.line;
  for (std::size_t at; (at = line.find("DIR")) != std::string::npos;) line.replace(at, 3, a.path());
  EXPECT_EQ(err.str(), line + "\n");
  EXPECT_THAT(out.str(), HasSubstr("\"result\":\"rename_failed\",\"exit_code\":5,\"message\":" +
                                   JsonString(line.substr(8)) + ","));

  const auto after = DirectoryContents(a.path());
  switch (c.left) {
    case SetLeft::kOld:
      EXPECT_TRUE(after == old_set);
      break;
    case SetLeft::kNew:
      for (const auto& [name, bytes] : new_set) EXPECT_EQ(after.at(name), bytes) << name;
      for (const auto& entry : after) EXPECT_THAT(entry.first, Not(StartsWith("MXFIX.A-")));
      break;
    case SetLeft::kPending: {
      EXPECT_EQ(after.count("MXFIX.JNL"), 1u);
      std::ostringstream check_out, check_err;
      EXPECT_EQ(RunCheck(posix, util::CountryFromLocale(), a / "ADDRESS.ADR", check_out, check_err),
                exit_code::kDone)
          << check_out.str();
      EXPECT_THAT(check_out.str(), HasSubstr("replacement pending"));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommitFailureTest,
    ::testing::Values(
        // Injected without a system error: the text of the DOS code.
        CommitCase{"JournalCannotBeWritten",
                   [](platform::FaultFiles& f, int) {
                     f.FailCreate("MXFIX.JNL", platform::dos::kAccessDenied);
                   },
                   "adrfix: DIR/MXFIX.JNL: cannot write the commit journal; the old files are "
                   "unchanged (ACCESS DENIED)",
                   SetLeft::kOld},
        CommitCase{"SecondNameRefused",
                   [](platform::FaultFiles& f, int) {
                     f.FailLink(platform::dos::kAccessDenied, EACCES);
                   },
                   "adrfix: DIR/ADDRESS.ADR: cannot give it the second name MXOLD.A-_; the old "
                   "files are unchanged (Permission denied)",
                   SetLeft::kOld},
        // The data file and index 1 take their names, index 2 cannot.
        CommitCase{"RenameUndone",
                   [](platform::FaultFiles& f, int) {
                     f.FailOneRename(3, platform::dos::kAccessDenied, EIO);
                   },
                   "adrfix: DIR/ADDRESS.A2: cannot rename MXFIX.A-B onto it; the old files were "
                   "put back (Input/output error)",
                   SetLeft::kOld},
        CommitCase{"RenameAndPuttingBackFail",
                   [](platform::FaultFiles& f, int) {
                     f.FailRename(platform::dos::kAccessDenied, 2, EROFS);
                   },
                   "adrfix: DIR/ADDRESS.A2: cannot rename MXFIX.A-B onto it; putting the old files "
                   "back failed too: Read-only file system; the next run finishes it (Read-only "
                   "file system)",
                   SetLeft::kPending},
        CommitCase{"RenameWithoutHardLinks",
                   [](platform::FaultFiles& f, int) {
                     f.FailLink(platform::dos::kInvalidFunction);
                     f.FailOneRename(3, platform::dos::kAccessDenied, EACCES);
                   },
                   "adrfix: DIR/ADDRESS.A2: cannot rename MXFIX.A-B onto it; the replacement is "
                   "pending in DIR/MXFIX.JNL and the next run finishes it (Permission denied)",
                   SetLeft::kPending},
        // The last two syncs of a run: after the renames, after the journal went.
        CommitCase{"DirectoryNotSynced",
                   [](platform::FaultFiles& f, int syncs) {
                     f.FailSync(syncs - 1, platform::dos::kWriteFault, EIO);
                   },
                   "adrfix: DIR/: cannot be synced; the new files took their names but may not "
                   "survive a power failure (Input/output error)",
                   SetLeft::kNew},
        CommitCase{"SecondNameNotDeleted",
                   [](platform::FaultFiles& f, int) {
                     f.FailDelete("MXOLD.A-C", platform::dos::kAccessDenied, EACCES);
                   },
                   "adrfix: DIR/MXOLD.A-C: cannot be deleted; the new files are in place "
                   "(Permission denied)",
                   SetLeft::kNew},
        CommitCase{"JournalNotDeleted",
                   [](platform::FaultFiles& f, int) {
                     f.FailDelete("MXFIX.JNL", platform::dos::kAccessDenied, EACCES);
                   },
                   "adrfix: DIR/MXFIX.JNL: cannot delete the commit journal; the new files are in "
                   "place (Permission denied)",
                   SetLeft::kNew},
        CommitCase{"JournalDeletionNotSynced",
                   [](platform::FaultFiles& f, int syncs) {
                     f.FailSync(syncs, platform::dos::kWriteFault, EIO);
                   },
                   "adrfix: DIR/: cannot be synced after the commit journal was deleted; the new "
                   "files are in place (Input/output error)",
                   SetLeft::kNew}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

TEST_F(BatchTest, FatalErrorLeavesTheLogBesideTheDataFile) {
  BuildSample(a / "ADDRESS.ADR", 10);
  const std::string before = ReadFile(a / "ADDRESS.ADR");
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailWrite(20, platform::dos::kWriteFault);
  overrides.files = &faults;
  const fs::path previous = fs::current_path();
  fs::current_path(b.path());
  EXPECT_EQ(Batch(a.path(), true), exit_code::kFatal);
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(a / "MXIOERR.OR"));
  EXPECT_FALSE(fs::exists(b / "MXIOERR.OR"));
  EXPECT_EQ(ReadFile(a / "ADDRESS.ADR"), before);
}

// A stream buffer that takes nothing: every write fails, as on a closed
// pipe or a full device.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(BatchTest, FailedOutputNeverKeepsAPurgeFromCommitting) {
  for (const bool stdout_fails : {true, false}) {
    TempDir dir;
    BuildSample(dir / "ADDRESS.ADR", 120);
    RefusingBuffer refusing;
    std::ostream broken(&refusing);
    std::ostringstream good_out, good_err;
    overrides.out = stdout_fails ? &broken : static_cast<std::ostream*>(&good_out);
    overrides.err = stdout_fails ? static_cast<std::ostream*>(&good_err) : &broken;
    const std::vector<std::string> args = {"adrfix", "--batch", "--purge", dir.path() + "/ADDRESS.ADR"};
    EXPECT_EQ(driver::Run(args, overrides), exit_code::kOutputFailed) << "stdout fails " << stdout_fails;
    const auto files = DirectoryContents(dir.path());
    EXPECT_EQ(files.size(), 8u);  // the new set under its names, no temporary file
    EXPECT_EQ(files.count("MXFIX.A-_"), 0u);
    EXPECT_EQ(files.count("ADDRESS.A7"), 1u);
    if (stdout_fails) {
      EXPECT_THAT(good_err.str(), HasSubstr("adrfix: standard output: cannot be written ("));
    } else {
      EXPECT_THAT(good_out.str(), HasSubstr("Process Completed\n"));
    }
  }
}

TEST_F(BatchTest, QuietDropsTheProgressAndJsonSummarises) {
  BuildSample(a / "ADDRESS.ADR", 120);
  overrides.out = &out;
  overrides.err = &err;
  EXPECT_EQ(driver::Run({"adrfix", "--batch", "--purge", "--quiet", "--json", a.path() + "/ADDRESS.ADR"},
                        overrides),
            exit_code::kDone);
  EXPECT_EQ(err.str(), "");
  const std::string json = out.str();
  EXPECT_THAT(json, StartsWith("{\"mode\":\"batch\",\"data_file\":\"" + a.path() + "/ADDRESS.ADR\""));
  EXPECT_THAT(json, HasSubstr("\"result\":\"done\",\"exit_code\":0,"));
  EXPECT_THAT(json, HasSubstr("\"records\":120,"));
  EXPECT_THAT(json, HasSubstr("\"copied\":96,"));
  EXPECT_THAT(json, HasSubstr("{\"index\":7,\"file\":\"ADDRESS.A7\",\"verdict\":\"rebuilt\""));
  EXPECT_THAT(json, EndsWith("}\n"));
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);

  out.str("");
  EXPECT_EQ(driver::Run({"adrfix", "--batch", "--json", b.path() + "/ADDRESS.ADR"}, overrides),
            exit_code::kCannotOpen);
  EXPECT_THAT(out.str(), HasSubstr("\"result\":\"cannot_open\",\"exit_code\":1,\"message\":\"" +
                                   b.path() + "/ADDRESS.ADR: cannot open the data file ("));
}

// The terminal's progress line gives up its parts from the least needed on
// and never reaches the last column, so it never wraps.
TEST(ProgressLine, FitsTheTerminalsWidth) {
  struct Case {
    int columns;
    std::string line;
  } cases[] = {
      {80, "ADDRESS.ADR  pass 3/7  41200/100000 records  52000/s  0:01 left"},
      {60, "ADDRESS.ADR  pass 3/7  41200/100000 records  52000/s"},
      {50, "ADDRESS.ADR  pass 3/7  41200/100000 records"},
      {40, "pass 3/7  41200/100000 records"},
      {20, "pass 3/7  41200/100"},
      {1, "p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressLine("ADDRESS.ADR", 3, 7, 41200, 100000, 52000.0, c.columns), c.line)
        << c.columns << " columns";
  EXPECT_EQ(ProgressLine("A.ADR", 1, 7, 1, 10, 0.0, 80), "A.ADR  pass 1/7  1/10 records");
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

// The built program with its output on a pipe nobody reads (`| head -1`
// after head has gone) or on a full device: no SIGPIPE death, the purge
// commits, no temporary file stays, and the exit code tells of the write.
TEST(BatchOutput, ClosedPipeOrFullDeviceOfTheBuiltProgram) {
  const char* bin = std::getenv("ADRFIX_BIN");
  if (bin == nullptr || !fs::exists(bin)) GTEST_SKIP() << "ADRFIX_BIN not available";
  struct Case {
    const char* name;
    int stream;  // 1 or 2
    bool full_device;
    bool check;
  } cases[] = {
      {"stdout on a closed pipe", 1, false, false},
      {"stderr on a closed pipe", 2, false, false},
      {"stdout on /dev/full", 1, true, false},
      {"check, stdout on a closed pipe", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildSample(dir / "ADDRESS.ADR", 300);
    if (c.check) {  // a sound set, so that only the failed write is left to report
      std::ostringstream out, err;
      PlatformOverrides overrides;
      overrides.out = &out;
      overrides.err = &err;
      ASSERT_EQ(driver::Run({"adrfix", "--batch", dir / "ADDRESS.ADR"}, overrides), 0) << err.str();
    }
    if (c.full_device && !fs::exists("/dev/full")) continue;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);  // the reader is gone before the first write
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int sink = c.full_device ? ::open("/dev/full", O_WRONLY) : pipe_ends[1];
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      dup2(sink, c.stream);
      signal(SIGPIPE, SIG_DFL);  // as a shell starts it
      const std::string data = dir / "ADDRESS.ADR";
      if (c.check) {
        execl(bin, bin, "--check", data.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(bin, bin, "--batch", "--purge", data.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    ::close(pipe_ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), exit_code::kOutputFailed);
    const auto files = DirectoryContents(dir.path());
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(name.rfind("MXFIX", 0), std::string::npos) << name;
    }
    if (!c.check) {
      EXPECT_EQ(files.size(), 8u);
    }
  }
}

}  // namespace
}  // namespace adrfix::driver
