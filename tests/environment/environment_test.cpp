// The environment's start-up services: the global variable space through the
// MXGV tag (hand-over, refusals, standalone), the program path, the heap
// exhaustion box and the open-file limit.

#include "environment/environment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/posix_files.h"
#include "platform/shared_block.h"

namespace adrfix::environment {
namespace {

namespace gs = global_space;

// The tag text "MXGV" + 8 characters for a 32-bit key, the nibbles written
// as the characters 30h..3Fh.
std::string TagFor(std::uint32_t key) {
  // Characters 30h..3Fh are contiguous in ASCII, so the low four bits of a character give its
  // nibble back and the nibble itself indexes this text.
  static constexpr char kDigits[] = "0123456789:;<=>?";
  std::string tag = "MXGV";
  // The low byte goes first, and within a byte the low nibble goes first: key 12345678h starts
  // with 78h, written "87", and the whole tag becomes "MXGV87654321".
  for (int byte = 0; byte < 4; ++byte) {
    const unsigned value = (key >> (8 * byte)) & 0xFF;
    tag += kDigits[value & 0x0F];
    tag += kDigits[value >> 4];
  }
  return tag;
}

// A block as the menu program leaves it: counted signature, 'P' form. A
// smaller `size` gives the first `size` bytes of it (a segment too short).
std::vector<std::uint8_t> MenuBlock(std::size_t size = gs::kBlockSize) {
  // The block starts at full size even for a smaller request, because the stores below write at
  // fixed offsets. The cut to `size` has to come after them.
  std::vector<std::uint8_t> block(std::max(size, gs::kBlockSize), 0);
  StoreCounted(block.data(), gs::kSignatureArea, "MERVILUX");
  StoreCounted(block.data() + gs::kProgramName, gs::kProgramNameArea, "MENU");
  block[gs::kAccessLevel] = 7;
  block[gs::kTextForm] = gs::kCountedForm;
  block.resize(size);
  return block;
}

// Holds the fake platform and builds one Environment on top of it. Members are destroyed in
// reverse order of declaration, so `env` must stay last: it goes before the console, memory and
// exit chain it was built with.
class EnvironmentTest : public ::testing::Test {
 protected:
  EnvironmentTest() : console(clock), text(console) {}

  // Tests list just the parameters; the program name is put in front here, as in argv. The
  // returned reference is valid until `env` is reset or replaced.
  Environment& Make(std::vector<std::string> args, EnvironmentSettings settings = {}) {
    args.insert(args.begin(), "adrfix");
    env = std::make_unique<Environment>(text, files, memory, chain, shared, std::move(args),
                                        std::move(settings));
    return *env;
  }

  // `max` counts characters without the length byte, so an 8-character text is read with 8
  // although it takes 9 bytes.
  std::string Text(const std::uint8_t* area, std::size_t max) {
    return std::string(ReadCounted(area, max));
  }

  platform::VirtualClock clock;
  platform::HeadlessConsole console;
  platform::TextConsole text;
  platform::PosixFiles files;
  platform::Memory memory;
  platform::ExitChain chain;
  platform::FakeSharedBlock shared;
  std::unique_ptr<Environment> env;
};

TEST_F(EnvironmentTest, StandaloneStartFillsItsOwnBlock) {
  EnvironmentSettings settings;
  // This name has 55 characters, so the block must hold a length byte of 40 and the text up to
  // "than f".
  settings.company_name = "A company name that is far longer than forty characters";
  Environment& e = Make({}, settings);
  e.SetUpEnvironment();

  ASSERT_NE(e.GlobalBlock, nullptr);
  EXPECT_TRUE(e.SpaceAllocated);
  EXPECT_FALSE(e.StartedFromMenu);
  // The variables follow a 9-byte signature (length byte and 8 letters) and a 4-byte block size: 9
  // + 4 = 13.
  EXPECT_EQ(e.Globals, e.GlobalBlock + 13);
  const std::uint8_t* b = e.GlobalBlock;
  EXPECT_EQ(Text(b, 8), "MERVILUX");
  EXPECT_EQ(b[0], 8);
  // The size is stored as four bytes, lowest first: 539 is 21Bh, so the bytes are 1Bh, 02h, 0, 0.
  // Reading it bytewise keeps the check independent of alignment and host byte order.
  EXPECT_EQ(b[9] | b[10] << 8 | b[11] << 16 | b[12] << 24, 539);
  EXPECT_EQ(Text(b + gs::kOpaqueText8, 8), "********");
  EXPECT_EQ(Text(b + gs::kProgramName, 8), e.ProgramBase.substr(0, 8));
  EXPECT_EQ(b[gs::kAccessLevel], 0);
  EXPECT_EQ(b[gs::kCompanyName], 40);
  EXPECT_EQ(Text(b + gs::kCompanyName, 40), settings.company_name.substr(0, 40));
  EXPECT_EQ(b[gs::kOpaqueText79], 0);
  EXPECT_EQ(b[gs::kTextForm], 'P');
  EXPECT_EQ(memory.Used(), 539u);

  // The exit procedure frees the block.
  EXPECT_EQ(chain.Names(), std::vector<std::string>{"global variable space"});
  // Running the chain stands in for program end, so the release can be checked while the fixture
  // still exists.
  chain.Run();
  EXPECT_EQ(e.GlobalBlock, nullptr);
  EXPECT_EQ(memory.Used(), 0u);
}

TEST_F(EnvironmentTest, DefaultCompanyName) {
  Environment& e = Make({});
  e.SetUpEnvironment();
  // The comparison also requires the default name to fit in 40 characters, since a longer one
  // would come back cut.
  EXPECT_EQ(Text(e.GlobalBlock + gs::kCompanyName, 40), kDefaultCompanyName);
}

TEST_F(EnvironmentTest, HandedOverBlockIsUsedInPlaceAndNotFreed) {
  std::vector<std::uint8_t>& segment = shared.AddSegment(0x12345678u, gs::kBlockSize);
  segment = MenuBlock();
  // This copy is compared twice, after set-up and after the exit chain, so a write at either point
  // fails the test.
  const std::vector<std::uint8_t> before = segment;
  Environment& e = Make({"MXGV87654321"});
  e.SetUpEnvironment();

  EXPECT_TRUE(e.StartedFromMenu);
  EXPECT_FALSE(e.SpaceAllocated);
  // The segment is filled before its address is taken here, as assigning a vector may replace its
  // storage.
  EXPECT_EQ(e.GlobalBlock, segment.data());
  EXPECT_EQ(segment, before);  // a 'P' block is left as it is
  EXPECT_EQ(memory.Used(), 0u);

  chain.Run();
  EXPECT_FALSE(shared.Attached());
  EXPECT_EQ(segment, before);
}

TEST_F(EnvironmentTest, NulFormBlockIsConvertedToCountedTexts) {
  std::vector<std::uint8_t>& segment = shared.AddSegment(0x12345678u, gs::kBlockSize);
  segment = MenuBlock();
  // The nine bytes replace the length byte too: 'M' now stands at offset 0 and the NUL at offset
  // 8.
  std::memcpy(segment.data(), "MERVILUX\0", 9);  // NUL-form signature
  // Writes a NUL-form text. The area is zeroed first because the copy leaves out the terminator; a
  // text shorter than the area then ends in one of these zeros.
  auto put = [&](std::size_t offset, const char* text, std::size_t area) {
    std::memset(segment.data() + offset, 0, area);
    std::memcpy(segment.data() + offset, text, std::strlen(text));
  };
  put(gs::kOpaqueText8, "ABCDEFGHIJ", gs::kOpaqueText8Area);  // 8 or more characters
  put(gs::kProgramName, "ABC", gs::kProgramNameArea);         // three letters, NUL
  put(gs::kCompanyName, "Smith & Co", gs::kCompanyNameArea);
  put(gs::kOpaqueText79, "", gs::kOpaqueText79Area);
  // The form byte marks the texts as not yet counted. It must read 'P' after set-up, otherwise a
  // later reader would take the first letter of a text for its length.
  segment[gs::kTextForm] = 'C';

  Environment& e = Make({"MXGV87654321"});
  e.SetUpEnvironment();
  ASSERT_TRUE(e.StartedFromMenu);
  const std::uint8_t* b = segment.data();
  // The ten characters put here are cut to eight, which makes room for the length byte in front of
  // them.
  EXPECT_EQ(b[gs::kOpaqueText8], 8);
  EXPECT_EQ(Text(b + gs::kOpaqueText8, 8), "ABCDEFGH");
  EXPECT_EQ(b[gs::kProgramName], 3);
  EXPECT_EQ(Text(b + gs::kProgramName, 8), "ABC");
  EXPECT_EQ(Text(b + gs::kCompanyName, 40), "Smith & Co");
  EXPECT_EQ(b[gs::kOpaqueText79], 0);
  EXPECT_EQ(b[gs::kTextForm], 'P');
  EXPECT_EQ(b[gs::kAccessLevel], 7);  // not touched
}

// Every case gives a standalone start.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t segment_size;  // 0: no segment at 12345678h
  // False registers the segment as belonging to another user.
  bool same_owner;
  bool good_signature;
  // The default lets the cases that use the usual key leave this field out.
  std::uint32_t key = 0x12345678u;  // where the segment is
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public EnvironmentTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, StartsStandalone) {
  const RefusalCase& c = GetParam();
  if (c.segment_size > 0) {
    std::vector<std::uint8_t>& segment = shared.AddSegment(c.key, c.segment_size, c.same_owner);
    segment = MenuBlock(c.segment_size);
    // Offset 1 is the first letter after the length byte, so the length stays a valid 8 and just
    // the text is wrong.
    if (!c.good_signature) segment[1] = 'X';
  }
  Environment& e = Make(c.args);
  e.SetUpEnvironment();
  EXPECT_TRUE(e.SpaceAllocated);
  EXPECT_FALSE(e.StartedFromMenu);
  // A segment that was looked at and refused must not stay attached.
  EXPECT_FALSE(shared.Attached());
  ASSERT_NE(e.GlobalBlock, nullptr);
  EXPECT_EQ(e.GlobalBlock[gs::kTextForm], 'P');
}

// Apart from the missing tag or segment, a case spoils one condition and keeps the rest good.
// "MXGV12345678" decodes to 87654321h, where nothing is registered; 538 is one byte short of the
// block; "MXGV8765432" has seven key characters instead of eight.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoTag", {}, 539, true, true},
        RefusalCase{"NoSegment", {"MXGV87654321"}, 0, true, true},
        RefusalCase{"TagNamesAnotherSegment", {"MXGV12345678"}, 539, true, true},
        RefusalCase{"TooShort", {"MXGV87654321"}, 538, true, true},
        RefusalCase{"BadSignature", {"MXGV87654321"}, 539, true, false},
        RefusalCase{"OtherUser", {"MXGV87654321"}, 539, false, true},
        RefusalCase{"LowerCaseTag", {"mxgv87654321"}, 539, true, true},
        RefusalCase{"ShortTag", {"MXGV8765432"}, 539, true, true},
        // Key 0 is IPC_PRIVATE, which names no existing segment.
        RefusalCase{"KeyZero", {"MXGV00000000"}, 539, true, true, 0u}),
    [](const auto& info) { return std::string(info.param.name); });

// "DATA" is no tag and the first segment has a spoilt signature, so the search has to go on past
// both. The third segment is good as well, which shows that the search stops at the second.
TEST_F(EnvironmentTest, FirstTagThatPassesWins) {
  std::vector<std::uint8_t>& bad = shared.AddSegment(0x11111111u, gs::kBlockSize);
  bad = MenuBlock();
  bad[1] = 'X';
  std::vector<std::uint8_t>& second = shared.AddSegment(0x22222222u, gs::kBlockSize);
  second = MenuBlock();
  std::vector<std::uint8_t>& third = shared.AddSegment(0x33333333u, gs::kBlockSize);
  third = MenuBlock();

  Environment& e = Make({"DATA", TagFor(0x11111111u), TagFor(0x22222222u), TagFor(0x33333333u)});
  e.SetUpEnvironment();
  EXPECT_TRUE(e.StartedFromMenu);
  EXPECT_EQ(e.GlobalBlock, second.data());
}

TEST_F(EnvironmentTest, HandOverThroughSystemVSharedMemory) {
  platform::SharedSegment segment;
  std::uint32_t key = 0;
  // The key comes back through the second argument. Hosts without System V shared memory skip the
  // test rather than fail it.
  if (!segment.CreateWithFreeKey(gs::kBlockSize, key)) GTEST_SKIP() << "no System V shared memory";
  const std::vector<std::uint8_t> block = MenuBlock();
  std::memcpy(segment.Data(), block.data(), block.size());
  // The signature stays counted while the form byte says 'C', so conversion must follow the form
  // byte and not the shape of the signature.
  segment.Data()[gs::kTextForm] = 'C';
  std::memcpy(segment.Data() + gs::kProgramName, "XYZ\0", 4);

  platform::SysVSharedBlock sysv;
  std::vector<std::string> args = {"adrfix", TagFor(key)};
  // This environment is local because it needs the real shared memory in place of the fixture's
  // fake. It is declared after `sysv` and so is destroyed before it.
  Environment e(text, files, memory, chain, sysv, args);
  e.SetUpEnvironment();
  EXPECT_TRUE(e.StartedFromMenu);
  // The conversion is visible to the menu program through its own mapping.
  EXPECT_EQ(segment.Data()[gs::kTextForm], 'P');
  EXPECT_EQ(Text(segment.Data() + gs::kProgramName, 8), "XYZ");
  chain.Run();
  EXPECT_FALSE(sysv.Attached());
}

TEST_F(EnvironmentTest, ProgramPathIsTheRunningProgram) {
  Environment& e = Make({});
  e.FindProgramPath();
  EXPECT_EQ(e.ProgramPath, std::filesystem::read_symlink("/proc/self/exe").string());
  // This ties the test to the name of the test executable; renaming the build target means
  // changing it here.
  EXPECT_EQ(e.ProgramBase, "environment_tests");
}

class UnknownProgramPathTest : public EnvironmentTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The working directory belongs to the whole process, so it is saved and put back or later tests
  // would run in the wrong place.
  void SetUp() override { saved_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::filesystem::path saved_;
};

TEST_P(UnknownProgramPathTest, GivesUnknown) {
  const std::string dir = GetParam();
  std::filesystem::current_path(dir);
  EnvironmentSettings settings;
  // A link that cannot be read forces the fallback path.
  settings.exe_link = "/nonexistent/adrfix-exe-link";
  Environment& e = Make({}, settings);
  e.SetUpEnvironment();
  // The directory is read back rather than taken from the parameter, because /tmp may be a
  // symbolic link. The root already ends in a slash, hence the separate case below.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(e.ProgramPath, cwd == "/" ? "/UNKNOWN.EXE" : cwd + "/UNKNOWN.EXE");
  EXPECT_EQ(e.ProgramBase, "UNKNOWN");
  EXPECT_EQ(Text(e.GlobalBlock + gs::kProgramName, 8), "UNKNOWN");
}

INSTANTIATE_TEST_SUITE_P(Directories, UnknownProgramPathTest, ::testing::Values("/", "/tmp"));

// --- Heap exhaustion -------------------------------------------------------------

TEST_F(EnvironmentTest, HeapExhaustionShowsTheBoxAndEndsWithZero) {
  std::string error;
  platform::KeyScript script;
  ASSERT_TRUE(script.Parse("| Enter", error)) << error;
  console.SetScript(std::move(script));
  console.SetSnapshotSink(nullptr, /*attrs=*/true);
  // Text on row 5 gives the clearing something to remove; row 5 is among the rows expected blank
  // below.
  text.GotoXY(5, 5);
  text.Write("a window's text");

  Environment& e = Make({});
  e.InstallHeapHandler();
  memory.SetBudget(1000);
  // Starts at -1 so that a 0 afterwards proves ProgramEnd was really thrown.
  int code = -1;
  try {
    memory.Acquire(2000);
  } catch (const platform::ProgramEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(code, 0);

  // The screen at the key wait: cleared, the box on rows 10 to 12 from
  // column 18 to column 64.
  // Each snapshot row is followed by its attribute bytes in hex.
  ASSERT_FALSE(console.Snapshots().empty());
  std::vector<std::string> rows, attrs;
  std::istringstream shot(console.Snapshots().back());
  for (std::string line; std::getline(shot, line) && line != "\f";) {
    rows.push_back(line);
    std::getline(shot, line);
    attrs.push_back(line);
  }
  ASSERT_EQ(rows.size(), 25u);
  // The box character takes several bytes in UTF-8, so the rule is appended 45 times instead of
  // built with a fill count. With two corners the box is 47 columns wide, and 17 + 47 + 16 = 80.
  std::string rule;
  for (int i = 0; i < 45; ++i) rule += "─";
  const std::string left(17, ' '), right(16, ' ');
  EXPECT_EQ(rows[9], left + "┌" + rule + "┐" + right);
  EXPECT_EQ(rows[10], left + "│ NOT ENOUGH MEMORY Press Any Key to Continue │" + right);
  EXPECT_EQ(rows[11], left + "└" + rule + "┘" + right);
  for (int row : {1, 5, 9, 13, 25}) EXPECT_EQ(rows[row - 1], std::string(80, ' ')) << row;
  // Two hex digits stand for one cell, with no separators, so a full row has 160 characters.
  auto hex = [](int n, const char* byte) {
    std::string s;
    for (int i = 0; i < n; ++i) s += byte;
    return s;
  };
  for (int row = 10; row <= 12; ++row)
    EXPECT_EQ(attrs[row - 1], hex(17, "07") + hex(47, "70") + hex(16, "07")) << row;
  EXPECT_EQ(attrs[12], hex(80, "07"));

  // Afterwards the screen is blank again.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(console.RowBytes(row), std::string(80, ' '));
  EXPECT_EQ(console.CellAt(18, 11).attr, 0x07);
}

TEST_F(EnvironmentTest, FailedAllocationOnAnotherThreadThrowsAndShowsNothing) {
  // The box belongs to the thread that installed the handler; a worker's
  // failure comes back to it as std::bad_alloc.
  Environment& e = Make({});
  text.Write("kept");
  e.InstallHeapHandler();
  bool thrown = false;
  std::thread worker([&] {
    try {
      // Calls the installed handler directly, as a failing operator new would. The handler is
      // process-wide, so the worker gets the same one as the main thread.
      std::get_new_handler()();
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
  });
  worker.join();
  // Reading the plain bool is free of a race because join() orders the worker's write before it.
  EXPECT_TRUE(thrown);
  EXPECT_EQ(console.RowBytes(1).substr(0, 4), "kept");
  EXPECT_TRUE(console.Snapshots().empty());
}

TEST_F(EnvironmentTest, HeapExhaustedWithSizeZeroDoesNothing) {
  Environment& e = Make({});
  text.Write("kept");
  EXPECT_EQ(e.HeapExhausted(0), 0);
  EXPECT_EQ(console.RowBytes(1).substr(0, 4), "kept");
}

TEST_F(EnvironmentTest, HeapHandlerIsRemovedWithTheEnvironment) {
  const std::new_handler before = std::get_new_handler();
  {
    Environment& e = Make({});
    e.InstallHeapHandler();
    EXPECT_NE(std::get_new_handler(), before);
    // Destroying the environment must put the earlier handler back, or a later failed allocation
    // would call into a dead object. `e` dangles from here on.
    env.reset();
  }
  EXPECT_EQ(std::get_new_handler(), before);
}

// --- File handles ----------------------------------------------------------------

class HandleLimitTest : public EnvironmentTest {
 protected:
  // The soft limit cannot be raised above the hard one, so a hard limit below 255 leaves nothing
  // to test.
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original_), 0);
    if (original_.rlim_max != RLIM_INFINITY && original_.rlim_max < 255)
      GTEST_SKIP() << "hard open-file limit below 255";
  }
  // The limit is process-wide; without this the low value would leak into later tests.
  void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &original_); }
  rlim_t Soft() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }
  void SetSoft(rlim_t soft) {
    // Starting from the original values keeps the hard limit unchanged, since an unprivileged
    // process could not raise it again.
    rlimit limit = original_;
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  rlimit original_{};
};

TEST_F(HandleLimitTest, LowLimitIsRaisedAndRestoredAtExit) {
  SetSoft(20);
  Environment& e = Make({});
  e.ExtendHandles();
  EXPECT_GE(Soft(), 255u);
  EXPECT_TRUE(e.HandleTableInUse);
  EXPECT_EQ(chain.Names(), std::vector<std::string>{"file handles"});
  chain.Run();
  EXPECT_EQ(Soft(), 20u);
  EXPECT_FALSE(e.HandleTableInUse);
}

TEST_F(HandleLimitTest, HighLimitIsLeftAlone) {
  // With a finite hard limit, the soft limit goes right up to it, which SetUp has checked to be at
  // least 255; with an unlimited one, 4096 is plenty.
  SetSoft(original_.rlim_max == RLIM_INFINITY ? 4096 : std::max<rlim_t>(255, original_.rlim_max));
  const rlim_t before = Soft();
  Environment& e = Make({});
  e.ExtendHandles();
  EXPECT_EQ(Soft(), before);
  // The flag stays false when nothing was raised, and running the chain must then leave the limit
  // as it is.
  EXPECT_FALSE(e.HandleTableInUse);
  chain.Run();
  EXPECT_EQ(Soft(), before);
}

}  // namespace
}  // namespace adrfix::environment
