#pragma once
// Timed waits that a key can cut short.

#include "platform/clock.h"
#include "platform/console.h"
#include "screen/keyboard.h"

namespace adrfix::forms {

class Waits {
 public:
  // One step of WaitOrKey.
  static constexpr int kStepMs = 100;

  Waits(screen::Keyboard& keyboard, platform::Console& console, platform::Clock& clock)
      : keyboard_(keyboard), console_(console), clock_(clock) {}

  // Waits in steps of 100 ms until `seconds` have passed (rounded up to a
  // whole tenth, at least one step) or a key is pressed; a key ends the wait
  // after the current step and is read and discarded. Each step waits for
  // input on the console and sleeps the rest of the step on the Clock, so
  // nothing busy-waits; KeyPressedHook (and with it the idle hook) is polled
  // after every step.
  void WaitOrKey(double seconds);

 private:
  void Step();

  screen::Keyboard& keyboard_;
  platform::Console& console_;
  platform::Clock& clock_;
};

}  // namespace adrfix::forms
