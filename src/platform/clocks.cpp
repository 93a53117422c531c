/*
 * Supplies a system clock and a simulated one, with the calendar arithmetic behind the simulated
 * one and ParseDateTime. Dates are turned into day counts from 1970-01-01 and back, which makes
 * weekdays and day rollover plain integer work. VirtualClock keeps a start and the elapsed
 * milliseconds, and its Now derives the date from both; RealClock reads the date from the wall
 * clock but Milliseconds from a steady one.
 */
#include "platform/clocks.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace adrfix::platform {

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the given date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the year's end: 1970-01-01 becomes year
  // 1969, era 4, year of era 369, day of year 306, and the sum comes to 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out first, so that dividing by 365 gives the right year: day 1460, the 29
  // February closing the fourth year, gives (1460 - 1) / 365 = 3, not 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int WeekdayFromDays(std::int64_t days) {
  // 1970-01-01 was a Thursday (4).
  const std::int64_t w = (days + 4) % 7;
  // The remainder has the sign of the dividend: day -5 gives -1, which becomes 6, a Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

bool ReadNumber(std::string_view text, std::size_t pos, std::size_t digits, int& value) {
  if (pos + digits > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int DayOfWeek(int year, int month, int day) { return WeekdayFromDays(DaysFromCivil(year, month, day)); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool ParseDateTime(std::string_view text, DateTime& out) {
  // The exact length is tested first, which keeps the fixed indexes after it in range.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  DateTime t;
  if (!ReadNumber(text, 0, 4, t.year) || !ReadNumber(text, 5, 2, t.month) ||
      !ReadNumber(text, 8, 2, t.day) || !ReadNumber(text, 11, 2, t.hour) ||
      !ReadNumber(text, 14, 2, t.minute) || !ReadNumber(text, 17, 2, t.second)) {
    return false;
  }
  // ReadNumber takes digits only, so no field is negative and hour, minute and second need just an
  // upper limit.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return false;
  }
  t.hundredths = 0;
  t.day_of_week = DayOfWeek(t.year, t.month, t.day);
  out = t;
  return true;
}

DateTime RealClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto since_second =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.day_of_week = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  // A time before 1970 gives a negative remainder: -10 ms becomes 990, then 99 hundredths.
  t.hundredths = static_cast<int>((since_second < 0 ? since_second + 1000 : since_second) / 10);
  return t;
}

std::int64_t RealClock::Milliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RealClock::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void VirtualClock::SetStart(const DateTime& start) {
  start_ = start;
  start_.day_of_week = DayOfWeek(start.year, start.month, start.day);
  elapsed_ms_ = 0;
}

void VirtualClock::Advance(std::int64_t ms) {
  if (ms > 0) elapsed_ms_ += ms;
}

DateTime VirtualClock::Now() const {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  const std::int64_t start_ms =
      ((static_cast<std::int64_t>(start_.hour) * 60 + start_.minute) * 60 + start_.second) * 1000 +
      static_cast<std::int64_t>(start_.hundredths) * 10;
  // Start and elapsed time are added before the split, so hours past midnight carry into the date:
  // 09:30 plus 15 hours is 88,200,000 ms, one day and 00:30.
  const std::int64_t total = start_ms + elapsed_ms_;
  const std::int64_t days =
      DaysFromCivil(start_.year, start_.month, start_.day) + total / kMsPerDay;
  std::int64_t in_day = total % kMsPerDay;
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.day_of_week = WeekdayFromDays(days);
  t.hour = static_cast<int>(in_day / 3'600'000);
  in_day %= 3'600'000;
  t.minute = static_cast<int>(in_day / 60'000);
  in_day %= 60'000;
  t.second = static_cast<int>(in_day / 1000);
  // Rounded down here, but elapsed_ms_ keeps the rest: three sleeps of 4 ms add one hundredth.
  t.hundredths = static_cast<int>(in_day % 1000 / 10);
  return t;
}

}  // namespace adrfix::platform
