// The screen saver: the idle procedure behind the keyboard's IdleHook and
// the gliding box it shows.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "forms/forms.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

constexpr int kBoxWidth = 27;   // the longest text (25 characters) plus 2
constexpr int kBoxHeight = 3;
constexpr int kStepAcrossMs = 5;
constexpr int kStepDownMs = 20;
constexpr int kClockTicks = 50;
constexpr int kClockTickMs = 100;
// Time-of-day kind with seconds and am/pm.
constexpr int kSaverTimeKind = 2;

}  // namespace

GridCell Forms::PickSaverTarget() {
  auto random = [this](int n) { return n <= 0 ? 0 : static_cast<int>(saver_random_() % static_cast<unsigned>(n)); };
  GridCell target;
  target.column = random(video.ScreenCols - kBoxWidth - 3) + 2;
  target.row = random(video.ScreenRows - kBoxHeight - 3) + 2;
  return target;
}

void Forms::GlideWindow(screen::Window* window, GridCell target) {
  if (window == nullptr) return;
  const int across = target.column - window->x;
  for (int i = 0; i < std::abs(across); ++i) {
    windows.MoveWindow(across > 0 ? screen::kMoveRight : screen::kMoveLeft, window);
    platform.console.Present();
    platform.clock.SleepMs(kStepAcrossMs);
  }
  const int down = target.row - window->y;
  for (int i = 0; i < std::abs(down); ++i) {
    windows.MoveWindow(down > 0 ? screen::kMoveDown : screen::kMoveUp, window);
    platform.console.Present();
    platform.clock.SleepMs(kStepDownMs);
  }
}

void Forms::ShowSaverBox() {
  screen::ScopedWindow saver_box{windows, {.x = 2, .y = 2, .width = kBoxWidth, .height = kBoxHeight,
                                           .attr = DialogAttr, .frame_attr = DialogFrameAttr,
                                           .shadow_attr = 0}};
  if (!saver_box) return;
  screen::Window* box = saver_box.get();
  // What the moving box uncovers becomes blank instead of the saved screen.
  windows.RestoreUnder = false;
  struct RestoreUnderAgain {
    screen::WindowManager& windows;
    ~RestoreUnderAgain() { windows.RestoreUnder = true; }
  } restore_under_again{windows};

  windows.WriteAt(util::CenterText("Screen Save Activated", kBoxWidth), 0, 1, 2, box);
  windows.WriteAt(util::CenterText("Press Any Key to Continue", kBoxWidth), 0, 1, 3, box);
  saver_box.Show();
  saver_random_.seed(SaverSeed ? *SaverSeed
                               : static_cast<std::uint32_t>(platform.clock.Milliseconds()) ^
                                     static_cast<std::uint32_t>(dates.SecondsSinceMidnight() * 100));
  do {
    GlideWindow(box, PickSaverTarget());
    for (int tick = 0; tick < kClockTicks; ++tick) {
      if (keyboard.KeyPressedHook()) continue;
      windows.WriteAt(util::CenterText(dates.TimeText(kSaverTimeKind), kBoxWidth), 0, 1, 1,
                      box);
      // The box rests until a key comes; only a key ends this loop.
      platform.console.WaitForInput(kClockTickMs, true);
    }
  } while (!keyboard.KeyPressedHook());
  saver_box.Close();
}

void Forms::SaverIdle() {
  if (!SaverShow || SaverDelay < 1) return;
  if (keyboard.KeyActivity) {
    keyboard.KeyActivity = false;
    idle_start_ = dates.SecondsSinceMidnight();
    return;
  }
  // The absolute difference lets an idle period span midnight.
  if (std::fabs(dates.SecondsSinceMidnight() - idle_start_) <= SaverDelay) return;

  const std::size_t cells = static_cast<std::size_t>(video.ScreenCols) * video.ScreenRows;
  const std::size_t size = cells * sizeof(platform::Cell);
  if (platform.memory.MaxAvail() <= size) return;  // tried again at the next call

  const screen::CursorRecord saved_cursor = cursor.ReadCursor();
  platform.memory.Acquire(size + 16);
  platform::Cell* screen_cells = platform.console.Cells();
  saved_screen_.assign(screen_cells, screen_cells + cells);
  platform::TextConsole console(platform.console);
  console.SetAttr(screen::kConsoleAttr);
  console.ClearScreen();

  // Whatever way the saver is left (also when the program ends while it
  // shows), the screen, the cursor and the memory are given back.
  struct PutBack {
    Forms& forms;
    platform::TextConsole& console;
    const screen::CursorRecord& saved_cursor;
    std::size_t size;
    ~PutBack() {
      console.ClearScreen();
      std::copy(forms.saved_screen_.begin(), forms.saved_screen_.end(),
                forms.platform.console.Cells());
      forms.platform.console.CellsChanged();
      forms.saved_screen_.clear();
      forms.platform.memory.Release(size + 16);
      forms.cursor.SetCursorPos(saved_cursor);
      forms.cursor.SetCursorShape(saved_cursor);
      forms.idle_start_ = forms.dates.SecondsSinceMidnight();
    }
  } put_back{*this, console, saved_cursor, size};

  SaverShow();
  // The key that ends the saver does nothing else.
  keyboard.KeyActivity = true;
  keyboard.ReadKeyHook();
}

}  // namespace adrfix::forms
