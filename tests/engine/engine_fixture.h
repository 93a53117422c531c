#pragma once
// Shared fixtures of the engine tests: a fresh temporary directory that is
// also the current directory (MXIOERR.OR lands there), a Files decorator
// that records every transfer, a reporter that records the fatal reports,
// and a harness with it, a virtual clock and an engine over real files.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine_seam.h"
#include "platform/forwarding_files.h"
#include "common/temp_dir.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/fault_files.h"
#include "platform/posix_files.h"

namespace adrfix::engine::testing {

namespace fs = std::filesystem;

// A fresh directory under /tmp, made the current directory for its lifetime.
using TempDir = testkit::TempCurrentDir;

// Records the file, offset and size of every read and write, and the
// commits and write-back starts.
class RecordingFiles final : public platform::ForwardingFiles {
 public:
  struct Transfer {
    platform::FileHandle handle;
    std::int64_t offset;
    std::size_t count;
  };

  explicit RecordingFiles(platform::Files& base) : ForwardingFiles(base) {}

  std::vector<Transfer> writes;
  std::vector<Transfer> reads;
  std::vector<platform::FileHandle> commits;
  // Each start of a write-back: its file, and the writes made before it.
  std::vector<std::pair<platform::FileHandle, std::size_t>> starts;
  bool commit_is_noop = false;   // skips fsync in long randomised runs

  void Reset() {
    writes.clear();
    reads.clear();
    commits.clear();
    starts.clear();
  }

  int ReadAt(platform::FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override {
    reads.push_back({handle, offset, count});
    return ForwardingFiles::ReadAt(handle, offset, buffer, count, done);
  }
  int WriteAt(platform::FileHandle handle, std::int64_t offset, const void* buffer,
              std::size_t count, std::size_t& done) override {
    writes.push_back({handle, offset, count});
    return ForwardingFiles::WriteAt(handle, offset, buffer, count, done);
  }
  int Commit(platform::FileHandle handle) override {
    commits.push_back(handle);
    return commit_is_noop ? 0 : ForwardingFiles::Commit(handle);
  }
  void StartWriteBack(platform::FileHandle handle) override {
    starts.emplace_back(handle, writes.size());
    ForwardingFiles::StartWriteBack(handle);
  }
};

// A long write that starts its write-back as it goes: at least twice, each
// start on `handle` and after writes that reach at least `every` bytes
// beyond where the start before it reached.
inline void ExpectWriteBackStartedEvery(const RecordingFiles& files, platform::FileHandle handle,
                                        std::int64_t every) {
  ASSERT_GE(files.starts.size(), 2u);
  std::int64_t started = 0;
  for (const auto& [file, writes] : files.starts) {
    EXPECT_EQ(file, handle);
    ASSERT_GT(writes, 0u);
    const RecordingFiles::Transfer& last = files.writes[writes - 1];
    const std::int64_t end = last.offset + static_cast<std::int64_t>(last.count);
    EXPECT_GE(end - started, every) << "a start after every few megabytes only";
    started = end;
  }
}

// A disk with one bad sector, at the first byte of record `bad` of
// `record_size` bytes: every read that covers it fails with a read fault,
// delivering nothing, and every write that covers it stores what lies
// before it and fails with a write fault, as the device does.
class BadSectorFiles final : public platform::ForwardingFiles {
 public:
  BadSectorFiles(platform::Files& base, RecordNumber bad, int record_size)
      : ForwardingFiles(base), sector_(static_cast<std::int64_t>(bad) * record_size) {}

  int ReadAt(platform::FileHandle h, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override {
    if (!Covers(offset, count)) return ForwardingFiles::ReadAt(h, offset, buffer, count, done);
    ++failed_reads;
    done = 0;
    return platform::dos::kReadFault;
  }
  int WriteAt(platform::FileHandle h, std::int64_t offset, const void* buffer, std::size_t count,
              std::size_t& done) override {
    if (!Covers(offset, count)) return ForwardingFiles::WriteAt(h, offset, buffer, count, done);
    ++failed_writes;
    done = 0;
    const auto before = static_cast<std::size_t>(sector_ - offset);
    if (before > 0) ForwardingFiles::WriteAt(h, offset, buffer, before, done);
    return platform::dos::kWriteFault;
  }
  int failed_reads = 0;
  int failed_writes = 0;

 private:
  bool Covers(std::int64_t offset, std::size_t count) const {
    return offset <= sector_ && sector_ < offset + static_cast<std::int64_t>(count);
  }
  std::int64_t sector_;
};

// Records of 384 bytes, as the Address data file has them, for the tests of
// the data file's buffers.
inline constexpr int kPatternSize = 384;
using PatternRecord = std::array<std::uint8_t, kPatternSize>;

// Record n of a generated file: its number in the first four bytes, then a
// pattern that differs from record to record (and from salt to salt).
inline PatternRecord Pattern(RecordNumber n, std::uint8_t salt = 0) {
  PatternRecord r{};
  PutInt32(r.data(), n);
  for (int i = 4; i < kPatternSize; ++i)
    r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n * 31 + i + salt);
  return r;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::int32_t Int32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return GetInt32(bytes.data() + offset);
}

// The program's side of the engine's fatal errors, recorded: every report
// shown and every lock question asked, each answered from `lock_answers`
// (giving up once none is left). A report ends the program with
// `exit_code`.
class RecordingReporter final : public FatalReporter {
 public:
  int ShowFatalReport(const FatalReport& report) override {
    reports.push_back(report);
    return exit_code;
  }
  bool RetryLockedIndex() override {
    ++lock_questions;
    if (lock_answers.empty()) return false;
    const bool retry = lock_answers.front();
    lock_answers.pop_front();
    return retry;
  }

  std::vector<FatalReport> reports;
  std::deque<bool> lock_answers;
  int lock_questions = 0;
  int exit_code = 2;
};

// The engine over real files in a fresh directory, with a recording
// reporter and a virtual clock at 4:09:05 on 1 February 2024.
class Harness {
 public:
  explicit Harness(int cache_slots = kDefaultCacheSlots)
      : clock(platform::DateTime{2024, 2, 1, 4, 9, 5, 3, 0}),
        faults(posix),
        files(faults),
        engine(files, clock, reporter, cache_slots) {}

  TempDir dir;
  platform::VirtualClock clock;
  platform::PosixFiles posix;
  platform::FaultFiles faults;
  RecordingFiles files;
  RecordingReporter reporter;
  Engine engine;
  EngineTestSeam seam{engine};

  // Runs `step`; gives the exit code when it ends the program, -1 otherwise.
  static int ExitCodeOf(const std::function<void()>& step) {
    try {
      step();
    } catch (const platform::ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }

  // Runs `step`; gives the code of the fatal report that ended it, 0 when
  // it ran to its end.
  int FatalCodeOf(const std::function<void()>& step) {
    const std::size_t before = reporter.reports.size();
    const int exit = ExitCodeOf(step);
    if (exit != reporter.exit_code || reporter.reports.size() == before) return 0;
    return reporter.reports.back().code;
  }
};

}  // namespace adrfix::engine::testing
