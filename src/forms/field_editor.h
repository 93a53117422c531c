#pragma once
// The field editor: one value typed under its picture (see picture.h).
//
// EditField is the dialog the rest of the program calls: a one-line prompt
// window on row 6, the edit, the caller's validation and help, and the
// value back when the user accepts it with Enter or F10 (the initial value
// on Esc). EditValue edits a value in place at a column and row of a
// window: insert and overwrite modes (the cursor layer's InsertMode, which
// lasts for the whole run), the editing keys, horizontal scrolling, the
// checks of each picture position, the special handling of number fields,
// and the character picker on Alt+F1.
//
// Start-up, from the entry point, once the forms layer is started:
//
//   forms::FieldEditor editor(screen, settings, messages, help, dates, sound);
//   ...
//   const bool purge = forms::AskPurgeDeleted(editor);
//
// Editing keys: Left, Right, Backspace (in a 'C' field it also deletes in
// insert mode and blanks in overwrite mode), Ctrl+Left and Ctrl+Right (word
// by word), Home, End, Tab and Shift+Tab (six steps), Del, Ins, F5 (blank
// to the end). Keys that end an edit: Enter, Esc, Up, Down, PgUp, PgDn,
// Ctrl+PgUp, Ctrl+PgDn, Ctrl+Home, Ctrl+End, F1-F4, F6-F10 and their Shift
// and Ctrl forms, Alt+F2-Alt+F10. A one-character field also ends as soon
// as a character is accepted (LastExitKey 0).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "forms/picture.h"
#include "forms/settings.h"
#include "platform/key_codes.h"
#include "screen/cursor.h"
#include "util/sound.h"

namespace adrfix::screen {
struct Window;
}  // namespace adrfix::screen

namespace adrfix::util {
class Dates;
}  // namespace adrfix::util

namespace adrfix::forms {

class HelpWindows;
class MessageBoxes;

// The characters a word is made of for Ctrl+Left and Ctrl+Right: digits,
// letters and the codes 80h-A7h.
bool IsWordCharacter(std::uint8_t c);
// The characters after which an 'S' position inverts the case of the typed
// key: the blank and $ ( ) * , - . / : [ \ ].
bool IsWordSeparator(std::uint8_t c);

class FieldEditor {
 public:
  // Called with the edited value; true accepts it.
  using Validation = std::function<bool(std::string_view value)>;
  using HelpProcedure = std::function<void()>;

  // Steps of Tab and Shift+Tab.
  static constexpr int TabStep = 6;
  // The longest prompt and error message used.
  static constexpr std::size_t kMaxPrompt = 70;
  static constexpr std::size_t kMaxErrorMessage = 80;
  // The prompt window's row.
  static constexpr int kPromptRow = 6;

  // The prompt window and the field are drawn with `settings`' attributes
  // (BlankEmptyValues is off while a field is edited); a failed check is
  // shown in a message box; Alt+F1 opens the character picker, whose F1 help
  // comes from `help`.
  FieldEditor(ScreenParts screen, Settings& settings, MessageBoxes& messages, HelpWindows& help,
              const util::Dates& dates, util::Sound sound);
  FieldEditor(const FieldEditor&) = delete;
  FieldEditor& operator=(const FieldEditor&) = delete;

  // Asks for a value of `type` ('N' number, 'C' character) under `picture`
  // (empty: as many X as the initial value has characters) in a prompt
  // window " prompt : value". `validate` is called after every key that ends
  // an edit except Esc and F1; an empty `error_message` restarts the edit
  // quietly after a failed check, otherwise ShowError shows it. F1 calls
  // `on_help`. Returns the accepted value padded to the field length, or on
  // Esc the initial value padded (not cut). Without memory for the window,
  // returns the prepared value at once.
  std::string EditField(char type, std::string_view prompt, std::string_view initial,
                        std::string_view picture, std::string_view error_message,
                        const Validation& validate, const HelpProcedure& on_help);

  // Edits `value` shown at column, row of `window` (of the screen when
  // null). A visible width of 0 shows the whole field; a smaller one scrolls
  // it. `attr` is the attribute of the final display (0: FieldAttr). Sets
  // LastExitKey.
  void EditValue(int column, int row, std::string& value, char type, std::string_view picture,
                 int visible_width, std::uint8_t attr, screen::Window* window);

  // The key that ended the last EditValue (1Bh: Esc); 0 when a
  // one-character field ended by itself.
  platform::KeyCode LastExitKey = 0;

 private:
  void KeyLoop();
  // A key that ends the edit.
  static bool IsEndKey(platform::KeyCode key, bool extended);
  // Performs an editing key; false when the key has no action.
  void EditingKey(platform::KeyCode key, bool extended);
  // The editing keys' actions.
  void DeleteBackward();    // Backspace
  void WordLeft();          // Ctrl+Left: to the start of this or the previous word
  void WordRight();         // Ctrl+Right: to the start of the next word
  void ToEndOfText();       // End: just after the last character typed
  void DeleteAtCursor();    // Del
  void ClearFromCursor();   // F5: blanks from the cursor on, then to the first entry
  void TypedCharacter(std::uint8_t key);
  void PutCharacter(std::uint8_t key);
  // One step left (-1) or right (+1), over literals; sets at_end_.
  void StepCursor(int direction, bool may_turn = true);
  void ScrollField(int direction);
  // Repeats StepCursor while `more` holds, at most once per position.
  template <typename More>
  void StepWhile(int direction, More&& more);
  void SeekFirstEntry();
  void RealignRight();
  void RealignLeft();
  void Refuse();
  void BoundaryClick();

  bool IsLiteral(int position) const;
  char& At(int position) { return buffer_[static_cast<std::size_t>(position - 1)]; }
  char At(int position) const { return buffer_[static_cast<std::size_t>(position - 1)]; }
  int Length() const { return static_cast<int>(buffer_.size()); }
  // Writes the buffer (its visible part when the field scrolls) at the
  // field's place in AttrEV; hidden entry positions show as blanks.
  void WriteBuffer();
  void WriteAtCursor(char c);
  void PlaceCursor();

  ScreenParts screen_;
  Settings& settings_;
  MessageBoxes& messages_;
  HelpWindows& help_;
  const util::Dates& dates_;
  util::Sound sound_;
  FieldFormat format_;

  // Working state of one EditValue call. The texts keep their capacity
  // from call to call.
  std::string picture_x_;   // the expanded picture
  std::string buffer_;      // one character per position of picture_x_
  std::string out_;         // scratch text for screen writes
  char type_ = 'C';
  bool hidden_ = false;     // the expanded picture holds a 'B'
  int position_ = 1;
  int cursor_column_ = 1;   // screen column of the cursor
  int field_column_ = 1;    // screen column and row of the field
  int field_row_ = 1;
  int first_visible_ = 1;
  int visible_width_ = 0;   // 0: the whole field
  int number_width_ = 0;
  int number_decimals_ = 0;
  bool done_ = false;
  bool valid_ = false;
  bool at_end_ = false;
  bool clear_first_ = false;
  bool redraw_ = false;
  platform::KeyCode key_ = 0;     // the key being handled
  bool key_extended_ = false;
  screen::CursorRecord* cursor_record_ = nullptr;
};

// The recovery run's question "Purge Deleted Records" (type C, default "N",
// picture "U", answers checked with IsYesOrNo, no help): true when the user
// accepted "Y". Esc keeps the default, so it means no purge.
bool AskPurgeDeleted(FieldEditor& editor);

}  // namespace adrfix::forms
