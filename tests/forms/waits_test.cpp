#include "forms/waits.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "screen/keyboard.h"

namespace adrfix::forms {
namespace {

// A keyboard over a headless console driven by a key script.
class WaitTest : public ::testing::Test {
 protected:
  void Script(const std::string& text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
    keyboard.Start({}, exit_chain);
  }
  std::int64_t TimedWait(double seconds) {
    const std::int64_t start = clock.Milliseconds();
    waits.WaitOrKey(seconds);
    return clock.Milliseconds() - start;
  }

  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::ExitChain exit_chain;
  screen::Keyboard keyboard{console};
  Waits waits{keyboard, console, clock};
};

TEST_F(WaitTest, WithoutAKeyLastsTheDurationInWholeTenths) {
  struct Case {
    double seconds;
    std::int64_t ms;
  };
  const Case cases[] = {
      {3.0, 3000}, {0.3, 300}, {0.25, 300}, {0.01, 100}, {0.0, 100}, {-2.0, 100}, {1.7, 1700},
  };
  for (const Case& c : cases) {
    Script("");
    EXPECT_EQ(TimedWait(c.seconds), c.ms) << c.seconds;
  }
}

TEST_F(WaitTest, AKeyAlreadyWaitingEndsItAfterOneStepAndIsConsumed) {
  Script("Enter \"x\"");
  EXPECT_EQ(TimedWait(3.0), 100);
  // Only the first key is taken.
  ASSERT_TRUE(keyboard.KeyPressedHook());
  EXPECT_EQ(keyboard.ReadKeyHook(), 'x');
  EXPECT_FALSE(keyboard.KeyPressedHook());
}

TEST_F(WaitTest, AKeyPressedDuringTheWaitEndsItAtTheEndOfItsStep) {
  // Held back until the wait starts: the first step sees it.
  Script("| Esc");
  EXPECT_EQ(TimedWait(3.0), 100);
  EXPECT_TRUE(console.ScriptExhausted());
  EXPECT_FALSE(keyboard.KeyPressedHook());

  // 1.05 s without a key, then a key: the eleventh step ends the wait.
  Script("idle:1.05 F1");
  EXPECT_EQ(TimedWait(3.0), 1100);
  EXPECT_TRUE(console.ScriptExhausted());
  EXPECT_FALSE(keyboard.KeyPressedHook());
}

TEST_F(WaitTest, TheIdleHookKeepsRunningWhileItWaits) {
  Script("");
  int idle_calls = 0;
  keyboard.IdleHook = [&] { ++idle_calls; };
  TimedWait(1.0);
  EXPECT_GE(idle_calls, 10);
}

}  // namespace
}  // namespace adrfix::forms
