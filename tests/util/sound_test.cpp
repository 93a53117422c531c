/*
 * Checks sounds by what a recording speaker received and by how far a virtual clock advanced, so
 * durations can be compared exactly. Two smaller groups test helpers: one looks up directories in
 * a real temporary folder, the other clears a row on a headless console whose cells can be read
 * back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/posix_files.h"
#include "platform/speakers.h"
#include "platform/text_console.h"
#include "util/platform_helpers.h"
#include "util/sound.h"

namespace adrfix::util {
namespace {

using platform::RecordingSpeaker;
using Recorded = RecordingSpeaker::Sound;

// Sound is built from the speaker and the clock, so it has to be declared after them: members are
// constructed in this order.
class SoundTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  RecordingSpeaker speaker;
  Sound sound{speaker, clock};
};

TEST_F(SoundTest, BeepKinds) {
  struct Case {
    int kind;
    std::vector<Recorded> sounds;
    std::int64_t ms;
  };
  const Case cases[] = {
      {0, {{true, 0, 0}, {false, 897, 500}}, 500},
      {1, {{true, 0, 0}, {false, 897, 500}}, 500},
      {2, {{false, 200, 50}}, 50},
      {3, {{false, 3500, 25}}, 25},
      {4, {{false, 30, 25}}, 25},
      {5, {}, 0},
      {7, {}, 0},
      {255, {}, 0},
  };
  for (const Case& c : cases) {
    // All cases share one speaker and a clock that keeps running, so old records are dropped and
    // only the time difference is compared.
    speaker.Clear();
    const std::int64_t start = clock.Milliseconds();
    sound.Beep(static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(speaker.Sounds(), c.sounds) << "kind " << c.kind;
    EXPECT_EQ(clock.Milliseconds() - start, c.ms) << "kind " << c.kind;
  }
}

TEST_F(SoundTest, ToneDurationIsCutToWholeMillisecondsAndKept) {
  struct Case {
    double seconds;
    unsigned ms;
  };
  // Fractions are cut, not rounded: 0.0125 s is 12.5 ms and gives 12. 0.29 has no exact binary
  // form, yet must give 290. A negative time becomes 0, and a tone of 0 ms is still recorded.
  const Case cases[] = {
      {0.1, 100}, {0.01, 10}, {0.29, 290}, {0.0125, 12}, {0.0005, 0}, {0.0, 0}, {-1.0, 0},
  };
  for (const Case& c : cases) {
    speaker.Clear();
    const std::int64_t start = clock.Milliseconds();
    sound.Tone(1000, c.seconds);
    EXPECT_EQ(speaker.Sounds(), (std::vector<Recorded>{{false, 1000, c.ms}})) << c.seconds;
    EXPECT_EQ(clock.Milliseconds() - start, c.ms) << c.seconds;
  }
}

class TempDirTest : public ::testing::Test {
 protected:
  // Must come before dir, which is initialised from its path.
  testkit::TempDir temp{"util"};
  const std::filesystem::path dir{temp.path()};
  platform::PosixFiles files;
};

TEST_F(TempDirTest, DirectoryExists) {
  std::filesystem::create_directories(dir / "full");
  std::ofstream(dir / "full" / "a.txt") << "x";
  std::ofstream(dir / "plain.adr") << "x";
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {dir.string(), true},                    // empty directory
      {dir.string() + "/", true},
      {(dir / "full").string(), true},
      {(dir / "plain.adr").string(), false},   // a file is no directory
      {(dir / "missing").string(), false},
      {(dir / "missing" / "deeper/").string(), false},
      {"", true},                              // the root
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryExists(files, c.path), c.exists) << c.path;
}

TEST(ClearLineTest, ClearsOneRowFromColumnOneInTheConsoleAttribute) {
  platform::VirtualClock clock;
  platform::HeadlessConsole console(clock);
  platform::TextConsole text(console);
  for (int row = 1; row <= 4; ++row) {
    text.GotoXY(1, row);
    text.Write(std::string(80, 'x'));
  }
  // Set after the rows are filled, so the new attribute in row 3 can only come from the clearing.
  text.SetAttr(0x1F);
  ClearLine(text, 3);
  EXPECT_EQ(console.RowBytes(3), std::string(80, ' '));
  EXPECT_EQ(console.CellAt(80, 3).attr, 0x1F);
  EXPECT_EQ(console.RowBytes(2), std::string(80, 'x'));
  EXPECT_EQ(console.RowBytes(4), std::string(80, 'x'));
  int col = 0, row = 0;
  console.GetCursorPos(col, row);
  // The cursor is left at the start of the cleared row, not after its last blank.
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 3);

  // Rows outside the cell array change nothing.
  ClearLine(text, 0);
  ClearLine(text, 51);
  EXPECT_EQ(console.RowBytes(1), std::string(80, 'x'));
  EXPECT_EQ(console.RowBytes(4), std::string(80, 'x'));
}

}  // namespace
}  // namespace adrfix::util
