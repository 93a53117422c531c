#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/interrupts.h"
#include "platform/key_codes.h"

namespace adrfix::platform {
namespace {

// --- PresentedFrame: replaying the diffs gives the same screen as a full redraw.

using Screen = std::vector<Cell>;

void Replay(PresentedFrame& frame, const Cell* cells, Screen& screen, int* count = nullptr) {
  const int n = frame.Update(cells, [&](int row, int col, Cell cell) {
    ASSERT_GE(row, 0);
    ASSERT_LT(row, PresentedFrame::kRows);
    ASSERT_GE(col, 0);
    ASSERT_LT(col, kScreenCols);
    screen[static_cast<std::size_t>(row * kScreenCols + col)] = cell;
  });
  if (count) *count = n;
}

bool SameVisible(const Cell* cells, const Screen& screen) {
  for (int i = 0; i < PresentedFrame::kRows * kScreenCols; ++i) {
    if (!(cells[i] == screen[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

TEST(PresentedFrame, RandomEditsReplayToTheFullScreen) {
  std::vector<Cell> cells(kCellCount, Cell{' ', 0x07});
  Screen screen(kCellCount, Cell{0xEE, 0xEE});   // what the terminal shows; garbage at first
  PresentedFrame frame;
  std::mt19937 random(2024);
  int count = 0;
  Replay(frame, cells.data(), screen, &count);
  EXPECT_EQ(count, PresentedFrame::kRows * kScreenCols);   // the first frame draws everything
  for (int round = 0; round < 300; ++round) {
    const int edits = static_cast<int>(random() % 40);
    for (int e = 0; e < edits; ++e) {
      // Edits land anywhere in the 80 x 50 array, also below the visible rows.
      Cell& cell = cells[random() % kCellCount];
      cell = Cell{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    if (round % 50 == 49) frame.Invalidate();
    Replay(frame, cells.data(), screen);
    ASSERT_TRUE(SameVisible(cells.data(), screen)) << "round " << round;
  }
}

TEST(PresentedFrame, DrawsOnlyWhatChanged) {
  std::vector<Cell> cells(kCellCount, Cell{' ', 0x07});
  Screen screen(kCellCount);
  PresentedFrame frame;
  int count = 0;
  Replay(frame, cells.data(), screen, &count);
  Replay(frame, cells.data(), screen, &count);
  EXPECT_EQ(count, 0);
  cells[3 * kScreenCols + 7].ch = 'x';
  cells[24 * kScreenCols + 79].attr = 0x1F;
  cells[30 * kScreenCols].ch = 'y';   // below the visible rows
  Replay(frame, cells.data(), screen, &count);
  EXPECT_EQ(count, 2);
  frame.Invalidate();
  Replay(frame, cells.data(), screen, &count);
  EXPECT_EQ(count, PresentedFrame::kRows * kScreenCols);
}

// --- TerminalConsole on a pseudo-terminal.

class TerminalConsoleOnPty : public testing::Test {
 protected:
  void SetUp() override {
    SaveEnv("TERM");
    SaveEnv("NO_COLOR");
    SaveEnv("LINES");
    SaveEnv("COLUMNS");
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    unsetenv("LINES");
    unsetenv("COLUMNS");
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    SetSize(80, 25);
    reader_ = std::thread([this] { Drain(); });
  }

  void TearDown() override {
    console_.Shutdown();
    StopReader();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    for (auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }

  void SaveEnv(const char* name) {
    const char* value = std::getenv(name);
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  void SetSize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  void Start() {
    std::string error;
    ASSERT_TRUE(console_.Start(error, slave_, slave_)) << error;
  }

  // Reads what the console writes, so that the terminal never blocks it.
  void Drain() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    char buffer[4096];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void StopReader() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  void ClearOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
  }

  // Waits (boundedly) until the terminal has received `text`.
  bool Received(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // The next event, waiting up to a few seconds for it.
  std::optional<InputEvent> NextEvent() {
    for (int i = 0; i < 50 && !console_.InputWaiting(); ++i) console_.WaitForInput(100, false);
    if (!console_.InputWaiting()) return std::nullopt;
    return console_.ReadInput();
  }

  // Whether an event comes within `ms` milliseconds.
  bool EventWithin(int ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!console_.InputWaiting() && std::chrono::steady_clock::now() < give_up)
      console_.WaitForInput(20, false);
    return console_.InputWaiting();
  }
  void Write(int col, int row, const std::string& text, std::uint8_t attr = 0x07) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      console_.Cells()[(row - 1) * kScreenCols + col - 1 + static_cast<int>(i)] =
          Cell{static_cast<std::uint8_t>(text[i]), attr};
    }
  }

  TerminalConsole console_;
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(TerminalConsoleOnPty, RefusesWhatIsNoTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string error;
  EXPECT_FALSE(console_.Start(error, pipe_fds[0], pipe_fds[1]));
  EXPECT_FALSE(error.empty());
  console_.Shutdown();   // nothing to give back
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(TerminalConsoleOnPty, DecodesTypedKeysAndALoneEsc) {
  Start();
  Type("\x1b[A" "x\x1b[1;5D");
  auto up = NextEvent();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->code, key::kUp);
  EXPECT_TRUE(up->extended);
  auto x = NextEvent();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->code, 'x');
  auto ctrl_left = NextEvent();
  ASSERT_TRUE(ctrl_left);
  EXPECT_EQ(ctrl_left->code, key::kCtrlLeft);
  // A lone Esc is the Esc key once nothing follows it.
  Type("\x1b");
  auto esc = NextEvent();
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->code, key::kEsc);
  EXPECT_FALSE(esc->extended);
}

// Left and right pressed within 50 ms are one press of both buttons; pressed
// further apart, or with a key between them, they stay two presses.
TEST_F(TerminalConsoleOnPty, MousePressesWithin50msCountTogether) {
  Start();
  const std::string left = "\x1b[<0;10;5M", right = "\x1b[<2;10;5M", release = "\x1b[<0;10;5m";
  Type(left + right);
  auto both = NextEvent();
  ASSERT_TRUE(both);
  EXPECT_EQ(both->type, InputEvent::Type::MouseButtons);
  EXPECT_EQ(both->buttons, 3);
  Type(right);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Type(release + left);
  both = NextEvent();
  ASSERT_TRUE(both);
  EXPECT_EQ(both->buttons, 3);

  // The console reads the left press (and gives it on its own after the
  // merge time) before the right one comes.
  Type(left);
  auto first = NextEvent();
  Type(right);
  auto second = NextEvent();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->buttons, 1);
  EXPECT_EQ(second->buttons, 2);

  Type(right + "x" + left);
  first = NextEvent();
  auto x = NextEvent();
  second = NextEvent();
  ASSERT_TRUE(first && x && second);
  EXPECT_EQ(first->buttons, 2);
  EXPECT_EQ(x->code, 'x');
  EXPECT_EQ(second->buttons, 1);
  // A lone press is not held for ever.
  Type(left);
  const auto start = std::chrono::steady_clock::now();
  first = NextEvent();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->buttons, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A terminal that cannot place the cursor, one terminfo does not know, or
// none named at all, is refused with a message that says which, before
// anything reaches it.
TEST_F(TerminalConsoleOnPty, RefusesATerminalThatCannotPlaceTheCursor) {
  struct Case {
    const char* term;   // null: TERM unset
    const char* said;
  } cases[] = {
      {"dumb", "(TERM=dumb) cannot place the cursor"},
      {"no-such-terminal-type", "unknown terminal type (TERM=no-such-terminal-type)"},
      {nullptr, "TERM is not set"},
      {"", "TERM is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    if (c.term) setenv("TERM", c.term, 1); else unsetenv("TERM");
    ClearOutput();
    std::string error;
    EXPECT_FALSE(console_.Start(error, slave_, slave_));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_NE(error.find("full-screen terminal"), std::string::npos) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Output(), "");
    console_.Shutdown();
  }
}

TEST_F(TerminalConsoleOnPty, ShowsGlyphsAndRestoresTheTerminal) {
  Start();
  EXPECT_TRUE(Received("\x1b[?1006"));    // SGR mouse reporting on (through ncurses)
  EXPECT_TRUE(Received("\x1b[?1002h"));   // and movement with a button held
  Write(1, 1, "Hello");
  console_.Cells()[kScreenCols + 1] = Cell{0xC9, 0x1F};   // a double-line corner on row 2
  console_.WaitForInput(0, false);   // a wait always presents first
  EXPECT_TRUE(Received("Hello"));
  EXPECT_TRUE(Received("\xe2\x95\x94"));   // U+2554 in UTF-8
  ClearOutput();
  console_.Shutdown();
  EXPECT_TRUE(Received("\x1b[?1006l"));   // mouse reporting off
  console_.Shutdown();   // a second call is harmless
}

// A window smaller than the screen shows a notice with the size needed, its
// own and the way out, until it grows. At 80 x 24 the screen shows without
// its 25th row while that row holds only blanks and frame lines.
TEST_F(TerminalConsoleOnPty, SmallWindowShowsANoticeUntilItGrows) {
  Start();
  Write(1, 1, "Record counter");
  console_.WaitForInput(0, false);
  ASSERT_TRUE(Received("Record counter"));
  struct Step {
    int cols, rows;
    const char* row25;     // written on row 25 before the drawing
    const char* expected;  // what the terminal then receives
  } steps[] = {
      {60, 20, "", "80 x 24 is needed, it has 60 x 20"},
      {80, 24, "\xC0\xC4\xC4\xD9", "Record counter"},   // a frame's bottom edge
      {80, 24, "Press Any Key", "80 x 25 is needed, it has 80 x 24"},
      {80, 24, "             ", "Record counter"},
      {79, 24, "", "80 x 24 is needed, it has 79 x 24"},
      {100, 30, "Press Any Key", "Record counter"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    ClearOutput();
    Write(1, 25, step.row25);
    SetSize(step.cols, step.rows);
    raise(SIGWINCH);
    console_.WaitForInput(50, false);
    EXPECT_TRUE(Received(step.expected));
    if (std::string(step.expected).find("needed") != std::string::npos) {
      EXPECT_TRUE(Received("Esc or q ends the program."));
    }
  }
}

// Behind the notice no key reaches the program: keys and mouse presses are
// dropped, and Esc, q, Q or Ctrl+C ends the program with exit code 0.
TEST_F(TerminalConsoleOnPty, KeysBehindTheNoticeAreDroppedBarTheWayOut) {
  Start();
  SetSize(79, 24);
  raise(SIGWINCH);
  console_.WaitForInput(50, false);
  ASSERT_TRUE(Received("Esc or q ends the program."));
  Type("\ry\r" "\x1b[A" "\x1b[<0;10;5M");
  EXPECT_FALSE(EventWithin(300));
  for (const char* way_out : {"q", "Q", "\x03", "\x1b"}) {
    SCOPED_TRACE(testing::PrintToString(way_out));
    Type(way_out);
    try {
      for (int i = 0; i < 50; ++i) console_.WaitForInput(100, false);
      ADD_FAILURE() << "the program went on";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.code, 0);
    }
  }
  // Once the window is large enough, keys reach the program again; those
  // typed behind the notice never come.
  SetSize(80, 25);
  raise(SIGWINCH);
  console_.WaitForInput(50, false);
  Type("x");
  const std::optional<InputEvent> x = NextEvent();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->code, 'x');
  EXPECT_FALSE(EventWithin(300));
}

// A pass polls for keys and notes its progress after every record, with
// no wait between: the key typed meanwhile is seen and the cells changed
// meanwhile are drawn while the loop goes on, although the console reads
// its clock only once every so many of those calls.
TEST_F(TerminalConsoleOnPty, ABusyLoopSeesTypedKeysAndDrawsItsChanges) {
  Start();
  ClearOutput();
  Write(1, 3, "record 1");
  console_.CellsChanged();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool key_seen = false;
  bool drawn = false;
  for (long calls = 1; !(key_seen && drawn); ++calls) {
    if (calls == 100000) Type("x");   // typed while the loop runs
    if (!key_seen && console_.InputWaiting()) {
      key_seen = true;
      const InputEvent x = console_.ReadInput();
      EXPECT_EQ(x.code, 'x');
    }
    if (console_.FrameDue()) {
      // Every change after the first of a frame waits for the next drawing.
      Write(1, 3, "record " + std::to_string(calls % 10));
      console_.CellsChanged();
    }
    if (calls % 4096 == 0) {
      drawn = drawn || Output().find("record") != std::string::npos;
      if (std::chrono::steady_clock::now() > give_up) break;
    }
  }
  EXPECT_TRUE(key_seen) << "a key typed during a busy loop was never seen";
  EXPECT_TRUE(drawn) << "the cells changed during a busy loop were never drawn";
}

// During a pass (the interrupt watch takes signals as the abort key) the
// way out stops the pass as a signal would: the watch says so and a wait
// ends with Esc, but no signal is named, so the exit code stays 0.
TEST_F(TerminalConsoleOnPty, TheWayOutDuringAPassStopsItAsASignalWould) {
  InterruptWatch watch;
  ASSERT_TRUE(watch.Active());
  watch.AsAbortKey = true;
  console_.WatchInterrupts(&watch);
  Start();
  SetSize(60, 20);
  raise(SIGWINCH);
  console_.WaitForInput(50, false);
  Type("q");
  const std::optional<InputEvent> esc = NextEvent();
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->code, key::kEsc);
  EXPECT_TRUE(watch.Requested());
  EXPECT_EQ(watch.Signal(), 0);
  console_.Shutdown();
}

TEST_F(TerminalConsoleOnPty, EndOfInputEndsTheProgramWithCode1) {
  Start();
  StopReader();
  close(master_);
  master_ = -1;
  try {
    console_.WaitForInput(-1, true);
    FAIL() << "the wait returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 1);
  }
  // The exit chain may still present, poll and wait: nothing is drawn or
  // read, and a key wait cannot hang.
  console_.Present();
  EXPECT_FALSE(console_.InputWaiting());
  console_.WaitForInput(0, false);
  EXPECT_THROW(console_.WaitForInput(-1, true), ProgramEnd);
  console_.Shutdown();
}

TEST_F(TerminalConsoleOnPty, HangUpEndsTheProgramWithCode1) {
  Start();
  raise(SIGHUP);
  try {
    console_.WaitForInput(-1, true);
    FAIL() << "the wait returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 1);
  }
}

}  // namespace
}  // namespace adrfix::platform
