#pragma once
// Country date layout, day numbers, descending date keys and time texts.
//
// Date values are digit strings without separators, laid out in the country's
// order (a "##/##/####" date field stores its eight digits only):
//
//   DateOrder  DayPos  MonthPos  YearPos  layout
//       0        3        1         5     MMDDYYYY
//       1        1        3         5     DDMMYYYY
//       2        7        5         1     YYYYMMDD
//
// The country settings come from the C library locale: the date order from
// the date format (nl_langinfo(D_FMT)), the date and time separators from the
// date and time formats, the decimal and thousands characters from
// LC_NUMERIC (localeconv()). The C locale gives month-day-year, ".", ",",
// "/" and ":".
//
// Start-up: the entry point builds one Dates over the platform Clock and
// calls InitDates() once, after the keyboard layer and the video layer and
// before the forms start-up (start-up step 9), so the locale the terminal
// backend selected is the one read. The state is read-only afterwards: it
// does not follow later changes of the locale or of the century.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace adrfix::util {

// The country settings InitDates works from.
struct CountrySettings {
  std::uint8_t date_order = 0;   // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char decimal_char = '.';
  char thousands_char = ',';
  char date_separator = '/';
  char time_separator = ':';
  friend bool operator==(const CountrySettings&, const CountrySettings&) = default;
};

// The settings described by a strftime date format and time format (as
// nl_langinfo(D_FMT) and nl_langinfo(T_FMT) give them) and the LC_NUMERIC
// decimal point and thousands separator. The date order is the order of the
// first day, month and year conversions; each separator is the character
// that follows the first conversion. A separator that is not one printable
// ASCII character falls back to the C locale's; a missing thousands separator
// is "," ("." when the decimal character is ","), and one outside ASCII (a
// no-break space) is read as a blank.
CountrySettings CountryFromFormats(std::string_view date_format, std::string_view time_format,
                                   std::string_view decimal_point,
                                   std::string_view thousands_sep);
// The settings of the process's current locale.
CountrySettings CountryFromLocale();

// The date orders by their letters: "MDY" 0, "DMY" 1, "YMD" 2 (any letter
// case). False for anything else.
bool ParseDateOrder(std::string_view letters, std::uint8_t& order);
// The letters of a date order ("MDY" for 0 and anything above 2).
const char* DateOrderLetters(std::uint8_t order);

// True when the year is divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int year);

class Dates {
 public:
  explicit Dates(platform::Clock& clock);

  // Sets the state below from the current locale (see the top of this file).
  void InitDates();
  // Sets it from explicit settings (tests, or a caller with its own source).
  // A date order above 2 counts as 0.
  void InitDates(const CountrySettings& country);

  // The day number of a date text (at most 10 characters are read): trailing
  // blanks after the sixth character are dropped; a text of 6 characters or
  // fewer gets Century inserted at YearPos; blanks count as zeros; a day of
  // 00 counts as 1. From 1901-01-01 to 2100-12-31 the number is the count of
  // Gregorian days from 0001-01-01 (day 1) plus 15.
  std::int32_t DateToDays(std::string_view date) const;
  // 99999999 - DateToDays(date), right-aligned in 8 characters: later dates
  // give smaller keys, so ascending key order lists the latest date first.
  std::string DateKey(std::string_view date) const;
  // Today's date as 8 digits in the layout of DateOrder.
  std::string TodayText() const;
  // The time of day as 8 digits: hours, minutes, seconds, hundredths.
  std::string TimeDigits() const;
  // Digits 1-2, TimeSeparator, 3-4, TimeSeparator, 5-6, and when the digits
  // are longer than 6, DecimalChar and 7-8 (at most 14 digits are read).
  std::string FormatTime(std::string_view digits) const;
  // The time of day as text: kind 0 "14:05:09"; 1 " 2:05 pm"; 2
  // " 2:05:09 pm"; 3 and up " 2:05:09" (12-hour time without am/pm).
  std::string TimeText(int kind) const;
  // Seconds since midnight of the time of day, hundredths included.
  double SecondsSinceMidnight() const;

  // The number conversions of text.h with DecimalChar.
  std::string RealToText(double x, int width, int decimals) const;
  double TextToReal(std::string_view text) const;

  // The shared state, set by InitDates (C locale values until then).
  std::uint8_t DateOrder = 0;
  std::uint8_t DayPos = 3;
  std::uint8_t MonthPos = 1;
  std::uint8_t YearPos = 5;
  std::string Century;   // the first two digits of the year at start-up
  char DecimalChar = '.';
  char ThousandsChar = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // The blank, "-", "0" to "9" and DecimalChar, indexed by character.
  std::bitset<256> NumberCharacters;

  bool IsNumberCharacter(std::uint8_t c) const { return NumberCharacters.test(c); }

 private:
  platform::Clock& clock_;
};

}  // namespace adrfix::util
