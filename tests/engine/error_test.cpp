// Errors: the texts, the log file, the fatal report handed to the
// reporter, file failures through FaultFiles, and the shared-mode retry
// with its lock question.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

TEST(ErrorText, KnownAndUnknownCodes) {
  struct Case {
    std::uint16_t code;
    const char* text;
  };
  for (const Case c : {Case{2, "FILE NOT FOUND"}, Case{17, "CANNOT RENAME ACROSS DRIVES"},
                       Case{100, "Disk read error"}, Case{101, "Disk write error"},
                       Case{204, "Invalid pointer operation"},
                       Case{1002, "Key length is greater than max key length"},
                       Case{1005, "Not enough memory for page stack"},
                       Case{2000, "Illegal attempt to alter the STATUS record"},
                       Case{0, "ERROR UNRECOGNIZED ??"}, Case{7, "ERROR UNRECOGNIZED ??"},
                       Case{300, "ERROR UNRECOGNIZED ??"}}) {
    EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
  }
}

TEST(CheckRetry, NoErrorPendingChangesNothing) {
  Harness h;
  std::int16_t counter = 5;
  EXPECT_TRUE(h.seam.CheckRetry(counter));
  EXPECT_EQ(counter, 5);
}

// The report goes to the program's reporter, once, after the abort hook,
// and the program ends with the code the reporter gives.
TEST(FatalReport, DeleteOfStatusRecordLogsReportsAndEndsWithTheReportersCode) {
  for (const int exit_code : {0, 2}) {
    Harness h;
    h.reporter.exit_code = exit_code;
    DataFile file;
    const std::string name = h.dir / "ADDRESS.ADR";
    h.engine.CreateDataFile(file, name, 384);
    int hook_calls = 0;
    h.engine.EngineAbortHook = [&] {
      ++hook_calls;
      EXPECT_TRUE(h.reporter.reports.empty()) << "the hook runs before the report";
    };

    EXPECT_EQ(Harness::ExitCodeOf([&] { h.engine.DeleteRecord(file, 0); }), exit_code);

    EXPECT_EQ(ReadText(h.dir / kErrorLogName),
              "Database I/O Fatal Error generated at  9:5:3 2/1/2024\r\n"
              "\r\n"
              "ERROR 2000Illegal attempt to alter the STATUS record\r\n"
              "\r\n"
              "File : " + name + "\r\n"
              "Record : 0\r\n");
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    const FatalReport& report = h.reporter.reports[0];
    EXPECT_EQ(report.code, 2000);
    EXPECT_EQ(report.lines[0], "Database I/O Fatal Error generated at   : 2000");
    EXPECT_EQ(report.lines[1], "Illegal attempt to alter the STATUS record");
    EXPECT_EQ(report.lines[2], "Press Any Key to Continue");
    EXPECT_EQ(h.reporter.lock_questions, 0);
    EXPECT_EQ(hook_calls, 1);
    // The record itself was not touched.
    EXPECT_EQ(fs::file_size(name), 384u);
  }
}

TEST(FatalReport, LogWithoutNameAndUnwritableLog) {
  Harness h;
  h.seam.SetEngineError(5);
  EXPECT_TRUE(h.seam.WriteErrorLog("", 0));
  EXPECT_EQ(ReadText(h.dir / kErrorLogName),
            "Database I/O Fatal Error generated at  9:5:3 2/1/2024\r\n\r\nERROR 5ACCESS DENIED\r\n\r\n");
  h.clock.Advance((12 * 3600 + 50 * 60 + 56) * 1000LL);   // 21:55:59
  EXPECT_TRUE(h.seam.WriteErrorLog("X", 7));
  EXPECT_EQ(ReadText(h.dir / kErrorLogName).substr(0, 56),
            "Database I/O Fatal Error generated at  21:55:59 2/1/2024");
  h.faults.FailCreate(kErrorLogName, 5);
  EXPECT_FALSE(h.seam.WriteErrorLog("X", 7));
}

// On a full disk the log cannot be written whole: an empty or cut log is no
// report, so it is deleted and the fatal report says none was written.
TEST(FatalReport, LogThatCannotBeWrittenWholeIsDeleted) {
  for (const std::size_t partial : {std::size_t{0}, std::size_t{20}}) {
    Harness h;
    h.seam.SetEngineError(101);
    h.faults.FailWrite(1, platform::dos::kWriteFault, partial);
    EXPECT_FALSE(h.seam.WriteErrorLog("X", 7)) << partial;
    EXPECT_FALSE(fs::exists(h.dir / kErrorLogName)) << partial;
  }
}

// The log is made new, like the temporary files: a link put at its name is
// replaced, never written through.
TEST(FatalReport, LogIsNeverWrittenThroughALink) {
  Harness h;
  testkit::TempDir outside("outside");
  const std::string victim = outside.Write("victim", "precious");
  fs::create_symlink(victim, h.dir / kErrorLogName);
  h.seam.SetEngineError(5);
  EXPECT_TRUE(h.seam.WriteErrorLog("X", 7));
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(h.dir / kErrorLogName));
  EXPECT_NE(ReadText(h.dir / kErrorLogName).find("ERROR 5ACCESS DENIED"), std::string::npos);
}

// Failures of the file layer become 100 (read) and 101 (write) and name the
// file and record in the log.
TEST(FileFailures, ShortReadAndFullDiskAreFatal) {
  struct Case {
    const char* what;
    int code;
    RecordNumber record;
    std::function<void(Harness&, DataFile&)> step;
  };
  const Case cases[] = {
      {"short read", 100, 1,
       [](Harness& h, DataFile& f) {
         h.faults.ShortRead(1, 10);
         h.engine.ReadRecord(f, 1, h.seam.WorkBuffer());
       }},
      {"read beyond the end", 100, 5,
       [](Harness& h, DataFile& f) { h.engine.ReadRecord(f, 5, h.seam.WorkBuffer()); }},
      {"full disk on add", 101, 2,
       [](Harness& h, DataFile& f) {
         RecordNumber n = 0;
         h.faults.FailWrite(1, platform::dos::kWriteFault, 7);
         h.engine.AddRecord(f, n, h.seam.WorkBuffer());
       }},
      {"full disk on status write", 101, 0,
       [](Harness& h, DataFile& f) {
         h.faults.FailWrite(1);
         h.engine.CloseDataFile(f);
       }},
      {"failed commit", 5, 0,
       [](Harness& h, DataFile& f) {
         h.faults.FailCommit(1, 5);
         h.engine.FlushDataFile(f);
       }},
  };
  for (const Case& c : cases) {
    Harness h;
    DataFile file;
    const std::string name = h.dir / "T.ADR";
    h.engine.CreateDataFile(file, name, 32);
    RecordNumber n = 0;
    std::array<std::uint8_t, 32> record{};
    h.engine.AddRecord(file, n, record.data());
    EXPECT_EQ(h.FatalCodeOf([&] { c.step(h, file); }), c.code) << c.what;
    const std::string log = ReadText(h.dir / kErrorLogName);
    EXPECT_NE(log.find("ERROR " + std::to_string(c.code) + std::string(ErrorText(static_cast<std::uint16_t>(c.code)))),
              std::string::npos) << c.what;
    EXPECT_NE(log.find("Record : " + std::to_string(c.record) + "\r\n"), std::string::npos)
        << c.what << "\n" << log;
  }
}

TEST(FileFailures, IndexCreationFailureIsFatal) {
  Harness h;
  IndexFile index;
  h.faults.FailCreate("T.A1", platform::dos::kAccessDenied);
  EXPECT_EQ(h.FatalCodeOf([&] { h.engine.CreateIndexFile(index, h.dir / "T.A1", 10, false); }), 5);
}

TEST(FileFailures, PageWriteBackAndPageReadFailuresNameThePage) {
  for (const bool on_read : {false, true}) {
    Harness h(3);   // three slots: pages are evicted and read back all the time
    IndexFile index;
    const std::string name = h.dir / "T.A1";
    h.engine.CreateIndexFile(index, name, 10, false);
    for (int i = 0; i < 200; ++i) {
      std::string key = std::to_string(1000 + i * 7 % 200);
      RecordNumber n = i + 1;
      h.engine.InsertKey(index, n, key);
    }
    std::string key = "1001";
    RecordNumber n = 0;
    if (on_read) {
      h.engine.FlushIndexFile(index);   // the next fetch reads from disk
      h.faults.ShortRead(1);
      EXPECT_EQ(h.FatalCodeOf([&] { h.engine.FindKey(index, n, key); }), 100);
    } else {
      h.faults.FailWrite(1);
      EXPECT_EQ(h.FatalCodeOf([&] { h.engine.FlushIndexFile(index); }), 101);
    }
    const std::string log = ReadText(h.dir / kErrorLogName);
    const auto at = log.find("Record : ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(log.substr(at + 9)), 0) << "a page, not the status record";
  }
}

// Shared mode: a failed read is a lock. A key operation retries without
// asking for 1000 attempts, then asks the reporter whether to go on.
TEST(SharedMode, LockQuestionComesAfterExactly1000Attempts) {
  struct Case {
    int failing_reads;
    std::deque<bool> answers;
    int questions;
    int exit_code;   // -1: the operation completes
  };
  // 1999 failures: one question at 1000, then 999 more and success.
  // 2000 failures: a second question at 2000, answered "give up": the fatal
  // report.
  for (const Case& c : {Case{1999, {true}, 1, -1}, Case{2000, {true, false}, 2, 2}}) {
    Harness h;
    IndexFile index;
    h.engine.CreateIndexFile(index, h.dir / "T.A1", 10, false);
    std::string key = "SMITH";
    RecordNumber n = 7;
    h.engine.InsertKey(index, n, key);
    h.engine.FlushIndexFile(index);
    h.engine.SharedMode = true;
    h.reporter.lock_answers = c.answers;
    for (int i = 1; i <= c.failing_reads; ++i) h.faults.ShortRead(i);
    n = 0;
    EXPECT_EQ(Harness::ExitCodeOf([&] { h.engine.FindKey(index, n, key); }), c.exit_code)
        << c.failing_reads;
    EXPECT_EQ(h.reporter.lock_questions, c.questions) << c.failing_reads;
    if (c.exit_code == -1) {
      EXPECT_TRUE(h.engine.Status().EngineOK);
      EXPECT_EQ(n, 7);
      EXPECT_TRUE(h.reporter.reports.empty());
    } else {
      ASSERT_EQ(h.reporter.reports.size(), 1u);
      EXPECT_EQ(h.reporter.reports[0].lines[0], "Database I/O Fatal Error generated at   : 100");
    }
    // A lock is not logged.
    EXPECT_FALSE(fs::exists(h.dir / kErrorLogName));
  }
}

TEST(SharedMode, LockedRecordIsReadAroundItsFirstFourBytes) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "T.ADR", 24);
  std::array<std::uint8_t, 24> record{};
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 1);
  RecordNumber n = 0;
  h.engine.AddRecord(file, n, record.data());
  h.engine.SharedMode = true;
  h.faults.ShortRead(1);
  std::array<std::uint8_t, 24> in{};
  h.engine.ReadRecord(file, 1, in.data());
  EXPECT_TRUE(h.engine.Status().RecordWasLocked);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  EXPECT_EQ(GetInt32(in.data()), -100);
  EXPECT_TRUE(std::equal(in.begin() + 4, in.end(), record.begin() + 4));
  h.engine.ReadRecord(file, 1, in.data());
  EXPECT_FALSE(h.engine.Status().RecordWasLocked);
  EXPECT_EQ(in, record);
}

TEST(SharedMode, DataOperationWithoutBudgetLeavesTheLockLatched) {
  Harness h;
  DataFile file;
  h.engine.CreateDataFile(file, h.dir / "T.ADR", 24);
  h.engine.SharedMode = true;
  h.faults.ShortRead(1);   // the status refresh
  EXPECT_EQ(h.engine.DataFileSize(file), 0);
  EXPECT_EQ(h.engine.Status().ErrorLatch, 100);
  EXPECT_EQ(h.seam.RetryCounter(), -1);
  const int reads = h.faults.reads();
  EXPECT_EQ(h.engine.DataFileSize(file), 0);   // does nothing while latched
  EXPECT_EQ(h.faults.reads(), reads);
  h.engine.ClearError();
  EXPECT_EQ(h.engine.DataFileSize(file), 1);
}

}  // namespace
}  // namespace adrfix::engine::testing
