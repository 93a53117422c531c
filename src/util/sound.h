#pragma once
// The program's sounds: a tone of a frequency and duration, and the five
// beeps. The speaker makes (or, on a terminal, mostly skips) the sound; the
// duration is always kept as a wait on the Clock. The error beeps (kinds 0
// and 1) also ring the terminal bell.
//
//   kind  frequency  duration
//    0     897 Hz     500 ms   error (bell)
//    1     897 Hz     500 ms   error, before error messages (bell)
//    2     200 Hz      50 ms   attention
//    3    3500 Hz      25 ms
//    4      30 Hz      25 ms
//   other  no sound, no wait

#include <cstdint>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace adrfix::util {

class Sound {
 public:
  Sound(platform::Speaker& speaker, platform::Clock& clock) : speaker_(speaker), clock_(clock) {}

  // Sounds `frequency` Hz for `seconds`, cut to whole milliseconds (a
  // negative duration counts as 0), and waits that long.
  void Tone(std::uint16_t frequency, double seconds);
  // Sounds the kind's tone from the table above.
  void Beep(std::uint8_t kind);

 private:
  platform::Speaker& speaker_;
  platform::Clock& clock_;
};

}  // namespace adrfix::util
