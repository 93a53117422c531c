// ReadRecord's read-ahead: a pass in order costs one read per block, every
// write through the engine keeps the buffered copy equal to the disk, a
// jump does not throw the run away, short reads keep their error for the
// record asked for, shared mode reads the disk, and offsets past 2 GiB work.
// ReadRecords: a run of records in one read, the same records and errors
// as reading them one at a time.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

constexpr int kSize = kPatternSize;
constexpr int kRecords = 2000;
constexpr int kPerBlock = 128 * 1024 / kSize;   // 341 records of 384 bytes

using Record = PatternRecord;

class ReadAheadTest : public ::testing::Test {
 protected:
  Harness h;
  DataFile file;
  std::string name = h.dir / "T.ADR";

  void SetUp() override {
    h.engine.CreateDataFile(file, name, kSize);
    for (RecordNumber i = 1; i <= kRecords; ++i) {
      RecordNumber n = 0;
      const Record r = Pattern(i);
      h.engine.AddRecord(file, n, r.data());
    }
    h.engine.CloseDataFile(file);
    h.engine.OpenDataFile(file, name, kSize);
    ASSERT_TRUE(h.engine.Status().EngineOK);
    h.faults.ResetCounters();
  }
  void TearDown() override {
    if (file.Handle != platform::kNoHandle && h.engine.Status().ErrorLatch == 0) h.engine.CloseDataFile(file);
  }

  Record Read(RecordNumber n) {
    Record r{};
    h.engine.ReadRecord(file, n, r.data());
    return r;
  }
  // Record n as it is on disk now.
  Record OnDisk(RecordNumber n) const {
    const std::vector<std::uint8_t> bytes = ReadBytes(name);
    Record r{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(n) * kSize, kSize, r.begin());
    return r;
  }
};

TEST_F(ReadAheadTest, PassInOrderReadsOncePerBlock) {
  for (RecordNumber n = 1; n <= kRecords; ++n) ASSERT_EQ(Read(n), Pattern(n)) << n;
  EXPECT_EQ(h.faults.reads(), (kRecords + kPerBlock - 1) / kPerBlock);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
}

// A change of a record that the buffer holds is seen by the next read, and
// equals what the disk holds.
TEST_F(ReadAheadTest, WritesThroughTheEngineKeepTheBufferEqualToTheDisk) {
  struct Case {
    const char* what;
    std::function<void(Harness&, DataFile&)> change;   // changes record 20
  };
  const Case cases[] = {
      {"WriteRecord",
       [](Harness& h, DataFile& f) {
         const Record r = Pattern(20, 99);
         h.engine.WriteRecord(f, 20, r.data());
       }},
      {"DeleteRecord",
       [](Harness& h, DataFile& f) { h.engine.DeleteRecord(f, 20); }},
      {"AddRecord into the freed record",
       [](Harness& h, DataFile& f) {
         h.engine.DeleteRecord(f, 20);
         RecordNumber n = 0;
         const Record r = Pattern(20, 7);
         h.engine.AddRecord(f, n, r.data());
         ASSERT_EQ(n, 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (RecordNumber n = 1; n <= 10; ++n) ASSERT_EQ(Read(n), Pattern(n));
    ASSERT_EQ(h.faults.reads(), 1);   // records 1 .. 341 are buffered
    c.change(h, file);
    const Record changed = OnDisk(20);
    ASSERT_NE(changed, Pattern(20));
    for (RecordNumber n = 11; n <= 30; ++n) ASSERT_EQ(Read(n), n == 20 ? changed : Pattern(n)) << n;
    EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  }
}

// After a write that stores only part of a record, the disk's bytes are
// unknown to the buffer: the next read takes them from the disk.
TEST_F(ReadAheadTest, FailedWriteDropsTheBufferedCopy) {
  for (RecordNumber n = 1; n <= 10; ++n) ASSERT_EQ(Read(n), Pattern(n));
  h.faults.FailWrite(1, platform::dos::kWriteFault, 5);
  const Record intended = Pattern(20, 50);
  EXPECT_EQ(h.FatalCodeOf([&] { h.engine.WriteRecord(file, 20, intended.data()); }), 101);
  h.engine.ClearError();
  const Record disk = OnDisk(20);
  ASSERT_NE(disk, Pattern(20));
  ASSERT_NE(disk, intended);
  EXPECT_EQ(Read(20), disk);
}

// Reads elsewhere (a memo chain) are single reads that leave the run's
// buffer in place.
TEST_F(ReadAheadTest, JumpReadsOneRecordAndKeepsTheRun) {
  for (RecordNumber n = 1; n <= 5; ++n) ASSERT_EQ(Read(n), Pattern(n));
  ASSERT_EQ(h.faults.reads(), 1);
  ASSERT_EQ(Read(1500), Pattern(1500));
  ASSERT_EQ(Read(900), Pattern(900));
  EXPECT_EQ(h.faults.reads(), 3);
  ASSERT_EQ(Read(6), Pattern(6));
  ASSERT_EQ(Read(3), Pattern(3));
  EXPECT_EQ(h.faults.reads(), 3);
  // The record after a jump continues a run of its own.
  ASSERT_EQ(Read(1501), Pattern(1501));
  ASSERT_EQ(Read(1502), Pattern(1502));
  EXPECT_EQ(h.faults.reads(), 4);
}

// A block that arrives in part holds the whole records that arrived; the
// next record starts a new block.
TEST_F(ReadAheadTest, PartialBlockHoldsTheWholeRecordsThatArrived) {
  h.faults.ShortRead(1, 3 * kSize + 100);
  for (RecordNumber n = 1; n <= 10; ++n) ASSERT_EQ(Read(n), Pattern(n)) << n;
  EXPECT_EQ(h.faults.reads(), 2);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
}

// A record that does not arrive whole is error 100 for that record, with
// the file and record in the log, whether the run reaches a cut-short last
// record or the refill itself comes back short.
TEST_F(ReadAheadTest, ShortReadIsErrorHundredForTheRecordAskedFor) {
  h.engine.CloseDataFile(file);
  fs::resize_file(name, static_cast<std::uintmax_t>(kRecords) * kSize + 100);   // last one cut
  h.engine.OpenDataFile(file, name, kSize);
  ASSERT_EQ(h.engine.DataFileSize(file), kRecords);
  for (RecordNumber n = 1; n < kRecords - 1; ++n) ASSERT_EQ(Read(n), Pattern(n)) << n;
  EXPECT_EQ(h.FatalCodeOf([&] { Read(kRecords - 1); }), 0);
  EXPECT_EQ(h.FatalCodeOf([&] { Read(kRecords); }), 100);
  std::string log = ReadText(h.dir / kErrorLogName);
  EXPECT_NE(log.find("File : " + name + "\r\nRecord : " + std::to_string(kRecords) + "\r\n"),
            std::string::npos) << log;

  h.engine.ClearError();
  fs::remove(h.dir / kErrorLogName);
  h.faults.ShortRead(1, kSize - 1);   // the refill at record 1 brings no whole record
  EXPECT_EQ(h.FatalCodeOf([&] { Read(1); }), 100);
  log = ReadText(h.dir / kErrorLogName);
  EXPECT_NE(log.find("Record : 1\r\n"), std::string::npos) << log;
  h.engine.ClearError();
  EXPECT_EQ(Read(1), Pattern(1));
}

// A block read that fails because of a record further on does not make the
// record asked for the error: the records of the block are read one at a
// time, every readable one arrives, and the error names the bad one.
TEST_F(ReadAheadTest, BadSectorNamesTheRecordThatCannotBeRead) {
  h.engine.CloseDataFile(file);
  BadSectorFiles bad(h.posix, 1000, kSize);
  RecordingReporter reporter;
  Engine engine(bad, h.clock, reporter);
  DataFile data;
  engine.OpenDataFile(data, name, kSize);
  ASSERT_TRUE(engine.Status().EngineOK);
  RecordNumber reached = 0;
  const int exit = Harness::ExitCodeOf([&] {
    for (RecordNumber n = 1; n <= kRecords; ++n) {
      Record r{};
      engine.ReadRecord(data, n, r.data());
      ASSERT_EQ(r, Pattern(n)) << n;
      reached = n;
    }
  });
  EXPECT_EQ(exit, 2);
  EXPECT_EQ(reached, 999);
  const std::string log = ReadText(h.dir / kErrorLogName);
  EXPECT_NE(log.find("Record : 1000\r\n"), std::string::npos) << log;
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].lines[1], "Disk read error");
  // One failed block read, then the single read of the bad record.
  EXPECT_EQ(bad.failed_reads, 2);
}

// In shared mode every read goes to the disk, where another program may
// have changed a record that the buffer held; the buffer is not used again.
TEST_F(ReadAheadTest, SharedModeReadsTheDisk) {
  for (RecordNumber n = 1; n <= 10; ++n) ASSERT_EQ(Read(n), Pattern(n));
  const Record other = Pattern(11, 42);
  {
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(11 * kSize);
    f.write(reinterpret_cast<const char*>(other.data()), kSize);
  }
  h.engine.SharedMode = true;
  EXPECT_EQ(Read(11), other);
  h.engine.SharedMode = false;
  EXPECT_EQ(Read(11), other);
  EXPECT_EQ(Read(12), Pattern(12));
}

// A run comes in one read straight into the caller's buffer, whatever its
// length and wherever it starts, and holds what ReadRecord would give.
TEST_F(ReadAheadTest, RunOfRecordsComesInOneRead) {
  const struct {
    RecordNumber first;
    std::int32_t count;
  } runs[] = {{1, 1}, {1, 3 * kPerBlock + 7}, {kPerBlock - 2, 5}, {kRecords - 5, 6}};
  for (const auto& run : runs) {
    h.faults.ResetCounters();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(run.count) * kSize);
    h.engine.ReadRecords(file, run.first, run.count, bytes.data());
    EXPECT_EQ(h.faults.reads(), 1) << run.first;
    for (std::int32_t k = 0; k < run.count; ++k) {
      Record r{};
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k) * kSize, kSize, r.begin());
      ASSERT_EQ(r, Pattern(run.first + k)) << run.first << "+" << k;
    }
  }
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
}

// A run whose read fails (a bad sector) or stops short (a last record cut
// short) gives every record before the bad one, and the error names the
// bad one, as the reads one at a time do.
TEST_F(ReadAheadTest, RunThatCannotBeReadNamesTheRecordThatFails) {
  h.engine.CloseDataFile(file);
  fs::resize_file(name, static_cast<std::uintmax_t>(kRecords) * kSize + 100);   // last one cut
  const struct {
    RecordNumber bad;          // the sector that cannot be read, or 0
    RecordNumber first;
    std::int32_t count;
    RecordNumber named;        // the record the error names
  } runs[] = {{1000, 900, 200, 1000}, {0, kRecords - 10, 11, kRecords}};
  for (const auto& run : runs) {
    fs::remove(h.dir / kErrorLogName);
    BadSectorFiles bad(h.posix, run.bad == 0 ? kRecords + 10 : run.bad, kSize);
    RecordingReporter reporter;
    Engine engine(bad, h.clock, reporter);
    DataFile data;
    engine.OpenDataFile(data, name, kSize);
    ASSERT_TRUE(engine.Status().EngineOK);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(run.count) * kSize);
    EXPECT_EQ(Harness::ExitCodeOf([&] { engine.ReadRecords(data, run.first, run.count, bytes.data()); }), 2)
        << run.first;
    for (RecordNumber n = run.first; n < run.named; ++n) {
      Record r{};
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(n - run.first) * kSize, kSize, r.begin());
      ASSERT_EQ(r, Pattern(n)) << n;
    }
    const std::string log = ReadText(h.dir / kErrorLogName);
    EXPECT_NE(log.find("Record : " + std::to_string(run.named) + "\r\n"), std::string::npos) << log;
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].lines[1], "Disk read error");
  }
}

// Records still gathered for writing are part of the run.
TEST(ReadAhead, RunHoldsTheGatheredAppends) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "G.ADR", kSize, Appends::kGathered);
  for (RecordNumber i = 1; i <= 20; ++i) {
    RecordNumber n = 0;
    const Record r = Pattern(i);
    h.engine.AddRecord(file, n, r.data());
  }
  std::vector<std::uint8_t> bytes(20 * kSize);
  h.engine.ReadRecords(file, 1, 20, bytes.data());
  for (RecordNumber n = 1; n <= 20; ++n) {
    Record r{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(n - 1) * kSize, kSize, r.begin());
    ASSERT_EQ(r, Pattern(n)) << n;
  }
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  h.engine.CloseDataFile(file);
}

TEST(ReadAhead, RunBeyondTwoGibibytes) {
  Harness h;
  DataFile file;
  const std::string name = h.dir / "BIG.ADR";
  h.engine.CreateDataFile(file, name, 4096);
  // Records 600000 and up start beyond 2^31 (600000 x 4096 = 2,457,600,000).
  const RecordNumber far = 600000;
  std::array<std::uint8_t, 4096> out{};
  std::array<std::uint8_t, 4096> in{};
  for (RecordNumber n = far; n < far + 40; ++n) {
    out.fill(static_cast<std::uint8_t>(n));
    h.engine.WriteRecord(file, n, out.data());
  }
  h.engine.ReadRecord(file, far, in.data());
  h.faults.ResetCounters();
  for (RecordNumber n = far + 1; n < far + 40; ++n) {
    h.engine.ReadRecord(file, n, in.data());
    out.fill(static_cast<std::uint8_t>(n));
    ASSERT_EQ(in, out) << n;
  }
  EXPECT_EQ(h.faults.reads(), 2);   // 32 records of 4096 bytes per block
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  h.engine.CloseDataFile(file);
}

}  // namespace
}  // namespace adrfix::engine::testing
