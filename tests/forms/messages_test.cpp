// Message boxes and DOS error texts.

#include <string>
#include <vector>

#include "dialogs_fixture.h"
#include "util/text.h"

namespace adrfix::forms {
namespace {

using testing::DialogsRig;
using testing::ExitCodeOf;

// Runs the message boxes with scripted keys and a virtual clock, then checks what the screen
// showed, which keys were used up and how much time passed. A box is gone when its call returns,
// so its look is recorded by the keyboard's idle hook while the call waits; hook and script must
// therefore be set before the call. The last test checks the DOS error texts alone, without a
// screen.
class MessagesTest : public ::testing::Test {
 protected:
  // Keeps the screen's rows (code page 437 bytes) as they are the first
  // time the program polls the keyboard while a box is up.
  void CaptureWhileWaiting() {
    rig.keyboard.IdleHook = [this] {
      // Only the first poll counts. A later one, such as a key read after the box has closed,
      // would append rows of the restored screen.
      if (!seen.empty()) return;
      for (int row = 1; row <= 25; ++row) seen.push_back(rig.console.RowBytes(row));
    };
  }
  // Stands before the rig so that it outlives the hook that fills it.
  std::vector<std::string> seen;  // seen[row - 1]
  DialogsRig rig;
};

TEST_F(MessagesTest, ZeroSecondsWaitsForAKeyAndLeavesItUnread) {
  CaptureWhileWaiting();
  rig.Keys("| Enter");
  rig.messages.ShowMessage("", "Hello", 0);
  // Stops here if nothing polled, since indexing an empty vector below would be undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[2].find("Hello"), std::string::npos);
  EXPECT_TRUE(rig.keyboard.KeyPressedHook());
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  // The box is gone again.
  EXPECT_EQ(rig.Row(3), "");
}

TEST_F(MessagesTest, HoldTimeEndsAfterItsSecondsWithoutAKey) {
  rig.Keys("");
  const auto start = rig.clock.Milliseconds();
  rig.messages.ShowMessage("", "Hello", 4);
  // The clock is virtual, so the hold of 4 seconds can be compared exactly, with no tolerance.
  EXPECT_EQ(rig.clock.Milliseconds() - start, 4000);
  EXPECT_EQ(rig.Row(3), "");
}

TEST_F(MessagesTest, AKeyEndsTheHoldTimeEarlyAndIsConsumed) {
  rig.Keys("idle:1 Enter Esc");
  const auto start = rig.clock.Milliseconds();
  rig.messages.ShowMessage("", "Hello", 4);
  // Far below the 4000 ms asked for, so the key cut the wait short. Unlike the wait with 0
  // seconds, a timed hold takes its key out of the queue.
  EXPECT_LT(rig.clock.Milliseconds() - start, 1200);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);  // Enter was eaten
}

// Both are screen rows counted from 1; box_row is the row of the text, not of the frame.
struct RowCase {
  int cursor_row;
  int box_row;
};

// MessagesTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class MessageRowTest : public MessagesTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(MessageRowTest, BoxKeepsClearOfTheCursorRow) {
  CaptureWhileWaiting();
  rig.PlaceCursor(10, GetParam().cursor_row);
  rig.Keys("| Enter");
  rig.messages.ShowMessage("", "Hello", 0);
  ASSERT_FALSE(seen.empty());
  for (int row = 1; row <= 25; ++row) {
    // Compares both ways: the text must be on the expected row and on no other.
    EXPECT_EQ(seen[static_cast<std::size_t>(row - 1)].find("Hello") != std::string::npos,
              row == GetParam().box_row)
        << "row " << row;
  }
}

// The text goes two rows below the cursor, as in 1 to 3 and 20 to 22. From cursor row 21 on it
// goes to row 3 instead, so 20 and 21 mark the switch.
INSTANTIATE_TEST_SUITE_P(CursorRows, MessageRowTest,
                         ::testing::Values(RowCase{1, 3}, RowCase{19, 21}, RowCase{20, 22},
                                           RowCase{21, 3}, RowCase{25, 3}));

TEST_F(MessagesTest, BoxLayoutTitleAndColours) {
  CaptureWhileWaiting();
  rig.Keys("| Enter");
  rig.messages.ShowMessage("ERROR", "Hello", 0);
  ASSERT_FALSE(seen.empty());
  // Frame rows 2 and 4 around the text row 3, columns 1 to 80.
  EXPECT_EQ(seen[1][0], '\xDA');
  EXPECT_EQ(seen[1][79], '\xBF');
  EXPECT_NE(seen[1].find("\xC4 ERROR \xC4"), std::string::npos);
  EXPECT_EQ(seen[2][0], '\xB3');
  // The frame takes columns 1 and 80, which leaves 78 for the text, starting at index 1.
  EXPECT_EQ(seen[2].substr(1, 78), util::CenterText("Hello", 78));
  EXPECT_EQ(seen[3][0], '\xC0');
  rig.keyboard.ReadKeyHook();
}

TEST_F(MessagesTest, TextsLongerThanTheBoxAreCutAtItsEdge) {
  CaptureWhileWaiting();
  rig.Keys("| Enter");
  rig.messages.ShowMessage("", std::string(100, 'x'), 0);
  ASSERT_FALSE(seen.empty());
  // Of the 100 characters 78 remain, and the right frame piece is not overwritten.
  EXPECT_EQ(seen[2], "\xB3" + std::string(78, 'x') + "\xB3");
}

// The wrapped box shows the whole text, broken at blanks (a word longer
// than a row inside it), in as many rows as it needs, each from the box's
// left edge; near the bottom it moves up to row 3 like the one-line box.
TEST_F(MessagesTest, WrappedTextIsShownWholeInAsManyRowsAsItNeeds) {
  // The first row ends after "space" at 75 characters; adding " left" would make 80, over the 78
  // that fit.
  const std::string words = "cannot write the commit journal /data/MXFIX.JNL: Disk write error: "
                            "No space left on device; the old files are unchanged";
  struct Case {
    int cursor_row;
    std::string text;
    std::vector<std::string> rows;  // from the first text row
    // Screen row of the first text row; the top frame with the title is one row above.
    int first_row;
  };
  // In the second case the 100 x's fill one row with 78, and the other 22 share the next row with
  // "end". The third starts with the cursor at row 23 and still expects its four rows from row 3.
  const Case cases[] = {
      {1, words,
       {"cannot write the commit journal /data/MXFIX.JNL: Disk write error: No space",
        "left on device; the old files are unchanged"},
       3},
      {1, std::string(100, 'x') + " end", {std::string(78, 'x'), std::string(22, 'x') + " end"}, 3},
      {23, words + " " + words,
       {"cannot write the commit journal /data/MXFIX.JNL: Disk write error: No space",
        "left on device; the old files are unchanged cannot write the commit journal",
        "/data/MXFIX.JNL: Disk write error: No space left on device; the old files are",
        "unchanged"},
       3},
      {1, "short", {"short"}, 3},
  };
  for (const Case& c : cases) {
    // A new rig for each case, because a box with 0 seconds leaves its Enter unread and the next
    // case would find it.
    DialogsRig case_rig;
    std::vector<std::string> rows;
    case_rig.keyboard.IdleHook = [&] {
      if (!rows.empty()) return;
      for (int row = 1; row <= 25; ++row) rows.push_back(case_rig.console.RowBytes(row));
    };
    case_rig.PlaceCursor(10, c.cursor_row);
    case_rig.Keys("| Enter");
    case_rig.messages.ShowWrappedMessage("ERROR", c.text, 0);
    ASSERT_FALSE(rows.empty()) << c.text;
    const auto at = [&](int row) { return rows[static_cast<std::size_t>(row - 1)]; };
    EXPECT_NE(at(c.first_row - 1).find("\xC4 ERROR \xC4"), std::string::npos) << c.text;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      const std::string row = at(c.first_row + static_cast<int>(k));
      std::string want = c.rows[k];
      // Padding to the full width also checks that the rest of the row is blank up to the right
      // frame.
      want.resize(78, ' ');
      EXPECT_EQ(row.substr(0, 80), "\xB3" + want + "\xB3") << c.text << " row " << k;
    }
    // The lower corner must follow the last expected row directly, which rules out extra rows: two
    // rows from row 3 put it in row 5.
    EXPECT_EQ(at(c.first_row + static_cast<int>(c.rows.size()))[0], '\xC0') << c.text;
  }
}

TEST_F(MessagesTest, BoxIsWhiteOnRed) {
  rig.Keys("| Enter");
  std::uint8_t inside = 0, frame = 0;
  rig.keyboard.IdleHook = [&] {
    // 4 in the high half is the red background, F in the low half bright white. Each poll
    // overwrites the values, so they are checked before any further key is read.
    inside = rig.console.CellAt(40, 3).attr;
    frame = rig.console.CellAt(1, 2).attr;
  };
  rig.messages.ShowMessage("T", "Hello", 0);
  EXPECT_EQ(inside, 0x4F);
  EXPECT_EQ(frame, 0x4F);
}

TEST_F(MessagesTest, WithoutMemoryForTheBoxTheTextGoesToRowTwentyFiveAtOnce) {
  rig.memory.SetBudget(rig.memory.Used() + 100);
  rig.Keys("Enter");
  const auto start = rig.clock.Milliseconds();
  rig.messages.ShowMessage("ERROR", "Hello", 4);
  // The hold of 4 seconds is skipped as well: the clock has not moved, and Enter stays in the
  // script.
  EXPECT_EQ(rig.clock.Milliseconds(), start);
  EXPECT_EQ(rig.Bytes(2, 25, 78), util::CenterText("Hello", 78));
  EXPECT_FALSE(rig.console.ScriptExhausted());
}

TEST_F(MessagesTest, ShowErrorBeepsAndEatsItsKey) {
  rig.Keys("| Enter Esc");
  rig.messages.ShowError("Bad value");
  EXPECT_EQ(rig.speaker.BellCount(), 1);
  // Esc comes next, so ShowError took Enter itself, which ShowMessage with 0 seconds would have
  // left.
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
}

TEST_F(MessagesTest, ShowDosErrorShowsCodeAndText) {
  CaptureWhileWaiting();
  rig.Keys("| Enter");
  rig.messages.ShowDosError(2);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[2].substr(1, 78), util::CenterText("DOS Error No. 2 - FILE NOT FOUND", 78));
  EXPECT_TRUE(rig.console.ScriptExhausted());
}

// Code 0 means no error, so there is neither a sound nor a wait for a key.
TEST_F(MessagesTest, ShowDosErrorOfZeroShowsNothing) {
  rig.Keys("Enter");
  rig.messages.ShowDosError(0);
  EXPECT_EQ(rig.speaker.Sounds().size(), 0u);
  EXPECT_FALSE(rig.console.ScriptExhausted());
}

TEST(DosErrorMessage, CodesAndTexts) {
  // Codes are padded to two places, as in "No. 1" and "No.10", and longer ones are written whole.
  // Codes 4 and 65535 have no text of their own and get the general one.
  const struct {
    unsigned code;
    const char* message;
  } cases[] = {
      {1, "DOS Error No. 1 - SWAP ERROR, NOT ENOUGH FREE DISK SPACE ??"},
      {2, "DOS Error No. 2 - FILE NOT FOUND"},
      {3, "DOS Error No. 3 - PATH NOT FOUND"},
      {5, "DOS Error No. 5 - ACCESS DENIED"},
      {6, "DOS Error No. 6 - INVALID HANDLE"},
      {8, "DOS Error No. 8 - NOT ENOUGH MEMORY"},
      {10, "DOS Error No.10 - INVALID ENVIRONMENT"},
      {11, "DOS Error No.11 - INVALID FILE FORMAT"},
      {15, "DOS Error No.15 - INVALID DRIVE NUMBER"},
      {18, "DOS Error No.18 - NO MORE FILES"},
      {152, "DOS Error No.152 - DRIVE NOT READY"},
      {4, "DOS Error No. 4 - ERROR UNRECOGNIZED ??"},
      {65535, "DOS Error No.65535 - ERROR UNRECOGNIZED ??"},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorMessage(c.code), c.message) << c.code;
}

}  // namespace
}  // namespace adrfix::forms
