#pragma once
// Pictures: the patterns that describe, position by position, what a field's
// value holds and how it is shown.
//
// A picture is a short text (at most 20 characters; longer ones are cut
// before use) made of
//   - entry characters (Settings::EntryCharacters, "# A B L S U X Z"), each one
//     position into which the user types;
//   - repeat counts: a run of decimal digits repeats the character after it
//     ("35X" is 35 X, "3X2#" is XXX##);
//   - literals: every other character, shown as it is and never part of the
//     value (the slashes of "##/##/####").
// The expanded picture has one character per field position. A value holds
// one character per entry position, except in number fields (type 'N'),
// whose value is the whole formatted number text, decimal character
// included. "BAD PIC" stands in for the expansion of a picture whose repeat
// count is 0, above 255, or not followed by a character.
//
// Field types: 'N' number, 'C' character; any other letter behaves as 'C'
// except where the field editor says otherwise.

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/settings.h"
#include "util/sound.h"

namespace adrfix::screen {
struct Window;
}  // namespace adrfix::screen

namespace adrfix::util {
class Dates;
}  // namespace adrfix::util

namespace adrfix::forms {

// What showing a value through its picture depends on: the entry
// characters, the empty-value switch and the attribute of shown values (the
// settings), the decimal character and the number texts (the dates), the
// beep of a number that does not fit, and the windows it is written into.
struct FieldFormat {
  const Settings& settings;
  const util::Dates& dates;
  util::Sound sound;
  screen::WindowManager& windows;
};

// The longest picture; longer ones are cut to this.
inline constexpr std::size_t kMaxPicture = 20;
// The expansion of a bad picture.
inline constexpr std::string_view kBadPicture = "BAD PIC";
// The result of a number value that does not survive reformatting.
inline constexpr std::string_view kBadNumber = "ERR";

// The picture cut to kMaxPicture characters.
std::string_view CutPicture(std::string_view picture);

// The expanded picture (trailing blanks removed, at most 255 positions), or
// "BAD PIC".
std::string ExpandPicture(std::string_view picture);
// The number of positions of an expanded picture.
int PictureWidth(std::string_view expanded);
// The number of positions after the first `decimal_char`; 0 without one.
int PictureDecimals(std::string_view expanded, char decimal_char);
// The number of characters a value of the picture holds: its entry
// positions, plus one for the decimal character of a number picture.
std::uint8_t PictureLength(const FieldFormat& format, std::string_view picture, char type);
// True when the picture holds a 'B' (hidden entry) anywhere.
bool HasHiddenEntry(std::string_view picture);

// The value merged into its picture for display; with count not 0 only the
// count characters from position start (1-based; below 1 counts as 1).
// A number value that changes when reformatted in the picture's width and
// decimals gives "ERR" and a kind-0 beep; a zero number shows as blanks when
// the picture holds a 'Z'. While BlankEmptyValues is on, an empty or blank
// value of another type shows as blanks only.
std::string FormatByPicture(const FieldFormat& format, std::string_view value, char type,
                            int start, int count, std::string_view picture);
// True when the value can be shown without merging: a number picture
// without 'Z', or a picture of entry characters and repeat counts only.
bool IsPlainPicture(const FieldFormat& format, std::string_view picture, char type);

// Writes a field's value at column, row of the window (of the screen when
// window is null). Attribute 0 means FieldAttr, 255 characters only. A
// picture holding a 'B' shows as many blanks as the value has characters.
void ShowFieldValue(const FieldFormat& format, int column, int row, std::string_view value,
                    char type, std::string_view picture, int start, int count, std::uint8_t attr,
                    screen::Window* window);

// Appends `text` to `out` so that WriteAt shows it character by character:
// each FFh (the lead byte of the write codes) goes out as a one-character
// repeat code, so a value can never act as a code.
void AppendLiteralText(std::string& out, std::string_view text);

}  // namespace adrfix::forms
