// The field editor: the prompt dialog and the in-place edit of a value.

#include "forms/field_editor.h"

#include <algorithm>

#include "forms/char_picker.h"
#include "forms/help.h"
#include "forms/messages.h"
#include "forms/picture.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

namespace key = platform::key;
using platform::KeyCode;

// The refusal tone and the boundary click.
constexpr std::uint16_t kRefuseHz = 1000;
constexpr double kRefuseSeconds = 0.1;
constexpr std::uint16_t kClickHz = 6000;
constexpr double kClickSeconds = 0.01;

// The text cut or padded with blanks to exactly `n` characters.
std::string FitText(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, n));
  out.resize(n, ' ');
  return out;
}

}  // namespace

// Decides where Ctrl+Left and Ctrl+Right stop. The range 80h-A7h takes in the accented letters of
// code page 437; the box-drawing characters above it end a word.
bool IsWordCharacter(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x80 && c <= 0xA7);
}

// Decides where picture character S sees the start of a word. This is not the reverse of
// IsWordCharacter: an apostrophe is in neither set, so the letter after it is no word start for S,
// while Ctrl+Right does stop there.
bool IsWordSeparator(std::uint8_t c) {
  constexpr std::string_view kSeparators = " $()*,-./:[\\]";
  return kSeparators.find(static_cast<char>(c)) != std::string_view::npos;
}

FieldEditor::FieldEditor(ScreenParts screen, Settings& settings, MessageBoxes& messages,
                         HelpWindows& help, const util::Dates& dates, util::Sound sound)
    : screen_(screen),
      settings_(settings),
      messages_(messages),
      help_(help),
      dates_(dates),
      sound_(sound),
      format_{settings, dates, sound, screen.windows} {
  // The working strings get their room once and are reused by each edit and each screen write.
  picture_x_.reserve(util::kMaxText);
  buffer_.reserve(util::kMaxText);
  out_.reserve(util::kMaxText * 4);
}

// ---- The prompt dialog ------------------------------------------------------

std::string FieldEditor::EditField(char type, std::string_view prompt, std::string_view initial,
                                   std::string_view picture, std::string_view error_message,
                                   const Validation& validate, const HelpProcedure& on_help) {
  screen::WindowManager& windows = screen_.windows;
  initial = initial.substr(0, util::kMaxText);
  error_message = error_message.substr(0, kMaxErrorMessage);

  // 1.-2. The prompt text and the field length.
  std::string p = " ";
  p += prompt.substr(0, kMaxPrompt);
  p += " : ";
  picture = CutPicture(picture);
  int n = PictureLength(format_, picture, type);
  if (n == 0) n = static_cast<int>(initial.size());

  // 4. Without a picture, as many X as the value has characters.
  std::string used_picture(picture);
  // A value of 12 characters gives the picture "12X", a repeat count that ExpandPicture turns into
  // twelve X. The blanks IntToText pads with must go first.
  if (used_picture.empty()) used_picture = util::StripSpaces(util::IntToText(n, 3)) + "X";
  const std::string x = ExpandPicture(used_picture);

  // 3. The window: the prompt and the field as it is shown (literals
  // included), or 78 columns with a scrolling field.
  const int prompt_width = static_cast<int>(p.size());
  const int field_width = std::max(n, PictureWidth(x));
  int w = prompt_width + field_width;
  int visible = field_width;
  int column = 2;
  if (w <= 78) {
    // Centres the window: with 80 columns and w = 30 this is 51 / 2 + 1 = 26, so the window covers
    // columns 26 to 55 and leaves 25 free on each side.
    column = (screen_.video.ScreenCols - w + 1) / 2 + 1;
  } else {
    w = 78;
    visible = 78 - prompt_width;
  }

  // 5. The working value.
  std::string v;
  if (type == 'N') {
    v = dates_.RealToText(dates_.TextToReal(initial), n, PictureDecimals(x, dates_.DecimalChar));
  } else {
    v = FitText(initial, static_cast<std::size_t>(n));
  }

  // 6.-9. The window and the edit.
  const screen::CursorRecord saved = screen_.cursor.ReadCursor();
  if (screen::ScopedWindow box{windows, {.x = column, .y = kPromptRow, .width = w, .height = 1,
                                          .attr = settings_.AttrIV,
                                          .frame_attr = settings_.AttrAV}}) {
    screen::Window* window = box.get();
    std::string prompt_text;
    AppendLiteralText(prompt_text, p);
    windows.WriteAt(prompt_text, 0, 1, 1, window);
    box.Show();
    bool valid = true;
    for (;;) {
      valid = true;
      EditValue(prompt_width + 1, 1, v, type, used_picture, visible, settings_.AttrAV, window);
      if (LastExitKey != key::kEsc && LastExitKey != key::kF1) {
        valid = validate ? validate(v) : true;
        // EditValue leaves one character per entry position, so the value is brought back to n
        // characters before it is shown again and perhaps edited again.
        v = FitText(v, static_cast<std::size_t>(n));
        ShowFieldValue(format_, prompt_width + 1, 1, v, type, used_picture, 0, visible,
                       settings_.AttrAV, window);
      }
      if (LastExitKey == key::kF1) {
        if (on_help) on_help();
      } else if (!error_message.empty() && !valid && LastExitKey != key::kEsc) {
        messages_.ShowError(error_message);
      }
      if (LastExitKey == key::kEsc) break;
      // Other end keys, such as Up or PgDn, only start the edit again with the value as it now is.
      // So does a one-position field, which EditValue leaves with LastExitKey 0 after an accepted
      // character; the user still confirms with Enter or F10. A refused value without an error
      // message is edited again silently.
      if (valid && (LastExitKey == key::kEnter || LastExitKey == key::kF10)) break;
    }
  } else {
    // Without this an Esc left over from an earlier edit would make the code below replace the
    // prepared value.
    LastExitKey = 0;  // nothing was edited: the prepared value stands
  }

  // 10.-11. The cursor as it was; Esc gives back the initial value.
  screen_.cursor.SetCursorPos(saved);
  screen_.cursor.SetCursorShape(saved);
  if (LastExitKey == key::kEsc) v = util::PadText(initial, n, true);
  return v;
}

// ---- The in-place edit ------------------------------------------------------

void FieldEditor::EditValue(int column, int row, std::string& value, char type,
                            std::string_view picture, int visible_width, std::uint8_t attr,
                            screen::Window* window) {
  screen::Cursor& cursor = screen_.cursor;
  const util::Dates& dates = dates_;

  // 1. The value as it is while edited (an empty date shows its slashes).
  picture = CutPicture(picture);
  // ShowFieldValue sees this flag through the shared settings. It is set to true after the edit,
  // not put back to what it was, so callers find it true on return.
  settings_.BlankEmptyValues = false;
  ShowFieldValue(format_, column, row, value, type, picture, 0, visible_width, settings_.AttrEV,
                 window);

  // 2.-3. Screen coordinates; the cursor record the edit moves.
  const int window_column = column;
  const int window_row = row;
  if (window) {
    // Window and screen columns both count from 1: column 3 in a window whose x is 10 is screen
    // column 12. The key loop writes with these screen coordinates and no window, while the final
    // display uses the window's own.
    column += window->x - 1;
    row += window->y - 1;
  }
  screen::CursorRecord temporary;
  // The record is the window's own or a local one. It is valid only during this call, which is why
  // the pointer is cleared at the end, and KeyLoop and its helpers must not run outside it.
  cursor_record_ = window ? &window->cursor : &temporary;
  const screen::CursorRecord saved = cursor.ReadCursor();

  // 4. The expanded picture and the buffer, one character per position.
  first_visible_ = 1;
  picture_x_ = ExpandPicture(picture);
  buffer_ = FormatByPicture(format_, value, type, 0, 0, picture);
  // The buffer and the expanded picture must have the same length, since one position indexes
  // both. Later changes keep it: what is inserted pushes a character out, and what is erased is
  // filled up.
  buffer_.resize(picture_x_.size(), ' ');
  hidden_ = picture_x_.find('B') != std::string::npos;
  clear_first_ = false;
  type_ = type;
  field_column_ = column;
  field_row_ = row;
  visible_width_ = std::max(visible_width, 0);

  // 5. The cursor shape of the current mode.
  const screen::CursorRecord& shape = cursor.InsertMode ? cursor.InsertCursor : cursor.NormalCursor;
  cursor_record_->start_line = shape.start_line;
  cursor_record_->end_line = shape.end_line;
  cursor.SetCursorShape(*cursor_record_);

  // 6. The edit, and the value it leaves.
  if (type == 'N') {
    // With width 0 ScrollField only moves the cursor column. The final display below then uses 0
    // as well.
    visible_width_ = 0;  // number fields never scroll
    clear_first_ = true;
    number_width_ = PictureWidth(picture_x_);
    number_decimals_ = PictureDecimals(picture_x_, dates.DecimalChar);
    KeyLoop();
    // Esc leaves a zero here, not the old number. A caller that wants the old value back has to
    // look at LastExitKey, as EditField does.
    if (LastExitKey == key::kEsc) buffer_ = "0";
    value = dates.RealToText(dates.TextToReal(buffer_), number_width_, number_decimals_);
  } else {
    KeyLoop();
    value.clear();
    // Literals are dropped from the result: where the slash is a literal, a buffer of "12/31"
    // gives "1231".
    for (int p = 1; p <= Length(); ++p)
      if (!IsLiteral(p)) value.push_back(At(p));
  }

  // 7. The final display.
  settings_.BlankEmptyValues = true;
  ShowFieldValue(format_, window_column, window_row, value, type, picture, 0, visible_width_,
                 attr == 0 ? settings_.FieldAttr : attr, window);

  // 8. The cursor as it was before the edit, also for the window's next
  // activation.
  cursor.SetCursorShape(saved);
  if (window) window->cursor = saved;
  cursor_record_ = nullptr;
}

// Enter and Esc count with or without the extended flag. F5 is left out because it clears the
// field, and Alt+F1 because it opens the character picker; both belong to the edit itself.
bool FieldEditor::IsEndKey(KeyCode k, bool extended) {
  if (k == key::kEnter || k == key::kEsc) return true;
  if (!extended) return false;
  switch (k) {
    case key::kUp:
    case key::kDown:
    case key::kPgUp:
    case key::kPgDn:
    case key::kCtrlPgUp:
    case key::kCtrlPgDn:
    case key::kCtrlHome:
    case key::kCtrlEnd:
      return true;
    default:
      break;
  }
  if (k >= key::F(1) && k <= key::F(10)) return k != key::F(5);
  // Shift+F1 .. Ctrl+F10 are one run of codes, Alt+F2 .. Alt+F10 the next.
  if (k >= key::ShiftF(1) && k <= key::CtrlF(10)) return true;
  return k >= key::AltF(2) && k <= key::AltF(10);
}

// Runs until an end key is read or, in a field of one position, until a character is accepted; in
// that second case LastExitKey stays 0. Cursor position, scroll state and flags are shared with
// the helpers through members, so each edit starts by resetting them.
void FieldEditor::KeyLoop() {
  screen::Keyboard& keyboard = screen_.keyboard;
  done_ = false;
  LastExitKey = 0;
  position_ = 1;
  cursor_column_ = field_column_;
  at_end_ = false;
  redraw_ = false;
  key_ = 0;
  key_extended_ = false;

  if (buffer_.empty()) {
    // A picture without positions: nothing to edit; only the end keys count.
    PlaceCursor();
    for (;;) {
      key_ = keyboard.ReadKeyHook();
      key_extended_ = keyboard.ExtendedKey;
      if (IsEndKey(key_, key_extended_)) break;
    }
    LastExitKey = key_;
    return;
  }

  SeekFirstEntry();
  PlaceCursor();
  do {
    valid_ = true;
    key_ = keyboard.ReadKeyHook();
    key_extended_ = keyboard.ExtendedKey;
    bool picked = false;
    if (key_extended_ && key_ == key::kAltF1) {
      std::uint8_t character = 0;
      const bool got = PickCharacter(screen_.windows, screen_.keyboard, help_,
                                     settings_.PickerPosition, character, 0, 0);
      // The picker has opened a window and read keys, so the field and the cursor shape are set up
      // again for either outcome.
      WriteBuffer();
      screen_.cursor.SetCursorShape(*cursor_record_);
      if (!got) {
        // Nothing picked: the key is ignored, as any key without an action.
        valid_ = false;
        PlaceCursor();
        // In a do-while loop this jumps to the condition, not to the top. With valid_ still true,
        // a one-position field would end here although nothing was entered.
        continue;
      }
      key_ = character;
      // The flag tells the two meanings of BCh apart: F2 pressed in the picker is extended and
      // ends the edit, while the grid character BCh is entered as text.
      key_extended_ = keyboard.ExtendedKey;
      picked = true;
    }

    if (IsEndKey(key_, key_extended_)) {
      LastExitKey = key_;
      // Only the flag is set; the value is read out of the buffer by EditValue after the loop.
      done_ = true;
    } else if (picked || (!key_extended_ && key_ >= 0x20)) {
      // A picked character may lie below 20h, for example 01h, which the keyboard test alone would
      // treat as an editing key.
      TypedCharacter(key_);
    } else {
      valid_ = false;
      // The word and end movements use at_end_ as a stop signal for their own steps, so a value
      // left by the previous key must not reach them.
      at_end_ = false;
      // Once the user has moved or deleted in a number field, the next digit changes the number
      // shown and no longer starts a new one.
      clear_first_ = false;
      EditingKey(key_, key_extended_);
      if (redraw_) {
        redraw_ = false;
        if (!hidden_) WriteBuffer();
      }
      PlaceCursor();
    }
  } while (!done_ && !(Length() == 1 && valid_));
}

void FieldEditor::EditingKey(KeyCode k, bool extended) {
  if (!extended) {
    if (k == key::kBackspace) {
      DeleteBackward();
    } else if (k == key::kTab) {
      for (int i = 0; i < TabStep; ++i) StepCursor(1);
    }
    return;
  }
  switch (k) {
    case key::kLeft:
      StepCursor(-1);
      break;
    case key::kRight:
      StepCursor(1);
      break;
    case key::kShiftTab:
      for (int i = 0; i < TabStep; ++i) StepCursor(-1);
      break;
    case key::kCtrlLeft:
      WordLeft();
      break;
    case key::kCtrlRight:
      WordRight();
      break;
    case key::kHome:
      // Position, column and first visible character must be reset together, since they describe
      // the same cursor. Position 1 may be a literal, so SeekFirstEntry then moves to the first
      // entry position.
      position_ = 1;
      cursor_column_ = field_column_;
      if (first_visible_ != 1) redraw_ = true;
      first_visible_ = 1;
      SeekFirstEntry();
      break;
    case key::kEnd:
      ToEndOfText();
      break;
    case key::kDel:
      DeleteAtCursor();
      break;
    case key::kIns:
      screen_.cursor.ToggleInsertCursor(*cursor_record_);
      break;
    case key::F(5):
      ClearFromCursor();
      break;
    default:
      break;
  }
}

void FieldEditor::DeleteBackward() {
  StepCursor(-1);
  if (type_ != 'C') return;
  // With "ABC" and the cursor on C, insert mode closes the gap and gives "AC ", while overwrite
  // mode only blanks the B and gives "A C". In fields of other types than C the key just moves the
  // cursor.
  if (screen_.cursor.InsertMode) {
    buffer_.erase(static_cast<std::size_t>(position_ - 1), 1);
    buffer_.push_back(' ');
    RealignLeft();
  } else {
    At(position_) = ' ';
  }
  redraw_ = true;
}

// Inside a word the cursor goes to that word's start, otherwise to the start of the word before.
// In "AB CD" from C it steps over the blank to B, and then on to A, where at_end_ stops it.
void FieldEditor::WordLeft() {
  const int n = Length();
  auto word_before = [&] { return position_ > 1 && IsWordCharacter(At(position_ - 1)); };
  if (!word_before()) {
    // Back to the last character of the previous word.
    int guard = 2 * n + 2;
    do {
      StepCursor(-1);
    } while (!IsWordCharacter(At(position_)) && !at_end_ && --guard > 0);
  }
  StepWhile(-1, [&] { return word_before() && !at_end_; });
}

// Leaves the current word, then passes over whatever is not a word character. In "AB CD" this
// leads from A to C. If there is no further word, the cursor comes back from the field's end over
// the blanks: in "AB" plus three blanks it ends on B.
void FieldEditor::WordRight() {
  const int n = Length();
  if (IsWordCharacter(At(position_))) {
    // Past the end of this word.
    int guard = 2 * n + 2;
    do {
      StepCursor(1);
    } while (position_ > 1 && IsWordCharacter(At(position_ - 1)) && !at_end_ && --guard > 0);
  }
  StepWhile(1, [&] { return !IsWordCharacter(At(position_)) && !at_end_; });
  if (at_end_) StepWhile(-1, [&] { return At(position_) == ' ' && position_ > 1; });
}

// Repeated presses alternate between the end of the text and the end of the field. With "AB" in a
// field of 6, the first End from position 1 goes to 3, just behind the text; the second finds only
// blanks ahead and goes to 6; the third turns back over the blanks to B and steps to 3 again.
void FieldEditor::ToEndOfText() {
  const int n = Length();
  StepCursor(1);
  if (at_end_ && At(position_) == ' ') {
    int guard = 2 * n + 2;
    do {
      StepCursor(-1);
    } while (!at_end_ && At(position_) == ' ' && --guard > 0);
    if (At(position_) != ' ') StepCursor(1);
  } else if (util::IsBlank(
                 std::string_view(buffer_).substr(static_cast<std::size_t>(position_ - 1)))) {
    StepWhile(1, [&] { return !at_end_; });
  } else {
    const int last = static_cast<int>(buffer_.find_last_not_of(' ')) + 1;
    StepWhile(1, [&] { return !at_end_ && position_ <= last; });
  }
}

void FieldEditor::DeleteAtCursor() {
  buffer_.erase(static_cast<std::size_t>(position_ - 1), 1);
  if (type_ == 'N') {
    // Keeps the decimal point in its column. With width 8 and 2 decimals, deleting the 2 in "
    // 123.45" moves the left part right and gives "   13.45"; deleting the 4 moves the decimals
    // left and gives "  123.50".
    if (position_ > number_width_ - number_decimals_) {
      buffer_.push_back('0');
    } else {
      buffer_.insert(buffer_.begin(), ' ');
    }
  } else {
    buffer_.push_back(' ');
    RealignLeft();
  }
  redraw_ = true;
}

void FieldEditor::ClearFromCursor() {
  const int n = Length();
  // Literals stay in place, so the buffer still fits the picture. KeyLoop does the redraw.
  for (int p = position_; p <= n; ++p)
    if (!IsLiteral(p)) At(p) = ' ';
  position_ = 1;
  cursor_column_ = field_column_;
  first_visible_ = 1;
  SeekFirstEntry();
  redraw_ = true;
}

void FieldEditor::TypedCharacter(std::uint8_t k) {
  screen::Keyboard& keyboard = screen_.keyboard;
  const util::Dates& dates = dates_;
  // 1. A number field's first number character starts a new number.
  if (clear_first_ && dates.IsNumberCharacter(k) && k != ' ') {
    buffer_.assign(buffer_.size(), ' ');
    WriteBuffer();
    clear_first_ = false;
  }
  // 2. The picture's say on the key.
  bool accept = false;
  if (!IsLiteral(position_)) {
    switch (picture_x_[static_cast<std::size_t>(position_ - 1)]) {
      case 'X':
      case 'B':
        accept = true;
        break;
      case 'A':
        accept = !(k >= '0' && k <= '9') && k != 0x00 && k != 0xFF;
        break;
      case '#':
      case 'Z':
        // In a number field a blank is refused; in a text field with such a picture it may be
        // typed, for example to erase a digit.
        accept = dates.IsNumberCharacter(k) && (k != ' ' || type_ == 'C');
        break;
      case 'U':
        k = keyboard.UpCaseChar(k);
        accept = true;
        break;
      case 'L':
        k = keyboard.LowCaseChar(k);
        accept = true;
        break;
      case 'S':
        if (position_ == 1 || IsWordSeparator(static_cast<std::uint8_t>(At(position_ - 1)))) {
          // At the start of a word the typed case is reversed: s becomes S, and a typed S becomes
          // s, so a small initial can still be entered. Elsewhere the case stays as typed.
          const std::uint8_t lower = keyboard.LowCaseChar(k);
          k = lower != k ? lower : keyboard.UpCaseChar(k);
        }
        accept = true;
        break;
      default:
        break;
    }
  }
  if (accept) {
    PutCharacter(k);
  } else {
    Refuse();
  }
}

void FieldEditor::PutCharacter(std::uint8_t k) {
  const char c = static_cast<char>(k);
  if (type_ != 'N' && screen_.cursor.InsertMode) {
    buffer_.insert(static_cast<std::size_t>(position_ - 1), 1, c);
    // Inserting pushes the last character out of the buffer, which keeps its length equal to the
    // picture's. The literals have moved along with the text and are put right next.
    buffer_.pop_back();
    RealignRight();
    StepCursor(1);
    if (!hidden_) WriteBuffer();
  } else if (type_ == 'N') {
    const util::Dates& dates = dates_;
    const int point = number_width_ - number_decimals_;
    if (c != dates.DecimalChar) {
      At(position_) = c;
      // Must come before the step, because WriteAtCursor writes at the column the cursor is
      // leaving.
      WriteAtCursor(c);
      StepCursor(1);
    } else if (number_decimals_ == 0 || position_ > point) {
      Refuse();
    } else {
      // The digits typed so far become the integer part.
      const bool negative = buffer_.find('-') != std::string::npos;
      // With width 8 and 2 decimals, typing 12 and then the decimal character takes "12" as the
      // integer part and formats it anew. The point stands at position 6, and the cursor goes to
      // position 7, the first decimal.
      const double number = dates.TextToReal(
          std::string_view(buffer_).substr(0, static_cast<std::size_t>(position_ - 1)));
      std::string text = dates.RealToText(number, number_width_, number_decimals_);
      if (text.size() != buffer_.size()) {
        // The number cannot be written in the field's width.
        Refuse();
      } else {
        buffer_ = std::move(text);
        position_ = point;
        // A minus typed before a zero integer part is written back, so that -0.5 can be entered.
        // With the point at 6 it goes to position 4, ahead of the 0 at 5.
        if (negative && number == 0.0 && position_ > 2) At(position_ - 2) = '-';
        cursor_column_ = field_column_ + position_;
        position_ += 1;
        WriteBuffer();
      }
    }
  } else {
    At(position_) = c;
    // For picture character B the screen gets a blank while the buffer keeps what was typed.
    WriteAtCursor(picture_x_[static_cast<std::size_t>(position_ - 1)] == 'B' ? ' ' : c);
    StepCursor(1);
  }
  PlaceCursor();
}

// ---- Cursor movement --------------------------------------------------------

void FieldEditor::StepCursor(int direction, bool may_turn) {
  // Moves one position and then on over literals, so the cursor rests on an entry position where
  // the field has one that way. Each position gets its own ScrollField call, because that shifts
  // the view by one only.
  const int n = Length();
  auto can_move = [&] { return direction < 0 ? position_ > 1 : position_ < n; };
  if (!can_move()) {
    BoundaryClick();
  } else {
    position_ += direction;
    ScrollField(direction);
    while (IsLiteral(position_) && can_move()) {
      if (type_ == 'N') {
        // Every literal a number field passes over becomes the decimal character.
        WriteAtCursor(dates_.DecimalChar);
        At(position_) = dates_.DecimalChar;
      }
      position_ += direction;
      ScrollField(direction);
    }
  }
  at_end_ = position_ == 1 || position_ == n;
  if (IsLiteral(position_) && may_turn) {
    // The field ends in literals: back onto its last entry position.
    StepCursor(-direction, false);
    at_end_ = true;
    BoundaryClick();
  }
}

void FieldEditor::ScrollField(int direction) {
  if (visible_width_ == 0) {
    cursor_column_ += direction;
  } else if (position_ < first_visible_ || position_ >= first_visible_ + visible_width_) {
    // At the edge the text moves and the cursor column stays: with 10 visible characters starting
    // at 1, position 11 makes 2 the first visible one.
    first_visible_ += direction;
    WriteBuffer();
  } else {
    cursor_column_ += direction;
  }
}

template <typename More>
void FieldEditor::StepWhile(int direction, More&& more) {
  // Each step either moves or sets at_end_; the guard only keeps a field
  // without entry positions from turning back and forth for ever.
  for (int guard = 2 * Length() + 2; guard > 0 && more(); --guard) {
    const int before = position_;
    StepCursor(direction);
    if (position_ == before) break;
  }
}

void FieldEditor::SeekFirstEntry() {
  if (IsLiteral(position_)) StepCursor(1);
}

// ---- Buffer changes ---------------------------------------------------------

void FieldEditor::RealignRight() {
  const int n = Length();
  // Puts the literals back after an insertion. With picture "XX/XX" and a literal slash, typing 9
  // before "12/34" first gives "912/3", then "91/23". Going upwards carries a displaced character
  // over several literals in a row.
  for (int k = position_ + 1; k <= n - 1; ++k) {
    if (IsLiteral(k)) {
      At(k + 1) = At(k);
      At(k) = picture_x_[static_cast<std::size_t>(k - 1)];
    }
  }
  if (IsLiteral(n)) At(n) = picture_x_[static_cast<std::size_t>(n - 1)];
}

void FieldEditor::RealignLeft() {
  const int n = Length();
  // The counterpart after a deletion: "12/34" without its 1 is first "2/34 ", then "23/4 ". Going
  // downwards carries a character leftwards over adjoining literals.
  for (int k = n; k >= position_; --k) {
    if (IsLiteral(k)) {
      if (k > 1) At(k - 1) = At(k);
      At(k) = picture_x_[static_cast<std::size_t>(k - 1)];
    }
  }
  if (IsLiteral(1)) At(1) = picture_x_[0];
}

void FieldEditor::Refuse() {
  sound_.Tone(kRefuseHz, kRefuseSeconds);
  // Besides the tone, this keeps a one-position field open, since KeyLoop ends it only after a
  // valid key.
  valid_ = false;
}

void FieldEditor::BoundaryClick() {
  // ToEndOfText runs against the field's edge as part of its normal course, so End makes no click.
  if (key_extended_ && key_ == key::kEnd) return;
  if (Length() == 1) return;
  sound_.Tone(kClickHz, kClickSeconds);
}

bool FieldEditor::IsLiteral(int position) const {
  // Positions count from 1. A character of the expanded picture is a literal when it is not among
  // the settings' entry characters, so that set must stay the same during an edit.
  return !settings_.EntryCharacters.test(
      static_cast<unsigned char>(picture_x_[static_cast<std::size_t>(position - 1)]));
}

// ---- Screen -----------------------------------------------------------------

void FieldEditor::WriteBuffer() {
  std::size_t first = 0;
  std::size_t count = buffer_.size();
  if (visible_width_ != 0) {
    first = static_cast<std::size_t>(first_visible_ - 1);
    if (first >= buffer_.size()) return;
    // A scrolling field shows only its window: with first_visible_ 3 and width 10, positions 3 to
    // 12 are written, or fewer when the text ends sooner.
    count = std::min(count - first, static_cast<std::size_t>(visible_width_));
  }
  out_.clear();
  for (std::size_t i = first; i < first + count; ++i) {
    const char c = picture_x_[i] == 'B' ? ' ' : buffer_[i];
    AppendLiteralText(out_, std::string_view(&c, 1));
  }
  screen_.windows.WriteAt(out_, settings_.AttrEV, field_column_, field_row_, nullptr);
}

void FieldEditor::WriteAtCursor(char c) {
  out_.clear();
  AppendLiteralText(out_, std::string_view(&c, 1));
  screen_.windows.WriteAt(out_, settings_.AttrEV, cursor_column_, field_row_, nullptr);
}

void FieldEditor::PlaceCursor() {
  // The record holds column and row as single bytes, so the values are limited before the
  // conversion.
  cursor_record_->column = static_cast<std::uint8_t>(std::clamp(cursor_column_, 1, 255));
  cursor_record_->row = static_cast<std::uint8_t>(std::clamp(field_row_, 1, 255));
  screen_.cursor.SetCursorPos(*cursor_record_);
}

// ---- The recovery run's question ------------------------------------------

bool AskPurgeDeleted(FieldEditor& editor) {
  // Picture U turns y into Y, so comparing with the capital is enough. Esc gives back the initial
  // "N", as does a window that cannot be opened, so records are purged only after a confirmed Y.
  const std::string answer =
      editor.EditField('C', "Purge Deleted Records", "N", "U", "", util::IsYesOrNo, util::NoHelp);
  return answer == "Y";
}

}  // namespace adrfix::forms
