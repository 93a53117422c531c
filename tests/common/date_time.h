#pragma once
// A clock reading built field by field, for the tests of every layer that
// set or compare times.

#include "platform/clock.h"

namespace adrfix::testkit {

inline platform::DateTime At(int year, int month, int day, int hour = 9, int minute = 30,
                             int second = 0, int hundredths = 0) {
  platform::DateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.hundredths = hundredths;
  return t;
}

}  // namespace adrfix::testkit
