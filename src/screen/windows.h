#pragma once
// Window manager: overlapping, framed, shadowed text windows over a composed
// desktop buffer, and the operations on window contents and the hint line.
//
// Every window keeps its own cell buffer (unmapped attributes), so callers
// write into a window whether or not it is shown. The desktop buffer (80 x 50
// cells) holds the background with every shown window below the active (top)
// window already drawn on it, frames and shadows included; the active window
// alone is drawn straight onto the screen. Uncovering any part of the screen
// is a copy from the desktop buffer, and only a change below the active
// window costs a recomposition.
//
// Start-up, by the entry point, after Keyboard::Start and Cursor::Start:
//
//   screen::Video video(console, &text_console);
//   screen::WindowManager windows(video, cursor, keyboard, memory);
//   windows.Start(args, exit_chain);   // video options, desktop, exit procedure
//
// The exit procedure ("windows") restores the console attribute and releases
// the desktop buffer.
//
// Screen coordinates are 1-based; the operations on window contents take
// column and row relative to the window's content. Attributes are unmapped;
// attribute 0 in a write keeps the cells' attributes. Every operation accepts
// a null window and then does nothing (WriteAt and ChangeAttr then act on the
// screen).

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/memory.h"
#include "screen/cursor.h"
#include "screen/video.h"

namespace adrfix::screen {

class Keyboard;

// Eight frame characters: top edge, top-right corner, right edge,
// bottom-right corner, bottom edge, bottom-left corner, left edge, top-left
// corner. A first byte of 0 means no frame.
struct FrameSet {
  std::array<std::uint8_t, 8> chars;
  std::uint8_t TopEdge() const { return chars[0]; }
  std::uint8_t TopRight() const { return chars[1]; }
  std::uint8_t RightEdge() const { return chars[2]; }
  std::uint8_t BottomRight() const { return chars[3]; }
  std::uint8_t BottomEdge() const { return chars[4]; }
  std::uint8_t BottomLeft() const { return chars[5]; }
  std::uint8_t LeftEdge() const { return chars[6]; }
  std::uint8_t TopLeft() const { return chars[7]; }
  bool HasFrame() const { return chars[0] != 0; }
  friend bool operator==(const FrameSet&, const FrameSet&) = default;
};

inline constexpr FrameSet kSingleFrame{{0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3, 0xDA}};
// Double lines top and bottom (the context help window).
inline constexpr FrameSet kDoubleTopFrame{{0xCD, 0xB8, 0xB3, 0xBE, 0xCD, 0xD4, 0xB3, 0xD5}};
// No frame (the hint window).
inline constexpr FrameSet kNoFrame{{0x00, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3, 0xDA}};
// No frame (the desktop).
inline constexpr FrameSet kDesktopFrame{{0x00, ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

inline constexpr std::size_t kMaxTitle = 40;
// The shadow attribute and title position every dialog of the system uses:
// a dark grey shadow, the title centred on the top line.
inline constexpr std::uint8_t kShadowAttr = 0x08;
inline constexpr std::uint8_t kTitleTopCentre = 1;
inline constexpr std::uint8_t BackgroundChar = ' ';
inline constexpr std::uint8_t kBackgroundAttr = 0x0F;
// Heap needed by a window beyond its buffer: alignment slack and the record.
inline constexpr std::size_t kWindowOverhead = 105;
inline constexpr std::size_t kDesktopBytes = platform::kCellCount * 2;

struct Window {
  std::int16_t x = 1;                // screen column of the content's left column
  std::int16_t y = 1;                // screen row of the content's top row
  std::uint8_t width = 0;            // content width, 1..ScreenCols
  std::uint8_t height = 0;           // content height, 1..ScreenRows
  std::uint8_t attr = 0;             // text attribute; new content is blanks in it
  std::uint8_t frame_attr = 0;       // frame and title
  std::uint8_t shadow_attr = 0;      // 0: no shadow
  FrameSet frame = kSingleFrame;
  std::uint8_t title_pos = 1;        // 0-11: line (top, bottom, left, right) x alignment
  std::string title;                 // at most 40 characters
  std::uint16_t buffer_size = 0;     // width * height * 2 bytes
  std::vector<platform::Cell> buffer;  // row-major, row width = width
  CursorRecord cursor;               // applied whenever the window is drawn
  bool shown = false;
  Window* next = nullptr;            // the window directly above
  Window* previous = nullptr;        // the window directly below

  bool HasFrame() const { return frame.HasFrame(); }
  platform::Cell& At(int column, int row) {
    return buffer[static_cast<std::size_t>((row - 1) * width + (column - 1))];
  }
  const platform::Cell& At(int column, int row) const {
    return buffer[static_cast<std::size_t>((row - 1) * width + (column - 1))];
  }
};

// The visible part of a rectangle.
struct ClipRect {
  int first_col;
  int first_row;
  int cols;   // 0 when nothing is visible across
  int rows;   // 0 when nothing is visible down
};

enum class ShadowMode : std::uint8_t { Draw, Erase };

// What a window is opened with. The defaults are those of the system's
// dialogs: a single frame, a dark grey shadow, the title centred on the top
// line; the frame takes the window's attribute unless given one of its own.
struct WindowSpec {
  int x = 1;
  int y = 1;
  int width = 1;
  int height = 1;
  std::uint8_t attr = 0;
  std::optional<std::uint8_t> frame_attr = std::nullopt;  // none: `attr`
  std::uint8_t shadow_attr = kShadowAttr;
  FrameSet frame = kSingleFrame;
  std::uint8_t title_pos = kTitleTopCentre;
  std::string_view title = {};
};

// Directions of MoveWindow.
inline constexpr int kMoveUp = 0;
inline constexpr int kMoveDown = 1;
inline constexpr int kMoveLeft = 2;
inline constexpr int kMoveRight = 3;

class WindowManager {
 public:
  WindowManager(Video& video, Cursor& cursor, Keyboard& keyboard, platform::Memory& memory);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Start-up of the video layer and the window manager: Video::Start with
  // the argument list, an empty window list, the desktop buffer filled with
  // BackgroundChar in 0Fh (its 8000 bytes taken from `memory`), RestoreUnder
  // on, and the exit procedure linked into the chain.
  void Start(const std::vector<std::string>& args, platform::ExitChain& exit_chain);
  // The exit procedure's work (also run by the linked procedure).
  void Exit();

  // --- Window life cycle ---------------------------------------------------
  // Opens a hidden window as the new ActiveWindow. False, with nothing
  // changed, unless 1 <= width <= ScreenCols, 1 <= height <= ScreenRows and
  // the largest free block holds width * height * 2 + 105 bytes.
  bool OpenWindow(int x, int y, int width, int height, std::uint8_t attr,
                  std::uint8_t frame_attr, std::uint8_t shadow_attr, const FrameSet& frame,
                  std::uint8_t title_pos, std::string_view title);
  bool OpenWindow(const WindowSpec& spec);
  // Hides (if shown), unlinks and frees the window; the handle becomes null.
  void CloseWindow(Window*& window);
  void SetWindowShown(bool shown, Window* window);
  // Brings the screen up to date with the window's buffer.
  void RefreshWindow(Window* window);
  void BringToFront(Window* window);

  // --- Composition (used by the window contents, otherwise internal) -------
  // Draws the window (content, frame, shadow) into `target` (VideoMemory or
  // the desktop buffer) and applies its cursor record.
  void DrawWindow(platform::Cell* target, Window& window);
  // Puts back on the screen what lies under the window's outer rectangle
  // and shadow.
  void EraseWindow(const Window& window);
  void DrawFrame(const Window& window, platform::Cell* target);
  void DrawShadow(ShadowMode mode, const Window& window, platform::Cell* target);
  ClipRect ClipToScreen(int x, int y, int w, int h) const;
  // True when the outer rectangles (widened by the shadow) share a cell.
  bool Overlaps(const Window& a, const Window& b) const;
  void RebuildDesktop();
  void RedrawScreen();

  // --- Window contents -----------------------------------------------------
  // Writes a text with codes at column, row of the window (or of the screen
  // for a null window); a shown window's text goes onto the screen at once.
  void WriteAt(std::string_view text, std::uint8_t attr, int column, int row, Window* window);
  // Gives count cells from column, row the attribute, keeping characters.
  void ChangeAttr(int count, std::uint8_t attr, int column, int row, Window* window);
  void ClearWindow(Window* window);
  // Cells in the window's attribute take the new one.
  void SetWindowAttr(std::uint8_t attr, Window* window);
  // Reads count cells (cut at the row's end) as characters and attributes.
  void ReadCells(int column, int row, int count, std::string& characters,
                 std::string& attributes, Window* window);
  void WriteCells(int column, int row, int count, std::string_view characters,
                  std::string_view attributes, Window* window);
  // Shows count cells in `attr` (their characters, or copies of `fill`
  // when it is not 0) until a key is waiting (left unread), then restores
  // them. Sleeps on the console between polls of KeyPressedHook.
  void HighlightUntilKey(int column, int row, int count, std::uint8_t attr, std::uint8_t fill,
                         Window* window);
  // Moves a shown window one cell (kMoveUp, kMoveDown, kMoveLeft,
  // kMoveRight) while part of its content stays on the screen.
  void MoveWindow(int direction, Window* window);
  // Replaces the hint line by `text` in a top corner away from `avoid` (or
  // removes it for an empty text).
  void ShowHint(Window* avoid, std::string_view text);

  // How long HighlightUntilKey sleeps between two polls.
  static constexpr int kHighlightPollMs = 50;

  platform::Cell* DesktopCells() { return Desktop.buffer.data(); }

  Window* FirstWindow = nullptr;
  Window* ActiveWindow = nullptr;
  Window* HintWindow = nullptr;
  bool RestoreUnder = true;
  Window Desktop;

 private:
  // Writes a row (Across) or column (Down) of `count` blanks in 0Fh onto
  // the screen: what an uncovered strip shows with RestoreUnder off.
  void BlankRun(int column, int row, int count, Direction direction);
  void Unlink(Window& window);
  void LinkOnTop(Window& window);
  // The outer rectangle: the content, one cell larger on every side when
  // framed.
  static void Outer(const Window& w, int& x, int& y, int& width, int& height);

  Video& video_;
  Cursor& cursor_;
  Keyboard& keyboard_;
  platform::Memory& memory_;
  bool desktop_acquired_ = false;
};

// A window that lives for one scope: opened hidden on construction as the
// new ActiveWindow (test with `if (!box)`: it may not fit in memory), closed
// when the scope is left. A scope left by an exception (the program ending)
// leaves the window where it is, so that the last screen still shows what the
// user saw; the exit chain takes care of the rest.
class ScopedWindow {
 public:
  ScopedWindow(WindowManager& windows, const WindowSpec& spec)
      : windows_(windows), exceptions_(std::uncaught_exceptions()) {
    if (windows_.OpenWindow(spec)) window_ = windows_.ActiveWindow;
  }
  ~ScopedWindow() {
    if (std::uncaught_exceptions() == exceptions_) Close();
  }
  ScopedWindow(const ScopedWindow&) = delete;
  ScopedWindow& operator=(const ScopedWindow&) = delete;

  explicit operator bool() const { return window_ != nullptr; }
  Window* get() const { return window_; }
  // Shows the window; it is drawn at once.
  void Show() { windows_.SetWindowShown(true, window_); }
  // Closes the window before the scope ends.
  void Close() {
    if (window_ != nullptr) windows_.CloseWindow(window_);
  }
  // Hands the open window to the caller, who closes it.
  Window* Release() {
    Window* window = window_;
    window_ = nullptr;
    return window;
  }

 private:
  WindowManager& windows_;
  int exceptions_;
  Window* window_ = nullptr;
};

}  // namespace adrfix::screen
