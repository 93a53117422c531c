#pragma once
// The two clocks: the system clock for interactive runs, and a virtual clock
// for tests and headless runs whose time moves only when the program sleeps,
// waits for input or is told to advance.

#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace adrfix::platform {

// Day of the week (0 Sunday .. 6 Saturday) of a Gregorian date.
int DayOfWeek(int year, int month, int day);
// Days in `month` of `year` (Gregorian leap years).
int DaysInMonth(int year, int month);
// Parses "YYYY-MM-DDTHH:MM:SS" (the form of the headless start time) into
// `out`, day_of_week filled in. False when the text is malformed or names no
// real date or time.
bool ParseDateTime(std::string_view text, DateTime& out);

class RealClock final : public Clock {
 public:
  DateTime Now() const override;
  std::int64_t Milliseconds() const override;
  void SleepMs(int ms) override;
};

class VirtualClock final : public Clock {
 public:
  VirtualClock() { SetStart(DateTime{}); }
  explicit VirtualClock(const DateTime& start) { SetStart(start); }

  // Sets the date and time at elapsed time 0 (day_of_week is recomputed from
  // the date) and sets the elapsed time back to 0.
  void SetStart(const DateTime& start);
  const DateTime& Start() const { return start_; }
  // Moves virtual time forward; negative amounts are ignored.
  void Advance(std::int64_t ms);

  DateTime Now() const override;
  std::int64_t Milliseconds() const override { return elapsed_ms_; }
  // Advances at once; never blocks.
  void SleepMs(int ms) override { Advance(ms); }

 private:
  DateTime start_;
  std::int64_t elapsed_ms_ = 0;
};

}  // namespace adrfix::platform
