#pragma once
// Text and number helpers shared by the whole program.
//
// Texts are std::string of code page 437 bytes standing for counted strings:
// at most kMaxText characters. Every helper works on a copy of its arguments
// and cuts its result to kMaxText. The blank is 20h only; tabs and other
// control characters are ordinary characters here.
//
// The number conversions never look at the process locale: the country
// decimal character is passed in (Dates::DecimalChar, see dates.h, which also
// offers both conversions with its own character).

#include <cstdint>
#include <string>
#include <string_view>

namespace adrfix::util {

// The longest text a counted string holds.
inline constexpr std::size_t kMaxText = 255;

// `text` cut to `max` characters (kMaxText when not given).
std::string CutText(std::string_view text, std::size_t max = kMaxText);

// The text with every blank removed, wherever it stands.
std::string StripSpaces(std::string_view text);
// The text without its trailing blanks.
std::string TrimRight(std::string_view text);
// Pads a text shorter than `width` with blanks: after it when `pad_right` is
// true (left-aligned), before it otherwise. A text of `width` characters or
// more comes back unchanged, never cut.
std::string PadText(std::string_view text, int width, bool pad_right);
// Centres a text shorter than `width`: d = width - length, d div 2 blanks in
// front and the rest (the odd blank) behind. Longer texts are unchanged.
std::string CenterText(std::string_view text, int width);
// `count` copies of `c`; empty for count <= 0, at most kMaxText.
std::string RepeatChar(int count, char c);
std::int32_t MaxLong(std::int32_t a, std::int32_t b);
// `n` in decimal ("-" in front when negative), right-aligned in `width`
// characters; a longer number is not cut.
std::string IntToText(std::int32_t n, int width);
// `x` in fixed-point notation with exactly `decimals` digits after the point
// (no point when decimals is 0; a negative count counts as 0), rounded to the
// last digit shown, right-aligned in `width`; the point then becomes
// `decimal_char`.
std::string RealToText(double x, int width, int decimals, char decimal_char);
// Reads a number after removing every blank; the first `decimal_char` is read
// as the point. Accepted: optional sign, digits with an optional fraction
// (either side of the point may be empty, not both), optional exponent
// ("e" or "E", optional sign, digits). Anything else, an empty text, and a
// value beyond the range of double give 0.
double TextToReal(std::string_view text, char decimal_char);
// Reads a whole decimal number with an optional sign after removing every
// blank ("1 2" gives 12). Anything else ("12a"), an empty text, and a value
// outside the signed 32-bit range give 0.
std::int32_t TextToLong(std::string_view text);
// True when the text is empty or holds only blanks.
bool IsBlank(std::string_view text);

// A file or directory name as the screen shows it. Names are any bytes;
// most are UTF-8. Each well-formed UTF-8 character that has a code page 437
// glyph becomes that byte ("\xC3\xA9", e acute, gives 82h); every other
// character (control characters included) and every byte outside a
// well-formed sequence becomes kNamePlaceholder, as `ls` shows what it
// cannot print. One character of the result is one cell. Not cut to
// kMaxText: paths may be longer; callers cut what they show.
inline constexpr char kNamePlaceholder = '?';
std::string NameForScreen(std::string_view name);

// Validation functions and help procedure handed to the field editor.
// AcceptAnyValue: always true. IsYesOrNo: the first character is "Y" or "N"
// (upper case only); an empty value gives false. NoHelp: does nothing.
bool AcceptAnyValue(std::string_view value);
bool IsYesOrNo(std::string_view value);
void NoHelp();

}  // namespace adrfix::util
