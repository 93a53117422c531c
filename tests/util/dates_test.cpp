#include "util/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/date_time.h"
#include "platform/clocks.h"

namespace adrfix::util {
namespace {

using platform::DateTime;
using platform::VirtualClock;
using testkit::At;

CountrySettings Country(std::uint8_t order, char decimal = '.', char date_sep = '/',
                        char time_sep = ':') {
  CountrySettings c;
  c.date_order = order;
  c.decimal_char = decimal;
  c.date_separator = date_sep;
  c.time_separator = time_sep;
  return c;
}

// A Dates over a virtual clock, set up for one country.
class DatesTest : public ::testing::Test {
 protected:
  void Use(std::uint8_t order, const DateTime& now = At(1990, 6, 15)) {
    clock.SetStart(now);
    dates.InitDates(Country(order));
  }
  // The 8-character date text of a date in the current layout.
  std::string Text(int year, int month, int day) const {
    char buffer[16];
    switch (dates.DateOrder) {
      case 1: std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", day, month, year); break;
      case 2: std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day); break;
      default: std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", month, day, year); break;
    }
    return buffer;
  }

  VirtualClock clock;
  Dates dates{clock};
};

TEST(LeapYearTest, Rules) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(1992));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(1993));
}

TEST_F(DatesTest, LayoutOfEachDateOrder) {
  struct Case {
    std::uint8_t order;
    int day_pos, month_pos, year_pos;
    std::string today;  // 21 December 1993
  };
  const Case cases[] = {
      {0, 3, 1, 5, "12211993"}, {1, 1, 3, 5, "21121993"}, {2, 7, 5, 1, "19931221"},
      {7, 3, 1, 5, "12211993"},  // an unknown order counts as month-day-year
  };
  for (const Case& c : cases) {
    Use(c.order, At(1993, 12, 21));
    EXPECT_EQ(dates.DayPos, c.day_pos);
    EXPECT_EQ(dates.MonthPos, c.month_pos);
    EXPECT_EQ(dates.YearPos, c.year_pos);
    EXPECT_EQ(dates.TodayText(), c.today);
    EXPECT_EQ(dates.Century, "19");
  }
  Use(1, At(2024, 3, 5));
  EXPECT_EQ(dates.TodayText(), "05032024");
  EXPECT_EQ(dates.Century, "20");
}

TEST_F(DatesTest, DayNumbersAreGregorianDaysPlus15InEveryOrder) {
  using namespace std::chrono;
  const sys_days first_day{year{1} / January / 1};
  for (std::uint8_t order : {0, 1, 2}) {
    Use(order);
    for (sys_days d = sys_days{year{1901} / January / 1};
         d <= sys_days{year{2100} / December / 31}; d += days{1}) {
      const year_month_day ymd{d};
      const std::int32_t expected = static_cast<std::int32_t>((d - first_day).count()) + 1 + 15;
      const std::string text = Text(static_cast<int>(ymd.year()),
                                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                                    static_cast<int>(static_cast<unsigned>(ymd.day())));
      ASSERT_EQ(dates.DateToDays(text), expected) << "order " << int{order} << " " << text;
    }
  }
}

TEST_F(DatesTest, DayNumberLandmarks) {
  Use(0);
  EXPECT_EQ(dates.DateToDays("01011990"), 726483);
  EXPECT_EQ(dates.DateKey("01011990"), "99273516");
  EXPECT_EQ(dates.DateToDays("01011990") - dates.DateToDays("12311989"), 1);
  EXPECT_EQ(dates.DateToDays("03011992") - dates.DateToDays("02291992"), 1);
  EXPECT_EQ(dates.DateToDays("03011993") - dates.DateToDays("02281993"), 1);
  // The formula's seams just outside the range it is exact for.
  EXPECT_EQ(dates.DateToDays("01011901") - dates.DateToDays("12311900"), 2);
  EXPECT_EQ(dates.DateToDays("01012101") - dates.DateToDays("12312100"), 2);
  EXPECT_GT(dates.DateKey("12311989"), dates.DateKey("01011990"));
  EXPECT_GT(dates.DateKey("01011990"), dates.DateKey("01021990"));
}

TEST_F(DatesTest, ShortBlankAndZeroDates) {
  struct Case {
    std::uint8_t order;
    std::string text;
    std::string same_as;
  };
  const Case cases[] = {
      {0, "010190", "01011990"},      // six digits get the century
      {1, "010190", "01011990"},
      {2, "900101", "19900101"},
      {0, "01011990  ", "01011990"},  // trailing blanks after eight digits
      {0, "01001990", "01011990"},    // day 00 counts as day 1
      {2, "19900100", "19900101"},
      {0, " 1 11990", "01011990"},    // blanks inside count as zeros
      {1, "0 0 1990", "00001990"},
      {0, "0101199012345", "01011990"},  // only ten characters are read
  };
  for (const Case& c : cases) {
    Use(c.order);
    EXPECT_EQ(dates.DateToDays(c.text), dates.DateToDays(c.same_as))
        << int{c.order} << " '" << c.text << "'";
  }
  Use(0);
  // A blank date loses its trailing blanks down to six characters and then
  // gets the century as its year: 00/00/1900, day 1 of month 0.
  EXPECT_EQ(dates.DateToDays("        "), dates.DateToDays("00011900"));
  // An empty date must not read outside its text: "19" as the month, no day
  // (1) and no year (0, a leap year): -395 + 580 + 1 - 1.
  EXPECT_EQ(dates.DateToDays(""), 185);
  EXPECT_EQ(dates.DateKey("01011990").size(), 8u);
}

// Keys of dates that are not eight digits: a field with a sign or another
// character is read as TextToLong reads it, and a key of more than eight
// places keeps them all.
TEST_F(DatesTest, DateKeysBeyondPlainDigits) {
  Use(0);
  struct Case {
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {"01011990", "99273516"},
      {"+1+11990", "99273516"},   // "+1" is 1
      {"-1011990", "99273576"},   // month -1: 726452 - 30 + 1 days
      {"ab011990", "99273546"},   // no number: month 0
      {"00000000", "100000393"},  // day 1 of month 0 of year 0: -394 days
  };
  for (const Case& c : cases) EXPECT_EQ(dates.DateKey(c.text), c.key) << c.text;
}

TEST_F(DatesTest, TimeDigitsAndFormats) {
  Use(0, At(2024, 1, 2, 9, 5, 3, 7));
  EXPECT_EQ(dates.TimeDigits(), "09050307");
  EXPECT_EQ(dates.FormatTime("09050307"), "09:05:03.07");
  EXPECT_EQ(dates.FormatTime("090503"), "09:05:03");
  EXPECT_DOUBLE_EQ(dates.SecondsSinceMidnight(), 9 * 3600 + 5 * 60 + 3.07);
  dates.InitDates(Country(1, ',', '.', '.'));
  EXPECT_EQ(dates.FormatTime("09050307"), "09.05.03,07");
  EXPECT_EQ(dates.TimeText(0), " 9.05.03");
}

TEST_F(DatesTest, TimeTextKinds) {
  struct Case {
    int hour, minute, second;
    std::string kind0, kind1, kind2, kind3;
  };
  const Case cases[] = {
      {14, 5, 9, "14:05:09", " 2:05 pm", " 2:05:09 pm", " 2:05:09"},
      {9, 5, 0, " 9:05:00", " 9:05 am", " 9:05:00 am", " 9:05:00"},
      {0, 30, 0, " 0:30:00", " 0:30 am", " 0:30:00 am", " 0:30:00"},
      {12, 10, 0, "12:10:00", "12:10 pm", "12:10:00 pm", "12:10:00"},
      {12, 0, 0, "12:00:00", "12:00 pm", "12:00:00 pm", "12:00:00"},
      {23, 59, 0, "23:59:00", "11:59 pm", "11:59:00 pm", "11:59:00"},
      {0, 0, 0, " 0:00:00", " 0:00 am", " 0:00:00 am", " 0:00:00"},
  };
  for (const Case& c : cases) {
    Use(0, At(2024, 1, 2, c.hour, c.minute, c.second, 42));
    EXPECT_EQ(dates.TimeText(0), c.kind0) << c.hour << ":" << c.minute;
    EXPECT_EQ(dates.TimeText(1), c.kind1) << c.hour << ":" << c.minute;
    EXPECT_EQ(dates.TimeText(2), c.kind2) << c.hour << ":" << c.minute;
    EXPECT_EQ(dates.TimeText(3), c.kind3) << c.hour << ":" << c.minute;
    EXPECT_EQ(dates.TimeText(200), c.kind3) << c.hour << ":" << c.minute;
  }
}

TEST_F(DatesTest, CountrySettingsReachNumbersAndCharacterSet) {
  Use(0);
  EXPECT_TRUE(dates.IsNumberCharacter('.'));
  EXPECT_FALSE(dates.IsNumberCharacter(','));
  dates.InitDates(Country(1, ','));
  EXPECT_EQ(dates.DecimalChar, ',');
  for (unsigned char c : std::string(" -0123456789,")) EXPECT_TRUE(dates.IsNumberCharacter(c)) << c;
  for (unsigned char c : std::string(".+aE/\t")) EXPECT_FALSE(dates.IsNumberCharacter(c)) << c;
  EXPECT_EQ(dates.NumberCharacters.count(), 13u);
  EXPECT_EQ(dates.RealToText(1.5, 6, 2), "  1,50");
  EXPECT_DOUBLE_EQ(dates.TextToReal("1,5"), 1.5);
}

TEST(CountryTest, FromFormats) {
  struct Case {
    const char* date_format;
    const char* time_format;
    const char* decimal;
    const char* thousands;
    CountrySettings expected;
  };
  const Case cases[] = {
      {"%m/%d/%y", "%H:%M:%S", ".", "", {0, '.', ',', '/', ':'}},    // C locale
      {"%d.%m.%Y", "%H:%M:%S", ",", ".", {1, ',', '.', '.', ':'}},   // German
      {"%d/%m/%y", "%T", ".", ",", {1, '.', ',', '/', ':'}},         // British
      {"%Y-%m-%d", "%H.%M.%S", ",", "\xC2\xA0", {2, ',', ' ', '-', '.'}},
      {"%F", "%r", ".", ",", {2, '.', ',', '-', ':'}},
      {"%D", "%R", ".", ",", {0, '.', ',', '/', ':'}},
      {"%e.%-m.%Y", "%k:%M", ",", "", {1, ',', '.', '.', ':'}},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M", ".", ",",
       {2, '.', ',', '/', ':'}},                                    // non-ASCII separators
      {"%Ey/%m/%d", "%OH:%OM", "\xD9\xAB", ",", {2, '.', ',', '/', ':'}},
      {"", "", "", "", {0, '.', ',', '/', ':'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountryFromFormats(c.date_format, c.time_format, c.decimal, c.thousands),
              c.expected)
        << c.date_format;
  }
}

TEST(CountryTest, TheCLocaleGivesTheDefaults) {
  // The test program never calls setlocale, so the process runs in "C".
  EXPECT_EQ(CountryFromLocale(), (CountrySettings{0, '.', ',', '/', ':'}));
  VirtualClock clock(At(2024, 1, 2));
  Dates dates(clock);
  dates.InitDates();
  EXPECT_EQ(dates.DateOrder, 0);
  EXPECT_EQ(dates.Century, "20");
  EXPECT_EQ(dates.DateSeparator, '/');
}

}  // namespace
}  // namespace adrfix::util
