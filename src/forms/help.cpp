// Context help: the help windows of the dialogs and the loop that shows them.

#include <iterator>
#include <string>

#include "forms/help.h"
#include "platform/key_codes.h"
#include "screen/keyboard.h"
#include "screen/windows.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

// Text attributes keep the background in the high digit and the foreground in the low one: 2Fh is
// bright white on green, 2Eh yellow on green.
constexpr std::uint8_t kHelpAttr = 0x2F;
constexpr std::uint8_t kHelpFrameAttr = 0x2E;

constexpr std::string_view kPickCharacterLines[] = {
    " Use the cursor arrow keys to move the cursor block over ",
    " the character you desire,  then press the  <Enter> key. ",
    " You may also  select  any  character from the  standard ",
    " keyboard by pressing that key.  Press  <Esc> to  Abort. ",
};

// One string is one window row, the empty ones included. These 22 strings match the height of 22
// given in OpenSelectFilesHelp, so adding or removing a row means changing that number too.
constexpr std::string_view kSelectFilesLines[] = {
    " To select a datafile, you should select the drive/directory where you ",
    " want to store the files. The currently selected drive/directory is",
    " shown next to the bottom line of the window.",
    "",
    " To change drives press the Ctrl key and the drive letter together.",
    " For example if you want to store your data on drive A, press and hold ",
    " the Ctrl key and then press A key. Release both keys and the program",
    " will log to drive A. If you are operating from a hard drive, normally ",
    " you will store the program data in the same directory as the program, ",
    " ie C:\\KORVEL. However you can store your data on any valid drive/",
    " directory.",
    "",
    " Once you are at the desired drive/directory, if a *.SMP",
    " file is displayed, use the arrow keys to place the cursor over a",
    " *.SMP and press the ENTER key. (* represents a valid file",
    " name).",
    "",
    " If you do not see a *.SMP or or to create a new file, press the F2",
    " function key. A window will open for you to enter a valid file name",
    " (up to 7 characters).",
    "",
    "        Press ESC to remove this help window from the screen",
};

constexpr std::string_view kNoHelpText =
    "No \"Context Sensitive Help\" has been defined for this item.";

// Opens a hidden help window and writes its lines (padded to its width).
template <std::size_t kLines>
screen::Window* OpenHelpWindow(screen::WindowManager& windows, int column, int row, int width,
                               int height, std::string_view title,
                               const std::string_view (&lines)[kLines]) {
  screen::ScopedWindow box{windows, {.x = column, .y = row, .width = width, .height = height,
                                     .attr = kHelpAttr, .frame_attr = kHelpFrameAttr,
                                     .title = title}};
  if (!box) return nullptr;
  // Without the release, the scoped owner would close the window on return and the caller would
  // get a dangling pointer.
  screen::Window* window = box.Release();  // the caller closes it
  for (std::size_t i = 0; i < kLines; ++i) {
    // Cells count from 1 inside the window, so string 0 goes to row 1. Padding turns an empty
    // string into a full row of blanks.
    windows.WriteAt(util::PadText(lines[i], width, true), 0, 1, static_cast<int>(i) + 1, window);
  }
  return window;
}

}  // namespace

screen::Window* HelpWindows::OpenPickCharacterHelp() {
  // B4h and C3h are the code page 437 side tees, which join the title to the border line. The
  // blank after B4h also ends the hex escape. Height 4 equals the number of strings.
  return OpenHelpWindow(windows_, 12, 17, 57, 4, "\xB4 Pick Character \xC3", kPickCharacterLines);
}

screen::Window* HelpWindows::OpenSelectFilesHelp() {
  return OpenHelpWindow(windows_, 6, 3, 71, 22, "\xB4 Select Data Files \xC3", kSelectFilesLines);
}

// A null window is passed on, so a failed open ends in the "no help" notice, which ignores the
// colour. After the call a non-null pointer is no longer valid.
void HelpWindows::ShowAndClose(screen::Window* window, std::uint8_t colour) {
  if (window && colour != 0) {
    window->frame_attr = colour;
    windows_.SetWindowAttr(colour, window);
  }
  ShowContextHelp(window);
  if (window) windows_.CloseWindow(window);
}

void HelpWindows::ShowContextHelp(screen::Window* window) {
  if (window == nullptr) {
    // The one-line window that says there is no help, until any key.
    screen::ScopedWindow no_help{
        windows_, {.x = 10, .y = 12, .width = 61, .height = 1, .attr = kHelpAttr,
                   .frame_attr = kHelpFrameAttr, .frame = screen::kDoubleTopFrame}};
    if (!no_help) return;
    // The text has 59 characters; from column 2 it ends at column 60 of 61, leaving one blank on
    // each side.
    windows_.WriteAt(kNoHelpText, 0, 2, 1, no_help.get());
    no_help.Show();
    keyboard_.ReadKeyHook();
    windows_.SetWindowShown(false, no_help.get());
    return;
  }
  windows_.BringToFront(window);
  platform::KeyCode key = 0;
  // The window is hidden after each key and shown again only for F1: F1, F1, Enter shows it three
  // times. The extended flag is tested too, so that an ordinary character with the same code ends
  // the loop.
  do {
    windows_.SetWindowShown(true, window);
    key = keyboard_.ReadKeyHook();
    windows_.SetWindowShown(false, window);
  } while (key == platform::key::kF1 && keyboard_.ExtendedKey);
}

}  // namespace adrfix::forms
