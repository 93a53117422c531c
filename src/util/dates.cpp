/*
 * Turns the C library's locale formats into a country layout, then reads, numbers and prints dates
 * and times by it. CountryFromLocale feeds CountryFromFormats, and InitDates spreads the result
 * over the column positions, the century and the separator characters. DateToDays, TodayText,
 * FormatTime and the number conversions work from those fields, so they follow whichever InitDates
 * call came last. The constructor makes a first call with default settings. Column positions count
 * from 1, hence the subtractions of 1 wherever a string is indexed.
 */
#include "util/dates.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cmath>

#include "util/text.h"
#include "platform/paths.h"

namespace adrfix::util {

namespace {

struct FormatFields {
  int day = -1, month = -1, year = -1;  // order of first appearance, -1 absent
  char separator = 0;                   // the character after the first conversion
};

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Walks a strftime format: the order of its first day, month and year
// conversions and the literal character that follows its first conversion.
FormatFields ScanFormat(std::string_view format) {
  FormatFields fields;
  int next = 0;
  bool after_first = false;
  bool separator_taken = false;
  // Only the first conversion of a kind takes a number, and next advances only then, so the slots
  // that are filled run 0, 1, 2 without gaps: "%d.%m.%Y" gives day 0, month 1, year 2.
  auto note = [&](int& slot) {
    if (slot < 0) slot = next++;
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      // Literals ahead of the first conversion are skipped. The first one after it counts even
      // when another conversion stands between: "%H%M:%S" gives ':'.
      if (after_first && !separator_taken) {
        fields.separator = c;
        separator_taken = true;
      }
      ++i;
      continue;
    }
    ++i;
    // glibc flags, field width and the E and O modifiers.
    while (i < format.size() &&
           (std::string_view("-_0^#").find(format[i]) != std::string_view::npos ||
            (format[i] >= '0' && format[i] <= '9') || format[i] == 'E' || format[i] == 'O')) {
      ++i;
    }
    // A format that ends in a lone percent sign or in flags has no conversion letter left to read.
    if (i >= format.size()) break;
    const char conversion = format[i++];
    char implied_separator = 0;
    switch (conversion) {
      case 'd': case 'e': note(fields.day); break;
      case 'm': case 'b': case 'B': case 'h': note(fields.month); break;
      case 'y': case 'Y': case 'C': case 'G': case 'g': note(fields.year); break;
      case 'D':  // %m/%d/%y
        note(fields.month); note(fields.day); note(fields.year);
        implied_separator = '/';
        break;
      case 'F':  // %Y-%m-%d
        note(fields.year); note(fields.month); note(fields.day);
        implied_separator = '-';
        break;
      case 'T': case 'R': case 'r':  // %H:%M:%S, %H:%M, %I:%M:%S %p
        implied_separator = ':';
        break;
      case '%':
        if (after_first && !separator_taken) {
          fields.separator = '%';
          separator_taken = true;
        }
        // This goes on with the while loop and skips the block below, so a literal percent sign
        // does not count as the first conversion.
        continue;
      default: break;
    }
    if (!after_first) {
      after_first = true;
      // A composite conversion has its separator inside itself. Marking it taken keeps a later
      // literal from replacing it: "%T %Z" gives ':' and not the blank.
      if (implied_separator != 0) {
        fields.separator = implied_separator;
        separator_taken = true;
      }
    }
  }
  return fields;
}

char SingleAscii(std::string_view text, char fallback) {
  if (text.size() == 1 && IsPrintableAscii(static_cast<unsigned char>(text[0]))) return text[0];
  return fallback;
}

}  // namespace

CountrySettings CountryFromFormats(std::string_view date_format, std::string_view time_format,
                                   std::string_view decimal_point,
                                   std::string_view thousands_sep) {
  CountrySettings country;
  const FormatFields date = ScanFormat(date_format);
  // Absent fields rank behind all present ones. With none present all three are 99, both
  // comparisons below fail and the order is month-day-year.
  auto rank = [](int position) { return position < 0 ? 99 : position; };
  const int day = rank(date.day), month = rank(date.month), year = rank(date.year);
  if (year < day && year < month) {
    country.date_order = 2;
  } else if (day < month) {
    country.date_order = 1;
  } else {
    country.date_order = 0;
  }
  // When no separator was found the field still holds 0, which is not printable, so the default
  // from CountrySettings stays.
  if (IsPrintableAscii(static_cast<unsigned char>(date.separator))) {
    country.date_separator = date.separator;
  }
  const FormatFields time = ScanFormat(time_format);
  if (IsPrintableAscii(static_cast<unsigned char>(time.separator))) {
    country.time_separator = time.separator;
  }
  country.decimal_char = SingleAscii(decimal_point, '.');
  // The decimal character has to be settled before this, because the default for thousands is
  // chosen to differ from it.
  if (thousands_sep.empty()) {
    country.thousands_char = country.decimal_char == ',' ? '.' : ',';
  } else {
    country.thousands_char = SingleAscii(thousands_sep, ' ');
  }
  return country;
}

CountrySettings CountryFromLocale() {
  // Copies first: the next call into the C library may overwrite the buffers.
  const std::string date_format = nl_langinfo(D_FMT);
  const std::string time_format = nl_langinfo(T_FMT);
  const std::lconv* numeric = std::localeconv();
  const std::string decimal_point = numeric->decimal_point ? numeric->decimal_point : "";
  const std::string thousands_sep = numeric->thousands_sep ? numeric->thousands_sep : "";
  return CountryFromFormats(date_format, time_format, decimal_point, thousands_sep);
}

namespace {
// Indexed by the date order, so the sequence must agree with the values set in CountryFromFormats
// and the cases in InitDates.
constexpr const char* kOrderLetters[] = {"MDY", "DMY", "YMD"};
}

// Writes order only on a match; after a false result the caller's earlier value is still there.
bool ParseDateOrder(std::string_view letters, std::uint8_t& order) {
  const std::string upper = platform::UpperAscii(std::string(letters));
  for (std::uint8_t k = 0; k < 3; ++k) {
    if (upper == kOrderLetters[k]) {
      order = k;
      return true;
    }
  }
  return false;
}

const char* DateOrderLetters(std::uint8_t order) { return kOrderLetters[order <= 2 ? order : 0]; }

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 > 0) || year % 400 == 0;
}

// Only a reference to the clock is kept, so it must outlive this object. It is read already here,
// since InitDates needs today's year.
Dates::Dates(platform::Clock& clock) : clock_(clock) { InitDates(CountrySettings{}); }

void Dates::InitDates() { InitDates(CountryFromLocale()); }

void Dates::InitDates(const CountrySettings& country) {
  DateOrder = country.date_order <= 2 ? country.date_order : 0;
  switch (DateOrder) {
    case 1: DayPos = 1; MonthPos = 3; YearPos = 5; break;
    case 2: DayPos = 7; MonthPos = 5; YearPos = 1; break;
    default: DayPos = 3; MonthPos = 1; YearPos = 5; break;
  }
  // The positions must be set before this line, because TodayText lays out its digits by them.
  // With YearPos 5, "06152024" yields the century "20".
  Century = TodayText().substr(YearPos - 1, 2);
  DecimalChar = country.decimal_char;
  ThousandsChar = country.thousands_char;
  DateSeparator = country.date_separator;
  TimeSeparator = country.time_separator;
  // Emptied first, so that a second call with another decimal character does not leave the earlier
  // one in the set.
  NumberCharacters.reset();
  NumberCharacters.set(static_cast<unsigned char>(' '));
  NumberCharacters.set(static_cast<unsigned char>('-'));
  for (char c = '0'; c <= '9'; ++c) NumberCharacters.set(static_cast<unsigned char>(c));
  NumberCharacters.set(static_cast<unsigned char>(DecimalChar));
}

std::int32_t Dates::DateToDays(std::string_view date) const {
  // A fixed buffer: this runs once per record while an index is rebuilt.
  char s[16];
  // At most ten characters are copied, and the century adds two only to texts of six or fewer, so
  // the buffer cannot overflow.
  std::size_t length = std::min<std::size_t>(date.size(), 10);
  std::copy_n(date.data(), length, s);
  while (length > 6 && s[length - 1] == ' ') --length;
  if (length <= 6) {
    // Clamped to the length, so a very short text gets the century at its end. With YearPos 5 and
    // Century "20", "061524" has its tail "24" moved up two places and becomes "06152024". The
    // move runs backward because source and target can overlap.
    const std::size_t at = std::min<std::size_t>(YearPos - 1u, length);
    const std::size_t insert = std::min<std::size_t>(Century.size(), 2);
    std::copy_backward(s + at, s + length, s + length + insert);
    std::copy_n(Century.data(), insert, s + at);
    length += insert;
  }
  // This decides how a half-filled field reads: "1 " becomes 10, where TextToLong alone would drop
  // the blank and give 1.
  std::replace(s, s + length, ' ', '0');
  auto field = [&](std::size_t pos, std::size_t count) {
    // A field beyond the end of a short text becomes an empty view, which TextToLong reads as 0.
    const std::size_t start = std::min(pos - 1, length);
    return TextToLong(std::string_view(s + start, std::min(count, length - start)));
  };
  std::int32_t day = field(DayPos, 2);
  if (day == 0) day = 1;
  const std::int32_t month = field(MonthPos, 2);
  const std::int32_t year = field(YearPos, 4);
  // For 2024-03-01 the year term is 738870, the month term 91 and the day 1, together 738962; the
  // correction below takes off one, giving 738961.
  std::int32_t n = static_cast<std::int32_t>(std::trunc(365.25 * year - 395.25)) +
                   static_cast<std::int32_t>(std::trunc(30.57 * month)) + day;
  // The month term treats February as 30 days long: it is 61 for February and 91 for March. Later
  // months therefore give back one day in a leap year and two in other years.
  if (month > 2) {
    --n;
    if (!IsLeapYear(year)) --n;
  }
  return n;
}

std::string Dates::DateKey(std::string_view date) const {
  // Whole numbers: the same text as RealToText(x, 8, 0).
  return IntToText(99999999 - DateToDays(date), 8);
}

std::string Dates::TodayText() const {
  const platform::DateTime now = clock_.Now();
  std::string text(8, ' ');
  // Keeps the last width digits, because IntToText does not shorten a number that is too wide; the
  // neighbouring fields thus stay in their columns.
  auto put = [&](std::size_t pos, std::int32_t value, int width) {
    const std::string digits = IntToText(value, width);
    text.replace(pos - 1, static_cast<std::size_t>(width),
                 digits.substr(digits.size() - static_cast<std::size_t>(width)));
  };
  put(DayPos, now.day, 2);
  put(MonthPos, now.month, 2);
  put(YearPos, now.year, 4);
  // IntToText pads with blanks, so June stands here as " 6" until this makes it "06".
  std::replace(text.begin(), text.end(), ' ', '0');
  return text;
}

std::string Dates::TimeDigits() const {
  // One clock reading serves all four pairs, so they belong to the same instant.
  const platform::DateTime now = clock_.Now();
  std::string text;
  for (int value : {now.hour, now.minute, now.second, now.hundredths}) {
    const std::string two = IntToText(value, 2);
    text += two.substr(two.size() - 2);
  }
  std::replace(text.begin(), text.end(), ' ', '0');
  return text;
}

std::string Dates::FormatTime(std::string_view digits) const {
  digits = digits.substr(0, std::min<std::size_t>(digits.size(), 14));
  auto part = [&](std::size_t pos) {
    // The test comes first because substr throws for a start past the end. A missing part is empty
    // but its separator is still written: "1405" gives "14:05:".
    return pos < digits.size() ? digits.substr(pos, 2) : std::string_view();
  };
  std::string text;
  text += part(0);
  text += TimeSeparator;
  text += part(2);
  text += TimeSeparator;
  text += part(4);
  if (digits.size() > 6) {
    text += DecimalChar;
    text += part(6);
  }
  return text;
}

std::string Dates::TimeText(int kind) const {
  std::string t = FormatTime(TimeDigits().substr(0, 6));
  const std::int32_t hour = TextToLong(t.substr(0, 2));
  // Passing the hour through IntToText turns its leading zero into a blank, "09" into " 9", and
  // keeps the width of two that the cuts below count on.
  t = IntToText(hour, 2) + t.substr(2);
  if (kind == 1) t.resize(std::min<std::size_t>(t.size(), 5));
  if (kind != 0) {
    if (hour >= 12) {
      t += " pm";
      if (hour > 12) t.replace(0, 2, IntToText(hour - 12, 2));
    } else {
      t += " am";
    }
  }
  // Kind 1 has exactly eight characters here, as in " 2:05 pm", and passes whole. For kinds 3 and
  // up the cut removes the am or pm just added.
  if (kind != 2) t.resize(std::min<std::size_t>(t.size(), 8));
  return t;
}

double Dates::SecondsSinceMidnight() const {
  const platform::DateTime now = clock_.Now();
  return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.hundredths / 100.0;
}

std::string Dates::RealToText(double x, int width, int decimals) const {
  // The qualifier is needed: inside the class the plain name finds the member, which hides the
  // function from text.h.
  return util::RealToText(x, width, decimals, DecimalChar);
}

double Dates::TextToReal(std::string_view text) const {
  return util::TextToReal(text, DecimalChar);
}

}  // namespace adrfix::util
