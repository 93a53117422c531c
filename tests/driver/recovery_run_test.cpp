// Whole recovery runs through the headless console, judged on the files
// they leave and on the screens they show.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/engine_seam.h"
#include "platform/forwarding_files.h"
#include "driver/exit_codes.h"
#include "driver/screen_view.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"
#include "platform/posix_files.h"
#include "repair/recovery.h"

namespace adrfix::driver {
namespace {

using namespace testing;
using namespace address;

// Picks the first data file, answers the purge question, and presses one
// key when the run is complete.
std::string Keys(const char* purge_answer, const char* after = "| Enter") {
  return std::string("Enter \"") + purge_answer + "\" Enter " + after;
}

class RecoveryRunTest : public ::testing::Test {
 protected:
  // Ten live records (two with a one-record memo), three deleted, 15 slots:
  //   1 live, 2 memo of 3, 3 live, 4 deleted, 5-8 live, 9 deleted,
  //   10 memo of 11, 11 live, 12 live, 13 deleted, 14 live, 15 live.
  void BuildExample() {
    DataFileBuilder b(dir / "ADDRESS.ADR");
    const char* last[] = {"Smith", "Jones", "Brown", "Miller", "Davis",
                          "Wilson", "Moore", "Taylor", "Thomas", "White"};
    int person = 0;
    auto live = [&] { return b.Add(Person(last[person++], "Ann")); };
    live();
    const auto memo1 = b.AddMemo("first memo");
    Rec owner = Person(last[person++], "Bob");
    PutLong(owner.bytes.data() + AddressDefinition().FieldTable[COMMENT].Offset, memo1);
    b.Add(owner);
    b.AddDeleted(Person("Gone", "One"));
    for (int k = 0; k < 4; ++k) live();
    b.AddDeleted(Person("Gone", "Two"));
    const auto memo2 = b.AddMemo("second memo");
    Rec owner2 = Person(last[person++], "Cy");
    PutLong(owner2.bytes.data() + AddressDefinition().FieldTable[COMMENT].Offset, memo2);
    b.Add(owner2);
    live();
    b.AddDeleted(Person("Gone", "Three"));
    live();
    live();
    b.Finish();
    // Damaged old index files, which a run replaces (or keeps on abort).
    for (int i = 1; i <= 7; ++i) WriteFile(dir / ("ADDRESS.A" + std::to_string(i)), "old" + std::to_string(i));
  }

  void ExpectIndexesMatch(const std::string& data_name = "ADDRESS.ADR",
                          const std::string& base = "ADDRESS") {
    const std::vector<Rec> data = ReadRecords(dir / data_name);
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ(IndexEntries(dir / (base + ".A" + std::to_string(i)), AddressDefinition(), i),
                ExpectedEntries(data, AddressDefinition(), i))
          << "index " << i;
    }
  }

  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("MXFIX.", 0) == 0)
        found.push_back(e.path().filename().string());
    return found;
  }

  TempDir dir;
  ProgramRig rig;
};

TEST_F(RecoveryRunTest, PurgeCopiesLiveRecordsWithTheirMemosFirst) {
  BuildExample();
  const std::vector<Rec> old_records = ReadRecords(dir / "ADDRESS.ADR");
  ASSERT_EQ(old_records.size(), 16u);

  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y")), 0);
  EXPECT_TRUE(rig.Shown("Copied 10,     Purged 3,     Deleted 0 duplicates."));
  EXPECT_TRUE(rig.Shown("ADDRESS.ADR      13    Copied"));  // counter: Total - MemoCount
  EXPECT_TRUE(rig.Shown("Process Completed - Press Any Key to Continue"));

  const std::vector<Rec> records = ReadRecords(dir / "ADDRESS.ADR");
  ASSERT_EQ(records.size(), 13u);  // status record + 12
  const std::size_t comment = AddressDefinition().FieldTable[COMMENT].Offset;
  // Memo copies stand just before their owners; the links point at them.
  EXPECT_EQ(records[2].Status(), kMemoMarker);
  EXPECT_EQ(records[3].Long(comment), 2);
  EXPECT_EQ(records[3].Get(L_NAME), "Jones");
  EXPECT_EQ(records[2].Long(380), 0);
  EXPECT_EQ(std::string(records[2].bytes.begin() + 4, records[2].bytes.begin() + 14),
            "first memo");
  EXPECT_EQ(records[8].Status(), kMemoMarker);
  EXPECT_EQ(records[9].Long(comment), 8);
  EXPECT_EQ(records[9].Get(L_NAME), "Moore");
  int live = 0;
  for (std::size_t n = 1; n < records.size(); ++n) {
    if (records[n].Status() != 0) continue;
    ++live;
    EXPECT_EQ(records[n].Get(TAG), "N") << n;  // TAG "Y" reset by the purge
    EXPECT_NE(records[n].Get(L_NAME), "Gone");
  }
  EXPECT_EQ(live, 10);
  ExpectIndexesMatch();
  EXPECT_EQ(IndexEntries(dir / "ADDRESS.A7", AddressDefinition(), 7).front().Key, "N");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RecoveryRunTest, WithoutPurgeTheDataFileStaysAndIndexesKeepItsNumbers) {
  BuildExample();
  const std::string before = ReadFile(dir / "ADDRESS.ADR");
  EXPECT_EQ(rig.Run({dir.path()}, Keys("N")), 0);
  EXPECT_EQ(ReadFile(dir / "ADDRESS.ADR"), before);
  ExpectIndexesMatch();
  // Index 7 is built from the stored TAG.
  EXPECT_EQ(IndexEntries(dir / "ADDRESS.A7", AddressDefinition(), 7).front().Key, "Y");
  EXPECT_EQ(IndexEntries(dir / "ADDRESS.A1", AddressDefinition(), 1).size(), 10u);
  std::string full_bar;
  for (int k = 0; k < 55; ++k) full_bar += "\u2588";
  EXPECT_TRUE(rig.Shown("ADDRESS.ADR      13    " + full_bar));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RecoveryRunTest, EscAtThePurgeQuestionMeansNoPurge) {
  BuildExample();
  const std::string before = ReadFile(dir / "ADDRESS.ADR");
  EXPECT_EQ(rig.Run({dir.path()}, "Enter Esc | Enter"), 0);
  EXPECT_EQ(ReadFile(dir / "ADDRESS.ADR"), before);
  ExpectIndexesMatch();
}

TEST_F(RecoveryRunTest, EmptyDataFile) {
  { DataFileBuilder b(dir / "ADDRESS.ADR"); }
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y")), 0);
  EXPECT_TRUE(rig.Shown("ADDRESS.ADR       0    Copied 0,      Purged 0,     Deleted 0 duplicates."));
  EXPECT_EQ(ReadRecords(dir / "ADDRESS.ADR").size(), 1u);
  for (int i = 1; i <= 7; ++i)
    EXPECT_TRUE(IndexEntries(dir / ("ADDRESS.A" + std::to_string(i)), AddressDefinition(), i).empty());
}

TEST_F(RecoveryRunTest, LowerCaseFileSetKeepsItsNames) {
  { DataFileBuilder b(dir / "address.adr"); b.Add(Person("Smith", "John")); }
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y")), 0);
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(fs::exists(dir / ("address.a" + std::to_string(i))));
  EXPECT_FALSE(fs::exists(dir / "address.ADR"));
  ExpectIndexesMatch("address.adr", "address");
}

TEST_F(RecoveryRunTest, AKeyThenF10GoesOnWithTheNextRecord) {
  BuildExample();
  // The key comes in the middle of the first pass; the question waits.
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "+4 \"x\" | F10 | Enter")), 0);
  EXPECT_TRUE(rig.Shown("Press F10 to Continue or ESC to Abort"));
  EXPECT_TRUE(rig.Shown("# WARNING #   Only COMPLETED files have been fixed !!!   # WARNING #"));
  EXPECT_TRUE(rig.Shown("Copied 10,     Purged 3,"));
  ExpectIndexesMatch();
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RecoveryRunTest, EscDuringIndexFourDeletesTheTemporaryFilesOnly) {
  BuildExample();
  const std::string before = ReadFile(dir / "ADDRESS.ADR");
  // Ten live records per pass: the key shows at the fourth record of pass 4.
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "+33 \"x\" | Esc")), 0);
  EXPECT_TRUE(rig.Shown("*** Closing Files - Please Wait ***"));
  EXPECT_TRUE(TempFiles().empty());
  for (int i = 1; i <= 7; ++i)
    EXPECT_EQ(ReadFile(dir / ("ADDRESS.A" + std::to_string(i))), "old" + std::to_string(i));
  const std::string after = ReadFile(dir / "ADDRESS.ADR");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(384), before.substr(384));  // every record as it was
  EXPECT_FALSE(rig.Shown("Process Completed"));
}

TEST_F(RecoveryRunTest, EscInThePickerCannotOpenTheFiles) {
  BuildExample();
  EXPECT_EQ(rig.Run({dir.path()}, "| Esc"), 0);
  EXPECT_TRUE(rig.Shown("* Check if Any Files Are Missing and That The Disk Is not Full *"));
  EXPECT_TRUE(rig.Shown("* ERROR - Cannot Open or Create All"));  // the title, cut to 40
  EXPECT_FALSE(rig.Shown("Fix Module for Address"));
}

// The picker leaves pipes and devices out; one that takes the name after
// the listing (here: a listing that shows it as a file) is picked but never
// opened: the run ends as with a data file that cannot be opened, and
// nothing is made.
class ListsEverythingAsAFile final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  int ListDirectory(const std::string& d, std::vector<platform::DirEntry>& entries) override {
    const int rc = ForwardingFiles::ListDirectory(d, entries);
    for (platform::DirEntry& e : entries)
      if ((e.attributes & platform::kAttrSystem) != 0) e.attributes = platform::kAttrArchive;
    return rc;
  }
  int Open(const std::string& p, platform::FileHandle& h) override {
    opened.push_back(p);
    return ForwardingFiles::Open(p, h);
  }
  int OpenReadOnly(const std::string& p, platform::FileHandle& h) override {
    opened.push_back(p);
    return ForwardingFiles::OpenReadOnly(p, h);
  }
  std::vector<std::string> opened;
};

TEST_F(RecoveryRunTest, APipeOrADevicePickedIsNotOpened) {
  for (const bool pipe : {true, false}) {
    TempDir here;
    const std::string path = here / "ADDRESS.ADR";
    if (pipe)
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", path);
    platform::PosixFiles posix;
    ListsEverythingAsAFile files(posix);
    ProgramRig run;
    run.overrides.files = &files;
    EXPECT_EQ(run.Run({here.path()}, "| Enter"), exit_code::kCannotOpen) << pipe;
    EXPECT_TRUE(run.Shown("ADDRESS")) << pipe;  // listed by the picker
    EXPECT_TRUE(run.Shown("* ERROR - Cannot Open or Create All")) << pipe;
    EXPECT_FALSE(run.Shown("Fix Module for Address")) << pipe;
    for (const std::string& p : files.opened) EXPECT_EQ(p.find("ADDRESS.ADR"), std::string::npos) << p;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(here.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"ADDRESS.ADR"}) << pipe;
  }
}

// The interactive program's exit code tells a menu or a script that started
// it whether the run did its job: 0 when it did or the user ended it, the
// code of the batch table when it could not be done. Once the screen is
// closed, a run that could not do its job writes the batch run's line: what
// happened to which file, and why.
struct ExitCase {
  const char* name;
  std::function<void(platform::FaultFiles&)> arrange;
  std::string keys;
  int code;
  const char* shown;
  const char* line = nullptr;   // in the one line on standard error; none: nothing written
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitCodeTest : public RecoveryRunTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, SaysWhetherTheRunDidItsJob) {
  const ExitCase& c = GetParam();
  BuildExample();
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  if (c.arrange) c.arrange(faults);
  rig.overrides.files = &faults;
  EXPECT_EQ(rig.Run({dir.path()}, c.keys), c.code);
  EXPECT_TRUE(rig.Shown(c.shown)) << c.shown;
  EXPECT_TRUE(TempFiles().empty());
  const std::string err = rig.err.str();
  if (c.line == nullptr) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_TRUE(err.starts_with("adrfix: " + (dir / ""))) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitCodeTest,
    ::testing::Values(
        ExitCase{"Completed", {}, Keys("Y"), exit_code::kDone, "Process Completed"},
        ExitCase{"EscInThePicker", {}, "| Esc", exit_code::kDone, "* ERROR - Cannot Open or Create All"},
        ExitCase{"EscAtTheAbortQuestion", {}, Keys("Y", "+33 \"x\" | Esc"), exit_code::kDone,
                 "*** Closing Files - Please Wait ***"},
        ExitCase{"DataFileCannotBeOpened",
                 [](platform::FaultFiles& f) { f.FailOpen("ADDRESS.ADR", platform::dos::kAccessDenied); },
                 "| Enter", exit_code::kCannotOpen, "* ERROR - Cannot Open or Create All",
                 "ADDRESS.ADR: cannot open the data file (ACCESS DENIED)"},
        ExitCase{"NewDataFileCannotBeCreated",
                 [](platform::FaultFiles& f) { f.FailCreate("MXFIX.A-_", platform::dos::kAccessDenied); },
                 Keys("Y", ""), exit_code::kCannotOpen, "Cannot Create Temporary File MXFIX.A-_",
                 "MXFIX.A-_: cannot create a temporary file (ACCESS DENIED)"},
        ExitCase{"InUse",
                 [](platform::FaultFiles& f) { f.FailLock(1, platform::dos::kLockViolation); },
                 "| Enter", exit_code::kInUse, "* ERROR - Files In Use *",
                 ": the file set is in use by another run (its directory is locked)"},
        ExitCase{"FatalEngineError",
                 [](platform::FaultFiles& f) { f.FailWrite(20, platform::dos::kWriteFault); },
                 Keys("Y", "| Enter"), exit_code::kFatal, "Database I/O Fatal Error generated at   : 101",
                 ": fatal error 101 at record "}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// Ctrl+C or SIGTERM from outside during the pass: no abort question to ask,
// so the run aborts as Esc would, and the old files stay as they were.
TEST_F(RecoveryRunTest, AnInterruptDuringThePassAbortsCleanly) {
  BuildSample(dir / "ADDRESS.ADR", 2000);
  const auto before = DirectoryContents(dir.path());
  platform::PosixFiles posix;
  // Records are read a block at a time: the third read is in pass 1.
  InterruptingFiles interrupting(posix, 3);
  rig.overrides.files = &interrupting;
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "| Enter")), 0);
  EXPECT_TRUE(interrupting.raised);
  EXPECT_TRUE(rig.Shown("*** Closing Files - Please Wait ***"));
  EXPECT_FALSE(rig.Shown("Process Completed"));
  const auto after = DirectoryContents(dir.path());
  ASSERT_EQ(after.size(), before.size());  // no temporary file left
  const std::string& old_data = before.at("ADDRESS.ADR");
  EXPECT_EQ(after.at("ADDRESS.ADR").substr(384), old_data.substr(384));
}

TEST_F(RecoveryRunTest, AnotherRunInTheDirectoryKeepsThisOneOut) {
  BuildExample();
  platform::PosixFiles posix;
  platform::FileHandle lock = platform::kNoHandle;
  ASSERT_EQ(posix.LockDirectory(dir.path(), false, lock), 0);
  EXPECT_EQ(rig.Run({dir.path()}, "Enter"), exit_code::kInUse);
  posix.UnlockDirectory(dir.path(), lock);
  // Its own box says why; nothing suggests missing files or a full disk.
  EXPECT_TRUE(rig.Shown(" * ERROR - Files In Use * "));
  EXPECT_TRUE(rig.Shown("* These Files Are In Use By Another Run - Try Again When It Ends *"));
  EXPECT_FALSE(rig.Shown("Cannot Open or Create All Files"));
  EXPECT_FALSE(rig.Shown("Check if Any Files Are Missing"));
  EXPECT_FALSE(rig.Shown("Fix Module for Address"));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(ReadFile(dir / "ADDRESS.A1"), "old1");
}

TEST_F(RecoveryRunTest, TemporaryDataFileCannotBeCreated) {
  BuildExample();
  const std::string before = ReadFile(dir / "ADDRESS.ADR");
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailCreate("MXFIX.A-_", platform::dos::kAccessDenied);
  rig.overrides.files = &faults;
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "")), exit_code::kCannotOpen);
  EXPECT_TRUE(rig.Shown("Cannot Create Temporary File MXFIX.A-_"));
  EXPECT_EQ(ReadFile(dir / "ADDRESS.ADR"), before);
  for (int i = 1; i <= 7; ++i)
    EXPECT_EQ(ReadFile(dir / ("ADDRESS.A" + std::to_string(i))), "old" + std::to_string(i));
  // The new index files go too: nothing of the run stays behind.
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RecoveryRunTest, RefusedFinalRenameEndsWithTheDosErrorAndLosesNoRecord) {
  BuildExample();
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailRename(platform::dos::kAccessDenied);
  rig.overrides.files = &faults;
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "")), platform::dos::kAccessDenied);
  // What the box said, as a batch run says it, then the run-time error.
  EXPECT_TRUE(rig.err.str().starts_with("adrfix: " + (dir / "ADDRESS.ADR") +
                                        ": cannot rename MXFIX.A-_ onto it"))
      << rig.err.str();
  EXPECT_TRUE(rig.err.str().ends_with(")\nRuntime error 5: ACCESS DENIED\n")) << rig.err.str();
  EXPECT_TRUE(rig.Shown("ADDRESS.ADR: cannot rename MXFIX.A-_ onto it"));
  // The new files were made durable first; the old data file was never
  // deleted and still carries its name.
  EXPECT_GE(faults.commits(), 8);
  EXPECT_EQ(ReadRecords(dir / "ADDRESS.ADR").size(), 16u);
}

TEST_F(RecoveryRunTest, CompletionReplacesTheOldFilesWithoutDeletingThem) {
  BuildExample();
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  rig.overrides.files = &faults;
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y", "| Enter")), 0);
  // Each new file took its old file's place in one step: the data file and
  // seven indexes, with no moment in which a name was missing. What was
  // deleted: the old files' eight second names and the journal.
  EXPECT_EQ(faults.renames(), 8);
  EXPECT_EQ(faults.deletes(), 9);
  EXPECT_EQ(ReadRecords(dir / "ADDRESS.ADR").size(), 13u);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(fs::exists(dir / "MXOLD.A-_"));
}

TEST_F(RecoveryRunTest, NewFilesAreCommittedBeforeTheOldOnesGo) {
  BuildExample();
  // Every commit fails: the fatal engine report ends the run before any old
  // file is touched, and the new files go.
  platform::PosixFiles posix;
  platform::FaultFiles faults(posix);
  faults.FailCommit(1, platform::dos::kWriteFault);
  rig.overrides.files = &faults;
  const std::string before = ReadFile(dir / "ADDRESS.ADR");
  // The engine's log goes to the current directory: the test's own.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  rig.Run({dir.path()}, Keys("Y", "| Enter"));
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(dir / "MXIOERR.OR"));
  EXPECT_EQ(faults.renames(), 0);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(ReadFile(dir / "ADDRESS.ADR"), before);
}

// A memo chain that comes back to a record it visited ends there; a chain
// that two records share is copied for each of them.
TEST_F(RecoveryRunTest, LoopingAndSharedMemoChainsAreCopiedOncePerOwner) {
  const std::size_t comment = AddressDefinition().FieldTable[COMMENT].Offset;
  {
    DataFileBuilder b(dir / "ADDRESS.ADR");
    const auto m1 = b.AddMemo("one");
    const auto m2 = b.AddMemo("two");
    b.Link(m1, m2);
    b.Link(m2, m1);   // back to the start
    for (const char* last : {"Adams", "Baker"}) {
      Rec r = Person(last, "Ann");
      PutLong(r.bytes.data() + comment, m1);
      b.Add(r);
    }
  }
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y")), 0);
  const std::vector<Rec> records = ReadRecords(dir / "ADDRESS.ADR");
  ASSERT_EQ(records.size(), 7u);
  for (const std::size_t owner : {3u, 6u}) {
    SCOPED_TRACE(owner);
    EXPECT_EQ(records[owner].Status(), 0);
    const auto first = static_cast<std::size_t>(records[owner].Long(comment));
    ASSERT_EQ(first, owner - 2);
    EXPECT_EQ(std::string(records[first].bytes.begin() + 4, records[first].bytes.begin() + 7), "one");
    EXPECT_EQ(records[first].Long(380), static_cast<std::int32_t>(first + 1));
    EXPECT_EQ(std::string(records[first + 1].bytes.begin() + 4, records[first + 1].bytes.begin() + 7),
              "two");
    EXPECT_EQ(records[first + 1].Long(380), 0);
  }
  ExpectIndexesMatch();
}

// A memo link that leads to a record that is no memo record ends the chain
// there: first link to a live record, a chain whose second link leads to a
// live record, and one whose link leads to a deleted record. The purged file
// holds each live record once and passes the check.
TEST_F(RecoveryRunTest, MemoChainEndsAtARecordThatIsNoMemoRecord) {
  const std::size_t comment = AddressDefinition().FieldTable[COMMENT].Offset;
  engine::RecordNumber adams = 0;
  {
    DataFileBuilder b(dir / "ADDRESS.ADR");
    adams = b.Add(Person("Adams", "Ann"));
    const auto m1 = b.AddMemo("one");
    b.Link(m1, adams);                       // the chain's second link: a live record
    const auto gone = b.AddDeleted(Person("Gone", "Gus"));
    const auto m2 = b.AddMemo("two");
    b.Link(m2, gone);                        // a deleted record
    const engine::RecordNumber firsts[] = {adams, m1, m2};
    const char* names[] = {"Baker", "Clark", "Dunn"};
    for (int k = 0; k < 3; ++k) {
      Rec r = Person(names[k], "Bo");
      PutLong(r.bytes.data() + comment, firsts[k]);
      b.Add(r);
    }
  }
  EXPECT_EQ(rig.Run({dir.path()}, Keys("Y")), 0);
  const std::vector<Rec> records = ReadRecords(dir / "ADDRESS.ADR");
  // Adams, Baker (no memo), memo "one" and Clark, memo "two" and Dunn.
  ASSERT_EQ(records.size(), 7u);
  int live = 0;
  for (const Rec& r : records) live += r.Status() == 0 ? 1 : 0;
  EXPECT_EQ(live, 4);
  EXPECT_EQ(records[2].Get(address::L_NAME), "Baker");
  EXPECT_EQ(records[2].Long(comment), 0);
  EXPECT_EQ(records[3].Status(), kMemoMarker);
  EXPECT_EQ(records[3].Long(380), 0);
  EXPECT_EQ(records[4].Long(comment), 3);
  EXPECT_EQ(records[5].Long(380), 0);
  ExpectIndexesMatch();
}

// The page cache is sized for the data file when the files are opened:
// about one slot per 18 records, never below the engine's 32, at most what
// the memory budget leaves and what 16-bit slot numbers reach.
TEST(CacheSlots, ScaleWithTheDataFileWithinTheirBounds) {
  constexpr auto kSlot = static_cast<std::int64_t>(sizeof(engine::CacheSlot));
  constexpr std::int64_t kLarge = 1LL << 40;
  constexpr std::int64_t k64M = 64LL << 20;
  const auto in_64m = static_cast<int>((k64M - kMemoryReserve) / kSlot);
  struct Case {
    std::int32_t records;
    std::int64_t budget;
    int slots;
  };
  for (const Case c : {Case{0, kLarge, 32}, Case{1, kLarge, 32}, Case{288, kLarge, 32},
                       Case{1800, kLarge, 116}, Case{180000, kLarge, 10016},
                       Case{1400080, kLarge, engine::kMaxCacheSlots},
                       Case{INT32_MAX, kLarge, engine::kMaxCacheSlots},
                       Case{1400080, k64M, in_64m}, Case{1800, k64M, 116},
                       Case{180000, 1, 32}, Case{180000, kMemoryReserve + 100 * kSlot, 100}}) {
    EXPECT_EQ(CacheSlotsFor(c.records, c.budget), c.slots) << c.records << " " << c.budget;
  }
  EXPECT_LE(in_64m * kSlot + kMemoryReserve, k64M);

  TempDir dir;
  BuildSample(dir / "ADDRESS.ADR", 1500);
  EngineKit kit;
  platform::PosixFiles files;
  Recovery recovery(AddressDefinition(), kit.engine, files, kit.dates);
  recovery.SetDataDir(MakeDataDir(dir.path()));
  // A budget too small for the entries of ranks: the passes run one after
  // another through this engine's cache.
  recovery.SetMemoryBudget(kMemoryReserve + kSideBySideOverhead);
  recovery.ChooseDataFile("ADDRESS.ADR");
  ASSERT_EQ(recovery.OpenAllFiles().result, Recovery::FixResult::Completed);
  // The data file's records, the status record among them.
  const auto records = static_cast<std::int32_t>(fs::file_size(dir / "ADDRESS.ADR") / 384);
  const int slots = CacheSlotsFor(records, recovery.Budget());
  EXPECT_GT(slots, 32);
  EXPECT_EQ(kit.engine.CacheSlots(), slots);
  EXPECT_EQ(engine::EngineTestSeam(kit.engine).PageCache().size(), static_cast<std::size_t>(slots));
  recovery.DropTemporaries();
}

TEST(ProgressBar, CellsForThreeRecords) {
  EXPECT_EQ(ScreenView::ProgressCells(1, 3), 18);
  EXPECT_EQ(ScreenView::ProgressCells(2, 3), 37);
  EXPECT_EQ(ScreenView::ProgressCells(3, 3), 55);
  EXPECT_EQ(ScreenView::ProgressCells(1, 110), 1);  // 0.5 rounds away from zero
}

// The bar after each record of a pass shows exactly ProgressCells cells of
// the records done, also where the view skips the work for records that do
// not change it, and again from empty in the next pass; the counter beside
// it is always the last live record. Every third record is dead, every
// 500th starts a dead stretch of 200, and a pass's first records are dead:
// the bar and the counter come with the pass's first live record.
TEST(ProgressBar, EveryRecordOfAPassShowsItsCells) {
  ProgramRig rig;
  rig.overrides.after_start_up = [](Program& p) {
    ScreenView view(p.Screen(), p.console, *p.messages, p.sound);
    view.StatusWin = OpenRecoveryWindow(*p.windows);
    ASSERT_NE(view.StatusWin, nullptr);
    view.FileStarted(2, "ADDRESS.ADR");
    auto filled = [&] {
      int n = 0;
      for (int c = 24; c < 24 + 55; ++c) n += view.StatusWin->At(c, 2).ch == 0xDB ? 1 : 0;
      return n;
    };
    auto counter = [&] { return ShownCounter(*view.StatusWin, 2); };
    auto live = [](std::int32_t r) { return r > 2 && r % 3 != 0 && r % 500 >= 200; };
    int checked = 0;
    for (const std::int32_t last : {1, 2, 3, 54, 55, 56, 110, 111, 1000, 99991}) {
      for (int pass = 0; pass < 2; ++pass) {
        view.PassStarted(pass + 1);
        std::int32_t last_live = 0;
        const std::string before = counter();
        for (std::int32_t r = 1; r <= last; ++r) {
          view.Progress(r, last);
          if (live(r)) {
            view.Counter(r);
            last_live = r;
          }
          const int cells = ScreenView::ProgressCells(live(r) ? r : r - 1, last);
          const std::string expected = last_live > 0 ? std::to_string(last_live) : before;
          if ((last_live > 0 && filled() != cells) || counter() != expected) {
            ADD_FAILURE() << "record " << r << " of " << last << ": " << filled()
                          << " cells beside " << counter();
            return;
          }
          ++checked;
        }
      }
    }
    EXPECT_EQ(checked, 2 * (1 + 2 + 3 + 54 + 55 + 56 + 110 + 111 + 1000 + 99991));
    platform::EndProgram(0);
  };
  EXPECT_EQ(rig.Run({}, ""), 0);
}

}  // namespace
}  // namespace adrfix::driver
