#pragma once
// The forms layer's settings: one value, owned by the program, set to its
// start values by InitForms (forms.h) and read (some also changed) by the
// dialogs: the dialog attributes (the parameter file MXATTR.SET may set
// three of them), the field editor's defaults, the character picker's last
// cell, the screen saver's delay and the data directory.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace adrfix::screen {
class Video;
class WindowManager;
class Keyboard;
class Cursor;
struct Window;
}  // namespace adrfix::screen

namespace adrfix::forms {

// A cell of the character picker's grid: column 1-65, row 1-13.
struct GridCell {
  int column = 8;
  int row = 1;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The picture characters that mark an entry position of a field.
inline constexpr std::string_view kEntryCharacters = "#ABLSUXZ";

struct Settings {
  Settings() {
    for (const char c : kEntryCharacters) EntryCharacters.set(static_cast<unsigned char>(c));
  }

  // The three dialog attributes the parameter file can set.
  std::uint8_t AttrAV = 0x70;  // prompt frame, display of edited values
  std::uint8_t AttrIV = 0x07;  // inside of the prompt window
  std::uint8_t AttrEV = 0x0F;  // a field while it is being edited
  // The attribute of shown field values: AttrAV once the file has been read.
  std::uint8_t FieldAttr = 0x70;
  // The dialog colours of the file picker and the saver's box.
  std::uint8_t DialogAttr = 0x1F;
  std::uint8_t DialogFrameAttr = 0x1E;
  // Empty values are shown as blanks rather than through their picture.
  bool BlankEmptyValues = true;
  // The picture characters that mark an entry position: # A B L S U X Z.
  std::bitset<256> EntryCharacters;
  // The character picker's last cell; column 8, row 1 at start-up.
  GridCell PickerPosition{8, 1};
  // Idle seconds before the saver starts; 0 or less switches it off.
  std::int16_t SaverDelay = 150;
  // The data directory: a full POSIX path without a trailing "/" (except
  // for "/" itself, or when it was given with one).
  std::string DataPath;
};

// The screen layer's objects that the dialogs draw and read keys through.
struct ScreenParts {
  screen::Video& video;
  screen::WindowManager& windows;
  screen::Keyboard& keyboard;
  screen::Cursor& cursor;
};

}  // namespace adrfix::forms
