// What the screen costs per record of a pass: the three calls the pass
// makes after every record (Progress, StopRequested, Counter) on the
// screen's view over the real terminal console (a pseudo-terminal whose
// other side is read and thrown away), set up as a run has it (the screen
// saver as the idle hook, switched off; the interrupt watch), against the
// batch view.
// Run a Release build: build/driver_screen_view_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "driver/batch.h"
#include "driver/screen_view.h"
#include "forms/messages.h"
#include "forms/saver.h"
#include "forms/settings.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/speakers.h"
#include "platform/terminal_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/sound.h"

namespace adrfix::driver {
namespace {

// Record slots of a pass, as in a file of a million address records.
constexpr std::int32_t kLastRec = 1400000;

// A pseudo-terminal of 80 x 25 whose output is drained by a thread.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(master_, TIOCSWINSZ, &size);
    drain_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~Pty() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int Slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

struct ScreenRig {
  Pty pty;
  platform::TerminalConsole console;
  platform::RealClock clock;
  platform::ConsoleSpeaker speaker{console};
  platform::ExitChain exit_chain;
  platform::Memory memory;
  screen::Keyboard keyboard{console};
  screen::Cursor cursor{console};
  screen::Video video{console};
  screen::WindowManager windows{video, cursor, keyboard, memory};
  forms::ScreenParts parts{video, windows, keyboard, cursor};
  util::Sound sound{speaker, clock};
  util::Dates dates{clock};
  forms::Settings settings;
  forms::ScreenSaver saver{settings, parts, dates, console, clock, memory};
  forms::MessageBoxes messages{parts, console, clock, sound};
  platform::InterruptWatch interrupts;
  ScreenView view{parts, console, messages, sound};
  bool started = false;

  ScreenRig() {
    setenv("TERM", "xterm-256color", 0);
    std::string error;
    if (pty.Slave() < 0 || !console.Start(error, pty.Slave(), pty.Slave())) return;
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
    saver.Install();
    settings.SaverDelay = 0;   // as during a run
    view.Interrupts = &interrupts;
    view.StatusWin = OpenRecoveryWindow(windows);
    windows.SetWindowShown(true, view.StatusWin);
    view.FileStarted(2, "ADDRESS.ADR");
    started = true;
  }
  ~ScreenRig() { console.Shutdown(); }
};

// One record of a pass after another, every one live.
template <typename View>
void RunRecords(benchmark::State& state, View& view) {
  std::int32_t r = 0;
  for (auto _ : state) {
    if (r == kLastRec) r = 0;
    if (r == 0) view.PassStarted(1);
    ++r;
    view.Progress(r, kLastRec);
    benchmark::DoNotOptimize(view.StopRequested());
    view.Counter(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ScreenViewRecord(benchmark::State& state) {
  ScreenRig rig;
  if (!rig.started) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  RunRecords(state, rig.view);
}
BENCHMARK(BM_ScreenViewRecord);

void BM_BatchViewRecord(benchmark::State& state) {
  platform::RealClock clock;
  std::ostringstream err;
  platform::InterruptWatch interrupts;   // as a batch run has it
  BatchView view(err, &interrupts, clock, ProgressStyle::kNone, 7);
  view.FileStarted(2, "ADDRESS.ADR");
  RunRecords(state, view);
}
BENCHMARK(BM_BatchViewRecord);

}  // namespace
}  // namespace adrfix::driver

BENCHMARK_MAIN();
