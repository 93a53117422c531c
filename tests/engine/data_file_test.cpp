// Data files byte for byte: the status record, the LIFO chain of freed
// records, size clamping, reopening, and the damaged-file refusals.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

// Checks data files by driving the engine and then reading the raw bytes back from disk. Ints
// decodes the five 32-bit fields that open record 0, the status record: first free record, free
// count, a zero, record count and record size. Because the engine's view and the stored bytes can
// differ until a flush or close, most tests do one of these before reading the file. Later tests
// reopen files, or build them by hand, to see which stored sizes are accepted and which end in a
// fatal report.
std::vector<std::int32_t> Ints(const std::vector<std::uint8_t>& bytes, std::size_t first,
                               int count) {
  std::vector<std::int32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(Int32At(bytes, first + 4 * i));
  return out;
}

TEST(DataFile, NewFileIsExactlyItsStatusRecord) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "T.ADR", 20);
  ASSERT_TRUE(h.engine.Status().EngineOK);
  EXPECT_EQ(h.engine.DataFileSize(file), 1);
  h.engine.CloseDataFile(file);
  const auto bytes = ReadBytes(h.dir / "T.ADR");
  ASSERT_EQ(bytes.size(), 20u);
  // A status write records the count of 1; the creation itself left 0.
  EXPECT_EQ(Ints(bytes, 0, 5), (std::vector<std::int32_t>{-1, 0, 0, 1, 20}));
}

TEST(DataFile, FirstStatusRecordHoldsCountZero) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "T.ADR", 20);
  // Read while the file is still open, before the close writes the status record again.
  const auto bytes = ReadBytes(h.dir / "T.ADR");
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(Ints(bytes, 0, 5), (std::vector<std::int32_t>{-1, 0, 0, 0, 20}));
  h.engine.CloseDataFile(file);
}

TEST(DataFile, FreedRecordsAreReusedLastInFirstOut) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "T.ADR", 24);
  std::array<std::uint8_t, 24> record{};
  // A payload without zero bytes, so the zeros found later can only come from the deletion.
  record.fill(0x41);
  RecordNumber n = 0;
  h.engine.AddRecord(file, n, record.data());
  EXPECT_EQ(n, 1);
  h.engine.AddRecord(file, n, record.data());
  EXPECT_EQ(n, 2);
  h.engine.DeleteRecord(file, 1);
  h.engine.DeleteRecord(file, 2);
  // The record freed last heads the chain: the status record points to 2, 2 links to 1, and 1
  // holds -1 as the end.
  EXPECT_EQ(file.FirstFree, 2);
  EXPECT_EQ(file.FreeCount, 2);
  h.engine.FlushDataFile(file);

  const auto bytes = ReadBytes(h.dir / "T.ADR");
  ASSERT_EQ(bytes.size(), 3u * 24);
  EXPECT_EQ(Ints(bytes, 0, 5), (std::vector<std::int32_t>{2, 2, 0, 3, 24}));
  EXPECT_EQ(Int32At(bytes, 2 * 24), 1);    // record 2 links to 1
  EXPECT_EQ(Int32At(bytes, 1 * 24), -1);   // record 1 ends the chain
  // The rest of a freed record is zero, as is the tail of the status record.
  for (std::size_t i = 4; i < 24; ++i) {
    EXPECT_EQ(bytes[24 + i], 0) << i;
    EXPECT_EQ(bytes[48 + i], 0) << i;
    if (i >= 20) {
      EXPECT_EQ(bytes[i], 0) << i;
    }
  }

  std::vector<RecordNumber> reused;
  for (int i = 0; i < 3; ++i) {
    h.engine.AddRecord(file, n, record.data());
    reused.push_back(n);
  }
  // The chain is used up first, 2 then 1; only then does the file grow, by record 3.
  EXPECT_EQ(reused, (std::vector<RecordNumber>{2, 1, 3}));
  EXPECT_EQ(file.FreeCount, 0);
  EXPECT_EQ(file.FirstFree, -1);
  h.engine.CloseDataFile(file);
}

TEST(DataFile, RecordSizeIsClamped) {
  struct Case {
    std::uint16_t asked;
    std::int32_t made;
  };
  // The lower bound of 20 is just the room the five status fields need, and the upper bound is
  // 4096. A new file is one record long, so its length shows the size really used.
  for (const Case c : {Case{10, 20}, Case{0, 20}, Case{5000, 4096}, Case{4096, 4096}, Case{384, 384}}) {
    Harness h;
    DataFile file;
    h.engine.CreateDataFile(file, h.dir / "T.ADR", c.asked);
    ASSERT_TRUE(h.engine.Status().EngineOK) << c.asked;
    h.engine.CloseDataFile(file);
    const auto bytes = ReadBytes(h.dir / "T.ADR");
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.made)) << c.asked;
    EXPECT_EQ(Int32At(bytes, 16), c.made) << c.asked;
  }
}

TEST(DataFile, OpenMissingFileReportsThroughEngineOK) {
  Harness h;
  DataFile file;
  h.engine.OpenDataFile(file, h.dir / "NONE.ADR", 384);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(h.engine.Status().EngineError, 2);
  // A missing file is an ordinary result for the caller to handle: nothing is latched and no error
  // log is written.
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  EXPECT_FALSE(fs::exists(h.dir / kErrorLogName));
}

TEST(DataFile, CreateFailureIsNotLatched) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "no-such-dir/T.ADR", 384);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  // Unlike the failed open of a missing file, a failed create leaves no error code, so EngineOK is
  // the only sign of it.
  EXPECT_EQ(h.engine.Status().EngineError, 0);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
}

TEST(DataFile, ReopenCountsRecordsFromTheLengthAndAdoptsANewSize) {
  Harness h;
  DataFile file;
  const std::string name = h.dir / "T.ADR";
  h.engine.CreateDataFile(file, name, 40);
  std::array<std::uint8_t, 40> record{};
  RecordNumber n = 0;
  for (int i = 0; i < 4; ++i) h.engine.AddRecord(file, n, record.data());
  h.engine.CloseDataFile(file);   // 5 records of 40 = 200 bytes

  h.engine.OpenDataFile(file, name, 40);
  ASSERT_TRUE(h.engine.Status().EngineOK);
  // The count is the length divided by the record size, 200 / 40 = 5, and includes the status
  // record.
  EXPECT_EQ(h.engine.DataFileSize(file), 5);
  // A record written beyond the end extends the file, not the count.
  h.engine.WriteRecord(file, 9, record.data());
  EXPECT_EQ(h.engine.DataFileSize(file), 5);
  h.engine.CloseDataFile(file);
  // Record 9 ends at byte (9 + 1) x 40 = 400, although the count stayed at 5.
  EXPECT_EQ(ReadBytes(name).size(), 400u);

  // Must be set before the open, because a stored size of 40 against a requested 60 is otherwise a
  // fatal error.
  h.engine.AllowRecordSizeChange = true;
  h.engine.OpenDataFile(file, name, 60);
  ASSERT_TRUE(h.engine.Status().EngineOK);
  // Whole records only: 400 / 60 gives 6, and the last 40 bytes are not counted. The close then
  // stores both the new size and this count.
  EXPECT_EQ(h.engine.DataFileSize(file), 400 / 60);
  h.engine.CloseDataFile(file);
  const auto bytes = ReadBytes(name);
  EXPECT_EQ(Int32At(bytes, 16), 60);
  EXPECT_EQ(Int32At(bytes, 12), 6);
}

TEST(DataFile, ReadRecordRoundTripAndLargeOffsets) {
  Harness h;
  DataFile file;
  const std::string name = h.dir / "BIG.ADR";
  h.engine.CreateDataFile(file, name, 4096);
  std::array<std::uint8_t, 4096> out{};
  std::array<std::uint8_t, 4096> in{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  // Record 600000 starts beyond 2^31 (600000 x 4096 = 2,457,600,000).
  const RecordNumber far = 600000;
  h.engine.WriteRecord(file, far, out.data());
  h.engine.ReadRecord(file, far, in.data());
  EXPECT_EQ(in, out);
  EXPECT_FALSE(h.engine.Status().RecordWasLocked);
  h.engine.CloseDataFile(file);
  // The cast comes before the multiplication so that the product, 600001 x 4096 = 2,457,604,096,
  // is not computed in 32 bits.
  EXPECT_EQ(fs::file_size(name), static_cast<std::uintmax_t>(far + 1) * 4096);
  h.engine.OpenDataFile(file, name, 4096);
  EXPECT_EQ(h.engine.DataFileSize(file), far + 1);
  h.engine.CloseDataFile(file);
}

// Damaged input: each is an engine error naming the file and record 0.
TEST(DataFile, DamagedStatusRecordIsAnEngineError) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool allow_size_change;
    // The fatal report's code: 100 when the file is too short for a status record of the caller's
    // 40 bytes, 1003 when the stored size is not the 40 asked for.
    int code;
  };
  std::vector<std::uint8_t> zero_size(40, 0);
  std::vector<std::uint8_t> negative_size(40, 0);
  PutInt32(negative_size.data() + 16, -40);
  std::vector<std::uint8_t> other_size(40, 0);
  PutInt32(other_size.data() + 16, 20);
  const Case cases[] = {
      {"shorter than its status record", std::vector<std::uint8_t>(30, 0), false, 100},
      {"record size 0", zero_size, false, 1003},
      {"negative record size", negative_size, false, 1003},
      {"other record size", other_size, false, 1003},
  };
  for (const Case& c : cases) {
    Harness h;
    const std::string name = h.dir / "BAD.ADR";
    {
      // The unnamed stream is destroyed at the end of this statement, which writes out and closes
      // the file before the engine opens it.
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    }
    h.engine.AllowRecordSizeChange = c.allow_size_change;
    DataFile file;
    EXPECT_EQ(h.FatalCodeOf([&] { h.engine.OpenDataFile(file, name, 40); }), c.code) << c.what;
    // The log lands in the current directory, which the harness has made its own fresh one, so it
    // holds this case alone.
    const std::string log = ReadText(h.dir / kErrorLogName);
    EXPECT_NE(log.find("File : " + name + "\r\nRecord : 0\r\n"), std::string::npos) << c.what << log;
  }
}

// Where a stored size other than the caller's is taken as the caller's
// (AllowRecordSizeChange), a zeroed or negative one is too: the file opens
// with the caller's size and is closed with it.
TEST(DataFile, AnyStoredSizeOpensAsTheCallersWhenAllowed) {
  for (const std::int32_t stored : {0, -40, 20, 500}) {
    Harness h;
    const std::string name = h.dir / "ZERO.ADR";
    std::vector<std::uint8_t> bytes(3 * 40, 0);
    PutInt32(bytes.data() + 4, -1);   // empty free chain
    PutInt32(bytes.data() + 16, stored);
    {
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    h.engine.AllowRecordSizeChange = true;
    DataFile file;
    // Here 0 means that the open ran to its end without a fatal report.
    EXPECT_EQ(h.FatalCodeOf([&] { h.engine.OpenDataFile(file, name, 40); }), 0) << stored;
    EXPECT_EQ(file.RecordSize, 40) << stored;
    // The count comes from the length, 120 / 40 = 3, so a stored size of 0 is never divided by and
    // one of 500 does no harm.
    EXPECT_EQ(h.engine.DataFileSize(file), 3) << stored;
    h.engine.CloseDataFile(file);
    std::uint8_t status[20];
    std::ifstream(name, std::ios::binary).read(reinterpret_cast<char*>(status), 20);
    // The close has replaced the stored size with the caller's, so a later open with 40 no longer
    // depends on AllowRecordSizeChange.
    EXPECT_EQ(GetInt32(status + 16), 40) << stored;
  }
}

}  // namespace
}  // namespace adrfix::engine::testing
