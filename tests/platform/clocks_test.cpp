/*
 * Checks calendar arithmetic with a clock that moves only when told to, then the parser for
 * written times and the clock that reads real time. The virtual clock keeps one running
 * millisecond count, and its date follows from the start time plus that count, so each case sets a
 * start, moves the count and compares the fields. The real clock has no fixed answers, so only
 * relations between its values are checked.
 */
#include "platform/clocks.h"

#include <gtest/gtest.h>

#include "common/date_time.h"

namespace adrfix::platform {
namespace {

using testkit::At;

TEST(VirtualClockTest, DefaultStartAndSleep) {
  VirtualClock clock;
  const DateTime t = clock.Now();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 2);
  EXPECT_EQ(t.day_of_week, 2);  // a Tuesday
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 30);
  // 1234 ms is one whole second and 234 ms over; hundredths are cut, not rounded, which gives 23.
  clock.SleepMs(1234);
  EXPECT_EQ(clock.Milliseconds(), 1234);
  EXPECT_EQ(clock.Now().second, 1);
  EXPECT_EQ(clock.Now().hundredths, 23);
  // A negative sleep must leave the count alone, or time would run backwards.
  clock.SleepMs(-5);
  EXPECT_EQ(clock.Milliseconds(), 1234);
}

TEST(VirtualClockTest, RollsOverDaysMonthsAndYears) {
  struct Case {
    DateTime start;
    std::int64_t advance_ms;
    // Weekdays run on from 2 for Tuesday, so the Saturday that opens 2000 is 6.
    int year, month, day, day_of_week, hour, minute, second;
  } const cases[] = {
      {At(2024, 1, 2, 23, 59, 59), 1000, 2024, 1, 3, 3, 0, 0, 0},
      {At(2024, 1, 31, 12, 0, 0), 86'400'000, 2024, 2, 1, 4, 12, 0, 0},
      {At(2024, 2, 28, 23, 0, 0), 3'600'000, 2024, 2, 29, 4, 0, 0, 0},  // leap year
      {At(2023, 2, 28, 23, 0, 0), 3'600'000, 2023, 3, 1, 3, 0, 0, 0},
      {At(2100, 2, 28, 23, 0, 0), 3'600'000, 2100, 3, 1, 1, 0, 0, 0},   // no leap day
      {At(2000, 2, 28, 23, 0, 0), 3'600'000, 2000, 2, 29, 2, 0, 0, 0},  // leap day
      {At(1999, 12, 31, 23, 59, 30), 45'000, 2000, 1, 1, 6, 0, 0, 15},
      {At(2024, 1, 2, 9, 30, 0), 400LL * 86'400'000, 2025, 2, 5, 3, 9, 30, 0},
  };
  // The last row crosses a leap year: 366 of the 400 days reach 2 January 2025 and the other 34
  // reach 5 February, while 400 leaves 1 over whole weeks, so Tuesday becomes Wednesday.
  for (const Case& c : cases) {
    VirtualClock clock(c.start);
    clock.Advance(c.advance_ms);
    const DateTime t = clock.Now();
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.day_of_week, c.day_of_week) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
  }
}

TEST(ParseDateTimeTest, AcceptsOnlyRealTimes) {
  DateTime t;
  ASSERT_TRUE(ParseDateTime("2024-02-29T23:59:58", t));
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.day_of_week, 4);
  EXPECT_EQ(t.second, 58);
  for (const char* bad : {"2023-02-29T00:00:00", "2024-13-01T00:00:00", "2024-01-01T24:00:00",
                          "2024-01-01 00:00:00", "2024-1-01T00:00:00", "", "2024-01-01T00:00:0x"}) {
    EXPECT_FALSE(ParseDateTime(bad, t)) << bad;
  }
}

TEST(RealClockTest, GivesAPlausibleDateAndNeverGoesBack) {
  RealClock clock;
  const DateTime t = clock.Now();
  EXPECT_GE(t.year, 2020);
  EXPECT_EQ(t.day_of_week, DayOfWeek(t.year, t.month, t.day));
  const std::int64_t first = clock.Milliseconds();
  // Two readings may fall within the same millisecond, so equal values are accepted.
  EXPECT_GE(clock.Milliseconds(), first);
}

}  // namespace
}  // namespace adrfix::platform
