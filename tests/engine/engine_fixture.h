#pragma once
// Shared fixtures of the engine tests: a fresh temporary directory that is
// also the current directory (MXIOERR.OR lands there), a Files decorator
// that records every transfer, and a harness with a headless console, a
// virtual clock and an engine over real files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/forwarding_files.h"
#include "common/temp_dir.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/fault_files.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/posix_files.h"

namespace adrfix::engine::testing {

namespace fs = std::filesystem;

// A fresh directory under /tmp, made the current directory for its lifetime.
using TempDir = testkit::TempCurrentDir;

// Records the file, offset and size of every read and write.
class RecordingFiles final : public testkit::ForwardingFiles {
 public:
  struct Transfer {
    platform::FileHandle handle;
    std::int64_t offset;
    std::size_t count;
  };

  explicit RecordingFiles(platform::Files& base) : ForwardingFiles(base) {}

  std::vector<Transfer> writes;
  std::vector<Transfer> reads;
  bool commit_is_noop = false;   // skips fsync in long randomised runs

  void Reset() {
    writes.clear();
    reads.clear();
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
    return commit_is_noop ? 0 : ForwardingFiles::Commit(handle);
  }
};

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

// The engine over real files in a fresh directory, with a headless console
// and a virtual clock at 4:09:05 on 1 February 2024.
class Harness {
 public:
  explicit Harness(int cache_slots = kDefaultCacheSlots)
      : clock(platform::DateTime{2024, 2, 1, 4, 9, 5, 3, 0}),
        console(clock),
        faults(posix),
        files(faults),
        engine(files, console, clock, cache_slots, &batch_report) {}

  TempDir dir;
  platform::VirtualClock clock;
  platform::HeadlessConsole console;
  platform::PosixFiles posix;
  platform::FaultFiles faults;
  RecordingFiles files;
  std::ostringstream batch_report;
  Engine engine;

  void Keys(const std::string& script) {
    platform::KeyScript keys;
    std::string error;
    ASSERT_TRUE(keys.Parse(script, error)) << error;
    console.SetScript(std::move(keys));
  }

  // Runs `step`; gives the exit code when it ends the program, -1 otherwise.
  static int ExitCodeOf(const std::function<void()>& step) {
    try {
      step();
    } catch (const platform::ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }

  // Runs `step` in batch mode, where a fatal error reports on the batch
  // stream and ends with code 2; gives the reported code, 0 when none.
  int FatalCodeOf(const std::function<void()>& step) {
    engine.BatchMode = true;
    batch_report.str("");
    const int exit = ExitCodeOf(step);
    engine.BatchMode = false;
    if (exit != 2) return 0;
    const std::string head = batch_report.str().substr(0, batch_report.str().find('\n'));
    return std::stoi(head.substr(head.rfind(' ') + 1));
  }
};

}  // namespace adrfix::engine::testing
