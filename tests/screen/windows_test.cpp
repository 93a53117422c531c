/*
 * Drives a window manager through whole sequences of calls and compares the resulting character
 * screen, cell by cell, with a picture composed independently from the window list. A second
 * comparison covers the desktop buffer, which holds everything except the active window, so an
 * error in it shows before a later hide or move copies it to the screen. Windows form a list from
 * FirstWindow at the bottom to ActiveWindow on top, and most checks depend on that order. Scripted
 * and seeded random runs cover the life cycle; the other tests pin exact cells, positions, titles,
 * memory use and ownership. Coordinates are 1-based, and a window's x and y name its first content
 * cell, with the frame one cell outside.
 */
#include "screen/windows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen_rig.h"

namespace adrfix::screen {
namespace {

using platform::Cell;
using testing::ComposeModel;
using testing::SameCells;
using testing::ScreenMatchesModel;
using testing::ScreenRig;

// The desktop buffer must hold exactly the shown windows below the active one.
::testing::AssertionResult DesktopMatchesModel(ScreenRig& rig) {
  WindowManager& wm = rig.windows;
  Window* active = wm.ActiveWindow;
  const bool shown = active && active->shown;
  // Clearing the flag directly, not through the manager, takes the active window out of the model
  // without redrawing or touching the buffer under test.
  if (shown) active->shown = false;  // the model paints shown windows only
  std::vector<Cell> expected = ComposeModel(wm, 80, rig.video.ScreenRows);
  // The flag has to be back before returning, because the caller goes on using the same window. A
  // window that was already hidden is left alone.
  if (shown) active->shown = true;
  // The model's size, 80 cells for each screen row, decides how much of the desktop is copied.
  std::vector<Cell> desktop(wm.DesktopCells(), wm.DesktopCells() + expected.size());
  return SameCells(desktop, expected, 80);
}

TEST(WindowLifeCycle, ScreenFollowsEveryStep) {
  ScreenRig rig;
  auto& wm = rig.windows;
  ASSERT_TRUE(ScreenMatchesModel(rig));

  Window* a = rig.OpenShown(5, 4, 30, 10, 'a');
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  // The content of b covers columns 20 to 49 and rows 8 to 17, so it hides part of a, which
  // reaches column 34 and row 13.
  Window* b = rig.OpenShown(20, 8, 30, 10, 'k');
  EXPECT_EQ(wm.ActiveWindow, b);
  EXPECT_EQ(wm.FirstWindow, a);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "overlap";
  EXPECT_TRUE(DesktopMatchesModel(rig));
  Window* c = rig.OpenShown(40, 2, 20, 6, 'p', 0x08, kDoubleTopFrame);
  EXPECT_TRUE(ScreenMatchesModel(rig));

  // With c on top, b has to vanish and return without painting over c, and the desktop has to be
  // recomposed as well as the screen.
  wm.SetWindowShown(false, b);  // a lower window
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "hide lower";
  EXPECT_TRUE(DesktopMatchesModel(rig));
  wm.SetWindowShown(true, b);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "show lower";

  wm.CloseWindow(c);  // the active one
  // CloseWindow sets the caller's pointer to null, so it needs a pointer variable it can change.
  // The window below, b, becomes active.
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(wm.ActiveWindow, b);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "close active";
  EXPECT_TRUE(DesktopMatchesModel(rig));

  wm.BringToFront(a);
  EXPECT_EQ(wm.ActiveWindow, a);
  EXPECT_EQ(wm.FirstWindow, b);
  // Moving the bottom window to the top turns the list a, b into b, a. The new first window must
  // lose its back link, or a walk down the list would run on to a.
  EXPECT_EQ(b->previous, nullptr);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "bring to front";
  EXPECT_TRUE(DesktopMatchesModel(rig));

  wm.MoveWindow(kMoveRight, a);
  wm.MoveWindow(kMoveDown, a);
  EXPECT_EQ(a->x, 6);
  EXPECT_EQ(a->y, 5);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "move active";
  // These moves go to a window that is not active, so a must stay intact on top while the cells b
  // leaves and enters change in the desktop too.
  wm.MoveWindow(kMoveLeft, b);
  wm.MoveWindow(kMoveUp, b);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "move lower";
  EXPECT_TRUE(DesktopMatchesModel(rig));

  wm.RedrawScreen();
  EXPECT_TRUE(ScreenMatchesModel(rig));
  wm.CloseWindow(b);
  wm.CloseWindow(a);
  EXPECT_EQ(wm.ActiveWindow, nullptr);
  EXPECT_EQ(wm.FirstWindow, nullptr);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  // With no window left, only the desktop buffer may still be allocated; any more would mean that
  // a close had kept part of a window's memory.
  EXPECT_EQ(rig.memory.Used(), kDesktopBytes);
}

TEST(WindowLifeCycle, SeededRandomRunsMatchTheModel) {
  // Each seed starts from a fresh rig, and the failure message gives seed, step and operation, so
  // a run can be repeated with the same build. The standard does not fix the results of
  // uniform_int_distribution, so another library may produce different steps.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    ScreenRig rig;
    auto& wm = rig.windows;
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Window*> open;
    // Gives null while no window is open. The front, move and refresh branches pass that on, so
    // those calls are also exercised with a null window.
    auto any = [&]() -> Window* {
      return open.empty() ? nullptr : open[static_cast<std::size_t>(pick(0, int(open.size()) - 1))];
    };
    for (int step = 0; step < 250; ++step) {
      // An operation whose condition fails falls through to a later branch: 0 or 1 with seven
      // windows open, and 2 with none open, end up as a move, and 7 without an active window
      // becomes a refresh.
      const int op = pick(0, 8);
      std::string what;
      if (op <= 1 && open.size() < 7) {
        const int w = pick(1, 80), h = pick(1, 25);
        const FrameSet& f = pick(0, 2) == 0 ? kNoFrame : kSingleFrame;
        // The ranges reach past the screen on every side. With w = 10, x runs from -10 to 82,
        // which includes positions that leave no content column visible and that OpenWindow
        // changes to 1.
        Window* win = rig.OpenShown(pick(-w, 82), pick(-h, 27), w, h,
                                    static_cast<char>('A' + step % 26),
                                    pick(0, 1) ? 0x08 : 0, f);
        if (win) {
          // The title fields are changed behind the manager's back, so the refresh below is what
          // brings them to the screen. Up to 12 characters on a window as narrow as one column
          // also exercises the cutting of titles.
          win->title = std::string(static_cast<std::size_t>(pick(0, 12)), 'T');
          win->title_pos = static_cast<std::uint8_t>(pick(0, 11));
          wm.RefreshWindow(win);
          open.push_back(win);
        }
        what = "open";
      } else if (op == 2 && !open.empty()) {
        Window* win = any();
        // The pointer has to leave the list first: CloseWindow nulls win, after which erase would
        // search for null and leave a dangling pointer for later steps.
        std::erase(open, win);
        wm.CloseWindow(win);
        what = "close";
      } else if (op == 3) {
        Window* win = any();
        // The null check is needed here because win->shown is read before the call is made.
        if (win) wm.SetWindowShown(!win->shown, win);
        what = "toggle";
      } else if (op == 4) {
        wm.BringToFront(any());
        what = "front";
      } else if (op <= 6) {
        wm.MoveWindow(pick(0, 3), any());
        what = "move";
      } else if (op == 7 && wm.ActiveWindow) {
        // Callers keep a text within its row of the window.
        Window* top = wm.ActiveWindow;
        const int column = pick(1, top->width);
        // At width 10 and column 9 two cells remain, so "xy" is written; with three or more cells
        // left the whole text fits.
        const std::string text = std::string("xyz").substr(0, std::size_t(top->width - column + 1));
        wm.WriteAt(text, 0x2A, column, pick(1, top->height), top);
        what = "write";
      } else {
        wm.RefreshWindow(any());
        what = "refresh";
      }
      // The first mismatch ends the test, since later steps would only inherit the damage and hide
      // which operation caused it.
      ASSERT_TRUE(ScreenMatchesModel(rig)) << "seed " << seed << " step " << step << " " << what;
      ASSERT_TRUE(DesktopMatchesModel(rig)) << "seed " << seed << " step " << step << " " << what;
    }
  }
}

// --- Clipping ---------------------------------------------------------------

struct ClipCase {
  // Becomes part of the test's name, so it must be unique in the list and contain only letters and
  // digits.
  const char* name;
  int x, y, w, h;
};

class ClippingTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClippingTest, PartlyOffScreenWindowsDrawOnlyTheirVisibleCells) {
  const ClipCase& c = GetParam();
  ScreenRig rig;
  rig.OpenShown(10, 10, 30, 8, 'a');  // something to uncover
  Window* w = rig.OpenShown(c.x, c.y, c.w, c.h, 'k');
  ASSERT_NE(w, nullptr);
  // A window that is still partly visible keeps its position; only drawing is clipped, not the
  // stored coordinates.
  EXPECT_EQ(w->x, c.x);
  EXPECT_EQ(w->y, c.y);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "shown";
  rig.windows.SetWindowShown(false, w);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "hidden";
  rig.windows.SetWindowShown(true, w);
  // FirstWindow is the one opened before w, so this puts w underneath, and hiding it next has to
  // go through the lower-window path.
  rig.windows.BringToFront(rig.windows.FirstWindow);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "below";
  rig.windows.SetWindowShown(false, w);
  EXPECT_TRUE(ScreenMatchesModel(rig)) << "hidden below";
}

// The edge values sit close to where clipping begins. At x = 71 and width 10 the content ends in
// column 80 and only the frame in column 81 is lost, while x = 70 and width 20 loses content too.
// At x = 0 the left frame and the first content column are both off the screen.
INSTANTIATE_TEST_SUITE_P(
    Edges, ClippingTest,
    ::testing::Values(ClipCase{"Left", -5, 6, 20, 5}, ClipCase{"LeftFrameOnly", 0, 6, 10, 5},
                      ClipCase{"Right", 70, 6, 20, 5}, ClipCase{"RightFrameOnly", 71, 6, 10, 5},
                      ClipCase{"Top", 20, -3, 10, 8}, ClipCase{"TopFrameOnly", 20, 0, 10, 3},
                      ClipCase{"Bottom", 20, 22, 10, 8}, ClipCase{"ShadowOffBottom", 20, 24, 10, 1},
                      ClipCase{"TopLeftCorner", -3, -2, 10, 6},
                      ClipCase{"BottomRightCorner", 75, 23, 10, 6},
                      ClipCase{"FullWidth", 1, 5, 80, 4}, ClipCase{"FullHeight", 30, 1, 10, 25},
                      ClipCase{"WholeScreen", 1, 1, 80, 25}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

TEST(Clipping, FullWidthFrameDoesNotWrapIntoTheNextRow) {
  ScreenRig rig;
  Window* w = rig.OpenShown(1, 5, 80, 3, 'a', 0);
  ASSERT_NE(w, nullptr);
  // The top-right corner lies in column 81: not on the screen, and not in
  // column 1 of the content's first row either.
  EXPECT_EQ(rig.At(1, 5), w->At(1, 1));
  // The corners fall in columns 0 and 81, so both ends of the visible line show the plain top
  // edge.
  EXPECT_EQ(rig.At(1, 4), (Cell{0xC4, 0x1E}));
  EXPECT_EQ(rig.At(80, 4), (Cell{0xC4, 0x1E}));
}

TEST(Clipping, ClipToScreen) {
  ScreenRig rig;
  auto& wm = rig.windows;
  // A rectangle starting left of or above the screen is moved to 1 and shortened: x = 0 with 10
  // columns gives column 1 and 9 columns. One running off the right is only shortened: from column
  // 75, 6 columns remain. With nothing visible the count is 0, not negative, as for x = -9, which
  // ends in column 0.
  struct Case {
    int x, y, w, h;
    ClipRect want;
  } cases[] = {
      {5, 5, 10, 3, {5, 5, 10, 3}},     {0, 5, 10, 3, {1, 5, 9, 3}},
      {75, 24, 10, 3, {75, 24, 6, 2}},  {81, 26, 10, 3, {81, 26, 0, 0}},
      {-9, -2, 10, 3, {1, 1, 0, 0}},    {0, 0, 82, 27, {1, 1, 80, 25}},
  };
  for (const Case& c : cases) {
    const ClipRect r = wm.ClipToScreen(c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.first_col, c.want.first_col) << c.x;
    EXPECT_EQ(r.first_row, c.want.first_row) << c.y;
    EXPECT_EQ(r.cols, c.want.cols) << c.x << "," << c.w;
    EXPECT_EQ(r.rows, c.want.rows) << c.y << "," << c.h;
  }
}

// --- Titles -----------------------------------------------------------------

struct TitleCase {
  const char* name;
  // Dividing by 3 gives the line (top, bottom, left, right) and the remainder the place in it
  // (start, centre, end). So 7 is the left column, centred.
  int pos;
  int width;   // the top and bottom lines are width + 2 cells
  int height;  // the side columns are height + 2 cells
  std::string title;
  int start;   // 1-based position of the title in its line
  // The part expected on screen, which is shorter than title when the line or the title limit cuts
  // it.
  std::string shown;
};

class TitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleTest, SitsInItsLine) {
  const TitleCase& c = GetParam();
  ScreenRig rig;
  // At 3,3 the top-left corner is at 2,2 and the whole frame is visible, so clipping cannot affect
  // the result.
  Window* w = rig.Open(3, 3, c.width, c.height, 0x1F, 0x1E, 0, kSingleFrame,
                       static_cast<std::uint8_t>(c.pos), c.title);
  ASSERT_NE(w, nullptr);
  EXPECT_LE(w->title.size(), kMaxTitle);
  rig.windows.SetWindowShown(true, w);
  const int line = c.pos / 3;
  const int W = c.width + 2, H = c.height + 2;
  const FrameSet& f = kSingleFrame;
  std::string expected, actual;
  const int L = line < 2 ? W : H;
  for (int i = 0; i < L; ++i) {
    const bool first = i == 0, last = i == L - 1;
    std::uint8_t ch = 0;
    Cell cell{};
    // Walks the line cell by cell, taking a corner at each end and the edge character between. The
    // opposite corner lies at column 3 + width and row 3 + height.
    switch (line) {
      case 0: ch = first ? f.TopLeft() : last ? f.TopRight() : f.TopEdge(); cell = rig.At(2 + i, 2); break;
      case 1: ch = first ? f.BottomLeft() : last ? f.BottomRight() : f.BottomEdge(); cell = rig.At(2 + i, 3 + c.height); break;
      case 2: ch = first ? f.TopLeft() : last ? f.BottomLeft() : f.LeftEdge(); cell = rig.At(2, 2 + i); break;
      default: ch = first ? f.TopRight() : last ? f.BottomRight() : f.RightEdge(); cell = rig.At(3 + c.width, 2 + i); break;
    }
    expected.push_back(static_cast<char>(ch));
    actual.push_back(static_cast<char>(cell.ch));
    EXPECT_EQ(cell.attr, 0x1E);
  }
  // Lays the title over the plain frame line. Exactly as many characters are replaced as are
  // inserted, so the length stays L, and a wrong start or a lost corner shows up as a difference.
  expected.replace(static_cast<std::size_t>(c.start - 1), c.shown.size(), c.shown);
  EXPECT_EQ(actual, expected);
}

const std::string k45 = "123456789012345678901234567890123456789012345";
// One character more than the 18 cells a 20-cell line leaves between its corners.
const std::string k19 = "ABCDEFGHIJKLMNOPQRS";

// A centred title starts at (line - length) / 2 + 1, rounded down: on 20 cells, 4 characters start
// at 9 and 5 at 8. At the end of a line it starts at line - length, so 3 characters on 20 cells
// take 17 to 19 and leave the corner free. The 45-character title is cut to 40 although its line
// has 62 cells, so that limit does not come from the line.
INSTANTIATE_TEST_SUITE_P(
    Positions, TitleTest,
    ::testing::Values(
        TitleCase{"CentredFour", 1, 18, 3, "abcd", 9, "abcd"},
        TitleCase{"CentredFive", 1, 18, 3, "abcde", 8, "abcde"},
        TitleCase{"LeftNineteenOnTwenty", 0, 18, 3, k19, 2, k19.substr(0, 18)},
        TitleCase{"CentredNineteenOnTwenty", 1, 18, 3, k19, 2, k19.substr(0, 18)},
        TitleCase{"RightEndsBeforeTheCorner", 2, 18, 3, "abc", 17, "abc"},
        TitleCase{"FortyFiveCutToForty", 0, 60, 3, k45, 2, k45.substr(0, 40)},
        TitleCase{"BottomCentred", 4, 10, 3, "ab", 6, "ab"},
        TitleCase{"BottomRight", 5, 10, 3, "ab", 10, "ab"},
        TitleCase{"LeftColumnReadsDown", 6, 10, 8, "abc", 2, "abc"},
        TitleCase{"LeftColumnCentred", 7, 10, 8, "abc", 4, "abc"},
        TitleCase{"RightColumnAtTheEnd", 11, 10, 8, "abc", 7, "abc"},
        TitleCase{"RightColumnCut", 9, 10, 3, "abcdefg", 2, "abc"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

// --- OpenWindow -------------------------------------------------------------

TEST(OpenWindow, PositionsOffTheScreenComeBackToOne) {
  // A coordinate is replaced by 1 only if no content would be visible along that axis. With width
  // 10, x = -8 still reaches column 1 and stays, while -9 ends in column 0 and is reset. The other
  // coordinate is left as it was.
  struct Case {
    int x, y, w, h, want_x, want_y;
  } cases[] = {
      {0, 5, 10, 3, 0, 5},    {-20, 5, 10, 3, 1, 5}, {-9, 5, 10, 3, 1, 5},
      {-8, 5, 10, 3, -8, 5},  {81, 5, 10, 3, 1, 5},  {80, 5, 10, 3, 80, 5},
      {5, 0, 10, 3, 5, 0},    {5, -3, 10, 3, 5, 1},  {5, 26, 10, 3, 5, 1},
      {5, 25, 10, 3, 5, 25},
  };
  for (const Case& c : cases) {
    ScreenRig rig;
    Window* w = rig.Open(c.x, c.y, c.w, c.h);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x, c.want_x) << c.x;
    EXPECT_EQ(w->y, c.want_y) << c.y;
    EXPECT_FALSE(w->shown);
    EXPECT_EQ(w->cursor.start_line, rig.cursor.HiddenCursor.start_line);
    // Two bytes for each cell, character and attribute.
    EXPECT_EQ(w->buffer_size, c.w * c.h * 2);
    EXPECT_EQ(w->buffer[0], (Cell{' ', 0x1F}));
  }
}

TEST(OpenWindow, XZeroDrawsNoLeftFrameAndNoFirstColumn) {
  ScreenRig rig;
  Window* w = rig.OpenShown(0, 5, 10, 3, 'a', 0);
  // Screen column 1 shows content column 2; the top line starts with its
  // third character (the left corner and column 0 are off the screen).
  EXPECT_EQ(rig.At(1, 5), w->At(2, 1));
  EXPECT_EQ(rig.At(1, 4).ch, 0xC4);
  // Content column 1 lies in screen column 0 of row 5. In a buffer 80 cells wide that is the same
  // place as column 80 of row 4, so this cell must still be blank.
  EXPECT_EQ(rig.At(80, 4), (Cell{' ', 0x0F}));
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(OpenWindow, RefusesBadSizesAndShortMemoryChangingNothing) {
  ScreenRig rig;
  Window* first = rig.Open(5, 5, 10, 5);
  ASSERT_NE(first, nullptr);
  const std::size_t used = rig.memory.Used();
  struct Case {
    int w, h;
  } bad[] = {{81, 5}, {0, 5}, {10, 26}, {10, 0}};
  // These sizes lie just outside the accepted ranges of 1 to 80 columns and 1 to 25 rows. A
  // refusal must leave the list and the memory count as they were.
  for (const Case& c : bad) {
    EXPECT_FALSE(rig.windows.OpenWindow(1, 1, c.w, c.h, 0x1F, 0x1E, 0, kSingleFrame, 1, ""));
    EXPECT_EQ(rig.windows.ActiveWindow, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(rig.memory.Used(), used);
  }
  // A 10 by 5 window needs 100 bytes for its cells and 105 more, so this budget is one byte short
  // and the next one fits exactly, leaving nothing available.
  rig.memory.SetBudget(used + 10 * 5 * 2 + 104);
  EXPECT_FALSE(rig.windows.OpenWindow(1, 1, 10, 5, 0x1F, 0x1E, 0, kSingleFrame, 1, ""));
  EXPECT_EQ(rig.windows.ActiveWindow, first);
  rig.memory.SetBudget(used + 10 * 5 * 2 + 105);
  EXPECT_TRUE(rig.windows.OpenWindow(1, 1, 10, 5, 0x1F, 0x1E, 0, kSingleFrame, 1, ""));
  EXPECT_EQ(rig.windows.ActiveWindow->previous, first);
  EXPECT_EQ(rig.memory.MaxAvail(), 0u);
  Window* second = rig.windows.ActiveWindow;
  rig.windows.CloseWindow(second);
  EXPECT_EQ(rig.memory.Used(), used);
}

TEST(CloseWindow, ShownActiveUncoversHidesAndMovesTheCursor) {
  ScreenRig rig;
  auto& wm = rig.windows;
  Window* a = rig.OpenShown(5, 5, 30, 8, 'a');
  a->cursor = rig.cursor.NormalCursor;
  // Cursor positions are screen coordinates: the console later reports the same 7 and 6, without
  // the window's own position added.
  a->cursor.column = 7;
  a->cursor.row = 6;
  // The cursor was changed after the window had been shown, so a refresh is needed to apply it.
  wm.RefreshWindow(a);
  Window* b = rig.OpenShown(20, 9, 30, 8, 'k');
  b->cursor = rig.cursor.NormalCursor;
  b->cursor.column = 22;
  b->cursor.row = 10;
  wm.RefreshWindow(b);
  EXPECT_EQ(rig.console.GetCursorShape().start_line, rig.cursor.NormalCursor.start_line);

  wm.CloseWindow(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(wm.ActiveWindow, a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  EXPECT_TRUE(DesktopMatchesModel(rig));  // a has left the composition
  // The position comes from a, but the shape is hidden even though a's own cursor is the normal
  // one.
  EXPECT_EQ(rig.console.GetCursorShape().start_line, rig.cursor.HiddenCursor.start_line);
  int col = 0, row = 0;
  rig.console.GetCursorPos(col, row);
  EXPECT_EQ(col, 7);
  EXPECT_EQ(row, 6);
  Window* none = nullptr;
  wm.CloseWindow(none);  // a null handle is fine
}

TEST(BringToFront, AHiddenWindowGoesOnTopAndTheOldTopJoinsTheDesktop) {
  ScreenRig rig;
  auto& wm = rig.windows;
  Window* hidden = rig.Open(10, 5, 20, 5);
  Window* a = rig.OpenShown(15, 7, 20, 5, 'a');
  // Bringing a window to the front does not show it. The screen stays the same, but a is no longer
  // active and so must now be part of the desktop.
  wm.BringToFront(hidden);
  EXPECT_EQ(wm.ActiveWindow, hidden);
  EXPECT_EQ(wm.FirstWindow, a);
  EXPECT_TRUE(ScreenMatchesModel(rig));
  EXPECT_TRUE(DesktopMatchesModel(rig));
  wm.SetWindowShown(true, hidden);
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(RestoreUnder, OffLeavesBlanksAndRecolouredShadow) {
  ScreenRig rig;
  auto& wm = rig.windows;
  rig.OpenShown(1, 1, 80, 25, 'a', 0, kNoFrame);
  Window* b = rig.OpenShown(10, 5, 10, 3, 'k', 0x08);
  // With this off, hiding a window blanks its frame and content instead of bringing back what lies
  // beneath.
  wm.RestoreUnder = false;
  wm.SetWindowShown(false, b);
  EXPECT_EQ(rig.At(9, 4), (Cell{' ', 0x0F}));    // frame corner
  EXPECT_EQ(rig.At(15, 6), (Cell{' ', 0x0F}));   // content
  const Cell shadow = rig.At(21, 6);             // right shadow strip
  EXPECT_EQ(shadow.attr, 0x0F);
  // The window below starts at 1,1, so its own coordinates equal those of the screen. The shadow
  // cell keeps the character underneath and only its attribute changes.
  EXPECT_EQ(shadow.ch, wm.FirstWindow->At(21, 6).ch);
  wm.RestoreUnder = true;
  wm.RedrawScreen();
  EXPECT_TRUE(ScreenMatchesModel(rig));
}

TEST(WindowsExit, LinkedAfterTheKeyboardAndReleasesTheDesktop) {
  ScreenRig rig;
  const std::vector<std::string> names = rig.exit_chain.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "windows");
  EXPECT_EQ(rig.memory.Used(), kDesktopBytes);
  rig.exit_chain.Run();
  EXPECT_EQ(rig.memory.Used(), 0u);
}

TEST(ScopedWindow, ClosesAtTheEndOfItsScopeButNotWhenTheProgramEnds) {
  ScreenRig rig;
  auto& wm = rig.windows;
  const WindowSpec spec{.x = 10, .y = 5, .width = 20, .height = 3, .attr = 0x1F};
  {
    ScopedWindow box(wm, spec);
    ASSERT_TRUE(box);
    EXPECT_EQ(wm.ActiveWindow, box.get());
    // Construction opens the window hidden; Show is a separate step.
    EXPECT_FALSE(box.get()->shown);
    box.Show();
    EXPECT_TRUE(box.get()->shown);
    // The defaults of every dialog; the frame takes the window's attribute.
    EXPECT_EQ(box.get()->frame_attr, 0x1F);
    EXPECT_EQ(box.get()->shadow_attr, kShadowAttr);
    EXPECT_EQ(box.get()->title_pos, kTitleTopCentre);
    EXPECT_EQ(box.get()->frame, kSingleFrame);
  }
  EXPECT_EQ(wm.ActiveWindow, nullptr);
  EXPECT_TRUE(ScreenMatchesModel(rig));

  // Left by an exception, the window stays as the user saw it.
  try {
    ScopedWindow box(wm, spec);
    box.Show();
    // The destructor runs while the stack unwinds and must tell this from a normal end of scope,
    // leaving the window open and shown.
    throw platform::ProgramEnd{0};
  } catch (const platform::ProgramEnd&) {
  }
  ASSERT_NE(wm.ActiveWindow, nullptr);
  EXPECT_TRUE(wm.ActiveWindow->shown);
  // No ScopedWindow owns it any more, so it is closed by hand, through a separate variable because
  // CloseWindow nulls the pointer it is given.
  Window* left = wm.ActiveWindow;
  wm.CloseWindow(left);

  // Released, it is the caller's to close.
  Window* kept = nullptr;
  {
    ScopedWindow box(wm, spec);
    kept = box.Release();
  }
  EXPECT_EQ(wm.ActiveWindow, kept);
  wm.CloseWindow(kept);

  // Too wide: nothing opens, and nothing is closed at the end.
  {
    // One column over the limit of 80, so the guard holds no window and its destructor must cope
    // with that.
    ScopedWindow box(wm, {.width = 81});
    EXPECT_FALSE(box);
  }
  EXPECT_EQ(wm.ActiveWindow, nullptr);
}

}  // namespace
}  // namespace adrfix::screen
