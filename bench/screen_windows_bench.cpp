// Window manager costs: the per-record counter update (WriteAt of a
// six-character text into a shown window) and a full-screen redraw.
// Run a Release build: build-bench/screen_windows_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/memory.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counts heap allocations, so the counter update can show it makes none.
// Kept out of line so that the compiler pairs them with each other, not
// with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace adrfix::screen {
namespace {

struct Rig {
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::ExitChain exit_chain;
  platform::Memory memory;
  Keyboard keyboard{console};
  Cursor cursor{console};
  Video video{console};
  WindowManager windows{video, cursor, keyboard, memory};

  Rig() {
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
  }
  Window* OpenShown(int x, int y, int w, int h) {
    windows.OpenWindow(x, y, w, h, 0x1F, 0x1E, 0x08, kSingleFrame, 1, "\xB4 Status \xC3");
    Window* win = windows.ActiveWindow;
    for (int r = 1; r <= h; ++r) windows.WriteAt(std::string(std::size_t(w), '.'), 0, 1, r, win);
    windows.SetWindowShown(true, win);
    return win;
  }
};

// The counter of the index pass: the status window is the active window.
void BM_WriteAtActiveWindow(benchmark::State& state) {
  Rig rig;
  rig.OpenShown(10, 5, 60, 8);
  rig.OpenShown(15, 9, 50, 10);
  Window* status = rig.OpenShown(20, 12, 40, 6);
  char text[7] = "000000";
  long n = 0;
  const long before = g_allocations;
  for (auto _ : state) {
    for (int i = 5; i >= 0; --i) text[i] = static_cast<char>('0' + (n >> (i * 3)) % 8);
    rig.windows.WriteAt(std::string_view(text, 6), 0x1F, 20, 3, status);
    ++n;
  }
  state.counters["allocs_per_write"] =
      benchmark::Counter(static_cast<double>(g_allocations - before) / static_cast<double>(n));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAtActiveWindow)->Iterations(100000);

// The same counter while a hint sits above the status window: the write goes
// to the buffer, the screen and the desktop buffer.
void BM_WriteAtWindowBelowTheHint(benchmark::State& state) {
  Rig rig;
  Window* status = rig.OpenShown(20, 12, 40, 6);
  rig.windows.ShowHint(nullptr, "Esc aborts");
  char text[7] = "000000";
  long n = 0;
  const long before = g_allocations;
  for (auto _ : state) {
    text[5] = static_cast<char>('0' + n % 10);
    rig.windows.WriteAt(std::string_view(text, 6), 0x1F, 20, 3, status);
    ++n;
  }
  state.counters["allocs_per_write"] =
      benchmark::Counter(static_cast<double>(g_allocations - before) / static_cast<double>(n));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAtWindowBelowTheHint)->Iterations(100000);

// A full redraw: desktop rebuilt with five shown windows, copied to the
// screen, the active window drawn on top.
void BM_RedrawScreen(benchmark::State& state) {
  Rig rig;
  for (int i = 0; i < 6; ++i) rig.OpenShown(2 + i * 6, 2 + i * 2, 40, 12);
  for (auto _ : state) {
    rig.windows.RedrawScreen();
    benchmark::DoNotOptimize(rig.console.Cells());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedrawScreen);

}  // namespace
}  // namespace adrfix::screen

BENCHMARK_MAIN();
