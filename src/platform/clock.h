#pragma once
// Clock: time of day, today's date and millisecond sleeps. The real clock
// reads the system; the virtual clock (tests, headless runs) advances only
// when someone sleeps or an `idle:` token passes.

#include <cstdint>

namespace adrfix::platform {

struct DateTime {
  int year = 2024, month = 1, day = 2;   // Gregorian
  int day_of_week = 2;                    // 0 Sunday .. 6 Saturday
  int hour = 9, minute = 30, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() const = 0;
  // Milliseconds since an arbitrary fixed start; never goes back.
  virtual std::int64_t Milliseconds() const = 0;
  virtual void SleepMs(int ms) = 0;
};

}  // namespace adrfix::platform
