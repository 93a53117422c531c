#pragma once
// Shared fixtures of the driver tests: the Address data of
// common/address_data.h, a rig that runs the whole program in-process on a
// headless console, and a Files wrapper that interrupts a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/address_data.h"
#include "platform/forwarding_files.h"
#include "driver/entry.h"
#include "driver/fatal_reporters.h"
#include "engine/engine.h"
#include "engine/index_checker.h"
#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/posix_files.h"
#include "platform/shared_block.h"
#include "platform/speakers.h"
#include "screen/windows.h"
#include "util/dates.h"

namespace adrfix::driver::testing {

using namespace repair;
using namespace repair::testing;

// A run without a screen of the data file `data_file` (`--batch --quiet`,
// purged or not) through `files` (the real files when null); its exit code,
// its error lines in `err`.
inline int QuietBatch(platform::Files* files, const std::string& data_file, bool purge,
                      std::ostringstream& err) {
  std::ostringstream out;
  PlatformOverrides overrides;
  overrides.files = files;
  overrides.out = &out;
  overrides.err = &err;
  std::vector<std::string> args = {"adrfix", "--batch", "--quiet"};
  if (purge) args.push_back("--purge");
  args.push_back(data_file);
  return driver::Run(args, overrides);
}

// The record counter the status window shows on `row` (columns 14 to 22,
// blanks left out).
inline std::string ShownCounter(const screen::Window& status_win, int row) {
  std::string digits;
  for (int c = 14; c <= 22; ++c) {
    const char ch = static_cast<char>(status_win.At(c, row).ch);
    if (ch != ' ') digits.push_back(ch);
  }
  return digits;
}

// Runs the whole program in-process on a headless console.
class ProgramRig {
 public:
  ProgramRig() : console(clock) {}

  // `args` without the program name; `script` the keys.
  int Run(std::vector<std::string> args, const std::string& script) {
    platform::KeyScript keys;
    std::string error;
    EXPECT_TRUE(keys.Parse(script, error)) << error;
    console.SetScript(std::move(keys));
    args.insert(args.begin(), "adrfix");
    overrides.console = &console;
    overrides.headless = &console;
    overrides.clock = &clock;
    overrides.speaker = &speaker;
    overrides.memory = &memory;
    overrides.shared = &shared;
    overrides.out = &out;
    overrides.err = &err;
    overrides.environment = environment::EnvironmentSettings{};
    return driver::Run(args, overrides);
  }

  bool Shown(const std::string& text) const {
    for (const std::string& shot : console.Snapshots())
      if (shot.find(text) != std::string::npos) return true;
    return false;
  }
  std::string AllShots() const {
    std::string all;
    for (const std::string& shot : console.Snapshots()) all += shot;
    return all;
  }

  platform::VirtualClock clock;
  platform::HeadlessConsole console;
  platform::RecordingSpeaker speaker;
  platform::Memory memory;
  platform::FakeSharedBlock shared;
  std::ostringstream out, err;
  PlatformOverrides overrides;
};

// A Files wrapper that sends this process SIGINT at its nth read, as a
// user pressing Ctrl+C in the middle of a pass would. It raises only while
// the signal is held back, so the test process itself is never killed.
class InterruptingFiles final : public platform::ForwardingFiles {
 public:
  InterruptingFiles(platform::Files& base, int nth) : ForwardingFiles(base), countdown_(nth) {}
  bool raised = false;

  int ReadAt(platform::FileHandle h, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override {
    if (--countdown_ == 0) {
      sigset_t blocked;
      sigprocmask(SIG_BLOCK, nullptr, &blocked);
      if (sigismember(&blocked, SIGINT) == 1) {
        raise(SIGINT);
        raised = true;
      }
    }
    return ForwardingFiles::ReadAt(h, offset, buffer, count, done);
  }

 private:
  int countdown_;
};

}  // namespace adrfix::driver::testing
