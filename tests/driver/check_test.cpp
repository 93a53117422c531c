// The read-only check: a consistent set passes, each kind of damage is
// found and named with its index file, and nothing on disk changes.

#include "driver/check_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/batch.h"
#include "driver/entry.h"
#include "common/as_user.h"
#include "driver_fixture.h"
#include "platform/fault_files.h"

namespace adrfix::driver {
namespace {

using namespace testing;

using EntryList = std::vector<std::pair<std::string, engine::RecordNumber>>;
// Edits the entries of index i before they are inserted.
using Tweak = std::function<void(int i, EntryList& entries)>;

// Writes the seven index files of `data` through the engine, one InsertKey
// per entry, as a rebuild without purge does: every live record under its
// own number, TAG as stored. `tweak` damages the lists.
void BuildIndexes(const std::string& dir, const std::string& base,
                  const DatabaseDefinition& def, const std::vector<Rec>& data,
                  const Tweak& tweak = {}) {
  EngineKit kit;
  const FileNameSet names = DeriveFileNames(base, false);
  std::string key;
  for (int i = 1; i <= kIndexCount; ++i) {
    const IndexDefinition& index = def.Indexes[static_cast<std::size_t>(i)];
    EntryList entries;
    for (std::size_t n = 1; n < data.size(); ++n) {
      if (data[n].Status() != 0) continue;
      BuildKey(def, data[n].bytes.data(), i, kit.dates, key);
      entries.emplace_back(key, static_cast<engine::RecordNumber>(n));
    }
    if (tweak) tweak(i, entries);
    engine::IndexFile file;
    kit.engine.CreateIndexFile(file, dir + "/" + names[static_cast<std::size_t>(i)],
                               static_cast<std::uint8_t>(index.IndexKeyLength),
                               index.DupAllowed != 0);
    for (auto& [k, n] : entries) {
      std::string copy = k;
      engine::RecordNumber record = n;
      kit.engine.InsertKey(file, record, copy);
    }
    kit.engine.CloseIndexFile(file);
  }
}

struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> Snapshot(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = {ReadFile(e.path().string()), e.last_write_time()};
  return files;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesOf(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// How many lines of `text` report on an index file `stem` + digit.
std::size_t IndexLines(const std::string& text, const std::string& stem) {
  std::size_t count = 0;
  for (int i = 1; i <= kIndexCount; ++i) count += LinesOf(text, stem + std::to_string(i) + ": ").size();
  return count;
}

class CheckTest : public ::testing::Test {
 protected:
  // Thirteen records: ten live, one deleted (on the free chain), one memo
  // chain of two records, a record with every field empty.
  void SetUp() override {
    DataFileBuilder b(dir / "NAME.ADR");
    b.Add(Person("Smith", "John", "Y"));
    b.Add(Person("smith", "john", "n"));
    const auto m1 = b.AddMemo("first");
    const auto m2 = b.AddMemo("second");
    b.Link(m1, m2);
    Rec with_memo = Person("M\x81ller", "\x82mile");
    PutLong(with_memo.bytes.data() + AddressDefinition().FieldTable[address::COMMENT].Offset, m1);
    b.Add(with_memo);
    b.AddDeleted(Person("Gone", "Away"));
    b.Add(Rec{});
    for (const char* last : {"O'Brien", "Zed", "Abel", "Smith", "Young"})
      b.Add(Person(last, "Ann").Set(address::DATE2, "12251990"));
    b.Add(Person("Late", "Comer", "y").Set(address::DATE1, "01012024"));
  }

  int Check(const std::string& name = "NAME.ADR") {
    out.str("");
    err.str("");
    const auto before = Snapshot(dir.path());
    platform::FaultFiles counted(files);
    const int code = RunCheck(counted, AddressDefinition(), kit.dates, dir / name, out, err);
    EXPECT_EQ(before, Snapshot(dir.path())) << "the check changed a file";
    EXPECT_EQ(0, counted.writes() + counted.creates() + counted.deletes() + counted.renames());
    return code;
  }
  std::string IndexPath(int i) const { return dir / ("NAME.A" + std::to_string(i)); }

  TempDir dir;
  EngineKit kit;
  platform::PosixFiles files;
  std::ostringstream out, err;
};

TEST_F(CheckTest, ConsistentSetPasses) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  EXPECT_EQ(exit_code::kDone, Check()) << out.str() << err.str();
  EXPECT_EQ(1u, LinesOf(out.str(), "NAME.ADR: 13 records (10 live)").size()) << out.str();
  for (int i = 1; i <= kIndexCount; ++i)
    EXPECT_EQ(1u, LinesOf(out.str(), "NAME.A" + std::to_string(i) + ": ok (10 entries)").size())
        << out.str();
  EXPECT_NE(std::string::npos, out.str().find("consistent: 7 index files checked"));
  EXPECT_EQ("", err.str());
}

// `adrfix --check PATH` reaches the check and answers with its exit code.
TEST_F(CheckTest, TheProgramsCheckOptionRunsIt) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  PlatformOverrides overrides;
  overrides.files = &files;
  overrides.out = &out;
  overrides.err = &err;
  EXPECT_EQ(exit_code::kDone, driver::Run({"adrfix", "--check", dir / "NAME.ADR"}, overrides)) << err.str();
  EXPECT_NE(std::string::npos, out.str().find("consistent: 7 index files checked")) << out.str();
  fs::remove(IndexPath(3));
  EXPECT_EQ(exit_code::kDamaged, driver::Run({"adrfix", "--check", dir / "NAME.ADR"}, overrides));
}

// What a real rebuild without purge leaves behind passes the check: a file
// with many pages per index, memo chains, deleted records, TAG in both cases.
TEST_F(CheckTest, RebuiltSetPasses) {
  const std::string path = dir / "big.adr";
  BuildSample(path, 1500);
  Options options;
  options.batch = true;
  options.params = {"adrfix", path};
  PlatformOverrides overrides;
  overrides.clock = &kit.clock;
  std::ostringstream batch_out, batch_err;
  overrides.out = &batch_out;
  overrides.err = &batch_err;
  ASSERT_EQ(exit_code::kDone, RunBatch(options, overrides, batch_out, batch_err))
      << batch_err.str();
  EXPECT_EQ(exit_code::kDone, Check("big.adr")) << out.str() << err.str();
  EXPECT_EQ(7u, IndexLines(out.str(), "big.a")) << out.str();
}

struct DamageCase {
  const char* name;
  int index;             // the index file expected to be named
  const char* expected;  // text its line holds
  Tweak tweak;                                              // damages the entry lists
  std::function<void(const std::string& index_path)> harm;  // damages the file after
};

class CheckDamageTest : public CheckTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CheckDamageTest, FindsDamageAndNamesTheIndex) {
  const DamageCase& c = GetParam();
  const DamageCase* the_case = &c;
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"),
               [the_case](int i, EntryList& entries) {
                 if (i == the_case->index && the_case->tweak) the_case->tweak(i, entries);
               });
  if (c.harm) c.harm(IndexPath(c.index));

  EXPECT_EQ(exit_code::kDamaged, Check()) << out.str();
  const std::string prefix = "NAME.A" + std::to_string(c.index) + ": ";
  const auto lines = LinesOf(out.str(), prefix);
  ASSERT_EQ(1u, lines.size()) << out.str();
  EXPECT_NE(std::string::npos, lines[0].find(c.expected)) << lines[0];
  // Every other index is still reported sound.
  for (int i = 1; i <= kIndexCount; ++i) {
    if (i != c.index) {
      EXPECT_EQ(1u, LinesOf(out.str(), "NAME.A" + std::to_string(i) + ": ok").size()) << out.str();
    }
  }
  EXPECT_NE(std::string::npos, out.str().find("damage found: 1 of 7 index files"));
}

// The root page's offset in an index file of key length k.
std::int64_t RootOffset(const std::string& path, int k) {
  const std::string bytes = ReadFile(path);
  const auto root = GetLong(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8);
  return static_cast<std::int64_t>(root) * engine::PageSize(k);
}

void PokeByte(const std::string& path, std::int64_t at, char value) {
  std::string bytes = ReadFile(path);
  bytes.at(static_cast<std::size_t>(at)) = value;
  WriteFile(path, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CheckDamageTest,
    ::testing::Values(
        DamageCase{"MissingEntry", 3, "1 entry missing; first missing: record 2 \"12345SMITHJOHN\"",
                   [](int, EntryList& e) { e.erase(e.begin() + 1); }, {}},
        DamageCase{"ExtraEntry", 2, "1 extra entry; first extra: record 6 \"GONE\"",
                   [](int, EntryList& e) { e.emplace_back("GONE", 6); }, {}},
        DamageCase{"WrongRecordNumber", 4, "1 entry missing, 1 extra",
                   [](int, EntryList& e) { e.front().second = 40; }, {}},
        // Index 7 built from a reset TAG, as a purge would, does not agree
        // with the stored values.
        DamageCase{"TagReset", 7, "entries missing",
                   [](int, EntryList& e) {
                     for (auto& entry : e) entry.first = "N";
                   },
                   {}},
        DamageCase{"ItemCountByte", 1, "damaged: page 1 holds 255 items", {},
                   [](const std::string& p) { PokeByte(p, RootOffset(p, 30), '\xFF'); }},
        DamageCase{"KeyLengthByte", 5, "damaged: page 1: key of item 2 is too long", {},
                   [](const std::string& p) {
                     PokeByte(p, RootOffset(p, 13) + 5 + (13 + 9) + 8, 14);
                   }},
        DamageCase{"TruncatedFile", 6, "damaged:", {},
                   [](const std::string& p) {
                     fs::resize_file(p, static_cast<std::uintmax_t>(engine::PageSize(8)) + 100);
                   }},
        DamageCase{"ShorterThanStatusRecord", 6, "damaged:", {},
                   [](const std::string& p) { fs::resize_file(p, 10); }},
        DamageCase{"MissingFile", 5, "damaged: cannot open", {},
                   [](const std::string& p) { fs::remove(p); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A sparse index file of a terabyte (its length implies two thousand
// million pages, it holds none) is damage found from the pages its links
// reach: the work and the memory are those of a small file.
TEST_F(CheckTest, SparseTerabyteIndexIsDamageFoundAtOnce) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  constexpr std::uintmax_t kTerabyte = std::uintmax_t{1} << 40;
  fs::resize_file(IndexPath(3), kTerabyte);   // a sound tree, then a hole
  fs::remove(IndexPath(4));
  WriteFile(IndexPath(4), "");
  fs::resize_file(IndexPath(4), kTerabyte);   // nothing but the hole
  EXPECT_EQ(exit_code::kDamaged,
            RunCheck(files, AddressDefinition(), kit.dates, dir / "NAME.ADR", out, err));
  for (const int i : {3, 4}) {
    const auto lines = LinesOf(out.str(), "NAME.A" + std::to_string(i) + ": damaged: ");
    ASSERT_EQ(1u, lines.size()) << out.str();
    EXPECT_NE(std::string::npos, lines[0].find("more problems")) << lines[0];
  }
  EXPECT_NE(std::string::npos, out.str().find("damage found: 2 of 7 index files")) << out.str();
}

// A check shares the directory with other checks but never runs while a
// rebuild or purge holds it (half-replaced sets would look damaged).
TEST_F(CheckTest, TakesTheDirectoryLockShared) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  platform::FileHandle lock = platform::kNoHandle;
  ASSERT_EQ(files.LockDirectory(dir.path(), true, lock), platform::dos::kOk);
  EXPECT_EQ(exit_code::kDone, Check()) << err.str();
  files.UnlockDirectory(dir.path(), lock);
  ASSERT_EQ(files.LockDirectory(dir.path(), false, lock), platform::dos::kOk);
  EXPECT_EQ(exit_code::kInUse, Check());
  EXPECT_NE(std::string::npos, err.str().find("is in use by another run")) << err.str();
  EXPECT_EQ("", out.str());
  files.UnlockDirectory(dir.path(), lock);

  platform::FaultFiles no_locks(files);
  no_locks.FailLock(1, platform::dos::kInvalidFunction);
  EXPECT_EQ(exit_code::kCannotOpen,
            RunCheck(no_locks, AddressDefinition(), kit.dates, dir / "NAME.ADR", out, err));
  EXPECT_NE(std::string::npos, err.str().find("the file system gives no locks")) << err.str();
}

// Read-only files of another user, in a directory this user may not write:
// the check opens every file for reading only, so it can look at them.
TEST_F(CheckTest, ChecksAnotherUsersReadOnlyFiles) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  for (const auto& e : fs::directory_iterator(dir.path())) ::chmod(e.path().c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  const int code = testkit::RunAsOrdinaryUser([&] {
    platform::PosixFiles own;
    std::ostringstream o, e;
    return RunCheck(own, AddressDefinition(), kit.dates, dir / "NAME.ADR", o, e);
  });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(exit_code::kDone, code);
}

TEST_F(CheckTest, JsonSummaryGivesEachIndexItsVerdict) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  fs::remove(dir / "NAME.A4");
  std::ostringstream json, errors;
  EXPECT_EQ(exit_code::kDamaged,
            RunCheck(files, AddressDefinition(), kit.dates, dir / "NAME.ADR", json, errors, true));
  const std::string text = json.str();
  EXPECT_EQ(0, text.find("{\"mode\":\"check\",\"data_file\":\"" + (dir / "NAME.ADR") +
                         "\",\"exit_code\":6,\"result\":\"damaged\",\"message\":\"damage found: 1 of 7 "
                         "index files\",\"records\":13,\"live\":10,"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find("{\"index\":1,\"file\":\"NAME.A1\",\"verdict\":\"ok\",\"entries\":10,"))
      << text;
  EXPECT_NE(std::string::npos, text.find("{\"index\":4,\"file\":\"NAME.A4\",\"verdict\":\"damaged\","))
      << text;
  EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CheckTest, MissingDataFileIsAnOpenFailure) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  fs::remove(dir / "NAME.ADR");
  EXPECT_EQ(exit_code::kCannotOpen, Check());
  EXPECT_EQ("", out.str());
  EXPECT_NE(std::string::npos, err.str().find("NAME.ADR: cannot open the data file (No such file or directory)\n")) << err.str();
}

TEST_F(CheckTest, FailingReadOfTheDataFileIsReported) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  platform::FaultFiles faulty(files);
  faulty.ShortRead(1, 100);
  EXPECT_EQ(exit_code::kCannotOpen,
            RunCheck(faulty, AddressDefinition(), kit.dates, dir / "NAME.ADR", out, err));
  EXPECT_NE(std::string::npos, err.str().find("cannot read")) << err.str();
  EXPECT_EQ(faulty.opens(), faulty.closes());
}

// A data file too short for its status record cannot be rebuilt: damage,
// and the index files are still walked as trees.
TEST_F(CheckTest, DataFileWithoutStatusRecordIsDamage) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), {});
  fs::resize_file(dir / "NAME.ADR", 100);
  EXPECT_EQ(exit_code::kDamaged, Check()) << out.str();
  EXPECT_EQ(1u, LinesOf(out.str(), "NAME.ADR: damaged: shorter than one record").size())
      << out.str();
  EXPECT_EQ(7u, IndexLines(out.str(), "NAME.A")) << out.str();
}

// A trailing partial record and absurd status values are not read as
// records (the engine counts whole records from the file's length), so the
// index files are ok; the data file's own damage is reported.
TEST_F(CheckTest, PartialTrailingRecordAndOddStatusAreDataFileDamage) {
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "NAME.ADR"));
  std::string bytes = ReadFile(dir / "NAME.ADR");
  PutLong(reinterpret_cast<std::uint8_t*>(bytes.data()) + 16, 70000);   // record size
  PutLong(reinterpret_cast<std::uint8_t*>(bytes.data()) + 12, -5);      // record count
  bytes += std::string(100, '\0');
  WriteFile(dir / "NAME.ADR", bytes);
  EXPECT_EQ(exit_code::kDamaged, Check()) << out.str();
  for (int i = 1; i <= kIndexCount; ++i)
    EXPECT_EQ(1u, LinesOf(out.str(), "NAME.A" + std::to_string(i) + ": ok (").size()) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("NAME.ADR: damaged: a partial last record: the file "
                                              "ends 100 bytes into record 14"))
      << out.str();
  EXPECT_NE(std::string::npos, out.str().find("the record size 70000, not 384")) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("counts -5 records, the file holds 14")) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("damage found in the data file: 3 problems"))
      << out.str();
}

// The derived names follow the case of the data file's name, and an index
// that a definition leaves out is not looked for.
TEST_F(CheckTest, LowerCaseNamesAndAbsentIndexes) {
  fs::rename(dir / "NAME.ADR", dir / "name.adr");
  BuildIndexes(dir.path(), "NAME", AddressDefinition(), ReadRecords(dir / "name.adr"));
  for (int i = 1; i <= kIndexCount; ++i)
    fs::rename(IndexPath(i), dir / ("name.a" + std::to_string(i)));
  DatabaseDefinition def = AddressDefinition();
  def.Indexes[4].IndexKeyLength = 0;
  fs::remove(dir / "name.a4");
  out.str("");
  EXPECT_EQ(exit_code::kDone,
            RunCheck(files, def, kit.dates, dir / "name.adr", out, err))
      << out.str() << err.str();
  EXPECT_EQ(6u, IndexLines(out.str(), "name.a")) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("consistent: 6 index files checked"));
}

// A unique index holds the first record of each key: a rebuild refuses
// the later ones.
TEST_F(CheckTest, UniqueIndexKeepsTheFirstRecordOfAKey) {
  DatabaseDefinition def = AddressDefinition();
  def.Indexes[1].DupAllowed = 0;
  const auto data = ReadRecords(dir / "NAME.ADR");
  // Records 1 and 2 give the same key of index 1 (SMITHJOHN).
  BuildIndexes(dir.path(), "NAME", def, data);
  EXPECT_EQ(exit_code::kDone, RunCheck(files, def, kit.dates, dir / "NAME.ADR", out, err))
      << out.str();
  EXPECT_EQ(1u, LinesOf(out.str(), "NAME.A1: ok (9 entries)").size()) << out.str();

  BuildIndexes(dir.path(), "NAME", def, data, [](int i, EntryList& e) {
    if (i == 1) std::swap(e[0].second, e[1].second);
  });
  out.str("");
  EXPECT_EQ(exit_code::kDamaged, RunCheck(files, def, kit.dates, dir / "NAME.ADR", out, err));
  EXPECT_EQ(1u, LinesOf(out.str(), "NAME.A1: 1 entry missing, 1 extra").size()) << out.str();
}

}  // namespace
}  // namespace adrfix::driver
