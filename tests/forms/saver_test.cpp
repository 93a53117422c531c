// The screen saver behind the keyboard's idle hook.

#include <string>
#include <vector>

#include "dialogs_fixture.h"

namespace adrfix::forms {
namespace {

using testing::DialogsRig;

// Starts each test with a known screen and a counter around the saver. Tests then script idle time
// and keys, read through ReadKeyHook, and compare the screen with `before`.
class SaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.InitForms();
    // A fixed seed, so that runs repeat; the gliding test clears it.
    rig.saver.SaverSeed = 1234;
    // Counts the saver's runs and notes when each began.
    auto show = rig.saver.SaverShow;
    // The previous function is captured by value before it is replaced, so the wrapper still runs
    // the real saver. The time is noted first, because the saver returns only when it is over.
    rig.saver.SaverShow = [this, show] {
      started_at.push_back(rig.clock.Milliseconds());
      show();
    };
    // A screen worth putting back: a shown window, text beside it, and a
    // cursor of its own shape and place.
    ASSERT_TRUE(rig.windows.OpenWindow(5, 4, 30, 5, 0x1F, 0x1E, 0x08, screen::kSingleFrame, 1,
                                       "Title"));
    window = rig.windows.ActiveWindow;
    rig.windows.WriteAt("inside the window", 0, 2, 2, window);
    rig.windows.SetWindowShown(true, window);
    rig.windows.WriteAt("straight on the screen", 0x4E, 40, 20, nullptr);
    rig.console.SetCursorShape({3, 5});
    rig.console.SetCursorPos(17, 9);
    // Must stay the last step, since anything drawn later would count as a difference.
    before = Cells();
  }
  // Copies the 80 x 25 cells, characters and colours, so that later drawing cannot change the
  // result. The cast is there because this method is const and the console's Cells() is called on
  // a non-const object.
  std::vector<platform::Cell> Cells() const {
    auto& console = const_cast<platform::HeadlessConsole&>(rig.console);
    return {console.Cells(), console.Cells() + 80 * 25};
  }
  void ExpectScreenAsBefore() {
    EXPECT_TRUE(Cells() == before);
    EXPECT_EQ(rig.console.GetCursorShape(), (platform::CursorShape{3, 5}));
    int col = 0, row = 0;
    rig.console.GetCursorPos(col, row);
    EXPECT_EQ(col, 17);
    EXPECT_EQ(row, 9);
  }
  // Searches the recorded screens, as the saver's own picture is gone by the time ReadKeyHook
  // returns.
  bool SnapshotShows(const std::string& text) const {
    for (const std::string& shot : rig.console.Snapshots()) {
      if (shot.find(text) != std::string::npos) return true;
    }
    return false;
  }

  DialogsRig rig;
  screen::Window* window = nullptr;
  std::vector<platform::Cell> before;
  std::vector<std::int64_t> started_at;
};

TEST_F(SaverTest, StartsAfterTheDelaySwallowsItsKeyAndPutsEverythingBack) {
  rig.Keys("idle:151 Enter Esc");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);  // Enter woke the screen
  ASSERT_EQ(started_at.size(), 1u);
  // The delay in force is 150 s. The saver must start after it has fully passed, but no more than
  // 200 ms late.
  EXPECT_GT(started_at[0], 150000);
  EXPECT_LE(started_at[0], 150200);
  EXPECT_TRUE(SnapshotShows("Screen Save Activated"));
  EXPECT_TRUE(SnapshotShows("Press Any Key to Continue"));
  // Stops at the tens of the seconds, so any time from 9:32:30 to 9:32:39 matches.
  EXPECT_TRUE(SnapshotShows(" 9:32:3"));  // the clock ticks in the box, 12-hour with am/pm
  EXPECT_TRUE(SnapshotShows(" am"));
  ExpectScreenAsBefore();
  // The saver must also leave the window settings and the active window as it found them.
  EXPECT_TRUE(rig.windows.RestoreUnder);
  EXPECT_EQ(rig.windows.ActiveWindow, window);
}

TEST_F(SaverTest, ReleasesTheScreenCopy) {
  const std::size_t used = rig.memory.Used();
  rig.Keys("idle:151 Enter Esc");
  rig.keyboard.ReadKeyHook();
  // Without this check the memory comparison would also pass if the saver had not run at all.
  ASSERT_EQ(started_at.size(), 1u);
  EXPECT_EQ(rig.memory.Used(), used);
}

TEST_F(SaverTest, AKeyRestartsTheIdleClock) {
  // 200 s in all would exceed the delay, but neither stretch of 100 s does.
  rig.Keys("idle:100 Enter idle:100 Esc");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
  EXPECT_TRUE(started_at.empty());
}

TEST_F(SaverTest, DelayZeroNeverStartsIt) {
  rig.settings.SaverDelay = 0;
  rig.Keys("idle:600 Enter");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  EXPECT_TRUE(started_at.empty());
}

TEST_F(SaverTest, AnIdlePeriodAcrossMidnightStartsItAtTheFirstCheckAfterMidnight) {
  platform::DateTime late;
  late.hour = 23;
  late.minute = 59;
  late.second = 0;
  rig.clock.SetStart(late);
  // Midnight comes 60 s after the start, so 61 s of idling just crosses it. The saver is expected
  // by 60.2 s, far short of the usual 150 s.
  rig.Keys("idle:61 Enter Esc");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
  ASSERT_EQ(started_at.size(), 1u);
  EXPECT_LE(started_at[0], 60200);
}

TEST_F(SaverTest, TooLittleMemoryForTheScreenCopyKeepsItFromStarting) {
  // 4000 bytes, two for each of the 2000 cells, are just too few for the copy. The next test adds
  // 100, which is enough for the copy but not for the box.
  rig.memory.SetBudget(rig.memory.Used() + 80 * 25 * 2);
  rig.Keys("idle:200 Enter");
  // Enter is returned instead of being swallowed, since there was no saver for it to end.
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEnter);
  EXPECT_TRUE(started_at.empty());
  ExpectScreenAsBefore();
}

TEST_F(SaverTest, WithoutMemoryForTheBoxTheScreenStaysBlankUntilAKey) {
  rig.memory.SetBudget(rig.memory.Used() + 80 * 25 * 2 + 100);
  rig.Keys("idle:151 | Enter Esc");
  EXPECT_EQ(rig.keyboard.ReadKeyHook(), platform::key::kEsc);
  ASSERT_EQ(started_at.size(), 1u);
  // A whole snapshot: 25 rows of 80 blanks, each with a line end, then a form feed. Any character
  // left on the screen would break the match.
  const std::string blank_screen = [] {
    std::string rows;
    for (int i = 0; i < 25; ++i) rows += std::string(80, ' ') + "\n";
    return rows + "\f\n";
  }();
  EXPECT_TRUE(SnapshotShows(blank_screen));
  ExpectScreenAsBefore();
}

TEST_F(SaverTest, TheGlidingBoxNeverLeavesTheScreen) {
  rig.windows.RestoreUnder = false;
  ASSERT_TRUE(rig.windows.OpenWindow(2, 2, 27, 3, 0x1F, 0x1E, 0, screen::kSingleFrame, 1, ""));
  screen::Window* box = rig.windows.ActiveWindow;
  rig.windows.SetWindowShown(true, box);
  rig.saver.SaverSeed.reset();
  // Both start beyond any possible target, so the first one replaces them. Columns and rows are
  // tracked separately, so the extremes need not come from the same target.
  GridCell lowest{99, 99}, highest{0, 0};
  for (int glide = 0; glide < 1000; ++glide) {
    const GridCell target = rig.saver.PickSaverTarget();
    rig.saver.GlideWindow(box, target);
    // The glide must end exactly on its target, not merely near it.
    ASSERT_EQ(box->x, target.column);
    ASSERT_EQ(box->y, target.row);
    // The frame stays inside the 80 x 25 screen.
    ASSERT_GE(box->x - 1, 1);
    // The frame lies one cell outside the content: at column 51 the 27 wide box has its right edge
    // at 51 + 27 = 78.
    ASSERT_LE(box->x + box->width, 80);
    ASSERT_GE(box->y - 1, 1);
    ASSERT_LE(box->y + box->height, 25);
    lowest = {std::min(lowest.column, target.column), std::min(lowest.row, target.row)};
    highest = {std::max(highest.column, target.column), std::max(highest.row, target.row)};
  }
  EXPECT_EQ(lowest, (GridCell{2, 2}));
  // Together with the lowest cell this shows that the targets use their full range, not just a
  // part that happens to fit.
  EXPECT_EQ(highest, (GridCell{51, 20}));
  rig.windows.CloseWindow(box);
  rig.windows.RestoreUnder = true;
}

}  // namespace
}  // namespace adrfix::forms
