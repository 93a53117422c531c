#pragma once
// The character picker: a window with a grid of box-drawing, block and other
// code page 437 characters that the keyboard does not offer. The field
// editor calls it on Alt+F1; the chosen character is then entered as typed.
// The picker starts on the cell it was last left on (Settings::PickerPosition).

#include <array>
#include <cstdint>

#include "forms/settings.h"

namespace adrfix::forms {

class HelpWindows;

inline constexpr int kGridColumns = 65;
inline constexpr int kGridRows = 13;
using CharacterGridRows = std::array<std::array<std::uint8_t, kGridColumns>, kGridRows>;

// The grid, rows 1-13 (index 0-12), columns 1-65: the single-line,
// double-line and mixed box-drawing sets, each as a 3 x 3 block of corners,
// tees and crossing, with the block characters beside them (rows 1-7), then
// the codes 01h-20h, 80h-FEh and 7Fh two columns apart (rows 9-13). Cells
// not used hold a blank.
const CharacterGridRows& CharacterGrid();

// Lets the user pick a character. Keys: the arrows move to the next
// non-blank cell that way (the cursor stays when there is none), F1 shows
// the help window "Pick Character", Enter takes the character under the
// cursor, a printable key (20h-7Eh) and F2 are taken as they are (F2 as
// its key code BCh), Esc picks nothing. True when something was taken; the
// cell under the cursor is then remembered in `position` for the next call. Attribute 0
// means 1Fh; a help attribute other than 0 re-colours the help window.
// Afterwards the keyboard's ExtendedKey is as the last key left it, so the
// caller tells F2 from the character BCh. False, with nothing shown, when
// the window cannot be opened.
bool PickCharacter(screen::WindowManager& windows, screen::Keyboard& keyboard, HelpWindows& help,
                   GridCell& position, std::uint8_t& character, std::uint8_t attr,
                   std::uint8_t help_attr);

}  // namespace adrfix::forms
