#include "forms/waits.h"

#include <cmath>
#include <cstdint>

namespace adrfix::forms {

void Waits::Step() {
  const std::int64_t start = clock_.Milliseconds();
  console_.WaitForInput(kStepMs, false);
  const std::int64_t elapsed = clock_.Milliseconds() - start;
  if (elapsed < kStepMs) clock_.SleepMs(static_cast<int>(kStepMs - elapsed));
}

void Waits::WaitOrKey(double seconds) {
  // The number of steps: the smallest count not below seconds x 10, at least
  // one. The allowance keeps 0.3 s (2.9999... tenths after rounding) at three.
  double tenths = std::ceil(seconds * 10.0 - 1e-6);
  if (!(tenths >= 1.0)) tenths = 1.0;                 // also not a number
  if (tenths > 36000.0 * 24) tenths = 36000.0 * 24;   // a day at most
  const long steps = static_cast<long>(tenths);
  for (long count = 1;; ++count) {
    Step();
    if (keyboard_.KeyPressedHook() || count >= steps) break;
  }
  if (keyboard_.KeyPressedHook()) keyboard_.ReadKeyHook();
}

}  // namespace adrfix::forms
