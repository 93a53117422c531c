// GatherAppends: records appended in sequence go out a block at a time,
// the file is byte for byte what one write per record gives, every read
// sees every write, any other step writes the block out first, and a block
// that cannot be written is written again record by record, so that the
// error names the record that failed.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

constexpr int kSize = kPatternSize;
constexpr int kPerBlock = 128 * 1024 / kSize;   // 341 records of 384 bytes

using Record = PatternRecord;

RecordNumber Add(Engine& engine, DataFile& file, const Record& r) {
  RecordNumber n = 0;
  engine.AddRecord(file, n, r.data());
  return n;
}

Record OnDisk(const std::string& name, RecordNumber n) {
  const std::vector<std::uint8_t> bytes = ReadBytes(name);
  Record r{};
  const auto at = static_cast<std::size_t>(n) * kSize;
  if (bytes.size() >= at + kSize) std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kSize, r.begin());
  return r;
}

// Copies records as the purge copies memo chains (`relink`): each record
// is added, then the one before it is written again with a changed link
// (two records in three).
void Copy(Engine& engine, DataFile& file, int records, bool relink) {
  RecordNumber previous = 0;
  for (RecordNumber i = 1; i <= records; ++i) {
    const RecordNumber n = Add(engine, file, Pattern(i));
    ASSERT_EQ(n, i);
    if (relink && previous != 0 && i % 3 != 0) {
      Record linked = Pattern(previous);
      PutInt32(linked.data() + kSize - 4, n);
      engine.WriteRecord(file, previous, linked.data());
    }
    previous = n;
  }
}

// The file and the number of writes of a copy without gathering.
std::pair<std::vector<std::uint8_t>, std::size_t> WrittenWithoutGathering(int records,
                                                                          bool relink) {
  Harness h;
  DataFile file;
  const std::string name = h.dir / "PLAIN.ADR";
  h.engine.CreateDataFile(file, name, kSize);
  h.files.Reset();
  Copy(h.engine, file, records, relink);
  h.engine.FlushDataFile(file);
  h.engine.CloseDataFile(file);
  return {ReadBytes(name), h.files.writes.size()};
}

class WriteBehindTest : public ::testing::Test {
 protected:
  Harness h;
  DataFile file;
  std::string name = h.dir / "T.ADR";

  void SetUp() override {
    h.engine.CreateDataFile(file, name, kSize, Appends::kGathered);
    ASSERT_TRUE(h.engine.Status().EngineOK);
    h.files.Reset();
  }
  void TearDown() override {
    if (file.Handle != platform::kNoHandle && h.engine.Status().ErrorLatch == 0) h.engine.CloseDataFile(file);
  }

  Record Read(RecordNumber n) {
    Record r{};
    h.engine.ReadRecord(file, n, r.data());
    return r;
  }
};

TEST_F(WriteBehindTest, CopyGoesOutABlockAtATimeAndGivesTheSameBytes) {
  constexpr int kRecords = 2000;
  for (const bool relink : {false, true}) {
    SCOPED_TRACE(relink ? "records written again" : "appends only");
    TearDown();
    fs::remove(name);
    SetUp();
    Copy(h.engine, file, kRecords, relink);
    h.engine.FlushDataFile(file);
    h.engine.CloseDataFile(file);
    EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
    const auto [plain, plain_writes] = WrittenWithoutGathering(kRecords, relink);
    EXPECT_EQ(ReadBytes(name), plain);
    if (relink) {
      // A record written again just after its block went out is written
      // alone; still far fewer writes than one per record.
      EXPECT_LT(h.files.writes.size() * 50, plain_writes);
    } else {
      // The blocks, then the status record at the flush and at the close.
      EXPECT_EQ(h.files.writes.size(),
                static_cast<std::size_t>((kRecords + kPerBlock - 1) / kPerBlock + 2));
    }
  }
}

// Whatever step follows gathered records, it finds them as written: reads
// (through the read-ahead buffer or the free chain) see them, and a write
// elsewhere, the status record or a flush find them on disk first.
TEST_F(WriteBehindTest, EveryOtherStepWritesTheGatheredRecordsOutFirst) {
  struct Case {
    const char* what;
    std::function<void(Harness&, DataFile&)> step;
    bool on_disk;   // records 1 .. 10 are on disk after the step
  };
  const Case cases[] = {
      {"another gathered record", [](Harness& h, DataFile& f) { Add(h.engine, f, Pattern(11)); },
       false},
      {"a gathered record written again",
       [](Harness& h, DataFile& f) {
         const Record r = Pattern(4, 9);
         h.engine.WriteRecord(f, 4, r.data());
       },
       false},
      {"a read", [](Harness& h, DataFile& f) { h.engine.ReadRecord(f, 3, h.seam.WorkBuffer()); },
       true},
      {"a write elsewhere",
       [](Harness& h, DataFile& f) {
         const Record r = Pattern(40);
         h.engine.WriteRecord(f, 40, r.data());
       },
       true},
      {"a deletion and an add into the freed record",
       [](Harness& h, DataFile& f) {
         h.engine.DeleteRecord(f, 5);
         ASSERT_EQ(Add(h.engine, f, Pattern(5)), 5);
       },
       true},
      {"a flush", [](Harness& h, DataFile& f) { h.engine.FlushDataFile(f); }, true},
      {"the close", [](Harness& h, DataFile& f) { h.engine.CloseDataFile(f); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    fs::remove(name);
    SetUp();
    for (RecordNumber i = 1; i <= 10; ++i) ASSERT_EQ(Add(h.engine, file, Pattern(i)), i);
    ASSERT_TRUE(h.files.writes.empty());
    c.step(h, file);
    EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
    if (c.on_disk) {
      for (RecordNumber i = 1; i <= 10; ++i) EXPECT_EQ(OnDisk(name, i), Pattern(i)) << i;
    } else {
      EXPECT_TRUE(h.files.writes.empty());
    }
  }
}

// The last record written again after a read joins a new block; the
// read-ahead copy of it follows, and reads find the records as written.
TEST_F(WriteBehindTest, ReadsSeeTheGatheredRecords) {
  for (RecordNumber i = 1; i <= 10; ++i) Add(h.engine, file, Pattern(i));
  EXPECT_EQ(Read(1), Pattern(1));   // written out; the read-ahead buffer holds 1 .. 10
  const Record changed = Pattern(10, 5);
  h.engine.WriteRecord(file, 10, changed.data());
  Add(h.engine, file, Pattern(11));
  EXPECT_EQ(OnDisk(name, 10), Pattern(10));
  EXPECT_EQ(Read(10), changed);
  EXPECT_EQ(Read(11), Pattern(11));
  EXPECT_EQ(OnDisk(name, 10), changed);
  EXPECT_EQ(h.engine.DataFileSize(file), 12);
}

// Files that write a block later: the write is done when it is awaited
// (or its file closed), not before, so that every step that must see the
// block on disk is seen to wait for it.
class DeferredFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  bool WritesLater() override { return true; }
  void WriteLater(platform::FileHandle h, std::int64_t offset,
                  std::shared_ptr<const std::uint8_t> buffer, std::size_t count) override {
    EXPECT_FALSE(pending_.count(h)) << "one block on its way per file";
    pending_[h] = {offset, std::move(buffer), count};
    ++deferred;
  }
  int AwaitWrite(platform::FileHandle h, std::size_t& done) override {
    done = 0;
    const auto it = pending_.find(h);
    if (it == pending_.end()) return 0;
    const Pending p = std::move(it->second);
    pending_.erase(it);
    return base_.WriteAt(h, p.offset, p.buffer.get(), p.count, done);
  }
  int ReadAt(platform::FileHandle h, std::int64_t o, void* b, std::size_t c,
             std::size_t& d) override {
    EXPECT_FALSE(pending_.count(h)) << "a read while a block is on its way";
    return base_.ReadAt(h, o, b, c, d);
  }
  int Commit(platform::FileHandle h) override {
    EXPECT_FALSE(pending_.count(h)) << "a commit while a block is on its way";
    return base_.Commit(h);
  }
  int Close(platform::FileHandle h) override {
    std::size_t done = 0;
    AwaitWrite(h, done);
    return base_.Close(h);
  }
  int deferred = 0;

 private:
  struct Pending {
    std::int64_t offset;
    std::shared_ptr<const std::uint8_t> buffer;
    std::size_t count;
  };
  std::map<platform::FileHandle, Pending> pending_;
};

// A copy whose blocks are written on the files' own thread gives the same
// bytes, reads (of records in the block on its way too) see every write,
// and a block that fails there names its bad record, as a block written at
// once does.
TEST(WriteBehindLater, SameBytesReadsSeeWritesAndAFailedBlockNamesItsRecord) {
  constexpr int kRecords = 2000;
  for (const bool relink : {false, true}) {
    SCOPED_TRACE(relink ? "records written again" : "appends only");
    Harness h;
    DeferredFiles later(h.posix);
    RecordingReporter reporter;
    Engine engine(later, h.clock, reporter);
    DataFile data;
    const std::string name = h.dir / "NEW.ADR";
    engine.CreateDataFile(data, name, kSize, Appends::kGathered);
    Copy(engine, data, kRecords, relink);
    EXPECT_GT(later.deferred, 0);
    for (const RecordNumber n : {RecordNumber{1}, RecordNumber{kRecords - kPerBlock}, RecordNumber{kRecords}}) {
      Record r{};
      engine.ReadRecord(data, n, r.data());
      Record expected = Pattern(n);
      if (relink && n < kRecords && (n + 1) % 3 != 0) PutInt32(expected.data() + kSize - 4, n + 1);
      EXPECT_EQ(r, expected) << n;
    }
    engine.FlushDataFile(data);
    engine.CloseDataFile(data);
    EXPECT_EQ(engine.Status().ErrorLatch, 0);
    EXPECT_EQ(ReadBytes(name), WrittenWithoutGathering(kRecords, relink).first);
  }

  Harness h;
  constexpr RecordNumber kBad = 1000;
  BadSectorFiles bad(h.posix, kBad, kSize);
  DeferredFiles later(bad);
  RecordingReporter reporter;
  Engine engine(later, h.clock, reporter);
  DataFile data;
  const std::string name = h.dir / "NEW.ADR";
  engine.CreateDataFile(data, name, kSize, Appends::kGathered);
  const int exit = Harness::ExitCodeOf([&] {
    for (RecordNumber i = 1; i <= 2000; ++i) Add(engine, data, Pattern(i));
    engine.CloseDataFile(data);
  });
  EXPECT_EQ(exit, 2);
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].code, code::kWriteError);
  EXPECT_EQ(reporter.reports[0].record, kBad);
  for (RecordNumber i = 1; i < kBad; ++i) ASSERT_EQ(OnDisk(name, i), Pattern(i)) << i;
}

// A long copy starts the write-back of what it wrote every few megabytes,
// each start after the writes it covers, and makes nothing durable before
// its flush.
TEST_F(WriteBehindTest, LongCopyStartsItsWriteBackAsItGoes) {
  constexpr int kRecords = 60000;   // 23 MB
  Copy(h.engine, file, kRecords, false);
  EXPECT_TRUE(h.files.commits.empty());
  ExpectWriteBackStartedEvery(h.files, file.Handle, 4 << 20);
  h.engine.FlushDataFile(file);
  EXPECT_EQ(h.files.commits, std::vector<platform::FileHandle>{file.Handle});
}

TEST_F(WriteBehindTest, SharedModeWritesEveryRecordAtOnce) {
  h.engine.SharedMode = true;
  Add(h.engine, file, Pattern(1));
  EXPECT_EQ(OnDisk(name, 1), Pattern(1));
  h.engine.SharedMode = false;
}

// A write that fails once (a disk that stores part of the block) is got
// round: the records are written again one at a time and all arrive.
TEST_F(WriteBehindTest, OneFailedBlockWriteIsWrittenAgainRecordByRecord) {
  for (RecordNumber i = 1; i <= 50; ++i) Add(h.engine, file, Pattern(i));
  h.faults.FailWrite(1, platform::dos::kWriteFault, 7 * kSize + 100);
  h.engine.FlushDataFile(file);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  for (RecordNumber i = 1; i <= 50; ++i) EXPECT_EQ(OnDisk(name, i), Pattern(i)) << i;
}

// The block holding the bad record fails, the records are written one at a
// time: every one before the bad one arrives, and the log, the report and
// the error name the bad record of the new file, as the record's own
// write would have.
TEST(WriteBehind, FailedBlockNamesTheRecordThatCannotBeWritten) {
  Harness h;
  constexpr RecordNumber kBad = 1000;
  BadSectorFiles bad(h.posix, kBad, kSize);
  RecordingReporter reporter;
  Engine engine(bad, h.clock, reporter);
  DataFile data;
  const std::string name = h.dir / "NEW.ADR";
  engine.CreateDataFile(data, name, kSize, Appends::kGathered);
  ASSERT_TRUE(engine.Status().EngineOK);
  const int exit = Harness::ExitCodeOf([&] {
    for (RecordNumber i = 1; i <= 2000; ++i) Add(engine, data, Pattern(i));
    engine.CloseDataFile(data);
  });
  EXPECT_EQ(exit, 2);
  EXPECT_EQ(engine.Status().ErrorLatch, code::kWriteError);
  const std::string log = ReadText(h.dir / kErrorLogName);
  EXPECT_NE(log.find("ERROR 101Disk write error"), std::string::npos) << log;
  EXPECT_NE(log.find("File : " + name + "\r\nRecord : 1000\r\n"), std::string::npos) << log;
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].code, code::kWriteError);
  EXPECT_EQ(reporter.reports[0].file, name);
  EXPECT_EQ(reporter.reports[0].record, kBad);
  // One failed block write, then the single write of the bad record.
  EXPECT_EQ(bad.failed_writes, 2);
  for (RecordNumber i = 1; i < kBad; ++i) ASSERT_EQ(OnDisk(name, i), Pattern(i)) << i;
}

}  // namespace
}  // namespace adrfix::engine::testing
