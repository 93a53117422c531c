/*
 * Checks a console without a terminal, which takes its keys from a script and its time from a
 * virtual clock. Polling and waiting are what move the script on: a poll counts down delays, while
 * a wait releases holds, lets idle time pass and takes a snapshot of a changed screen. When the
 * script is used up, a wait for a key ends the program instead of hanging. The tests write cells
 * directly or through TextConsole and then compare the events, the clock and the snapshots.
 */
#include "platform/headless_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/exit_chain.h"
#include "platform/key_codes.h"
#include "platform/speakers.h"
#include "platform/text_console.h"

namespace adrfix::platform {
namespace {

KeyScript Script(const std::string& text) {
  KeyScript script;
  std::string error;
  // A script that does not parse fails the test with the parser's message, and the test goes on
  // with whatever was parsed.
  EXPECT_TRUE(script.Parse(text, error)) << error;
  return script;
}

class HeadlessConsoleTest : public ::testing::Test {
 protected:
  void Use(const std::string& script) { console_.SetScript(Script(script)); }
  // The exit code when `action` ends the program, -1 when it returns.
  template <typename Action>
  int EndCode(Action action) {
    try {
      action();
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }
  void Put(int col, int row, std::uint8_t ch, std::uint8_t attr = 0x07) {
    // Columns and rows count from 1 and the cells from 0: column 80 of row 25 is cell 24 * 80 + 79
    // = 1999, the last one.
    console_.Cells()[(row - 1) * kScreenCols + (col - 1)] = Cell{ch, attr};
  }

  VirtualClock clock_;
  // Built on clock_, which therefore has to be declared first.
  HeadlessConsole console_{clock_};
};

TEST_F(HeadlessConsoleTest, KeysComeInOrder) {
  // Quoted text gives one key per character, so this script holds four events.
  Use("\"ab\" Enter MouseLeft");
  ASSERT_TRUE(console_.InputWaiting());
  EXPECT_EQ(console_.ReadInput().code, 'a');
  ASSERT_TRUE(console_.InputWaiting());
  EXPECT_EQ(console_.ReadInput().code, 'b');
  ASSERT_TRUE(console_.InputWaiting());
  EXPECT_EQ(console_.ReadInput().code, key::kEnter);
  ASSERT_TRUE(console_.InputWaiting());
  const InputEvent mouse = console_.ReadInput();
  EXPECT_EQ(mouse.type, InputEvent::Type::MouseButtons);
  EXPECT_EQ(mouse.buttons, 1);
  EXPECT_FALSE(console_.InputWaiting());
  EXPECT_TRUE(console_.ScriptExhausted());
}

TEST_F(HeadlessConsoleTest, HoldReleasesOnAWaitOfEitherKind) {
  for (bool key_wait : {true, false}) {
    Use("| Esc");
    // Polls alone never get past the hold.
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(console_.InputWaiting());
    const std::int64_t before = clock_.Milliseconds();
    // The wait releases the hold and finds Esc behind it, so it returns without using any of its
    // 1000 ms.
    console_.WaitForInput(1000, key_wait);
    EXPECT_EQ(clock_.Milliseconds(), before);  // the key comes at once
    ASSERT_TRUE(console_.InputWaiting());
    EXPECT_EQ(console_.ReadInput().code, key::kEsc);
  }
}

TEST_F(HeadlessConsoleTest, DelayCountsPolls) {
  // Three polls are answered with no, and the fourth finds the key.
  Use("+3 F10");
  EXPECT_FALSE(console_.InputWaiting());
  EXPECT_FALSE(console_.InputWaiting());
  EXPECT_FALSE(console_.InputWaiting());
  ASSERT_TRUE(console_.InputWaiting());
  EXPECT_TRUE(console_.InputWaiting());  // polling again does not consume it
  EXPECT_EQ(console_.ReadInput().code, key::kF10);
}

TEST_F(HeadlessConsoleTest, IdlePassesVirtualTimeInWaitSizedSteps) {
  Use("idle:2.5 Enter");
  EXPECT_FALSE(console_.InputWaiting());
  console_.WaitForInput(1000, true);
  EXPECT_EQ(clock_.Milliseconds(), 1000);
  EXPECT_FALSE(console_.InputWaiting());
  console_.WaitForInput(1000, true);
  // Only 500 ms of the idle time are left, so this wait is cut short; 1000, 1000 and 500 make
  // 2500.
  console_.WaitForInput(1000, true);
  EXPECT_EQ(clock_.Milliseconds(), 2500);
  ASSERT_TRUE(console_.InputWaiting());
  console_.WaitForInput(1000, true);  // a key waiting: no time passes
  EXPECT_EQ(clock_.Milliseconds(), 2500);
  EXPECT_EQ(console_.ReadInput().code, key::kEnter);
}

TEST_F(HeadlessConsoleTest, IdleEndsEvenUnderZeroTimeoutWaits) {
  Use("idle:0.003 Esc");
  // A wait with no timeout still passes 1 ms of idle time, so three of them use up the 3 ms.
  // Without that, a loop of such waits would never reach Esc.
  for (int i = 0; i < 3; ++i) console_.WaitForInput(0, true);
  EXPECT_TRUE(console_.InputWaiting());
  EXPECT_EQ(clock_.Milliseconds(), 3);
}

TEST_F(HeadlessConsoleTest, ScriptEndEndsAKeyWaitWith99) {
  Use("");
  console_.WaitForInput(300, false);  // a timed wait just lets time pass
  EXPECT_EQ(clock_.Milliseconds(), 300);
  // A wait for a key could never be met now, so it throws ProgramEnd with code 99.
  EXPECT_EQ(EndCode([&] { console_.WaitForInput(1000, true); }), 99);

  Use("Esc");
  TextConsole text(console_);
  EXPECT_EQ(text.ReadKey().code, key::kEsc);
  // The same end has to reach callers that read through TextConsole.
  EXPECT_EQ(EndCode([&] { text.ReadKey(); }), 99);
}

TEST_F(HeadlessConsoleTest, SnapshotsWhenTheScreenChangedAtAWait) {
  std::ostringstream sink;
  console_.SetSnapshotSink(&sink);
  // Holds keep both waits below free of a waiting key, and keep the script from running out, which
  // would end the program at a key wait.
  Use("| | | |");
  TextConsole text(console_);
  text.ClearScreen();
  text.Write("Hello");
  Put(80, 25, 0x01);  // a control byte shows its glyph
  Put(1, 2, 0x00);    // 00h shows as a blank
  console_.WaitForInput(10, true);
  console_.WaitForInput(10, true);  // unchanged: no second snapshot
  ASSERT_EQ(console_.Snapshots().size(), 1u);

  const std::string& shot = console_.Snapshots()[0];
  EXPECT_EQ(sink.str(), shot);
  std::string expected = "Hello" + std::string(75, ' ') + "\n";
  // Rows 2 to 24 are blank, row 2 with its 00h included; row 25 ends in the glyph for 01h, and a
  // line with a form feed closes the snapshot.
  for (int r = 2; r <= 24; ++r) expected += std::string(80, ' ') + "\n";
  expected += std::string(79, ' ') + "\xE2\x98\xBA\n\f\n";
  EXPECT_EQ(shot, expected);

  // A wait with a key waiting takes none.
  console_.SetScript(Script("Enter"));
  text.Write("!");
  // The screen has changed, but the waiting key means the program is not at rest, so no snapshot
  // is due.
  console_.WaitForInput(10, true);
  EXPECT_EQ(console_.Snapshots().size(), 1u);
  console_.ReadInput();

  // Finish adds the last screen only when it changed.
  console_.Finish();
  ASSERT_EQ(console_.Snapshots().size(), 2u);
  EXPECT_EQ(console_.Snapshots()[1].substr(0, 6), "Hello!");
  console_.Finish();
  EXPECT_EQ(console_.Snapshots().size(), 2u);
}

TEST_F(HeadlessConsoleTest, AttributeRowsFollowEachTextRow) {
  std::ostringstream sink;
  // The second argument asks for a line of attributes below each line of text.
  console_.SetSnapshotSink(&sink, true);
  for (int i = 0; i < kCellCount; ++i) console_.Cells()[i] = Cell{' ', 0x1F};
  Put(1, 1, 0xC9, 0x4E);  // ╔
  Put(2, 1, 'x', 0x8A);
  console_.Finish();
  const std::string& shot = sink.str();
  std::istringstream lines(shot);
  std::string line, last;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    last = line;
    if (count == 1) {
      EXPECT_EQ(line, "\xE2\x95\x94x" + std::string(78, ' '));
    } else if (count == 2) {
      // Two hex digits per cell, in column order.
      std::string attrs = "4E8A";
      for (int i = 0; i < 78; ++i) attrs += "1F";
      EXPECT_EQ(line, attrs);
    }
  }
  // 25 rows of two lines each, and the line with the form feed.
  EXPECT_EQ(count, 51);
  EXPECT_EQ(last, "\f");
}

TEST_F(HeadlessConsoleTest, ColourChangeWithoutAttributeRowsTakesNoSnapshot) {
  Use("| |");
  console_.WaitForInput(1, true);
  // Only the colour changes here. With attribute rows off the snapshot would read the same, so the
  // second wait adds none.
  Put(1, 1, ' ', 0x70);
  console_.WaitForInput(1, true);
  EXPECT_EQ(console_.Snapshots().size(), 1u);
}

TEST_F(HeadlessConsoleTest, AccessorsCursorAndBell) {
  Put(3, 4, 0xDB, 0x1E);
  EXPECT_EQ(console_.CellAt(3, 4), (Cell{0xDB, 0x1E}));
  // RowBytes gives one raw byte per column, so column 3 is at index 2. RowText is UTF-8, where two
  // blanks and a three-byte glyph fill the first 5 bytes.
  EXPECT_EQ(console_.RowBytes(4)[2], '\xDB');
  EXPECT_EQ(console_.RowText(4).substr(0, 5), "  \xE2\x96\x88");
  EXPECT_EQ(console_.Rows(), 25);
  console_.SetCursorPos(10, 20);
  int col = 0, row = 0;
  console_.GetCursorPos(col, row);
  EXPECT_EQ(col, 10);
  EXPECT_EQ(row, 20);
  console_.SetCursorShape({0x20, 0});
  EXPECT_EQ(console_.GetCursorShape(), (CursorShape{0x20, 0}));

  ConsoleSpeaker speaker(console_);
  speaker.Tone(440, 100);
  speaker.Bell();
  // The tone before it must not be counted as a bell.
  EXPECT_EQ(console_.BellCount(), 1);
}

TEST(RecordingSpeakerTest, KeepsEveryCall) {
  RecordingSpeaker speaker;
  speaker.Tone(500, 50);
  speaker.Bell();
  // A bell is kept in the same list as the tones, flagged true with zeros for pitch and length, so
  // the order of calls can be checked.
  EXPECT_EQ(speaker.Sounds(),
            (std::vector<RecordingSpeaker::Sound>{{false, 500, 50}, {true, 0, 0}}));
  EXPECT_EQ(speaker.BellCount(), 1);
}

}  // namespace
}  // namespace adrfix::platform
