#include "platform/terminal_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/key_codes.h"
#include "platform/exit_chain.h"
#include "platform/terminal_type.h"

namespace adrfix::platform {
namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The same clock read at the resolution of the kernel's tick (a few ms),
// which costs a few nanoseconds: the throttle asks it after every change of
// the cells and every poll of a pass.
std::int64_t CoarseMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A terminfo string capability, or nullptr when the terminal lacks it.
const char* Capability(const char* name) {
  const char* value = tigetstr(name);
  return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// PC colour numbers (blue = 1, red = 4) to curses colour numbers (red = 1, blue = 4).
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// Rough brightness of the eight PC colours, for monochrome: reverse video
// where the background is at least as bright as the foreground.
constexpr std::array<int, 8> kBrightness = {0, 1, 4, 5, 2, 3, 4, 6};

// Mouse reporting: press and release reports in the SGR form are switched
// by ncurses (mousemask, the terminal's XM), so that its own ways out
// (endwin) switch them off too; the report of movement with a button held
// (1002), which ncurses does not offer, is switched here.
constexpr const char* kMouseMoveOn = "\x1b[?1002h";
constexpr const char* kMouseMoveOff = "\x1b[?1002l";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// The size notice's second line: its way out (QuitAtNotice).
constexpr const char* kNoticeWayOut = "Esc or q ends the program.";
// Ctrl+C, which the raw terminal hands over as a byte.
constexpr std::uint8_t kCtrlC = 0x03;
// DECSCUSR styles: 1 blinking block, 3 blinking underline.
constexpr int kStyleBlock = 1;
constexpr int kStyleUnderline = 3;

}  // namespace

TerminalConsole::TerminalConsole() { cells_.fill(Cell{' ', 0x07}); }

TerminalConsole::~TerminalConsole() { Shutdown(); }

bool TerminalConsole::Start(std::string& error, int in_fd, int out_fd) {
  if (started_) return true;
  if (!isatty(in_fd) || !isatty(out_fd)) {
    error = "the screen needs a terminal on standard input and output";
    return false;
  }
  // A terminal that cannot place the cursor (TERM=dumb) or that terminfo
  // does not know cannot show the screen: refused before anything is drawn.
  if (!FullScreenTerminal(std::getenv("TERM"), out_fd, error)) return false;
  // The terminal's character set is the locale's: under UTF-8 every glyph
  // of the code page is sent as it is; under another one (the C locale,
  // Latin-1) what the set lacks is drawn from the terminal's line-drawing
  // set or as the nearest ASCII character (ChooseGlyphs, after newterm).
  std::setlocale(LC_ALL, "");
  if (!OpenScreen(error, in_fd, out_fd)) return false;
  SetInputModes();
  ReadCapabilities();
  started_ = true;
  StartMouse();
  term_rows_ = LINES;
  term_cols_ = COLS;
  frame_.Invalidate();
  // The first drawing settles whether the screen or the size notice shows,
  // so that keys typed behind the notice are never taken as the run's.
  Flush();
  return true;
}

bool TerminalConsole::OpenScreen(std::string& error, int in_fd, int out_fd) {
  // SIGWINCH (and SIGHUP, unless an interrupt watch owns it) only wake the
  // input loop: they are blocked and read from a signal descriptor, so no
  // handler and no shared flag is needed.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGWINCH);
  if (interrupts_ == nullptr) sigaddset(&signals, SIGHUP);
  // ncurses puts handlers of its own on the interrupt signals it finds at
  // their default; the program keeps them as they were.
  constexpr int kOwnSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction saved_actions[4];
  for (int i = 0; i < 4; ++i) sigaction(kOwnSignals[i], nullptr, &saved_actions[i]);
  const int signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  const int in_copy = dup(in_fd);
  const int out_copy = dup(out_fd);
  FILE* in_file = in_copy >= 0 ? fdopen(in_copy, "r") : nullptr;
  FILE* out_file = out_copy >= 0 ? fdopen(out_copy, "w") : nullptr;
  SCREEN* screen = nullptr;
  if (signal_fd >= 0 && in_file != nullptr && out_file != nullptr) {
    screen = newterm(nullptr, out_file, in_file);
    for (int i = 0; i < 4; ++i) sigaction(kOwnSignals[i], &saved_actions[i], nullptr);
  }
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    error = std::string("cannot use the terminal (TERM=") + (term ? term : "") + ")";
    if (in_file) std::fclose(in_file); else if (in_copy >= 0) close(in_copy);
    if (out_file) std::fclose(out_file); else if (out_copy >= 0) close(out_copy);
    if (signal_fd >= 0) close(signal_fd);
    return false;
  }
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  set_term(screen);
  screen_ = screen;
  in_file_ = in_file;
  out_file_ = out_file;
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  signal_fd_ = signal_fd;
  return true;
}

void TerminalConsole::SetInputModes() {
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);     // the bytes are read and decoded here
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  typeahead(-1);             // ncurses must not read the input looking for keys
  set_escdelay(kEscDelayMs);
}

void TerminalConsole::ReadCapabilities() {
  const char* no_color = std::getenv("NO_COLOR");
  mono_ = (no_color != nullptr && no_color[0] != '\0') || !has_colors();
  if (!mono_) {
    start_color();
    sixteen_ = COLORS >= 16;
  }
  ChooseGlyphs();
  can_blink_ = Capability("blink") != nullptr;
  style_cap_ = Capability("Ss");
  reset_cap_ = Capability("Se");
}

void TerminalConsole::StartMouse() {
  mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
  refresh();   // sends what mousemask asked for
  Emit(kMouseMoveOn);
}

void TerminalConsole::Shutdown() {
  if (!started_) return;
  started_ = false;
  if (!lost_) {
    curs_set(1);
    refresh();
    Emit(kMouseMoveOff);
    mousemask(0, nullptr);
    Emit(kMouseOff);   // also where the terminal's XM does not say how
    if (style_used_ && reset_cap_ != nullptr) Emit(reset_cap_);
  }
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  std::fclose(static_cast<FILE*>(out_file_));
  std::fclose(static_cast<FILE*>(in_file_));
  out_file_ = in_file_ = nullptr;
  // A resize signal may go back to its old handling; a hang-up stays blocked,
  // because the program is ending and the rest of its exit chain (removing
  // temporary files) must not be cut short by it.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  signalfd_siginfo info;
  while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  sigprocmask(SIG_UNBLOCK, &winch, nullptr);
  close(signal_fd_);
  signal_fd_ = -1;
}

// --- Output ---------------------------------------------------------------

void TerminalConsole::Look(std::uint8_t attr, unsigned& attrs, short& pair) {
  if (look_known_[attr]) {
    attrs = look_attrs_[attr];
    pair = look_pair_[attr];
    return;
  }
  const int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  attr_t a = A_NORMAL;
  short p = 0;
  if (mono_) {
    if (bg != 0 && kBrightness[static_cast<std::size_t>(bg)] >= kBrightness[static_cast<std::size_t>(fg & 7)]) {
      a |= A_REVERSE;
    }
    if (fg & 8) a |= A_BOLD;
    if ((fg & 7) == 1 && bg == 0) a |= A_UNDERLINE;   // the monochrome adapter's underline
    if (blink) a |= A_BLINK;
  } else {
    int cfg = kCursesColour[static_cast<std::size_t>(fg & 7)];
    int cbg = kCursesColour[static_cast<std::size_t>(bg)];
    if (fg & 8) {
      if (sixteen_) cfg += 8; else a |= A_BOLD;
    }
    if (blink) {
      if (can_blink_) a |= A_BLINK; else if (sixteen_) cbg += 8;
    }
    const int key = cfg | (cbg << 4);
    if (!sixteen_ && cfg == COLOR_WHITE && cbg == COLOR_BLACK) {
      p = 0;   // pair 0 is white on black already: an 8-colour terminal's 64 pairs suffice
    } else if (pair_of_colours_[static_cast<std::size_t>(key)] != 0) {
      p = pair_of_colours_[static_cast<std::size_t>(key)];
    } else if (next_pair_ < COLOR_PAIRS && next_pair_ <= 0x7FFF &&
               init_pair(static_cast<short>(next_pair_), static_cast<short>(cfg), static_cast<short>(cbg)) == OK) {
      p = static_cast<short>(next_pair_++);
      pair_of_colours_[static_cast<std::size_t>(key)] = p;
    }
  }
  look_known_[attr] = true;
  look_attrs_[attr] = static_cast<unsigned>(a);
  look_pair_[attr] = p;
  attrs = static_cast<unsigned>(a);
  pair = p;
}

namespace {

// The line-drawing form of a CP437 byte (double lines as single ones), 0
// when it has none. Only valid once ncurses has read the terminal.
chtype LineDrawing(std::uint8_t c) {
  switch (c) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    case 0x1A: case 0x10: return ACS_RARROW;
    case 0x1B: case 0x11: return ACS_LARROW;
    case 0x04: return ACS_DIAMOND;
    case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF3: return ACS_LEQUAL;
    case 0xF2: return ACS_GEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    default: return 0;
  }
}

}  // namespace

void TerminalConsole::ChooseGlyphs() {
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  for (int c = 0; c < 256; ++c) {
    Glyph& g = glyphs_[static_cast<std::size_t>(c)];
    g.wide = static_cast<wchar_t>(kCp437[static_cast<std::size_t>(c)]);
    g.line = 0;
    if (utf8) continue;
    // Whether the locale's character set can say the glyph.
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    if (std::wcrtomb(bytes, g.wide, &state) != static_cast<std::size_t>(-1)) continue;
    g.line = LineDrawing(static_cast<std::uint8_t>(c));
    // A terminal without that line-drawing character gets the ASCII one.
    if ((g.line & A_CHARTEXT) == 0 || (g.line & A_ALTCHARSET) == 0) g.line = 0;
    if (g.line == 0) g.wide = static_cast<wchar_t>(kCp437Ascii[static_cast<std::size_t>(c)]);
  }
}

void TerminalConsole::DrawCell(int row, int col, Cell cell) {
  unsigned attrs = 0;
  short pair = 0;
  Look(cell.attr, attrs, pair);
  const Glyph& glyph = glyphs_[cell.ch];
  wchar_t text[2] = {glyph.wide, L'\0'};
  // Text in its own background colour is invisible on the PC; in monochrome
  // it stays invisible as a blank.
  const int fg = cell.attr & 0x0F;
  const bool hidden = mono_ && fg == ((cell.attr >> 4) & 0x07);
  if (hidden) text[0] = L' ';
  if (glyph.line != 0 && !hidden) {
    mvaddch(row, col, glyph.line | static_cast<chtype>(attrs) | static_cast<chtype>(COLOR_PAIR(pair)));
    return;
  }
  cchar_t cc;
  setcchar(&cc, text, static_cast<attr_t>(attrs), pair, nullptr);
  // The bottom-right cell of a terminal exactly 80 x 25 reports ERR (the
  // cursor cannot advance) but is drawn.
  mvadd_wch(row, col, &cc);
}

void TerminalConsole::DrawNotice(int rows_needed) {
  erase();
  char text[160];
  std::snprintf(text, sizeof text, "The window is too small: %d x %d is needed, it has %d x %d.", kScreenCols,
                rows_needed, term_cols_, term_rows_);
  const int width = term_cols_ > 0 ? term_cols_ : 0;
  attrset(A_NORMAL);
  mvaddnstr(0, 0, text, width);
  mvaddnstr(term_rows_ > 1 ? 1 : 0, 0, kNoticeWayOut, width);
  curs_set(0);
  cursor_look_ = CursorLook::kUnknown;
  notice_shown_ = true;
  notice_rows_needed_ = rows_needed;
}

bool TerminalConsole::BottomRowBare() const {
  const Cell* row = cells_.data() + (kVisibleRows - 1) * kScreenCols;
  return std::all_of(row, row + kScreenCols, [](Cell cell) {
    return cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF || (cell.ch >= 0xB3 && cell.ch <= 0xDA);
  });
}

int TerminalConsole::RowsToShow() const {
  if (term_cols_ < kScreenCols) return 0;
  if (term_rows_ >= kVisibleRows) return kVisibleRows;
  return term_rows_ == kVisibleRows - 1 && BottomRowBare() ? kVisibleRows - 1 : 0;
}

void TerminalConsole::ApplyCursor(int rows) {
  CursorLook look;
  if (shape_.start_line & 0x20) {
    look = CursorLook::kHidden;
  } else {
    look = shape_.start_line == 0 ? CursorLook::kBlock : CursorLook::kUnderline;
  }
  if (look != cursor_look_) {
    if (look == CursorLook::kHidden) {
      curs_set(0);
    } else if (style_cap_ != nullptr) {
      curs_set(1);
      style_due_ = look == CursorLook::kBlock ? kStyleBlock : kStyleUnderline;
    } else {
      curs_set(look == CursorLook::kBlock ? 2 : 1);
    }
    cursor_look_ = look;
  }
  const int col = col_ < 1 ? 1 : col_ > kScreenCols ? kScreenCols : col_;
  const int row = row_ < 1 ? 1 : row_ > rows ? rows : row_;
  move(row - 1, col - 1);
}

void TerminalConsole::Flush() {
  pending_ = false;
  last_flush_ms_ = CoarseMs();
  if (!started_ || lost_) return;
  const int rows = RowsToShow();
  if (rows == 0) {
    const int needed = BottomRowBare() ? kVisibleRows - 1 : kVisibleRows;
    if (!notice_shown_ || needed != notice_rows_needed_) {
      DrawNotice(needed);
      refresh();
    }
    return;
  }
  if (notice_shown_) {
    notice_shown_ = false;
    erase();
    frame_.Invalidate();
  }
  frame_.Update(cells_.data(), rows, [this](int row, int col, Cell cell) { DrawCell(row, col, cell); });
  ApplyCursor(rows);
  refresh();
  if (style_due_ != 0) {
    // After the refresh, so that the visibility sequence of curs_set() (which
    // may reset the blinking) comes first.
    Emit(tparm(style_cap_, style_due_));
    style_used_ = true;
    style_due_ = 0;
  }
}

void TerminalConsole::Emit(const char* sequence) {
  if (sequence == nullptr) return;
  std::size_t left = std::strlen(sequence);
  while (left > 0) {
    const ssize_t n = write(out_fd_, sequence, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sequence += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TerminalConsole::Present() { Flush(); }

void TerminalConsole::CellsChanged() {
  pending_ = true;
  if (CoarseMs() - last_flush_ms_ >= kFrameMs) Flush();
}

// A change is worth writing when it is the first since the last drawing
// (the next one shows it) or when a drawing is due.
bool TerminalConsole::FrameDue() const {
  return !pending_ || CoarseMs() - last_flush_ms_ >= kFrameMs;
}

void TerminalConsole::HandleResize() {
  winsize size{};
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  term_rows_ = LINES;
  term_cols_ = COLS;
  // Everything is drawn again, and the terminal is cleared first.
  erase();
  clearok(curscr, TRUE);
  frame_.Invalidate();
  notice_shown_ = false;
  cursor_look_ = CursorLook::kUnknown;
  Flush();
}

void TerminalConsole::Bell() {
  if (started_ && !lost_) beep();
}

// --- Input ----------------------------------------------------------------

void TerminalConsole::LoseTerminal() {
  lost_ = true;
  event_count_ = 0;
  EndProgram(1);
}

void TerminalConsole::Push(const InputEvent& event) {
  // Behind the size notice nothing reaches the program: the user cannot see
  // what a key would do. Only the notice's way out is taken.
  if (notice_shown_) {
    held_press_.reset();
    const bool way_out = event.type == InputEvent::Type::Key && !event.extended &&
                         (event.code == key::kEsc || event.code == 'q' || event.code == 'Q' ||
                          event.code == kCtrlC);
    if (way_out) QuitAtNotice();
    return;
  }
  if (held_press_) {
    if (event.type == InputEvent::Type::MouseButtons) {
      // A second button within the merge time: one press of both.
      InputEvent both = *held_press_;
      both.buttons = static_cast<std::uint8_t>(both.buttons | event.buttons);
      held_press_.reset();
      Queue(both);
      return;
    }
    ReleaseHeldPress();
  }
  if (event.type == InputEvent::Type::MouseButtons && (event.buttons == 1 || event.buttons == 2)) {
    // The terminal reports each button on its own: a left or right press
    // waits kMouseMergeMs for the other one, so that the two pressed
    // together count as one press of both.
    held_press_ = event;
    held_since_ms_ = NowMs();
    return;
  }
  Queue(event);
}

void TerminalConsole::Queue(const InputEvent& event) {
  events_[(event_head_ + event_count_) % events_.size()] = event;
  ++event_count_;
}

void TerminalConsole::ReleaseHeldPress() {
  if (!held_press_) return;
  Queue(*held_press_);
  held_press_.reset();
}

void TerminalConsole::SettleHeldPress() {
  if (held_press_ && NowMs() - held_since_ms_ >= kMouseMergeMs) ReleaseHeldPress();
}

void TerminalConsole::DecodePending() {
  const bool more_may_come = NowMs() - last_byte_ms_ < kEscDelayMs;
  // One decoded report may queue two events (a held mouse press and itself).
  while (byte_count_ > 0 && event_count_ + 1 < events_.size()) {
    const DecodeResult result =
        decoder_.Decode(std::span<const std::uint8_t>(bytes_.data(), byte_count_), more_may_come);
    if (result.status == DecodeResult::Status::kNeedMore) break;
    // The bytes go before the event is handed on, which may end the program.
    std::memmove(bytes_.data(), bytes_.data() + result.consumed, byte_count_ - result.consumed);
    byte_count_ -= result.consumed;
    if (result.status == DecodeResult::Status::kEvent) Push(result.event);
  }
}

void TerminalConsole::Interrupted() {
  if (interrupts_->AsAbortKey) {
    // The pass stops at its next check; a wait meanwhile ends as with Esc.
    if (event_count_ == 0) {
      InputEvent esc;
      esc.code = key::kEsc;
      Queue(esc);
    }
    return;
  }
  const int signal = interrupts_->Signal();
  EndProgram(signal != 0 ? 128 + signal : 0);
}

// The user's end from the size notice is taken as a signal from outside
// would be, with exit code 0: a pass under way stops at its next check
// (its temporary files go, the old files stay); elsewhere the program ends
// at once and the exit chain takes the run's temporary files with it.
void TerminalConsole::QuitAtNotice() {
  if (interrupts_ == nullptr) EndProgram(0);
  interrupts_->Stop();
  Interrupted();
}

void TerminalConsole::Pump(int timeout_ms) {
  if (!started_ || lost_) return;
  pollfd fds[3] = {{in_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0},
                   {interrupts_ != nullptr ? interrupts_->Fd() : -1, POLLIN, 0}};
  // With no room for bytes the terminal is not watched (it would always be
  // ready); the waiting events are read first.
  const bool room = byte_count_ < bytes_.size();
  if (!room) fds[0].fd = -1;
  const int ready = poll(fds, 3, timeout_ms);
  if (ready < 0) {
    if (errno != EINTR) LoseTerminal();
    return;
  }
  if ((fds[2].revents & POLLIN) && interrupts_->Requested()) Interrupted();
  if (fds[0].revents & POLLNVAL) LoseTerminal();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    const ssize_t n = read(in_fd_, bytes_.data() + byte_count_, bytes_.size() - byte_count_);
    if (n > 0) {
      byte_count_ += static_cast<std::size_t>(n);
      last_byte_ms_ = NowMs();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      LoseTerminal();   // end of input, or the terminal is gone (EIO)
    }
  }
  // Keys are decoded before a resize is drawn: they were typed at what the
  // terminal showed until then (the size notice, say).
  DecodePending();
  if (fds[1].revents & POLLIN) {
    signalfd_siginfo info;
    bool resized = false;
    while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) LoseTerminal();
      if (info.ssi_signo == SIGWINCH) resized = true;
    }
    if (resized) HandleResize();
  }
  SettleHeldPress();
}

bool TerminalConsole::InputWaiting() {
  if (!started_ || lost_) return false;
  const std::int64_t now = CoarseMs();
  if (pending_ && now - last_flush_ms_ >= kFrameMs) Flush();
  // The program polls after every record of a pass; looking at the terminal
  // at most once a clock tick keeps that from costing a system call each.
  if (event_count_ == 0 && now != last_look_ms_) {
    last_look_ms_ = now;
    Pump(0);
  }
  return event_count_ > 0;
}

InputEvent TerminalConsole::ReadInput() {
  if (event_count_ == 0) return InputEvent{};
  const InputEvent event = events_[event_head_];
  event_head_ = (event_head_ + 1) % events_.size();
  --event_count_;
  return event;
}

void TerminalConsole::WaitForInput(int timeout_ms, bool key_wait) {
  if (!started_ || lost_) {
    // No terminal: a key can never come, and a timed wait only passes its time.
    if (key_wait) EndProgram(1);
    if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
    return;
  }
  Flush();
  // A signal the pass has taken already ends this wait too.
  if (interrupts_ != nullptr && interrupts_->Stopping()) Interrupted();
  const std::int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  for (;;) {
    if (event_count_ > 0) return;
    const std::int64_t now = NowMs();
    int wait = -1;
    if (deadline >= 0) wait = static_cast<int>(deadline > now ? deadline - now : 0);
    if (byte_count_ > 0) {
      // An unfinished sequence (or a lone Esc) is settled when its delay is over.
      const std::int64_t settle = last_byte_ms_ + kEscDelayMs - now;
      const int settle_wait = settle > 0 ? static_cast<int>(settle) : 0;
      if (wait < 0 || settle_wait < wait) wait = settle_wait;
    }
    if (held_press_) {
      // So is a mouse press waiting for a second button.
      const std::int64_t settle = held_since_ms_ + kMouseMergeMs - now;
      const int settle_wait = settle > 0 ? static_cast<int>(settle) : 0;
      if (wait < 0 || settle_wait < wait) wait = settle_wait;
    }
    Pump(wait);
    if (event_count_ > 0) return;
    if (deadline >= 0 && NowMs() >= deadline) return;
  }
}

}  // namespace adrfix::platform
