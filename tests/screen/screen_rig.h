#pragma once
// A headless screen for the window tests: console, keyboard, cursor, video
// layer and window manager started as the program starts them, and an
// independent model of what the screen must show.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace adrfix::screen::testing {

using platform::Cell;

struct ScreenRig {
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::ExitChain exit_chain;
  platform::Memory memory;
  Keyboard keyboard{console};
  Cursor cursor{console};
  Video video{console};
  WindowManager windows{video, cursor, keyboard, memory};

  explicit ScreenRig(const std::vector<std::string>& args = {}) {
    cursor.Start(exit_chain);
    keyboard.Start(args, exit_chain);
    windows.Start(args, exit_chain);
    // Start-up leaves the screen as it was found; the tests begin from the
    // composed (empty) desktop.
    windows.RedrawScreen();
  }

  void SetScript(std::string_view text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
  }

  // Opens a window and returns it (nullptr when refused).
  Window* Open(int x, int y, int w, int h, std::uint8_t attr = 0x1F, std::uint8_t frame_attr = 0x1E,
               std::uint8_t shadow_attr = 0x08, const FrameSet& frame = kSingleFrame,
               std::uint8_t title_pos = 1, std::string_view title = {}) {
    if (!windows.OpenWindow(x, y, w, h, attr, frame_attr, shadow_attr, frame, title_pos, title))
      return nullptr;
    return windows.ActiveWindow;
  }
  // Opens, fills every content row with a recognisable text, shows.
  Window* OpenShown(int x, int y, int w, int h, char mark, std::uint8_t shadow_attr = 0x08,
                    const FrameSet& frame = kSingleFrame) {
    Window* win = Open(x, y, w, h, 0x1F, 0x1E, shadow_attr, frame);
    if (!win) return nullptr;
    for (int r = 1; r <= h; ++r) {
      std::string line;
      for (int c = 1; c <= w; ++c) line.push_back(static_cast<char>(mark + (r + c) % 7));
      windows.WriteAt(line, static_cast<std::uint8_t>(0x10 + r % 6), 1, r, win);
    }
    windows.SetWindowShown(true, win);
    return win;
  }

  Cell At(int col, int row) const { return console.CellAt(col, row); }
};

// Independent model: the background, then every shown window of the list
// painted bottom to top (content, frame with title, shadow), cell by cell.
inline std::vector<Cell> ComposeModel(const WindowManager& wm, int cols, int rows) {
  std::vector<Cell> s(static_cast<std::size_t>(cols * rows), Cell{' ', 0x0F});
  auto put = [&](int c, int r) -> Cell* {
    if (c < 1 || c > cols || r < 1 || r > rows) return nullptr;
    return &s[static_cast<std::size_t>((r - 1) * cols + (c - 1))];
  };
  for (const Window* w = wm.FirstWindow; w; w = w->next) {
    if (!w->shown) continue;
    for (int r = 1; r <= w->height; ++r)
      for (int c = 1; c <= w->width; ++c)
        if (Cell* p = put(w->x + c - 1, w->y + r - 1)) *p = w->At(c, r);
    int xo = w->x, yo = w->y, wo = w->width, ho = w->height;
    if (w->HasFrame()) {
      xo -= 1;
      yo -= 1;
      wo += 2;
      ho += 2;
      const FrameSet& f = w->frame;
      // Frame character at offset i (0-based) of each line, title laid over.
      auto title_char = [&](int line, int len, int i, std::uint8_t ch) -> std::uint8_t {
        if (w->title.empty() || w->title_pos / 3 != line || len <= 2) return ch;
        int t = static_cast<int>(w->title.size());
        if (t > len - 2) t = len - 2;
        const int a = w->title_pos % 3;
        const int start = a == 0 ? 2 : a == 1 ? (len - t + 2) / 2 : len - t;  // 1-based
        const int k = i + 1 - start;
        return k >= 0 && k < t ? static_cast<std::uint8_t>(w->title[static_cast<std::size_t>(k)])
                               : ch;
      };
      for (int i = 0; i < wo; ++i) {
        std::uint8_t top = i == 0 ? f.TopLeft() : i == wo - 1 ? f.TopRight() : f.TopEdge();
        std::uint8_t bot = i == 0 ? f.BottomLeft() : i == wo - 1 ? f.BottomRight() : f.BottomEdge();
        if (Cell* p = put(xo + i, yo)) *p = Cell{title_char(0, wo, i, top), w->frame_attr};
        if (Cell* p = put(xo + i, yo + ho - 1)) *p = Cell{title_char(1, wo, i, bot), w->frame_attr};
      }
      for (int i = 0; i < ho; ++i) {
        std::uint8_t l = i == 0 ? f.TopLeft() : i == ho - 1 ? f.BottomLeft() : f.LeftEdge();
        std::uint8_t rt = i == 0 ? f.TopRight() : i == ho - 1 ? f.BottomRight() : f.RightEdge();
        if (Cell* p = put(xo, yo + i)) *p = Cell{title_char(2, ho, i, l), w->frame_attr};
        if (Cell* p = put(xo + wo - 1, yo + i)) *p = Cell{title_char(3, ho, i, rt), w->frame_attr};
      }
    }
    if (w->shadow_attr != 0) {
      for (int i = 1; i <= ho; ++i)
        if (Cell* p = put(xo + wo, yo + i)) p->attr = w->shadow_attr;
      for (int i = 1; i <= wo; ++i)
        if (Cell* p = put(xo + i, yo + ho)) p->attr = w->shadow_attr;
    }
  }
  return s;
}

// The visible screen of the console as the model's layout.
inline std::vector<Cell> ScreenCells(const platform::HeadlessConsole& console, int cols,
                                     int rows) {
  std::vector<Cell> s;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) s.push_back(console.CellAt(c, r));
  return s;
}

// Names the first differing cell, for a readable failure.
inline ::testing::AssertionResult SameCells(const std::vector<Cell>& actual,
                                            const std::vector<Cell>& expected, int cols) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(actual[i] == expected[i])) {
      return ::testing::AssertionFailure()
             << "cell column " << (i % cols) + 1 << " row " << (i / cols) + 1 << ": got ch "
             << int(actual[i].ch) << " attr " << int(actual[i].attr) << ", want ch "
             << int(expected[i].ch) << " attr " << int(expected[i].attr);
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult ScreenMatchesModel(const ScreenRig& rig) {
  const int cols = rig.video.ScreenCols;
  const int rows = rig.video.ScreenRows;
  return SameCells(ScreenCells(rig.console, cols, rows), ComposeModel(rig.windows, cols, rows),
                   cols);
}

}  // namespace adrfix::screen::testing
