// The screen saver: the idle procedure behind the keyboard's IdleHook and
// the gliding box it shows.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "forms/saver.h"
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

ScreenSaver::ScreenSaver(const Settings& settings, ScreenParts screen, const util::Dates& dates,
                         platform::Console& console, platform::Clock& clock,
                         platform::Memory& memory)
    : settings_(settings),
      screen_(screen),
      dates_(dates),
      console_(console),
      clock_(clock),
      memory_(memory) {
  saved_screen_.reserve(platform::kCellCount);
}

void ScreenSaver::Install() {
  SaverShow = [this] { ShowSaverBox(); };
  screen_.keyboard.KeyActivity = true;  // the idle clock starts at the first idle call
  screen_.keyboard.IdleHook = [this] { SaverIdle(); };
}

GridCell ScreenSaver::PickSaverTarget() {
  auto random = [this](int n) { return n <= 0 ? 0 : static_cast<int>(saver_random_() % static_cast<unsigned>(n)); };
  GridCell target;
  target.column = random(screen_.video.ScreenCols - kBoxWidth - 3) + 2;
  target.row = random(screen_.video.ScreenRows - kBoxHeight - 3) + 2;
  return target;
}

void ScreenSaver::GlideWindow(screen::Window* window, GridCell target) {
  if (window == nullptr) return;
  const int across = target.column - window->x;
  for (int i = 0; i < std::abs(across); ++i) {
    screen_.windows.MoveWindow(across > 0 ? screen::kMoveRight : screen::kMoveLeft, window);
    console_.Present();
    clock_.SleepMs(kStepAcrossMs);
  }
  const int down = target.row - window->y;
  for (int i = 0; i < std::abs(down); ++i) {
    screen_.windows.MoveWindow(down > 0 ? screen::kMoveDown : screen::kMoveUp, window);
    console_.Present();
    clock_.SleepMs(kStepDownMs);
  }
}

void ScreenSaver::ShowSaverBox() {
  screen::WindowManager& windows = screen_.windows;
  screen::ScopedWindow saver_box{windows, {.x = 2, .y = 2, .width = kBoxWidth, .height = kBoxHeight,
                                           .attr = settings_.DialogAttr,
                                           .frame_attr = settings_.DialogFrameAttr,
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
                               : static_cast<std::uint32_t>(clock_.Milliseconds()) ^
                                     static_cast<std::uint32_t>(dates_.SecondsSinceMidnight() *
                                                                100));
  do {
    GlideWindow(box, PickSaverTarget());
    for (int tick = 0; tick < kClockTicks; ++tick) {
      if (screen_.keyboard.KeyPressedHook()) continue;
      windows.WriteAt(util::CenterText(dates_.TimeText(kSaverTimeKind), kBoxWidth), 0, 1, 1,
                      box);
      // The box rests until a key comes; only a key ends this loop.
      console_.WaitForInput(kClockTickMs, true);
    }
  } while (!screen_.keyboard.KeyPressedHook());
  saver_box.Close();
}

void ScreenSaver::SaverIdle() {
  screen::Keyboard& keyboard = screen_.keyboard;
  if (!SaverShow || settings_.SaverDelay < 1) return;
  if (keyboard.KeyActivity) {
    keyboard.KeyActivity = false;
    idle_start_ = dates_.SecondsSinceMidnight();
    return;
  }
  // The absolute difference lets an idle period span midnight.
  if (std::fabs(dates_.SecondsSinceMidnight() - idle_start_) <= settings_.SaverDelay) return;

  const std::size_t cells =
      static_cast<std::size_t>(screen_.video.ScreenCols) * screen_.video.ScreenRows;
  const std::size_t size = cells * sizeof(platform::Cell);
  if (memory_.MaxAvail() <= size) return;  // tried again at the next call

  const screen::CursorRecord saved_cursor = screen_.cursor.ReadCursor();
  memory_.Acquire(size + 16);
  platform::Cell* screen_cells = console_.Cells();
  saved_screen_.assign(screen_cells, screen_cells + cells);
  platform::TextConsole console(console_);
  console.SetAttr(screen::kConsoleAttr);
  console.ClearScreen();

  // Whatever way the saver is left (also when the program ends while it
  // shows), the screen, the cursor and the memory are given back.
  struct PutBack {
    ScreenSaver& saver;
    platform::TextConsole& console;
    const screen::CursorRecord& saved_cursor;
    std::size_t size;
    ~PutBack() {
      console.ClearScreen();
      std::copy(saver.saved_screen_.begin(), saver.saved_screen_.end(), saver.console_.Cells());
      saver.console_.CellsChanged();
      saver.saved_screen_.clear();
      saver.memory_.Release(size + 16);
      saver.screen_.cursor.SetCursorPos(saved_cursor);
      saver.screen_.cursor.SetCursorShape(saved_cursor);
      saver.idle_start_ = saver.dates_.SecondsSinceMidnight();
    }
  } put_back{*this, console, saved_cursor, size};

  SaverShow();
  // The key that ends the saver does nothing else.
  keyboard.KeyActivity = true;
  keyboard.ReadKeyHook();
}

}  // namespace adrfix::forms
