/*
 * Pads, trims and cuts texts and converts numbers to text and back, without keeping any state
 * between calls. Apart from NameForScreen, the functions that return a string hold it to kMaxText
 * characters. Only the ' ' character counts as a blank, so tabs are kept. The two number readers
 * answer 0 for text that is not a number, and a caller cannot tell that from a written zero.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/cp437.h"

namespace adrfix::util {

std::string CutText(std::string_view text, std::size_t max) {
  return std::string(text.substr(0, std::min(max, kMaxText)));
}

std::string StripSpaces(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxText));
  // The limit applies to the characters read and not to those kept, so blanks use it up too.
  for (char c : text.substr(0, std::min(text.size(), kMaxText))) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string TrimRight(std::string_view text) {
  // Cutting comes before trimming, so blanks that the cut leaves at the end are removed as well.
  text = text.substr(0, std::min(text.size(), kMaxText));
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

std::string PadText(std::string_view text, int width, bool pad_right) {
  std::string out = CutText(text);
  // Compared as signed numbers: a negative width then adds nothing, where an unsigned comparison
  // would ask for an enormous pad. Text longer than the width is not shortened to it.
  if (width > static_cast<int>(out.size())) {
    const std::size_t blanks = static_cast<std::size_t>(width) - out.size();
    if (pad_right) {
      out.append(blanks, ' ');
    } else {
      out.insert(0, blanks, ' ');
    }
  }
  // A width above kMaxText is cut back here from the right, so with blanks on the left it is the
  // text itself that loses characters.
  return CutText(out);
}

std::string CenterText(std::string_view text, int width) {
  std::string out = CutText(text);
  if (width > static_cast<int>(out.size())) {
    const std::size_t d = static_cast<std::size_t>(width) - out.size();
    out.insert(0, d / 2, ' ');
    // The odd blank goes to the right: "abc" in a width of 6 gets one blank before and two after.
    out.append(d - d / 2, ' ');
  }
  return CutText(out);
}

std::string NameForScreen(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t code_point = 0;
    std::uint8_t byte = 0;
    // On success the call itself has to move pos past the character, since the branches below do
    // not; only the failure branch steps by hand.
    if (!platform::DecodeUtf8(name, pos, code_point)) {
      ++pos;  // a stray byte: one placeholder
      shown.push_back(kNamePlaceholder);
    } else if (platform::UnicodeToCp437(code_point, byte)) {
      shown.push_back(static_cast<char>(byte));
    } else {
      shown.push_back(kNamePlaceholder);
    }
  }
  return shown;
}

std::string RepeatChar(int count, char c) {
  // Also keeps a negative count from becoming a huge size in the cast below.
  if (count <= 0) return {};
  return std::string(std::min(static_cast<std::size_t>(count), kMaxText), c);
}

std::int32_t MaxLong(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

std::string IntToText(std::int32_t n, int width) {
  // Blanks before the digits up to the width, cut to kMaxText as PadText
  // cuts it; built in place, since a date index asks for one per record.
  char digits[16];
  // The longest value, "-2147483648", takes 11 characters, so the conversion cannot run out of
  // room and its error code needs no test.
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  const auto length = static_cast<std::size_t>(result.ptr - digits);
  // A width of zero or less gives no blanks, and a small one does not cut digits: 1234 in width 2
  // stays "1234".
  const std::size_t blanks = std::min(
      width > static_cast<int>(length) ? static_cast<std::size_t>(width) - length : 0, kMaxText);
  const std::size_t shown = std::min(length, kMaxText - blanks);
  std::string out(blanks + shown, ' ');
  std::memcpy(out.data() + blanks, digits, shown);
  return out;
}

std::string RealToText(double x, int width, int decimals, char decimal_char) {
  if (x == 0.0) x = 0.0;  // no "-0.00" for a negative zero
  decimals = std::clamp(decimals, 0, static_cast<int>(kMaxText));
  // Wide enough for the largest double in fixed notation with every decimal.
  char buffer[700];
  std::string_view digits;
  if (std::isfinite(x)) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x,
                                      std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) {
      digits = std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
  }
  // Infinities, values that are not numbers and failed conversions are all shown as "0".
  if (digits.empty()) digits = "0";
  std::string out = PadText(digits, width, false);
  if (decimal_char != '.') {
    // to_chars writes a point whatever the locale, and at most one, so swapping the first is
    // enough. The length, and with it the padding, stays the same.
    const std::size_t point = out.find('.');
    if (point != std::string::npos) out[point] = decimal_char;
  }
  return out;
}

namespace {

// True when `s` is [sign] digits [. digits] [e [sign] digits] with at least
// one mantissa digit.
bool IsDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." alone
  // does not.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

double TextToReal(std::string_view text, char decimal_char) {
  std::string s = StripSpaces(text);
  if (decimal_char != '.') {
    // Only the first decimal character is turned into a point. With ',' as that character "1,5"
    // reads as 1.5, but "1.234,5" becomes "1.234.5", fails the check below and gives 0.
    const std::size_t pos = s.find(decimal_char);
    if (pos != std::string::npos) s[pos] = '.';
  }
  // The check is needed because from_chars would accept a numeric beginning such as "12abc", and
  // words such as "inf".
  if (s.empty() || !IsDecimalNumber(s)) return 0.0;
  std::string_view number = s;
  // from_chars does not take a leading plus sign.
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0.0;
  const auto result =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

std::int32_t TextToLong(std::string_view text) {
  // Digits alone, too few to overflow, as nearly every stored number has
  // them (a date index reads three of every record), are their number.
  if (!text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nine digits reach 999999999 at most, which fits in 32 bits, so the loop needs no overflow
    // test.
    std::int32_t value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
  }
  // Else the text without its blanks, in a fixed buffer.
  char kept[kMaxText];
  // Blanks between digits are dropped too, so "1 234" reads as 1234.
  std::size_t length = 0;
  for (const char c : text.substr(0, std::min(text.size(), kMaxText)))
    if (c != ' ') kept[length++] = c;
  std::string_view number(kept, length);
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    // "+-5" is no number; from_chars would otherwise read the "-".
    if (!number.empty() && number.front() == '-') return 0;
  }
  // Reached by empty or blank text and by a lone "+".
  if (number.empty()) return 0;
  std::int32_t value = 0;
  const auto result =
      std::from_chars(number.data(), number.data() + number.size(), value, 10);
  // The whole text must have been used: "12a" gives 0 and not 12. A value out of range, such as
  // 2147483648, gives 0 as well.
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return 0;
  return value;
}

bool IsBlank(std::string_view text) {
  // Empty text counts as blank, since all_of is true for an empty range.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

bool AcceptAnyValue(std::string_view /*value*/) { return true; }

bool IsYesOrNo(std::string_view value) {
  // Only the first character is looked at, and only as a capital: "Yes" passes, "y" does not.
  return !value.empty() && (value.front() == 'Y' || value.front() == 'N');
}

void NoHelp() {}

}  // namespace adrfix::util
