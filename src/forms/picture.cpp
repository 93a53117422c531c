// Pictures: expansion, measuring, merging a value into its picture, and
// showing a field's value.

#include "forms/picture.h"

#include <algorithm>

#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/sound.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cast keeps bytes above 127 from turning into negative, out-of-range indexes where char is
// signed; test throws on an index of 256 or more.
bool IsEntry(const FieldFormat& format, char c) {
  return format.settings.EntryCharacters.test(static_cast<unsigned char>(c));
}

// `count` characters of `text` from the 1-based `start` (below 1 counts as
// 1); fewer at its end, none past it.
std::string_view Slice(std::string_view text, int start, int count) {
  const std::size_t from = static_cast<std::size_t>(std::max(start, 1) - 1);
  if (from >= text.size()) return {};
  // A negative count turns into a huge size here and so takes everything from start to the end of
  // the text.
  return text.substr(from, static_cast<std::size_t>(count));
}

}  // namespace

std::string_view CutPicture(std::string_view picture) { return picture.substr(0, kMaxPicture); }

// Copies literals and entry characters as they come and turns each digit run plus the character
// after it into a run of that character. One bad count gives up the whole expansion, whatever was
// built before it.
std::string ExpandPicture(std::string_view picture) {
  picture = CutPicture(picture);
  std::string result;
  result.reserve(util::kMaxText);
  std::size_t i = 0;
  while (i < picture.size()) {
    if (!IsDigit(picture[i])) {
      if (result.size() < util::kMaxText) result.push_back(picture[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < picture.size() && IsDigit(picture[end])) ++end;
    const std::int32_t n = util::TextToLong(picture.substr(i, end - i));
    // A count out of range, or one with nothing after it to repeat.
    if (n < 1 || n > 255 || end >= picture.size()) return std::string(kBadPicture);
    // Even 20 characters can ask for too much: "255X255X" wants 510 positions, so the second run
    // is cut to the room left.
    const std::size_t room = util::kMaxText - result.size();
    result.append(std::min(static_cast<std::size_t>(n), room), picture[end]);
    i = end + 1;
  }
  // Trailing blanks don't count towards the width: "3X2 " expands to XXX and two blanks, and comes
  // back as "XXX".
  return util::TrimRight(result);
}

int PictureWidth(std::string_view expanded) { return static_cast<int>(expanded.size()); }

int PictureDecimals(std::string_view expanded, char decimal_char) {
  const std::size_t point = expanded.find(decimal_char);
  if (point == std::string_view::npos) return 0;
  // For "###.##" the size is 6 and the point is at index 3, so 6 - 3 - 1 gives 2 decimals.
  return static_cast<int>(expanded.size() - point - 1);
}

std::uint8_t PictureLength(const FieldFormat& format, std::string_view picture, char type) {
  const std::string x = ExpandPicture(picture);
  int n = 0;
  for (char c : x) n += IsEntry(format, c) ? 1 : 0;
  // The decimal character is a literal to IsEntry but part of a number's value: "###.##" has 5
  // entry positions and a length of 6.
  if (type == 'N' && x.find(format.dates.DecimalChar) != std::string::npos) ++n;
  return static_cast<std::uint8_t>(std::min(n, 255));
}

// Takes the picture before expansion, since the text that replaces a bad picture contains a 'B'
// itself.
bool HasHiddenEntry(std::string_view picture) { return picture.find('B') != std::string_view::npos; }

std::string FormatByPicture(const FieldFormat& format, std::string_view value, char type,
                            int start, int count, std::string_view picture) {
  const std::string x = ExpandPicture(CutPicture(picture));
  std::string result;
  if (type == 'N') {
    const char point = format.dates.DecimalChar;
    const int decimals = PictureDecimals(x, point);
    const int width = PictureWidth(x);
    const double number = format.dates.TextToReal(value);
    std::string formatted = format.dates.RealToText(number, width, decimals);
    // The comparison is by text, not by amount: "1.5" in a picture with two decimals fails,
    // because the reformatted text has two digits after the point. This test comes before the zero
    // test, so a malformed zero is an error too, not blanks.
    if (formatted != value) {
      util::Sound(format.sound).Beep(0);
      // Never wider than the field it stands in.
      result = kBadNumber.substr(0, static_cast<std::size_t>(std::max(width, 0)));
    } else if (x.find('Z') != std::string::npos && number == 0.0) {
      result.assign(static_cast<std::size_t>(width), ' ');
    } else {
      result = std::move(formatted);
    }
  } else if (format.settings.BlankEmptyValues && util::IsBlank(value)) {
    // Literals are blanked as well: an empty date under "##/##/####" gives ten blanks and no
    // slashes.
    result.assign(x.size(), ' ');
  } else {
    // One value character per entry position; a value shorter than its
    // picture shows blanks for the characters it lacks.
    result.reserve(x.size());
    // j moves only at entry positions, so "12251999" under "##/##/####" becomes "12/25/1999";
    // value characters left over are dropped.
    std::size_t j = 0;
    for (char c : x) {
      if (IsEntry(format, c)) {
        result.push_back(j < value.size() ? value[j] : ' ');
        ++j;
      } else {
        result.push_back(c);
      }
    }
  }
  // start and count are positions in the merged text, literals included; with count 0 start is
  // ignored.
  if (count != 0) return std::string(Slice(result, start, count));
  return result;
}

bool IsPlainPicture(const FieldFormat& format, std::string_view picture, char type) {
  picture = CutPicture(picture);
  if (type == 'N') return picture.find('Z') == std::string_view::npos;
  // Digits pass because they are repeat counts; with no literals, each value character already
  // stands at its own position.
  return std::all_of(picture.begin(), picture.end(),
                     [&](char c) { return IsEntry(format, c) || IsDigit(c); });
}

void AppendLiteralText(std::string& out, std::string_view text) {
  for (char c : text) {
    // The cast is needed where char is signed: FFh would otherwise compare as -1.
    if (static_cast<unsigned char>(c) == screen::kCodeLead) {
      out.push_back(static_cast<char>(screen::kCodeLead));
      out.push_back(static_cast<char>(screen::kCodeRepeat));
      out.push_back('\x01');
    }
    out.push_back(c);
  }
}

void ShowFieldValue(const FieldFormat& format, int column, int row, std::string_view value,
                    char type, std::string_view picture, int start, int count, std::uint8_t attr,
                    screen::Window* window) {
  picture = CutPicture(picture);
  if (attr == 0) {
    attr = format.settings.FieldAttr;
  } else if (attr == 255) {
    // 0 already stands for the default attribute, so callers pass 255 when they want WriteAt to
    // get a 0.
    attr = 0;
  }
  std::string text;
  if (start < 1) start = 1;
  if (HasHiddenEntry(picture)) {
    // As many blanks as the part of the value that is shown: a scrolled
    // field's visible width, not more.
    const std::size_t blanks = Slice(value, start, count == 0 ? 255 : count).size();
    if (blanks == 0) return;
    text.push_back(static_cast<char>(screen::kCodeLead));
    text.push_back(static_cast<char>(screen::kCodeRepeat));
    // The count travels as one byte, so an explicit count must not exceed 255; a count of 0 was
    // limited to that above.
    text.push_back(static_cast<char>(blanks));
    text.push_back(' ');
  } else {
    if (IsPlainPicture(format, picture, type)) {
      const int n = count == 0 ? static_cast<int>(value.size()) : count;
      // The value is written as it stands, so a number shown this way gets neither the
      // reformatting test nor the beep.
      AppendLiteralText(text, Slice(value, start, n));
    } else {
      AppendLiteralText(text, FormatByPicture(format, value, type, start, count, picture));
    }
  }
  format.windows.WriteAt(text, attr, column, row, window);
}

}  // namespace adrfix::forms
