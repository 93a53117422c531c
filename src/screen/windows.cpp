/*
 * Keeps overlapping text windows in a doubly linked list from bottom to top and paints them
 * through two cell areas: a composed desktop buffer for the shown windows below the top one, and
 * video memory, where the top window is drawn directly. Opening first paints the current top
 * window into the buffer, then links the new one above it. Hiding copies the uncovered cells back
 * from the buffer, so the buffer has to be current before any such copy. Start has to run before
 * windows are opened, because it empties the list and claims the buffer's heap share.
 */
#include "screen/windows.h"

#include <algorithm>

#include "screen/keyboard.h"

namespace adrfix::screen {

using platform::Cell;

WindowManager::WindowManager(Video& video, Cursor& cursor, Keyboard& keyboard,
                             platform::Memory& memory)
    : video_(video), cursor_(cursor), keyboard_(keyboard), memory_(memory) {
  // Desktop is a window record kept outside the window list; its 80 x 50 cells are what
  // DesktopCells returns. They are allocated here, so that pointer is usable before Start.
  Desktop.x = 1;
  Desktop.y = 1;
  Desktop.width = platform::kScreenCols;
  Desktop.height = platform::kMaxScreenRows;
  Desktop.attr = kBackgroundAttr;
  Desktop.frame_attr = kBackgroundAttr;
  Desktop.shadow_attr = 0;
  Desktop.frame = kDesktopFrame;
  Desktop.title_pos = 1;
  Desktop.buffer_size = static_cast<std::uint16_t>(kDesktopBytes);
  Desktop.buffer.assign(platform::kCellCount, Cell{BackgroundChar, kBackgroundAttr});
  Desktop.shown = true;
}

WindowManager::~WindowManager() {
  Window* w = FirstWindow;
  while (w) {
    // The link is read before the delete, since it lives in the record being freed.
    Window* next = w->next;
    delete w;
    w = next;
  }
}

void WindowManager::Start(const std::vector<std::string>& args, platform::ExitChain& exit_chain) {
  video_.Start(args, keyboard_);
  FirstWindow = nullptr;
  ActiveWindow = nullptr;
  HintWindow = nullptr;
  // The flag keeps a repeated Start from counting the 8000 bytes twice.
  if (!desktop_acquired_) {
    memory_.Acquire(kDesktopBytes);
    desktop_acquired_ = true;
  }
  video_.FillCells(platform::kCellCount, BackgroundChar, kBackgroundAttr, DesktopCells());
  RestoreUnder = true;
  // The linked procedure captures this manager by pointer, so the manager must still exist when
  // the chain runs it.
  exit_chain.Link("windows", [this] { Exit(); });
}

void WindowManager::Exit() {
  video_.Exit();
  // The desktop's storage stays until the manager is destroyed, so a late
  // write cannot reach freed memory; its heap share is given back here.
  if (desktop_acquired_) {
    memory_.Release(kDesktopBytes);
    // With the flag cleared, a second Exit releases nothing, and a later Start claims the share
    // again.
    desktop_acquired_ = false;
  }
}

// --- Geometry ---------------------------------------------------------------

void WindowManager::Outer(const Window& w, int& x, int& y, int& width, int& height) {
  x = w.x;
  y = w.y;
  width = w.width;
  height = w.height;
  if (w.HasFrame()) {
    // Content 10 wide at column 5 gives an outer rectangle of width 12 at column 4. Content at
    // column 1 gives column 0, so callers clip the result before drawing.
    --x;
    --y;
    width += 2;
    height += 2;
  }
}

ClipRect WindowManager::ClipToScreen(int x, int y, int w, int h) const {
  // Both ends are clipped: a rectangle may start left of the screen and
  // still end right of it (the frame of a full-width window).
  auto clip = [](int start, int length, int screen, int& first, int& visible) {
    first = start < 1 ? 1 : start;
    const int last = std::min(start + length - 1, screen);
    // Start 0 with length 82 on 80 columns gives first 1 and 80 visible. Start 85 gives 0 visible
    // but leaves first at 85, so callers must test the count before relying on the position.
    visible = std::max(0, last - first + 1);
  };
  ClipRect r{};
  clip(x, w, video_.ScreenCols, r.first_col, r.cols);
  clip(y, h, video_.ScreenRows, r.first_row, r.rows);
  return r;
}

bool WindowManager::Overlaps(const Window& a, const Window& b) const {
  int ax, ay, aw, ah, bx, by, bw, bh;
  Outer(a, ax, ay, aw, ah);
  Outer(b, bx, by, bw, bh);
  // The shadow adds one column on the right and one row below. Outer columns 1..10 and 11..20 on
  // the same rows do not meet, but a shadow on the first reaches column 11 and they do.
  if (a.shadow_attr != 0) ++aw, ++ah;
  if (b.shadow_attr != 0) ++bw, ++bh;
  return ax + aw - 1 >= bx && bx + bw - 1 >= ax && ay + ah - 1 >= by && by + bh - 1 >= ay;
}

// --- Drawing ----------------------------------------------------------------

void WindowManager::DrawWindow(Cell* target, Window& window) {
  const ClipRect c = ClipToScreen(window.x, window.y, window.width, window.height);
  const Cell* source = window.buffer.data();
  // Rows above the screen are skipped in the buffer: y = -1 with width 20 passes over 2 rows, 40
  // cells.
  if (window.y < 1) source += static_cast<long>(1 - window.y) * window.width;
  if (window.x < 1) source += 1 - window.x;
  // The skip after each row is the hidden part of the width, whichever side it lies on. With width
  // 20 and x = -2, copying starts at the fourth cell, takes 17 and passes over 3, which lands on
  // the fourth cell of the next row.
  video_.CopyRect(c.first_col, c.first_row, c.cols, c.rows, window.width - c.cols, target,
                  source);
  if (window.HasFrame()) DrawFrame(window, target);
  if (window.shadow_attr != 0) DrawShadow(ShadowMode::Draw, window, target);
  // The cursor record is applied even when the target is the desktop buffer, so the cursor follows
  // the window drawn last.
  cursor_.SetCursorShape(window.cursor);
  cursor_.SetCursorPos(window.cursor);
}

// Builds all four lines at full length, puts the title into one of them, and only then cuts them
// to the screen. The title thus keeps its place on the frame when the window lies partly off an
// edge.
void WindowManager::DrawFrame(const Window& window, Cell* target) {
  const FrameSet& f = window.frame;
  const int W = window.width + 2;
  const int H = window.height + 2;
  // Room for the widest (82) and tallest (52) frame line.
  std::array<char, platform::kScreenCols + 2> top{}, bottom{};
  std::array<char, platform::kMaxScreenRows + 2> left{}, right{};
  auto ch = [](std::uint8_t b) { return static_cast<char>(b); };
  std::fill_n(top.begin(), W, ch(f.TopEdge()));
  std::fill_n(bottom.begin(), W, ch(f.BottomEdge()));
  std::fill_n(left.begin(), H, ch(f.LeftEdge()));
  std::fill_n(right.begin(), H, ch(f.RightEdge()));
  // Each corner is stored in both lines that meet there, so the order in which the lines are drawn
  // does not matter.
  top[0] = ch(f.TopLeft());
  top[W - 1] = ch(f.TopRight());
  bottom[0] = ch(f.BottomLeft());
  bottom[W - 1] = ch(f.BottomRight());
  left[0] = ch(f.TopLeft());
  left[H - 1] = ch(f.BottomLeft());
  right[0] = ch(f.TopRight());
  right[H - 1] = ch(f.BottomRight());

  // Title positions above 11 show no title.
  if (!window.title.empty() && window.title_pos <= 11) {
    // The quotient picks the line and the remainder the alignment: position 1 is top and centred,
    // position 11 is the right side at its lower end.
    const int line = window.title_pos / 3;
    const int align = window.title_pos % 3;
    char* text = line == 0 ? top.data() : line == 1 ? bottom.data() : line == 2 ? left.data()
                                                                                 : right.data();
    const int L = line < 2 ? W : H;
    if (L > 2) {
      const int t = std::min<int>(static_cast<int>(window.title.size()), L - 2);
      // The start is 1-based and leaves both corners free. For L = 22 and a 5-character title it
      // is 2, 9 or 17, so the last case ends at 21.
      const int start = align == 0 ? 2 : align == 1 ? (L - t + 2) / 2 : L - t;
      std::copy_n(window.title.begin(), t, text + (start - 1));
    }
  }

  int xo, yo, wo, ho;
  Outer(window, xo, yo, wo, ho);
  const ClipRect c = ClipToScreen(xo, yo, wo, ho);
  const int cols = video_.ScreenCols;
  const int rows = video_.ScreenRows;
  // Counts the leading characters that fall off the screen: a framed window at x = 1 has its outer
  // edge at column 0, so 1 character is dropped.
  const int drop_across = c.first_col - xo;
  const int drop_down = c.first_row - yo;
  const std::string_view top_v(top.data() + drop_across, static_cast<std::size_t>(c.cols));
  const std::string_view bottom_v(bottom.data() + drop_across, static_cast<std::size_t>(c.cols));
  const std::string_view left_v(left.data() + drop_down, static_cast<std::size_t>(c.rows));
  const std::string_view right_v(right.data() + drop_down, static_cast<std::size_t>(c.rows));
  const std::uint8_t a = window.frame_attr;
  const int lx = window.x - 1;
  const int rx = window.x + window.width;
  const int ty = window.y - 1;
  const int by = window.y + window.height;
  // PutText does not clip columns: column 0 would land in the last column of the row above and
  // column 81 in the first of the row below. A full-width window therefore shows no side lines.
  if (lx >= 1 && lx <= cols)
    video_.PutText(lx, c.first_row, a, Direction::Down, cols, kScreenLimit, target, left_v);
  if (rx >= 1 && rx <= cols)
    video_.PutText(rx, c.first_row, a, Direction::Down, cols, kScreenLimit, target, right_v);
  if (ty >= 1 && ty <= rows)
    video_.PutText(c.first_col, ty, a, Direction::Across, cols, kScreenLimit, target, top_v);
  if (by >= 1 && by <= rows)
    video_.PutText(c.first_col, by, a, Direction::Across, cols, kScreenLimit, target, bottom_v);
}

// The shadow is an outer-sized rectangle shifted one cell right and down, of which just the right
// column and bottom row show. Drawing changes attributes and keeps the characters beneath; erasing
// needs a current desktop buffer when RestoreUnder is on.
void WindowManager::DrawShadow(ShadowMode mode, const Window& window, Cell* target) {
  if (window.shadow_attr == 0) return;
  int xo, yo, wo, ho;
  Outer(window, xo, yo, wo, ho);
  const int cols = video_.ScreenCols;
  const int rows = video_.ScreenRows;

  auto strip = [&](int column, int row, int count, Direction direction) {
    if (count <= 0) return;
    if (mode == ShadowMode::Draw) {
      video_.PutAttrRun(column, row, window.shadow_attr, direction, cols, kScreenLimit, target,
                        count);
    } else if (RestoreUnder) {
      video_.CopyRun(column, row, count, direction, target, DesktopCells());
    } else {
      video_.PutAttrRun(column, row, kBackgroundAttr, direction, cols, kScreenLimit, target,
                        count);
    }
  };

  const int right_col = xo + wo;
  if (right_col >= 1 && right_col <= cols) {
    const ClipRect c = ClipToScreen(right_col, yo + 1, 1, ho);
    strip(right_col, c.first_row, c.rows, Direction::Down);
  }
  const int bottom_row = yo + ho;
  if (bottom_row >= 1 && bottom_row <= rows) {
    // For outer columns 4..15 and rows 2..6, the strips are column 16, rows 3..7, and row 7,
    // columns 5..16. They share cell (16, 7), which is harmless because both give it the same
    // result.
    const ClipRect c = ClipToScreen(xo + 1, bottom_row, wo, 1);
    strip(c.first_col, bottom_row, c.cols, Direction::Across);
  }
}

void WindowManager::BlankRun(int column, int row, int count, Direction direction) {
  // The count travels in one byte of the repeat code, so a negative value would turn into a long
  // run. Callers pass lengths already clipped to the screen.
  if (count <= 0) return;
  const char blanks[4] = {static_cast<char>(kCodeLead), static_cast<char>(kCodeRepeat),
                          static_cast<char>(count), ' '};
  video_.PutText(column, row, kBackgroundAttr, direction, video_.ScreenCols, kScreenLimit,
                 video_.VideoMemory, std::string_view(blanks, 4));
}

// Leaves the list and the shown flag alone. With RestoreUnder on, the screen receives whatever the
// desktop buffer holds, so callers recompose the buffer first if a lower window has changed.
void WindowManager::EraseWindow(const Window& window) {
  int xo, yo, wo, ho;
  Outer(window, xo, yo, wo, ho);
  if (xo + wo - 1 < 1 || xo > video_.ScreenCols || yo + ho - 1 < 1 || yo > video_.ScreenRows)
    return;
  const ClipRect c = ClipToScreen(xo, yo, wo, ho);
  if (window.shadow_attr != 0) DrawShadow(ShadowMode::Erase, window, video_.VideoMemory);
  for (int r = c.first_row; r < c.first_row + c.rows; ++r) {
    if (RestoreUnder)
      video_.CopyRun(c.first_col, r, c.cols, Direction::Across, video_.VideoMemory,
                     DesktopCells());
    else
      BlankRun(c.first_col, r, c.cols, Direction::Across);
  }
}

void WindowManager::RebuildDesktop() {
  video_.FillCells(platform::kCellCount, BackgroundChar, kBackgroundAttr, DesktopCells());
  // Going from bottom to top lets higher windows cover lower ones. The active window is left out
  // so that the cells under it stay available for uncovering.
  for (Window* w = FirstWindow; w && w != ActiveWindow; w = w->next)
    if (w->shown) DrawWindow(DesktopCells(), *w);
}

void WindowManager::RedrawScreen() {
  RebuildDesktop();
  video_.CopyRect(1, 1, video_.ScreenCols, video_.ScreenRows, 0, video_.VideoMemory,
                  DesktopCells());
  // Comes last, so that a shown top window covers the copied desktop and its cursor record is the
  // one in force.
  RefreshWindow(ActiveWindow);
}

// --- Life cycle -------------------------------------------------------------

bool WindowManager::OpenWindow(int x, int y, int width, int height, std::uint8_t attr,
                               std::uint8_t frame_attr, std::uint8_t shadow_attr,
                               const FrameSet& frame, std::uint8_t title_pos,
                               std::string_view title) {
  if (width < 1 || width > video_.ScreenCols || height < 1 || height > video_.ScreenRows)
    return false;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 2;
  // An 80 x 25 window needs 4000 + 105 bytes in one free block. The test precedes any change, so a
  // refusal leaves list and screen as they were.
  if (memory_.MaxAvail() < bytes + kWindowOverhead) return false;

  // The current top window is about to become a lower one, so it joins the desktop buffer while
  // ActiveWindow still points to it.
  if (ActiveWindow && ActiveWindow->shown) DrawWindow(DesktopCells(), *ActiveWindow);

  auto* w = new Window;
  // A position with no content column on the screen falls back to 1: x = -3 with width 4 ends at
  // column 0 and is moved, while x = -2 still shows one column and stays.
  if (x + width - 1 < 1 || x > video_.ScreenCols) x = 1;
  if (y + height - 1 < 1 || y > video_.ScreenRows) y = 1;
  w->x = static_cast<std::int16_t>(x);
  w->y = static_cast<std::int16_t>(y);
  w->width = static_cast<std::uint8_t>(width);
  w->height = static_cast<std::uint8_t>(height);
  w->attr = attr;
  w->frame_attr = frame_attr;
  w->shadow_attr = shadow_attr;
  w->frame = frame;
  w->title_pos = title_pos;
  w->title.assign(title.substr(0, kMaxTitle));
  w->buffer_size = static_cast<std::uint16_t>(bytes);
  memory_.Acquire(bytes + kWindowOverhead);
  w->buffer.assign(bytes / 2, Cell{' ', attr});
  w->shown = false;

  LinkOnTop(*w);

  w->cursor = cursor_.HiddenCursor;
  w->cursor.row = static_cast<std::uint8_t>(y);
  w->cursor.column = static_cast<std::uint8_t>(x);
  return true;
}

bool WindowManager::OpenWindow(const WindowSpec& spec) {
  return OpenWindow(spec.x, spec.y, spec.width, spec.height, spec.attr,
                    spec.frame_attr.value_or(spec.attr), spec.shadow_attr, spec.frame,
                    spec.title_pos, spec.title);
}

// The window must not be in the list already, since both of its links are overwritten;
// BringToFront unlinks it first.
void WindowManager::LinkOnTop(Window& window) {
  window.previous = ActiveWindow;
  window.next = nullptr;
  if (ActiveWindow)
    ActiveWindow->next = &window;
  else
    FirstWindow = &window;
  ActiveWindow = &window;
}

// Removing the top window makes the one below it active; removing the last one leaves both list
// ends null.
void WindowManager::Unlink(Window& window) {
  if (window.previous)
    window.previous->next = window.next;
  else
    FirstWindow = window.next;
  if (window.next)
    window.next->previous = window.previous;
  else
    ActiveWindow = window.previous;
  window.next = window.previous = nullptr;
}

void WindowManager::CloseWindow(Window*& window) {
  if (!window) return;
  Window* w = window;
  // Hiding comes first, while the window still has its place in the list, which decides how it is
  // erased.
  if (w->shown) SetWindowShown(false, w);
  const std::size_t bytes = w->buffer_size;
  w->buffer.clear();
  w->buffer.shrink_to_fit();
  memory_.Release(bytes + kWindowOverhead);

  // Has to be read before Unlink, which moves ActiveWindow on.
  const bool was_active = w == ActiveWindow;
  Unlink(*w);
  // The new active window leaves the composition; the screen shows it already.
  if (was_active && ActiveWindow) RebuildDesktop();
  // ShowHint passes HintWindow itself as the handle, so this line may also clear the parameter;
  // the delete therefore uses the local copy.
  if (HintWindow == w) HintWindow = nullptr;
  delete w;
  window = nullptr;
  // Recomposing may have moved the cursor to a lower window, so its position is set again for the
  // top one.
  if (ActiveWindow) cursor_.SetCursorPos(ActiveWindow->cursor);
}

void WindowManager::SetWindowShown(bool shown, Window* window) {
  if (!window || window->shown == shown) return;
  // The flag changes before any drawing, because RefreshWindow ignores hidden windows and
  // RebuildDesktop draws just the shown ones.
  window->shown = shown;
  if (shown) {
    RefreshWindow(window);
  } else if (window == ActiveWindow) {
    EraseWindow(*window);
    cursor_.SetCursorShape(cursor_.HiddenCursor);
  } else {
    RebuildDesktop();
    EraseWindow(*window);
    // The erase may have copied desktop cells over the active window, which the buffer does not
    // contain.
    if (ActiveWindow && Overlaps(*window, *ActiveWindow)) RefreshWindow(ActiveWindow);
  }
}

void WindowManager::RefreshWindow(Window* window) {
  if (!window || !window->shown) return;
  if (window == ActiveWindow) {
    DrawWindow(video_.VideoMemory, *window);
    return;
  }
  // A lower window is not drawn onto the screen directly: it is composed into the buffer, and with
  // RestoreUnder on the erase then copies its area to the screen, including the parts of higher
  // windows that cover it.
  RebuildDesktop();
  EraseWindow(*window);
  if (ActiveWindow && ActiveWindow->shown && Overlaps(*window, *ActiveWindow))
    DrawWindow(video_.VideoMemory, *ActiveWindow);
}

// Restacking changes what belongs in the desktop buffer. A shown window needs a full redraw; for a
// hidden one, the former top window, now directly below, is refreshed so that it enters the
// buffer.
void WindowManager::BringToFront(Window* window) {
  if (!window || window == ActiveWindow) return;
  Unlink(*window);
  LinkOnTop(*window);
  if (window->shown)
    RedrawScreen();
  else
    RefreshWindow(window->previous);
}

}  // namespace adrfix::screen
