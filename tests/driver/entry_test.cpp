// The whole entry in-process: options, start-up order, start guards, the
// first screen, and every way out through the exit chain.

#include "driver/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "driver/exit_codes.h"
#include "driver_fixture.h"
#include "environment/global_space.h"
#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/posix_files.h"
#include "platform/shared_block.h"
#include "platform/speakers.h"

namespace adrfix::driver {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

// The exit procedures linked by a full start-up, head first: the reverse of
// the start-up order.
const Names kFullChain = {"windows",      "keyboard",
                          "file handles", "cursor",
                          "global variable space", "console"};

class EntryTest : public ::testing::Test, protected testing::ProgramRig {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  // Runs the program with `args` (the program name is added) and `script`;
  // the exit chain as it stood at the end lands in chain_at_end.
  int RunWith(Args args, const char* script) {
    overrides.before_exit_chain = [this](const platform::ExitChain& chain) {
      chain_at_end = chain.Names();
    };
    return ProgramRig::Run(std::move(args), script);
  }

  bool ScreenBlank() const {
    for (int row = 1; row <= 25; ++row)
      if (console.RowBytes(row) != std::string(80, ' ')) return false;
    return true;
  }

  testing::TempDir temp{"entry"};
  const std::string dir = temp.path();
  Names chain_at_end;
};

TEST_F(EntryTest, NormalRunShowsThePickerAndEndsAfterEsc) {
  // Esc in the picker: no data file, so the open-failure box, then the end.
  EXPECT_EQ(RunWith({dir}, "| Esc"), 0);
  EXPECT_TRUE(Shown("*.ADR"));
  EXPECT_TRUE(Shown("* Check if Any Files Are Missing and That The Disk Is not Full *"));
  EXPECT_TRUE(console.ScriptExhausted());
  EXPECT_TRUE(ScreenBlank());  // cleared at the end
  EXPECT_EQ(chain_at_end, kFullChain);
  EXPECT_EQ(memory.Used(), 0u);  // the standalone block was freed
  EXPECT_EQ(err.str(), "");
}

// Every early end runs the whole chain that start-up had linked by then.
struct EarlyEnd {
  const char* name;
  Args args;
  const char* script;
  std::size_t budget;              // memory budget at start
  bool exhaust_after_start;        // an allocation fails once started
  int run_time_error;              // the run-time error exit, once started
  int code;
  const char* shown;
  Names chain;
  const char* err;
};
void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

class EarlyEndTest : public EntryTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEndTest, EndsThroughTheExitChain) {
  const EarlyEnd& c = GetParam();
  memory.SetBudget(c.budget);
  overrides.after_start_up = [&c](Program& p) {
    if (c.exhaust_after_start) {
      p.memory.SetBudget(p.memory.Used());
      p.memory.Acquire(64);
    }
    if (c.run_time_error != 0) RunTimeErrorExit(p, c.run_time_error);
  };
  EXPECT_EQ(RunWith(c.args, c.script), c.code);
  EXPECT_TRUE(Shown(c.shown)) << c.shown;
  EXPECT_EQ(chain_at_end, c.chain);
  EXPECT_EQ(err.str(), c.err);
  EXPECT_TRUE(ScreenBlank() || c.code == 99);
  EXPECT_EQ(memory.Used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EarlyEndTest,
    ::testing::Values(
        EarlyEnd{"ScriptRunsOut", {}, "", platform::Memory::kUnlimited, false, 0, 99,
                 "*.ADR", kFullChain, ""},
        EarlyEnd{"InvalidPathGuard", {"/nonexistent-adrfix/parent/dir"}, "",
                 platform::Memory::kUnlimited, false, 0, 0,
                 "*** You have supplied an invalid path - Program Aborted ***", kFullChain, ""},
        // The run has not done its job: the code of a fatal error.
        EarlyEnd{"HeapExhaustedAtStart", {}, "| Enter", 100, false, 0, exit_code::kFatal,
                 "NOT ENOUGH MEMORY Press Any Key to Continue", Names{"console"}, ""},
        EarlyEnd{"HeapExhaustedLater", {}, "| Enter", platform::Memory::kUnlimited, true, 0,
                 exit_code::kFatal,
                 "NOT ENOUGH MEMORY Press Any Key to Continue", kFullChain, ""},
        EarlyEnd{"RunTimeError", {}, "", platform::Memory::kUnlimited, false, 5, 5, "",
                 kFullChain, "Runtime error 5: ACCESS DENIED\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryTest, GuardMessageHoldsFourSecondsOrUntilAKey) {
  EXPECT_EQ(RunWith({"/nonexistent-adrfix/parent/dir"}, ""), 0);
  EXPECT_EQ(speaker.BellCount(), 1);
  EXPECT_GE(clock.Milliseconds(), 4000);

  const std::int64_t before = clock.Milliseconds();
  EXPECT_EQ(RunWith({"/nonexistent-adrfix/parent/dir"}, "| Esc"), 0);
  EXPECT_LT(clock.Milliseconds() - before, 4000);
  EXPECT_TRUE(console.ScriptExhausted());
}

TEST_F(EntryTest, AnExitProcedureThatEndsAgainDoesNotStopTheChain) {
  int probe_runs = 0;
  overrides.after_start_up = [&probe_runs](Program& p) {
    p.exit_chain.Link("probe", [&probe_runs] {
      ++probe_runs;
      platform::EndProgram(7);
    });
  };
  EXPECT_EQ(RunWith({dir}, "| Esc"), 0);
  EXPECT_EQ(probe_runs, 1);
  EXPECT_EQ(memory.Used(), 0u);  // the procedures after the probe ran
}

TEST_F(EntryTest, BlockHandedOverByTheMenuProgram) {
  std::vector<std::uint8_t>& segment =
      shared.AddSegment(0x12345678u, environment::global_space::kBlockSize);
  environment::StoreCounted(segment.data(), 9, "MERVILUX");
  segment[environment::global_space::kTextForm] = 'P';
  bool from_menu = false;
  overrides.after_start_up = [&from_menu](Program& p) {
    from_menu = p.environment.StartedFromMenu;
  };
  // The tag as first parameter is no path: the guard lets it pass.
  EXPECT_EQ(RunWith({"MXGV87654321"}, "| Esc"), 0);
  EXPECT_TRUE(from_menu);
  EXPECT_TRUE(Shown("*.ADR"));
  EXPECT_FALSE(shared.Attached());
}

TEST_F(EntryTest, OptionErrorsEndWithTheUsageCode) {
  EXPECT_EQ(RunWith({"--no-such-option"}, ""), exit_code::kUsage);
  EXPECT_EQ(err.str(), "adrfix: unknown option '--no-such-option' (try --help)\n");
  EXPECT_TRUE(console.Snapshots().empty());  // nothing started
}

TEST_F(EntryTest, KeyScriptWithAnUnknownTokenStopsAtStart) {
  const std::string keys = dir + "/keys.txt";
  std::ofstream(keys) << "Enter Bogus Esc\n";
  const Args args = {"adrfix", "--headless", "--keys=" + keys};
  std::ostringstream out2, err2;
  PlatformOverrides o;
  o.out = &out2;
  o.err = &err2;
  EXPECT_EQ(driver::Run(args, o), exit_code::kUsage);
  EXPECT_NE(err2.str().find("Bogus"), std::string::npos) << err2.str();
}

TEST_F(EntryTest, HelpAndVersion) {
  EXPECT_EQ(RunWith({"--version"}, ""), 0);
  // The number itself is the build's (the ctest "version_text" compares it
  // with the project's version).
  EXPECT_THAT(out.str(), ::testing::MatchesRegex("adrfix [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  out.str("");
  EXPECT_EQ(RunWith({"--help"}, ""), 0);
  EXPECT_NE(out.str().find("--headless"), std::string::npos);
  const std::string help = out.str();
  out.str("");
  EXPECT_EQ(RunWith({"-h"}, ""), 0);
  EXPECT_EQ(out.str(), help);
  out.str("");
  EXPECT_EQ(RunWith({"-V"}, ""), 0);
  EXPECT_THAT(out.str(), ::testing::MatchesRegex("adrfix [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_TRUE(console.Snapshots().empty());
}

// --- The built program -----------------------------------------------------------

TEST_F(EntryTest, BuiltProgramRunsHeadless) {
  const char* bin = std::getenv("ADRFIX_BIN");
  if (bin == nullptr || !fs::exists(bin)) GTEST_SKIP() << "ADRFIX_BIN not set";
  std::ofstream(dir + "/keys") << "| Esc\n";
  std::ofstream(dir + "/empty") << "";
  auto run = [&](const std::string& keys) {
    const std::string command = "cd '" + dir + "' && '" + bin + "' --headless --keys=" + keys +
                                " --screens=screens </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("keys"), 0);
  std::stringstream screens;
  screens << std::ifstream(dir + "/screens").rdbuf();
  EXPECT_NE(screens.str().find("*.ADR"), std::string::npos);
  EXPECT_NE(screens.str().find("\f\n"), std::string::npos);
  EXPECT_EQ(run("empty"), 99);
}

}  // namespace
}  // namespace adrfix::driver
