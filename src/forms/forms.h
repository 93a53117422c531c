#pragma once
// The forms layer's state and its dialogs.
//
// One `Forms` object holds every setting of the forms layer (the dialog
// attributes, the field editor's defaults, the character picker's position,
// the screen saver's delay, the data directory) together with references to
// the subsystems its dialogs work through. The entry point builds it after
// the video layer, the window manager and the dates unit, and calls
// InitForms once (start-up step 10). The other dialogs of the layer (field
// editor, file picker, character picker) take a `Forms&`.
//
// Start-up, from the entry point, after Cursor::Start, Keyboard::Start,
// WindowManager::Start and Dates::InitDates (the saver reads keys, opens a
// window and tells the time):
//
//   forms::Forms forms(platform, video, windows, keyboard, cursor, dates);
//   forms.RuntimeError = [&](int code) { /* the run-time error exit */ };
//   forms.InitForms();          // defaults, saver as keyboard.IdleHook,
//                               // MXATTR.SET, FieldAttr, DataPath
//   ...
//   if (!forms.CheckStartPath(args)) { /* second start guard */ }
//
// InitForms links nothing into the exit chain: the saver holds nothing
// between its runs.
//
// The message boxes (ShowMessage, ShowError, ShowDosError), the help windows
// and the screen saver are members, so any caller holding the Forms object
// can say `forms.ShowMessage("ERROR", text, 4)`.

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "util/sound.h"
#include "forms/waits.h"

namespace adrfix::screen {
class Video;
class WindowManager;
class Keyboard;
class Cursor;
struct Window;
}  // namespace adrfix::screen

namespace adrfix::util {
class Dates;
}  // namespace adrfix::util

namespace adrfix::forms {

// A cell of the character picker's grid: column 1-65, row 1-13.
struct GridCell {
  int column = 8;
  int row = 1;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The name of the parameter setup file, looked for in the current directory.
inline constexpr std::string_view kParamFileName = "MXATTR.SET";

// The text of a DOS error code; "ERROR UNRECOGNIZED ??" for unknown codes.
std::string_view DosErrorText(unsigned code);
// "DOS Error No." followed by the code in width 2, " - " and its text.
std::string DosErrorMessage(unsigned code);

class Forms {
 public:
  Forms(platform::Platform& platform, screen::Video& video, screen::WindowManager& windows,
        screen::Keyboard& keyboard, screen::Cursor& cursor, util::Dates& dates);
  // The saver installed as the keyboard's idle hook refers to this object.
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

  // ---- Start-up ---------------------------------------------------------

  // Start-up step 10: sets the defaults of every setting, installs the screen
  // saver (SaverShow, keyboard.IdleHook, keyboard.KeyActivity on), reads
  // MXATTR.SET from the current directory, then FieldAttr := AttrAV and
  // DataPath := the current directory.
  void InitForms();

  // Reads a parameter setup file: lines "AV=n", "IV=n", "EV=n", "SNOW=Y|N",
  // blanks ignored, any letter case. A file that cannot be opened changes
  // nothing. A bad line is reported on screen rows 1-3 and waits for a key.
  // A read error in the middle of the file ends the program through
  // RuntimeError with the error code.
  void ReadParamFile(std::string_view name);

  // Examines the first program argument (`args` holds the arguments without
  // the program name and without the program's own "--" options). True when
  // there is none, when it is an option (begins with "-"), when it carries
  // the global-space tag "MXGV", or when the directory part of its full path
  // (up to and including the last "/") exists and can be searched; in that
  // last case DataPath has become the full path.
  bool CheckStartPath(const std::vector<std::string>& args);

  // ---- Message boxes ----------------------------------------------------

  // A one-line box (78 columns, white on red) below the cursor's row (or at
  // row 3 when the cursor is near the bottom), the title on its top border.
  // Held for `seconds`, ending early on a key (which is consumed); with
  // seconds <= 0.01 held until a key is waiting, which is left unread.
  // Without memory for the box the text goes to screen row 25 at once.
  void ShowMessage(std::string_view title, std::string_view text, double seconds);
  // Beep, the box without a title until a key is pressed; the key is eaten.
  void ShowError(std::string_view text);
  // "DOS Error No. n - TEXT" through ShowError; code 0 shows nothing.
  void ShowDosError(unsigned code);

  // ---- Context help -----------------------------------------------------

  // Shows the given help window until a key other than F1 is pressed (F1
  // shows it again); the window stays open, hidden. With none, shows a
  // one-line window saying that no help exists until any key, then closes
  // it. Nothing is shown when even that window cannot be opened.
  void ShowContextHelp(screen::Window* window);
  // The fixed help windows, opened hidden with their texts; none (nullptr)
  // when they cannot be opened. The caller closes them.
  screen::Window* OpenPickCharacterHelp();
  screen::Window* OpenSelectFilesHelp();
  // The recovery run's main window (no text; the driver fills it).
  screen::Window* OpenRecoveryWindow();

  // ---- Screen saver -----------------------------------------------------

  // The idle procedure installed as keyboard.IdleHook: after SaverDelay
  // seconds without a key it puts the screen aside, runs SaverShow until a
  // key, swallows that key and puts screen, cursor shape and position back.
  void SaverIdle();
  // The moving box with the time of day (the procedure InitForms installs
  // as SaverShow). Returns when a key is waiting, leaving it unread.
  void ShowSaverBox();
  // The next place of the moving box: column 2..ScreenCols-28, row
  // 2..ScreenRows-4 (random from the saver's generator).
  GridCell PickSaverTarget();
  // Glides the window step by step to the column and row.
  void GlideWindow(screen::Window* window, GridCell target);

  // ---- Settings ---------------------------------------------------------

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
  // The procedure that shows the saver's moving box; the saver does nothing
  // while it is empty.
  std::function<void()> SaverShow;
  // The data directory: a full POSIX path without a trailing "/" (except
  // for "/" itself, or when it was given with one).
  std::string DataPath;

  // Seed of the saver's random generator. Empty: seeded from the clock each
  // time the box appears. Tests set it for repeatable glides.
  std::optional<std::uint32_t> SaverSeed;

  // The run-time error exit for a fatal input/output failure (a read error
  // inside the parameter file). Must not return; the entry point installs
  // the program's exit (which reports "Runtime error N: ..."); by default it
  // ends the program with the code.
  std::function<void(int code)> RuntimeError;

  // ---- The subsystems the dialogs work through --------------------------

  platform::Platform& platform;
  screen::Video& video;
  screen::WindowManager& windows;
  screen::Keyboard& keyboard;
  screen::Cursor& cursor;
  util::Dates& dates;

 private:
  void ReportParamError(std::string_view file_name, std::string_view row2,
                        std::string_view line);
  // Carries out one upper-cased, non-empty line of the parameter file.
  void ApplyParamLine(std::string_view file_name, const std::string& line);
  // Waits without reading until a key is waiting.
  void WaitUntilKeyWaiting();
  // Opens a hidden help window and writes its lines (padded to its width).
  screen::Window* OpenHelpWindow(int column, int row, int width, int height, std::uint8_t attr,
                                 std::uint8_t frame_attr, std::string_view title,
                                 const std::string_view* lines, int line_count);

  util::Sound sound_;
  Waits waits_;
  // Time of day (seconds since midnight) at which the idle period began.
  double idle_start_ = 0.0;
  std::mt19937 saver_random_;
  // The saver's copy of the screen, allocated once.
  std::vector<platform::Cell> saved_screen_;
};

}  // namespace adrfix::forms
