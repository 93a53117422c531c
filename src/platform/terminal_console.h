#pragma once
// The terminal console: the Console on a real terminal, through ncursesw.
//
// Output. The program writes the 80 x 50 cell array directly; Present()
// hands the 25 visible rows to the terminal. Only cells that differ from the
// last presented frame are drawn (PresentedFrame below). While the program
// works, drawing is throttled on the real clock: every change of the cells
// (CellsChanged) and every poll for input (InputWaiting) draws when the
// last drawing is kFrameMs old, so what a pass writes reaches the terminal
// within about a frame and a pass never pays a terminal write per record.
// A pass polls and looks for a frame only every kBusyPollStride records
// (BusyPollStride), and InputWaiting looks at the terminal once per clock
// tick.
// A wait for input always draws first, and every draw ends with one refresh.
// Glyphs go through the code page 437 table and reach the terminal in the
// locale's character set: all of them under UTF-8; under another set (the C
// locale, Latin-1) those it lacks come from the terminal's line-drawing set
// (frames, shades, blocks, arrows) or as the nearest ASCII character
// (kCp437Ascii). A terminal that cannot place the cursor (TERM=dumb) or
// that terminfo does not know is refused by Start(). PC attributes become colour
// pairs (16 foregrounds where the terminal has them, else bold for the
// bright ones; the blink bit as blink, or as a bright background where the
// terminal cannot blink), or reverse/bold/underline in monochrome (NO_COLOR
// set, or a terminal without colours). A larger terminal shows the screen
// at its top left. A terminal of 80 x 24 shows the first 24 rows while the
// 25th holds nothing to read (blanks and frame lines: the bottom edge of
// the main window); a smaller one, or row 25 with text on it at 24 rows,
// shows a notice with the size needed, its own size and the way out, until
// the window is large enough or the text has gone. Behind the notice no
// key reaches the program: Esc, q or Ctrl+C ends it with exit code 0 (see
// QuitAtNotice), every other key is dropped.
//
// Input. Raw bytes are read from the terminal (ncurses' own key handling is
// off) and decoded by KeyDecoder; a lone Esc is settled after kEscDelayMs
// without a following byte. xterm SGR mouse reporting is on for the run.
// The terminal reports each mouse button on its own, so a left or right
// press is held kMouseMergeMs: a second button within that time gives one
// press of both buttons (F1 for the keyboard layer), as the PC's mouse
// driver, sampled twice 50 ms apart, reported them.
// Waits block in poll() on the terminal, a signalfd for SIGWINCH (and
// SIGHUP without an interrupt watch) and the interrupt watch's descriptor;
// a resize only wakes the loop, which redraws.
//
// Cursor. start_line bit 5 hides the cursor; start_line 0 (the insert shape)
// is a block, any other shape an underline. Terminals that announce a
// cursor-style capability (Ss) get the style; others get curs_set(2) for
// the block and curs_set(1) for the underline. At shutdown the terminal's
// own style comes back (Se).
//
// Mouse reporting is switched through ncurses (mousemask), except the
// report of movement with a button held, which it does not offer; that and
// the cursor style are written straight to the terminal, after ncurses has
// flushed its own output.
//
// Losing the terminal (SIGHUP, end of input, a read error) ends the program
// through EndProgram(1) from the call that notices it: the exit chain still
// runs, and from then on Present() draws nothing, timed waits only pass the
// time and a key wait ends the program again (so does a key wait on a
// console that is not started or already shut down).
//
// Shutdown() restores the terminal (mouse reporting off, cursor style back,
// endwin); the entry point calls it from the exit chain, and the destructor
// calls it too. It is safe to call twice.

#include <array>
#include <optional>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/key_decoder.h"

struct screen;  // ncurses' SCREEN

namespace adrfix::platform {

// The cells last handed to the terminal, with per-row damage: Update()
// reports exactly the visible cells that differ from the last presented
// frame (all of them after Invalidate()) and records them as presented.
class PresentedFrame {
 public:
  static constexpr int kRows = 25;

  void Invalidate() { valid_ = false; }

  // Calls put(row, col, cell) with 0-based row and column for every visible
  // cell of `cells` (an 80-column cell array) that changed; returns how many.
  // Only the first `rows` rows are looked at.
  template <typename Put>
  int Update(const Cell* cells, int rows, Put&& put) {
    int changed = 0;
    for (int r = 0; r < rows; ++r) {
      const Cell* source = cells + r * kScreenCols;
      Cell* shown = last_.data() + r * kScreenCols;
      if (valid_ && std::memcmp(source, shown, sizeof(Cell) * kScreenCols) == 0) continue;
      for (int c = 0; c < kScreenCols; ++c) {
        if (valid_ && source[c] == shown[c]) continue;
        shown[c] = source[c];
        put(r, c, source[c]);
        ++changed;
      }
    }
    valid_ = true;
    return changed;
  }
  template <typename Put>
  int Update(const Cell* cells, Put&& put) {
    return Update(cells, kRows, put);
  }

 private:
  std::array<Cell, kRows * kScreenCols> last_{};
  bool valid_ = false;
};

class TerminalConsole final : public StoredCursorConsole {
 public:
  static constexpr int kVisibleRows = 25;
  static constexpr int kEscDelayMs = 25;
  static constexpr int kFrameMs = 30;
  // A pass polls and checks for a frame once every this many records.
  static constexpr int kBusyPollStride = 16;
  // Left and right pressed within this time count as pressed together.
  static constexpr int kMouseMergeMs = 50;

  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Takes over the terminal on `in_fd`/`out_fd` (standard input and output
  // by default): locale, ncurses screen, raw mode, colours, mouse reporting,
  // the signal descriptor. False with a one-line message in `error` when
  // they are no terminal or the terminal cannot be set up; nothing is
  // changed then.
  bool Start(std::string& error, int in_fd = 0, int out_fd = 1);
  // Gives the terminal back. Safe to call twice, and without Start().
  void Shutdown();
  // Called before Start(): the watch that owns SIGINT, SIGTERM, SIGHUP and
  // SIGQUIT for the run. Waits for input then wake on those signals: while
  // the watch's AsAbortKey is set a wait ends with Esc, otherwise the program
  // ends with 128 + the signal (the exit chain runs). Without a watch a
  // hang-up is a lost terminal (EndProgram(1)).
  void WatchInterrupts(InterruptWatch* watch) { interrupts_ = watch; }

  // True when attributes are shown without colour.
  bool Monochrome() const { return mono_; }

  // Console
  Cell* Cells() override { return cells_.data(); }
  int Rows() const override { return kVisibleRows; }
  void Present() override;
  void CellsChanged() override;
  bool FrameDue() const override;
  int BusyPollStride() const override { return kBusyPollStride; }
  bool InputWaiting() override;
  InputEvent ReadInput() override;
  void WaitForInput(int timeout_ms, bool key_wait) override;
  void Bell() override;

 private:
  enum class CursorLook : std::uint8_t { kUnknown, kHidden, kUnderline, kBlock };

  // The steps of Start(): the ncurses screen on copies of the descriptors
  // with the signal descriptor (false, with the message, when it cannot be
  // had; nothing is kept then); raw input; colours, glyphs and cursor
  // styles; mouse reporting.
  bool OpenScreen(std::string& error, int in_fd, int out_fd);
  void SetInputModes();
  void ReadCapabilities();
  void StartMouse();

  void Flush();                    // draws what changed, now
  void DrawCell(int row, int col, Cell cell);
  void ChooseGlyphs();             // glyphs_ for the locale's character set
  // The size notice, naming the rows the screen needs now.
  void DrawNotice(int rows_needed);
  // Row 25 holds only blanks and frame lines.
  bool BottomRowBare() const;
  // The rows of the screen the terminal shows now: 25, 24 (row 25 bare on a
  // terminal one row short), or 0 when the size notice shows instead.
  int RowsToShow() const;
  void ApplyCursor(int rows);
  // Writes a control sequence straight to the terminal (outside ncurses).
  void Emit(const char* sequence);
  void HandleResize();
  // Polls the terminal and the signals for up to timeout_ms (0: just look),
  // reads what came and decodes it.
  void Pump(int timeout_ms);
  void DecodePending();
  // Hands a decoded event on; a left or right press is held back first
  // (held_press_) until a second button or kMouseMergeMs.
  void Push(const InputEvent& event);
  void Queue(const InputEvent& event);   // into events_
  void ReleaseHeldPress();
  void SettleHeldPress();                // releases it when its time is over
  [[noreturn]] void LoseTerminal();
  void Interrupted();              // a signal of interrupts_ has arrived
  void QuitAtNotice();             // Esc, q or Ctrl+C at the size notice
  // The ncurses attribute and pair of PC attribute `attr`, made on first use.
  void Look(std::uint8_t attr, unsigned& attrs, short& pair);

  std::array<Cell, kCellCount> cells_;
  PresentedFrame frame_;

  // The terminal.
  ::screen* screen_ = nullptr;
  void* out_file_ = nullptr;       // FILE* handed to ncurses
  void* in_file_ = nullptr;
  int in_fd_ = 0;
  int out_fd_ = 1;
  int signal_fd_ = -1;
  InterruptWatch* interrupts_ = nullptr;
  bool started_ = false;
  bool lost_ = false;
  bool notice_shown_ = false;       // the size notice is what the terminal shows
  int notice_rows_needed_ = 0;
  int term_rows_ = 0;
  int term_cols_ = 0;

  // What each CP437 byte is drawn as: a line-drawing character (ACS) when
  // `line` is set, else the wide character.
  struct Glyph {
    wchar_t wide = L' ';
    unsigned long line = 0;   // chtype
  };
  std::array<Glyph, 256> glyphs_{};

  // Colours.
  bool mono_ = false;
  bool sixteen_ = false;           // 16 foreground colours
  bool can_blink_ = false;
  std::array<bool, 256> look_known_{};
  std::array<unsigned, 256> look_attrs_{};
  std::array<short, 256> look_pair_{};
  std::array<short, 256> pair_of_colours_{};   // (fg | bg << 4) -> pair, 0 when none yet
  int next_pair_ = 1;

  // Cursor.
  const char* style_cap_ = nullptr;   // Ss
  const char* reset_cap_ = nullptr;   // Se
  bool style_used_ = false;
  int style_due_ = 0;                 // a cursor style to send after the refresh
  CursorLook cursor_look_ = CursorLook::kUnknown;

  // Presentation throttle.
  bool pending_ = false;
  std::int64_t last_flush_ms_ = -1000000;

  // Input: raw bytes not yet decoded, and decoded events not yet read.
  KeyDecoder decoder_;
  std::array<std::uint8_t, 512> bytes_{};
  std::size_t byte_count_ = 0;
  std::int64_t last_byte_ms_ = 0;
  std::int64_t last_look_ms_ = -1;    // when InputWaiting() last polled the terminal
  std::optional<InputEvent> held_press_;
  std::int64_t held_since_ms_ = 0;
  std::array<InputEvent, 128> events_{};
  std::size_t event_head_ = 0;
  std::size_t event_count_ = 0;
};

}  // namespace adrfix::platform
