#pragma once
// The data-file picker: a window that lists the files of a directory that
// match a mask in four columns of 13 rows, one empty row, the directory's
// subdirectories (each shown as its name followed by "/") and "[PARENT DIR]"
// to go up. The user moves a highlight with the cursor keys, types the first
// letters of a name to jump to it, enters directories with Enter and asks for
// help with F1. The program's own current directory is never changed: every
// path the picker lists or returns is built as a full path.
//
// Keys:
//   Left, Right, Up, Down   move by one entry or one row (blank entries are
//                           skipped); the view scrolls by a row at its edges
//   PgUp, PgDn              to the top or bottom row of the view, or by a
//                           screenful (13 rows) when already there
//   Home, End               first and last entry
//   Enter                   on a file: choose it; on a directory or
//                           "[PARENT DIR]": list that directory (an
//                           unreadable one is reported with ShowDosError and
//                           the listing stays)
//   F2                      choose the highlighted entry whatever its kind
//   F1                      the help window "Select Data Files"
//   Ctrl + a letter         there are no drives here: DOS error 15 is shown
//                           and the listing stays
//   Esc                     leave without a choice
//   Backspace               shortens the typed text
//   any other character     is added to the typed text (shown on the bottom
//                           border, at most 14 characters) and the highlight
//                           jumps to the first entry at or after it; letter
//                           case does not count
//
// Entries are sorted without regard to letter case: files first, then the
// directories, then "[PARENT DIR]".
//
// Names are bytes. Each shows as the code page 437 glyphs of its UTF-8
// characters, "?" where there is none (util::NameForScreen), cell for cell:
// no byte of a name ever acts as a text code. The typed text matches what
// is shown; the real bytes are what is opened and returned. A name too long
// for its cell (14 cells, 13 and "/" for a directory), or one that would
// show the same as another entry, is cut and ends in "~" and a number, so
// that two different entries never look the same.
//
// Every entry is listed while the heap allows (the list grows past its
// first share as a directory needs it). When it does not, the directories
// are kept, then as many files as fit in name order, and a message box says
// that not every entry is listed.

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/settings.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace adrfix::forms {

class HelpWindows;
class MessageBoxes;

// What the file picker works through: the screen, the directories it lists,
// the heap its list takes, the dialog colours and DataPath (set when a file
// is chosen), the message boxes for errors, and the F1 help.
struct FilePickerParts {
  ScreenParts screen;
  platform::Files& files;
  platform::Memory& memory;
  Settings& settings;
  MessageBoxes& messages;
  HelpWindows& help;
};

// Heap needed before the picker even tries to open its window.
inline constexpr std::size_t kPickerMinHeap = 2836;
// The entry list's first share of the heap: 30000 bytes when more than
// 34000 are free, otherwise all but 1024; one entry takes 15 bytes of it.
// A directory with more entries makes the list grow while more than
// 34000 - 30000 bytes stay free.
inline constexpr std::size_t kPickerListBytes = 30000;
inline constexpr std::size_t kPickerListThreshold = 34000;
inline constexpr std::size_t kPickerHeapReserve = 1024;
inline constexpr std::size_t kPickerEntryBytes = 15;
// Entries kept free at the list's end for the gap and "[PARENT DIR]".
inline constexpr std::size_t kPickerListSlack = 8;

// Lets the user choose a file.
//
// `mask`: an optional directory (everything up to and including the last
// "/"), then one or more file masks separated by commas ("*" any run, "?"
// one character, letter case ignored; blanks in the mask are ignored). When
// the directory part is empty or cannot be searched, the program's current
// directory is listed.
// `include_attrs`: DOS attributes a listed file may carry (the directory
// bit is ignored here); a file with no attribute bit set is listed too.
// `exclude_attrs`: a file with any of these bits is not listed; with the
// directory bit 10h among them, neither subdirectories nor "[PARENT DIR]"
// are listed.
// `colour`: when not 0, the window and frame attribute instead of the
// dialog colours. `help_colour`: when not 0, the help window's colour.
//
// Returns the full name of the chosen file (directory + name), or an empty
// text on Esc or when there is not enough memory for the window or the list.
// When a file is chosen, settings.DataPath becomes its directory without the
// trailing "/" ("/" itself at the root).
std::string SelectDataFile(const FilePickerParts& parts, std::string_view mask,
                           std::uint16_t include_attrs, std::uint16_t exclude_attrs,
                           std::uint8_t colour, std::uint8_t help_colour);

}  // namespace adrfix::forms
