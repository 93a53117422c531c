#include "util/sound.h"

#include <cmath>
#include <iterator>

namespace adrfix::util {

namespace {

struct BeepSound {
  std::uint16_t frequency;
  double seconds;
  bool bell;
};

constexpr BeepSound kBeeps[] = {
    {897, 0.5, true}, {897, 0.5, true}, {200, 0.05, false}, {3500, 0.025, false},
    {30, 0.025, false},
};

}  // namespace

void Sound::Tone(std::uint16_t frequency, double seconds) {
  // Durations are written in decimal (0.29 s); the small allowance keeps a
  // value like 289.99999... ms from losing its last millisecond.
  double ms = std::floor(seconds * 1000.0 + 1e-6);
  if (!(ms > 0.0)) ms = 0.0;                 // negative or not a number
  if (ms > 3600.0 * 1000.0) ms = 3600.0 * 1000.0;  // an hour at most
  const unsigned whole = static_cast<unsigned>(ms);
  speaker_.Tone(frequency, whole);
  if (whole > 0) clock_.SleepMs(static_cast<int>(whole));
}

void Sound::Beep(std::uint8_t kind) {
  if (kind >= std::size(kBeeps)) return;
  const BeepSound& beep = kBeeps[kind];
  if (beep.bell) speaker_.Bell();
  Tone(beep.frequency, beep.seconds);
}

}  // namespace adrfix::util
