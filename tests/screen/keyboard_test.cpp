/*
 * Tests how console events become key codes with flags for extended, mouse and Ctrl keys. Most
 * tests push events into a scripted console, read them through KeyPressedHook and ReadKeyHook, and
 * check the flags straight after each read, because the next read replaces them. The same two
 * calls run the idle hook, and other tests count its calls and check that it is not entered twice.
 * Start must come first, as it reads the options and adds the exit procedure. The last tests run
 * the keyboard over the headless console, with a key script in text form.
 */
#include "screen/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"

namespace adrfix::screen {
namespace {

namespace key = platform::key;
using platform::InputEvent;
using Type = platform::InputEvent::Type;

InputEvent Key(KeyCode code, bool extended = false, std::uint8_t shift = 0) {
  InputEvent e;
  e.type = Type::Key;
  e.code = code;
  e.extended = extended;
  e.shift = shift;
  return e;
}
// The mask has 1 for the left button, 2 for the right and 4 for the middle, so 3 is left and right
// together.
InputEvent Buttons(std::uint8_t mask) {
  InputEvent e;
  e.type = Type::MouseButtons;
  e.buttons = mask;
  return e;
}
InputEvent Wheel(int dy) {
  InputEvent e;
  e.type = Type::MouseWheel;
  e.dy = static_cast<std::int8_t>(dy);
  return e;
}
InputEvent Move(int dx, int dy) {
  InputEvent e;
  e.type = Type::MouseMove;
  e.dx = static_cast<std::int8_t>(dx);
  e.dy = static_cast<std::int8_t>(dy);
  return e;
}

// A scripted console: each event becomes visible after a number of blocking
// waits; when the script is used up and the program waits, it ends with 99.
class ScriptConsole : public platform::Console {
 public:
  // The wait count runs only while the event is at the front of the queue, so a later event starts
  // counting after the ones before it have been read.
  void Push(InputEvent event, int waits_before = 0) { script_.push_back({event, waits_before}); }

  platform::Cell* Cells() override { return cells_.data(); }
  int Rows() const override { return 25; }
  void SetCursorShape(platform::CursorShape) override {}
  platform::CursorShape GetCursorShape() const override { return {6, 7}; }
  void SetCursorPos(int, int) override {}
  void GetCursorPos(int& col, int& row) const override { col = row = 1; }
  void Present() override {}
  bool InputWaiting() override {
    ++polls;
    return !script_.empty() && script_.front().waits_before == 0;
  }
  InputEvent ReadInput() override {
    // Reading when nothing is visible is an error in the caller: the keyboard must poll or wait
    // first.
    EXPECT_TRUE(!script_.empty() && script_.front().waits_before == 0);
    InputEvent e = script_.front().event;
    script_.pop_front();
    return e;
  }
  void WaitForInput(int timeout_ms, bool key_wait) override {
    ++waits;
    last_timeout = timeout_ms;
    last_key_wait = key_wait;
    // EndProgram throws, so the line below never looks at the front of an empty queue. It also
    // ends a read that would otherwise wait for ever.
    if (script_.empty()) platform::EndProgram(99);
    // Each wait takes one off, so an event pushed with 3 is visible to the poll after the third
    // wait.
    if (script_.front().waits_before > 0) --script_.front().waits_before;
  }
  void Bell() override {}

  int polls = 0;
  int waits = 0;
  int last_timeout = 0;
  bool last_key_wait = false;

 private:
  struct Item {
    InputEvent event;
    int waits_before;
  };
  std::deque<Item> script_;
  std::array<platform::Cell, platform::kCellCount> cells_{};
};

class KeyboardTest : public ::testing::Test {
 protected:
  // Start gets no options, so the tests begin with the defaults and with the keyboard's exit
  // procedure already in the chain.
  void SetUp() override { keyboard.Start({}, chain); }
  ScriptConsole console;
  platform::ExitChain chain;
  Keyboard keyboard{console};
};

TEST_F(KeyboardTest, ExtendedKeysAndCharactersSharingACodeStayApart) {
  struct Case {
    InputEvent event;
    KeyCode code;
    bool extended;
    std::uint8_t upper;  // UpCaseChar of the key right after reading it
  };
  const Case cases[] = {
      {Key(key::kF1, true), 0xBB, true, 0xBB},
      {Key(0xBB), 0xBB, false, 0xBB},                 // typed box piece
      {Key(key::kCtrlPgUp, true), 0x84, true, 0x84},  // shares its code with a-umlaut
      {Key(0x84), 0x84, false, 0x8E},                 // typed a-umlaut
      {Key(0x81), 0x81, false, 0x9A},
      {Key(key::kDown, true), 0xD0, true, 0xD0},
      {Key('q'), 'q', false, 'Q'},
  };
  // All events are queued first and read back in the same order, so each read also has to replace
  // the extended flag left by the one before.
  for (const Case& c : cases) console.Push(c.event);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(keyboard.ReadKeyHook(), c.code);
    EXPECT_EQ(keyboard.ExtendedKey, c.extended);
    EXPECT_FALSE(keyboard.MouseKey);
    // Must follow the read directly, since the result depends on ExtendedKey: code 0x84 stays as
    // it is for Ctrl-PgUp but becomes 0x8E for the typed letter.
    EXPECT_EQ(keyboard.UpCaseChar(c.code), c.upper);
  }
}

TEST_F(KeyboardTest, CtrlDownAndShiftStateFollowTheKeyRead) {
  console.Push(Key(key::CtrlLetter('P'), false, platform::kShiftCtrl));
  console.Push(Key('p', false, platform::kShiftAlt));
  // Ctrl with P, the 16th letter, gives code 16, or 0x10.
  EXPECT_EQ(keyboard.ReadKeyHook(), 0x10);
  EXPECT_TRUE(keyboard.CtrlDown);
  // The argument is a mask over the shift state of the last key read: 0x04 is the Ctrl bit and
  // 0x08 the Alt bit.
  EXPECT_EQ(keyboard.ShiftState(0x04), 0x04);
  EXPECT_EQ(keyboard.ReadKeyHook(), 'p');
  EXPECT_FALSE(keyboard.CtrlDown);
  EXPECT_EQ(keyboard.ShiftState(0x04), 0);
  EXPECT_EQ(keyboard.ShiftState(0x08), 0x08);
}

TEST(MouseKeyTable, MapsEveryMouseAction) {
  struct Case {
    const char* name;
    InputEvent event;
    // The mouse key returned before this event. It matters for diagonal moves only: a move by 1
    // and 1 gives Down by default, but Right when the last key was Right or Left was not the other
    // way.
    KeyCode last;
    std::optional<MouseKeyEntry> expected;
  };
  const Case cases[] = {
      {"left", Buttons(1), 0, MouseKeyEntry{key::kEnter, false}},
      {"right", Buttons(2), 0, MouseKeyEntry{key::kEsc, false}},
      {"middle", Buttons(4), 0, MouseKeyEntry{key::kF1, true}},
      {"left+right", Buttons(3), 0, MouseKeyEntry{key::kF1, true}},
      {"all three", Buttons(7), 0, MouseKeyEntry{key::kF1, true}},
      {"no button", Buttons(0), 0, std::nullopt},
      {"wheel up", Wheel(-1), 0, MouseKeyEntry{key::kUp, true}},
      {"wheel down", Wheel(1), 0, MouseKeyEntry{key::kDown, true}},
      {"move up", Move(0, -1), 0, MouseKeyEntry{key::kUp, true}},
      {"move down", Move(0, 1), 0, MouseKeyEntry{key::kDown, true}},
      {"move left", Move(-1, 0), 0, MouseKeyEntry{key::kLeft, true}},
      {"move right", Move(1, 0), 0, MouseKeyEntry{key::kRight, true}},
      {"no move", Move(0, 0), key::kRight, std::nullopt},
      {"diagonal: vertical first", Move(1, 1), key::kDown, MouseKeyEntry{key::kDown, true}},
      {"diagonal up-left", Move(-1, -1), key::kEnter, MouseKeyEntry{key::kUp, true}},
      {"diagonal after Right", Move(1, 1), key::kRight, MouseKeyEntry{key::kRight, true}},
      {"diagonal after Left", Move(-1, -1), key::kLeft, MouseKeyEntry{key::kLeft, true}},
      {"vertical after Right", Move(0, -1), key::kRight, MouseKeyEntry{key::kUp, true}},
      {"keyboard key", Key('a'), 0, std::nullopt},
  };
  // MouseEventKey keeps no state of its own, so the cases do not depend on their order. An empty
  // result means that the event stands for no key.
  for (const Case& c : cases) {
    EXPECT_EQ(MouseEventKey(c.event, c.last), c.expected) << c.name;
  }
}

TEST_F(KeyboardTest, MouseKeysRememberTheLastMouseKeyForTheAxisPreference) {
  console.Push(Move(1, 0));
  console.Push(Move(1, 1));   // after Right: still Right
  console.Push(Key('x'));     // a keyboard key does not change the preference
  console.Push(Move(1, 1));
  console.Push(Move(0, 1));   // Down ...
  console.Push(Move(1, 1));   // ... and the vertical axis leads again
  const KeyCode expected[] = {key::kRight, key::kRight, 'x', key::kRight, key::kDown, key::kDown};
  for (KeyCode k : expected) {
    EXPECT_EQ(keyboard.ReadKeyHook(), k);
    // A mouse move gives an extended arrow key, so here both flags are set for every key but the
    // typed x.
    EXPECT_EQ(keyboard.MouseKey, k != 'x');
    EXPECT_EQ(keyboard.ExtendedKey, k != 'x');
  }
}

TEST_F(KeyboardTest, AClickAfterACtrlKeyIsAPlainEnter) {
  console.Push(Key(key::CtrlLetter('C'), false, platform::kShiftCtrl));
  console.Push(Buttons(1));
  EXPECT_EQ(keyboard.ReadKeyHook(), 0x03);
  ASSERT_TRUE(keyboard.CtrlDown);
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kEnter);
  EXPECT_FALSE(keyboard.ExtendedKey);
  EXPECT_TRUE(keyboard.MouseKey);
  // The click must also replace the modifier state, or Enter would be taken for a Ctrl key because
  // of the Ctrl-C before it.
  EXPECT_FALSE(keyboard.CtrlDown);
}

TEST_F(KeyboardTest, MouseReportsThatStandForNoKeyAreNotWaitingKeys) {
  console.Push(Buttons(0));
  console.Push(Move(0, 0));
  // The console does have input waiting, but neither report maps to a key, so a caller that went
  // on to read would block.
  EXPECT_FALSE(keyboard.KeyPressedHook());
  EXPECT_FALSE(keyboard.KeyActivity);
  console.Push(Key('a'));
  EXPECT_TRUE(keyboard.KeyPressedHook());
  EXPECT_TRUE(keyboard.KeyActivity);
  EXPECT_EQ(keyboard.ReadKeyHook(), 'a');
}

TEST_F(KeyboardTest, WithoutTheMouseItsReportsAreDropped) {
  // Changed after Start, so it holds for this test only. With the mouse present the click would be
  // read first, as Enter.
  keyboard.MousePresent = false;
  console.Push(Buttons(1));
  console.Push(Key('z'));
  EXPECT_EQ(keyboard.ReadKeyHook(), 'z');
  EXPECT_FALSE(keyboard.MouseKey);
}

TEST_F(KeyboardTest, KeyPressedNeverWaitsAndLeavesTheKeyWaiting) {
  EXPECT_FALSE(keyboard.KeyPressedHook());
  EXPECT_EQ(console.waits, 0);
  console.Push(Key('k'));
  EXPECT_TRUE(keyboard.KeyPressedHook());
  // Asked twice on purpose: the first answer must not use up the key, which the read below still
  // has to find.
  EXPECT_TRUE(keyboard.KeyPressedHook());
  EXPECT_EQ(keyboard.ReadKeyHook(), 'k');
  EXPECT_FALSE(keyboard.KeyPressedHook());
}

TEST_F(KeyboardTest, ReadKeyWaitsInTheConsoleAndRunsTheIdleHookMeanwhile) {
  int idle_calls = 0;
  keyboard.IdleHook = [&] { ++idle_calls; };
  console.Push(Key(key::kEnter), 3);
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kEnter);
  EXPECT_EQ(console.waits, 3);
  EXPECT_TRUE(console.last_key_wait);
  EXPECT_EQ(console.last_timeout, Keyboard::kPollIntervalMs);
  // With a wait count of 3, three polls find nothing and each is followed by a wait; the fourth
  // finds Enter. The hook runs once in every poll, which makes 4 calls.
  EXPECT_EQ(idle_calls, 4);  // one poll before each wait, one that finds the key
}

TEST_F(KeyboardTest, ReadKeyWithNothingLeftEndsThroughTheScript) {
  try {
    keyboard.ReadKeyHook();
    FAIL() << "ReadKeyHook returned without a key";
  } catch (const platform::ProgramEnd& end) {
    // The 99 comes from ScriptConsole's wait, which shows that the reader waited for a key and did
    // not return an invented one.
    EXPECT_EQ(end.code, 99);
  }
}

TEST_F(KeyboardTest, TheIdleHookIsNotReenteredWhenItReadsKeys) {
  int depth = 0;
  int max_depth = 0;
  int calls = 0;
  KeyCode read_inside = 0;
  keyboard.IdleHook = [&] {
    ++calls;
    max_depth = std::max(max_depth, ++depth);
    EXPECT_TRUE(keyboard.InIdle);
    // Both calls would run the idle hook again if InIdle did not hold it back, and the hook would
    // then call itself without end.
    if (keyboard.KeyPressedHook()) read_inside = keyboard.ReadKeyHook();
    --depth;
  };
  console.Push(Key('s'));
  console.Push(Key('t'));
  // The hook runs before the console is checked: it reads s, and the outer call then finds t and
  // answers true.
  EXPECT_TRUE(keyboard.KeyPressedHook());  // the hook took 's'; 't' is waiting
  EXPECT_EQ(read_inside, 's');
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(max_depth, 1);
  EXPECT_FALSE(keyboard.InIdle);
  // Left in place, the hook would take t during the next read, and the read would be left waiting
  // on an empty script.
  keyboard.IdleHook = nullptr;
  EXPECT_EQ(keyboard.ReadKeyHook(), 't');
}

TEST_F(KeyboardTest, AnIdleHookThatEndsTheProgramLeavesTheGuardOpen) {
  keyboard.IdleHook = [] { platform::EndProgram(3); };
  EXPECT_THROW(keyboard.KeyPressedHook(), platform::ProgramEnd);
  // The guard must be released while the exception passes through; if it stayed set, the idle hook
  // would not run again.
  EXPECT_FALSE(keyboard.InIdle);
}

TEST_F(KeyboardTest, TheHookVariablesCanBeReplaced) {
  int asked = 0;
  // A function stored here takes the place of the built-in one behind KeyPressedHook; setting it
  // to null brings the built-in one back, as is done for ReadKeyProc below.
  keyboard.KeyPressedProc = [&] {
    ++asked;
    return true;
  };
  keyboard.ReadKeyProc = [] { return key::kF10; };
  EXPECT_TRUE(keyboard.KeyPressedHook());
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kF10);
  // Still one call, so the replaced reader returned F10 without asking whether a key was pressed.
  EXPECT_EQ(asked, 1);

  // The built-in reader asks the replaced key-pressed hook, but still reads
  // only what the console has.
  keyboard.ReadKeyProc = nullptr;
  // The replaced hook says that a key is there while the console needs one more wait. A reader
  // that believed it would call ReadInput too early and fail the check there.
  console.Push(Key('r'), 1);
  EXPECT_EQ(keyboard.ReadKeyHook(), 'r');
  EXPECT_GE(asked, 2);
}

TEST_F(KeyboardTest, UpCaseTextUpCasesFullyRightAfterAnExtendedKey) {
  console.Push(Key(key::kF1, true));
  keyboard.ReadKeyHook();
  ASSERT_TRUE(keyboard.ExtendedKey);
  // With ExtendedKey still set, UpCaseChar would leave 0x81 alone. The text must come out fully
  // upper-cased all the same, and the flag is cleared on the way.
  EXPECT_EQ(keyboard.UpCaseText("m\x81ller, \xa4u"), "M\x9aLLER, \xa5U");
  EXPECT_FALSE(keyboard.ExtendedKey);
  EXPECT_EQ(keyboard.LowCaseChar('A'), 'a');
}

TEST(KeyboardStart, ReadsTheOptionsInAnyCaseWithSlashOrDash) {
  struct Case {
    std::vector<std::string> args;
    bool enhanced;
    bool dos_idle;
  };
  // An option may have one slash or dash in front and must match as a whole word. So -k counts,
  // while --K, KK and NOIDLEX change nothing.
  const Case cases[] = {
      {{}, true, true},
      {{"k"}, false, true},
      {{"/K"}, false, true},
      {{"-noidle"}, true, false},
      {{"/NoIdle", "-k"}, false, false},
      {{"KK", "--K", "NOIDLEX", "/data/"}, true, true},
  };
  for (const Case& c : cases) {
    // Each case gets a new console, chain and keyboard, so an option switched off by one case
    // cannot carry over to the next.
    ScriptConsole console;
    platform::ExitChain chain;
    Keyboard keyboard(console);
    keyboard.Start(c.args, chain);
    EXPECT_EQ(keyboard.EnhancedKeyboard, c.enhanced) << ::testing::PrintToString(c.args);
    EXPECT_EQ(keyboard.UseDosIdle, c.dos_idle) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(keyboard.ExtendedKey);
  }
}

TEST_F(KeyboardTest, TheExitProcedureDropsTheIdleHook) {
  EXPECT_EQ(chain.Names(), std::vector<std::string>{"keyboard"});
  int idle_calls = 0;
  keyboard.IdleHook = [&] { ++idle_calls; };
  chain.Run();
  // Polling still works after the exit procedure has run; only the hook is gone, so the count
  // stays at 0.
  keyboard.KeyPressedHook();
  EXPECT_EQ(idle_calls, 0);
}

// The keyboard over the headless console and a key script, as scripted runs
// drive the program.
class HeadlessKeyboardTest : public ::testing::Test {
 protected:
  // Parses before handing over, so a mistake in the script text fails with the parser's message
  // and the console gets no script.
  void Script(std::string_view text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
  }
  // The console is built on this clock, so the clock is declared first; tests read the time the
  // console has let pass from it.
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::ExitChain chain;
  Keyboard keyboard{console};
  void SetUp() override { keyboard.Start({}, chain); }
};

TEST_F(HeadlessKeyboardTest, ReadsScriptedKeysAndMouseButtons) {
  // The quoted bytes are the UTF-8 form of a box-drawing corner, which arrives as 0xBB. That is
  // also the code of F1, so only the extended flag tells the first two keys apart.
  Script("F1 \"\xe2\x95\x97\" MouseLeft MouseRight MouseMiddle ^C");
  struct Expect {
    KeyCode code;
    bool extended, mouse, ctrl;
  };
  const Expect expected[] = {{0xBB, true, false, false},     {0xBB, false, false, false},
                             {key::kEnter, false, true, false}, {key::kEsc, false, true, false},
                             {key::kF1, true, true, false},   {0x03, false, false, true}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(static_cast<int>(e.code));
    EXPECT_EQ(keyboard.ReadKeyHook(), e.code);
    EXPECT_EQ(keyboard.ExtendedKey, e.extended);
    EXPECT_EQ(keyboard.MouseKey, e.mouse);
    EXPECT_EQ(keyboard.CtrlDown, e.ctrl);
  }
  // The script is used up, and a further read ends the program instead of waiting.
  EXPECT_THROW(keyboard.ReadKeyHook(), platform::ProgramEnd);
}

TEST_F(HeadlessKeyboardTest, HeldBackAndDelayedKeysArriveWhereTheScriptSays) {
  // The bar holds Enter back until the program waits for a key, so polling alone does not see it.
  // The +3 makes the next three polls miss Esc, and the fourth finds it.
  Script("| Enter +3 Esc");
  EXPECT_FALSE(keyboard.KeyPressedHook());          // held back: no key pressed yet
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kEnter);   // the key wait releases it
  for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(keyboard.KeyPressedHook()) << poll;
  EXPECT_TRUE(keyboard.KeyPressedHook());
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kEsc);
}

TEST_F(HeadlessKeyboardTest, TheIdleHookRunsWhileReadKeyWaitsThroughIdleTime) {
  Script("idle:2 Down");
  // Starts below any time of the clock, so the check at the end also fails if the hook is never
  // called.
  std::int64_t last_seen = -1;
  int calls = 0;
  keyboard.IdleHook = [&] {
    ++calls;
    last_seen = clock.Milliseconds();
  };
  EXPECT_EQ(keyboard.ReadKeyHook(), key::kDown);
  EXPECT_GE(last_seen, 2000);
  // The reader waits in steps of kPollIntervalMs and runs the hook at each one, so two seconds of
  // idle time give at least 2000 divided by that interval.
  EXPECT_GE(calls, 2000 / Keyboard::kPollIntervalMs);
}

}  // namespace
}  // namespace adrfix::screen
