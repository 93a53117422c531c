// The field editor: the recovery run's prompt, number, date and text fields,
// scrolling, the boundary click, the S picture, the character picker from
// the editor, and a seeded random run over random pictures.

#include "forms/field_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "editor_rig.h"
#include "forms/picture.h"
#include "util/text.h"

namespace adrfix::forms {
namespace {

namespace key = platform::key;
using testing::EditorRig;
using testing::ExitCodeOf;

// The field of the EditValue tests: column 10 of screen row 5.
constexpr int kColumn = 10;
constexpr int kRow = 5;

std::string Rep(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

// Runs one edit straight on the screen (no window) and returns the edited copy of `value`. The
// script has to be used up exactly: a key left over means that the edit ended too early, so each
// script must finish with the key that ends it. With `visible` 0 the whole picture is shown.
std::string EditOnScreen(EditorRig& rig, std::string_view keys, std::string value, char type,
                         std::string_view picture, int visible = 0) {
  rig.Keys(keys);
  rig.editor.EditValue(kColumn, kRow, value, type, picture, visible, 0, nullptr);
  EXPECT_TRUE(rig.console.ScriptExhausted()) << keys;
  return value;
}

// ---- The recovery run's prompt ---------------------------------------------

TEST(PurgePrompt, WindowShowsPromptAndDefault) {
  EditorRig rig;
  // The cursor is put in a place the prompt does not use, so that the check at the end can tell a
  // restored cursor from one left in the field.
  rig.console.SetCursorPos(3, 20);
  rig.Watch();
  rig.Keys("Esc");
  EXPECT_FALSE(AskPurgeDeleted(rig.editor));
  ASSERT_EQ(rig.moments.size(), 1u);
  const auto& m = rig.moments[0];
  // 26 columns wide at column 28, row 6, framed with single lines.
  EXPECT_EQ(m.Bytes(27, 5, 28), "\xDA" + Rep(26, '\xC4') + "\xBF");
  EXPECT_EQ(m.Bytes(27, 6, 28), "\xB3 Purge Deleted Records : N\xB3");
  EXPECT_EQ(m.Bytes(27, 7, 28), "\xC0" + Rep(26, '\xC4') + "\xD9");
  // The content is one blank, 21 characters of prompt, " : " and the answer. That makes the answer
  // the 26th character from column 28: 28 + 25 = 53.
  EXPECT_EQ(m.cursor_column, 53);
  EXPECT_EQ(m.cursor_row, 6);
  // Afterwards the window is gone and the cursor is back.
  EXPECT_EQ(rig.Bytes(27, 6, 28), Rep(28, ' '));
  int column = 0;
  int row = 0;
  rig.console.GetCursorPos(column, row);
  EXPECT_EQ(column, 3);
  EXPECT_EQ(row, 20);
}

struct PromptCase {
  const char* keys;
  bool purge;
  // The key that ended the last of the edits, so a script that restarts the edit expects its final
  // key here and not an earlier one.
  platform::KeyCode exit_key;
};

class PurgeAnswers : public ::testing::TestWithParam<PromptCase> {};

// The answer and the exit key are checked together: a typed y followed by Esc still gives false,
// although the field held a Y. The exhausted script shows that no edit stopped before the intended
// key.
TEST_P(PurgeAnswers, OnlyAnAcceptedYPurges) {
  const PromptCase& c = GetParam();
  EditorRig rig;
  rig.Keys(c.keys);
  EXPECT_EQ(AskPurgeDeleted(rig.editor), c.purge);
  EXPECT_EQ(rig.editor.LastExitKey, c.exit_key);
  EXPECT_TRUE(rig.console.ScriptExhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PurgeAnswers,
    ::testing::Values(PromptCase{"\"y\" Enter", true, key::kEnter},
                      PromptCase{"\"Y\" F10", true, key::kF10},
                      PromptCase{"Enter", false, key::kEnter},
                      PromptCase{"Esc", false, key::kEsc},
                      PromptCase{"\"y\" Esc", false, key::kEsc},
                      // X is no answer: the edit starts again until it is.
                      PromptCase{"\"x\" Enter \"y\" Enter", true, key::kEnter},
                      PromptCase{"\"x\" Enter \"n\" F10", false, key::kF10},
                      // Keys that end an edit without accepting it restart it.
                      PromptCase{"\"y\" Up PgDn F3 Enter", true, key::kEnter}));

TEST(PurgePrompt, SmallYBecomesCapitalAndEndsTheEdit) {
  EditorRig rig;
  rig.Watch();
  // Collects each value handed to the check, which shows both how often the check runs and that it
  // gets the value after the U picture has made it a capital.
  std::vector<std::string> checked;
  rig.Keys("\"y\"");
  // The one-character field ends by itself after the y; the value is valid,
  // but only Enter or F10 accepts it, so the edit waits for the next key,
  // which the script no longer has.
  const int code = ExitCodeOf([&] {
    rig.editor.EditField('C', "Purge Deleted Records", "N", "U", "",
                         [&](std::string_view v) {
                           checked.emplace_back(v);
                           return util::IsYesOrNo(v);
                         },
                         util::NoHelp);
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(checked, std::vector<std::string>{"Y"});
  // An edit that ends because its field is full leaves no exit key. That 0 is what tells it apart
  // from an Enter or F10 that accepts the value.
  EXPECT_EQ(rig.editor.LastExitKey, 0);
  // Watch() records the screen before it asks for the key, so the read that finds the script empty
  // is recorded too: one key gives two moments, and the second shows the Y.
  ASSERT_EQ(rig.moments.size(), 2u);
  EXPECT_EQ(rig.moments[1].Bytes(28, 6, 26), " Purge Deleted Records : Y");
}

TEST(EditField, ErrorMessageShownForARefusedValue) {
  EditorRig rig;
  // Traced: x ends the edit and is refused, and the first Enter closes the box. The second Enter
  // ends the edit with the x still there, and the third closes the second box. Then n fills the
  // field as a valid N and the last Enter accepts it.
  rig.Keys("\"x\" Enter Enter Enter \"n\" Enter");
  const std::string answer = rig.editor.EditField('C', "Answer", "N", "U", "Y or N, please",
                                                  util::IsYesOrNo, util::NoHelp);
  EXPECT_EQ(answer, "N");
  // The x is refused twice (when it ends the one-character edit by itself,
  // then with Enter), each time with a box that takes one key.
  EXPECT_EQ(rig.speaker.BellCount(), 2);
  EXPECT_TRUE(rig.console.ScriptExhausted());
}

TEST(EditField, HelpKeyCallsTheHelpProcedure) {
  EditorRig rig;
  int helps = 0;
  int checks = 0;
  // F1 leaves the edit for the help procedure and comes back to it without checking the value, so
  // two F1 keys and one Enter give two helps and a single check. The result is padded to the five
  // positions of the picture.
  rig.Keys("F1 F1 \"ab\" Enter");
  const std::string answer = rig.editor.EditField(
      'C', "Name", "", "5X", "",
      [&](std::string_view) {
        ++checks;
        return true;
      },
      [&] { ++helps; });
  EXPECT_EQ(answer, "ab   ");
  EXPECT_EQ(helps, 2);
  EXPECT_EQ(checks, 1);
}

TEST(EditField, WithoutMemoryReturnsThePreparedValue) {
  EditorRig rig;
  // A hundred bytes above what is in use is too little for the dialog. The script is empty, so the
  // answer has to come back without a key being read, yet already formatted by the picture: "2.5"
  // becomes seven characters with two decimals.
  rig.memory.SetBudget(rig.memory.Used() + 100);
  rig.Keys("");
  EXPECT_EQ(rig.editor.EditField('N', "Amount", "2.5", "####.##", "", util::AcceptAnyValue,
                                 util::NoHelp),
            "   2.50");
}

TEST(EditField, WindowHoldsTheFieldWithItsLiterals) {
  EditorRig rig;
  rig.Watch();
  rig.Keys("Enter");
  // The value goes in and comes out as eight digits; the slashes belong to the picture and exist
  // on the screen alone. The content is 8 characters of prompt and 10 of field, so 18 columns from
  // column 32 leave 31 free on either side.
  EXPECT_EQ(rig.editor.EditField('C', "Date", "12312024", "##/##/####", "",
                                 util::AcceptAnyValue, util::NoHelp),
            "12312024");
  ASSERT_EQ(rig.moments.size(), 1u);
  // The ten positions of the date fit between the frame's sides.
  EXPECT_EQ(rig.moments[0].Bytes(31, 6, 20), "\xB3 Date : 12/31/2024\xB3");
}

// ---- Number fields ---------------------------------------------------------

TEST(NumberField, FiveOneAndDecimalCharacter) {
  EditorRig rig;
  rig.Watch();
  EXPECT_EQ(EditOnScreen(rig, "\"51.\" Enter", "   0.00", 'N', "####.##"), "  51.00");
  ASSERT_EQ(rig.moments.size(), 4u);
  // After the decimal character: 51 before it, two zeros after it, the
  // cursor on the first decimal place.
  EXPECT_EQ(rig.moments[3].Bytes(kColumn, kRow, 7), "  51.00");
  EXPECT_EQ(rig.moments[3].cursor_column, kColumn + 5);
  // The 5 blanked the field first.
  EXPECT_EQ(rig.moments[1].Bytes(kColumn, kRow, 7), "5      ");
}

struct NumberCase {
  const char* name;
  const char* initial;
  const char* keys;
  const char* result;
  // Number of 1000 Hz tones, one for each typed character that the field does not take.
  int refusals;
};

class NumberEntry : public ::testing::TestWithParam<NumberCase> {};

// The value and the screen are compared with the same text, which works because a number's value
// keeps its decimal point and leading blanks. A date could not be checked this way, as its slashes
// are not part of the value.
TEST_P(NumberEntry, GivesTheNumber) {
  const NumberCase& c = GetParam();
  EditorRig rig;
  EXPECT_EQ(EditOnScreen(rig, c.keys, c.initial, 'N', "####.##"), c.result);
  EXPECT_EQ(rig.Refusals(), c.refusals);
  EXPECT_EQ(rig.Bytes(kColumn, kRow, 7), c.result);
}

// Positions count from 1 in "  12.50". One Right goes to position 2, so a 7 there gives " 712.50".
// Two Rights reach the 1 at position 3; Del removes it and the integer part closes up to the
// right, which keeps the 2 next to the point. A digit typed before any movement starts a new
// number instead.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberEntry,
    ::testing::Values(
        NumberCase{"FirstDigitClears", "  12.50", "\"7\" Enter", "   7.00", 0},
        NumberCase{"MovementKeepsTheNumber", "  12.50", "Right \"7\" Enter", " 712.50", 0},
        NumberCase{"MinusZeroKeepsItsSign", "  12.50", "\"-.5\" Enter", "  -0.50", 0},
        NumberCase{"SecondPointRefused", "   0.00", "\"1.2.\" Enter", "   1.20", 1},
        NumberCase{"LetterRefused", "   0.00", "\"1a\" Enter", "   1.00", 1},
        NumberCase{"BlankRefused", "   0.00", "\"1 \" Enter", "   1.00", 1},
        NumberCase{"DelInIntegerPart", "  12.50", "Right Right Del Enter", "   2.50", 0},
        NumberCase{"DelInDecimals", "  12.50", "Right Right Right Right Del Enter", "  12.00",
                   0},
        NumberCase{"BackspaceOnlyMoves", "  12.50", "Right Right Right Backspace \"9\" Enter",
                   "  92.50", 0},
        NumberCase{"InsertModeStillOverwrites", "  12.50", "Ins Right Right \"3\" Enter",
                   "  32.50", 0},
        NumberCase{"EscGivesZero", "  12.50", "\"9\" Esc", "   0.00", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberField, EscInTheDialogReturnsTheInitialValue) {
  EditorRig rig;
  rig.Keys("\"9\" Esc");
  EXPECT_EQ(rig.editor.EditField('N', "Amount", "12.5", "####.##", "", util::AcceptAnyValue,
                                 util::NoHelp),
            "12.5   ");
  rig.Keys("\"9\" Enter");
  EXPECT_EQ(rig.editor.EditField('N', "Amount", "12.5", "####.##", "", util::AcceptAnyValue,
                                 util::NoHelp),
            "   9.00");
}

// ---- Date fields -----------------------------------------------------------

TEST(DateField, OverwriteTakesEightDigitsAcrossTheSlashes) {
  EditorRig rig;
  rig.Watch();
  EXPECT_EQ(EditOnScreen(rig, "\"12312024\" Enter", Rep(8, ' '), 'C', "##/##/####"),
            "12312024");
  // Field positions, counted from 1, at which the cursor stood before each key. Positions 3 and 6
  // hold the slashes and are stepped over. Eight digits and Enter make nine reads, and 10 comes
  // twice because the cursor has nowhere to go after the last digit.
  std::vector<int> columns;
  for (const auto& m : rig.moments) columns.push_back(m.cursor_column - kColumn + 1);
  EXPECT_EQ(columns, (std::vector<int>{1, 2, 4, 5, 7, 8, 9, 10, 10}));
  // An empty date shows its slashes while edited.
  EXPECT_EQ(rig.moments[0].Bytes(kColumn, kRow, 10), "  /  /    ");
  EXPECT_EQ(rig.moments[8].Bytes(kColumn, kRow, 10), "12/31/2024");
  // The digit at the last position hit the end.
  EXPECT_EQ(rig.Clicks(), 1);
}

TEST(DateField, InsertShiftsAcrossTheSlashesAndDropsTheLastDigit) {
  EditorRig rig;
  // The 9 goes in before the second digit: 1, 9, 2312024 is nine digits, so the final 4 falls off
  // and 19231202 remains.
  EXPECT_EQ(EditOnScreen(rig, "Ins Right \"9\" Enter", "12312024", 'C', "##/##/####"),
            "19231202");
  // The mode lives in the rig's cursor object and not in the edit, so the Ins pressed here is
  // still in force after the edit has ended.
  EXPECT_TRUE(rig.cursor.InsertMode);
  EXPECT_EQ(rig.Bytes(kColumn, kRow, 10), "19/23/1202");
}

TEST(DateField, DeleteRealignsLeftwards) {
  EditorRig rig;
  // The digits close up by one and a blank comes in at the end. The slashes stay where they are,
  // so the same eight characters read 23/12/024 on the screen.
  EXPECT_EQ(EditOnScreen(rig, "Del Enter", "12312024", 'C', "##/##/####"), "2312024 ");
  EXPECT_EQ(rig.Bytes(kColumn, kRow, 10), "23/12/024 ");
}

// ---- Backspace ---------------------------------------------------------------

struct BackspaceCase {
  const char* name;
  char type;
  // Set on the cursor object before the edit starts, so the scripts need no Ins key.
  bool insert;
  const char* keys;
  const char* result;
};

class Backspace : public ::testing::TestWithParam<BackspaceCase> {};

TEST_P(Backspace, DeletesOrBlanksOnlyInCharacterFields) {
  const BackspaceCase& c = GetParam();
  EditorRig rig;
  rig.cursor.InsertMode = c.insert;
  EXPECT_EQ(EditOnScreen(rig, c.keys, "abc", c.type, "3X"), c.result);
}

// In insert mode Backspace deletes and closes up, and in overwrite mode it leaves a blank. At the
// first position there is nothing to the left, so it acts on the character under the cursor. In a
// D field it changes nothing and just steps left, which the x typed after it proves by replacing
// the b.
INSTANTIATE_TEST_SUITE_P(
    Keys, Backspace,
    ::testing::Values(BackspaceCase{"FirstInsert", 'C', true, "Backspace Enter", "bc "},
                      BackspaceCase{"FirstOverwrite", 'C', false, "Backspace Enter", " bc"},
                      BackspaceCase{"FirstOtherType", 'D', true, "Backspace Enter", "abc"},
                      BackspaceCase{"MiddleInsert", 'C', true, "Right Right Backspace Enter",
                                    "ac "},
                      BackspaceCase{"MiddleOverwrite", 'C', false, "Right Right Backspace Enter",
                                    "a c"},
                      BackspaceCase{"MiddleOtherTypeMoves", 'D', false,
                                    "Right Right Backspace \"x\" Enter", "axc"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Scrolling ---------------------------------------------------------------

TEST(ScrollingField, LongPromptScrollsTheField) {
  EditorRig rig;
  rig.Watch();
  rig.Keys("\"abcdefg\" Home Enter");
  // Long enough to leave the 35-position field just four columns: a blank, 70 characters and " : "
  // take 74 of the 78 content columns, so the field runs from column 76 to 79.
  const std::string prompt = Rep(70, 'P');
  const std::string answer = rig.editor.EditField('C', prompt, "", "35X", "",
                                                  util::AcceptAnyValue, util::NoHelp);
  EXPECT_EQ(answer, "abcdefg" + Rep(28, ' '));
  ASSERT_EQ(rig.moments.size(), 9u);
  // 78 columns from column 2: the prompt takes 74, the field the last 4.
  const int field = 2 + 74;
  EXPECT_EQ(rig.moments[0].Bytes(1, 6, 1), "\xB3");
  EXPECT_EQ(rig.moments[0].Bytes(80, 6, 1), "\xB3");
  // Three letters fill three of the four columns and the cursor waits on the fourth; the view has
  // not moved yet. The d typed next pushes the cursor out of view, which makes the field scroll.
  EXPECT_EQ(rig.moments[3].Bytes(field, 6, 4), "abc ");
  EXPECT_EQ(rig.moments[3].cursor_column, field + 3);
  // Leaving the visible part moves the view by one position.
  EXPECT_EQ(rig.moments[4].Bytes(field, 6, 4), "bcd ");
  EXPECT_EQ(rig.moments[4].cursor_column, field + 3);
  // Five bytes are read for a field of four, so that the frame at column 80 is included and a
  // field written one column too far would show.
  EXPECT_EQ(rig.moments[7].Bytes(field, 6, 5), "efg \xB3");
  // Home shows the start again.
  EXPECT_EQ(rig.moments[8].Bytes(field, 6, 5), "abcd\xB3");
  EXPECT_EQ(rig.moments[8].cursor_column, field);
}

TEST(ScrollingField, HiddenEntryStaysHiddenWhenScrolled) {
  EditorRig rig;
  // Dots on both sides of the field make anything written outside its four columns visible, and
  // make the field's own blanks stand out.
  rig.windows.WriteAt(Rep(20, '.'), 0x07, 1, kRow, nullptr);
  std::string value = "secret";
  rig.Keys("End \"xyz\" Enter");
  rig.editor.EditValue(kColumn, kRow, value, 'C', "8B", 4, 0, nullptr);
  // End puts the cursor after "secret", at position 7. The x goes there and the y to position 8,
  // the last one, where the cursor stays, so the z replaces the y.
  EXPECT_EQ(value, "secretxz");
  EXPECT_EQ(rig.Bytes(1, kRow, 20), Rep(9, '.') + Rep(4, ' ') + Rep(7, '.'));
}

// ---- Tab and the boundary click ---------------------------------------------

// A cursor key script in a character field: the field position the cursor
// ends on, and the clicks for the steps that could not be made.
struct MoveCase {
  const char* keys;
  int column;
  int clicks;
};

class CursorMoves : public ::testing::TestWithParam<MoveCase> {
 protected:
  // The last recorded moment is the one before the closing Enter is read, so it shows where the
  // movement keys left the cursor. A script without that final key would miss the effect of its
  // last move.
  void ExpectLanding(const std::string& value, std::string_view picture) {
    const MoveCase& c = GetParam();
    EditorRig rig;
    rig.Watch();
    EditOnScreen(rig, c.keys, value, 'C', picture);
    EXPECT_EQ(rig.moments.back().cursor_column - kColumn + 1, c.column);
    EXPECT_EQ(rig.Clicks(), c.clicks);
  }
};

class TabSteps : public CursorMoves {};

// Tab is six single steps to the right: from 1 it reaches 7, and a second Tab gets to 10 in three
// steps and clicks for the other three. BackTab at position 1 can make none of its six and clicks
// six times.
TEST_P(TabSteps, SixStepsAndAClickForEachOneThatCannotBeMade) {
  ExpectLanding(Rep(10, ' '), "10X");
}

INSTANTIATE_TEST_SUITE_P(Keys, TabSteps,
                         ::testing::Values(MoveCase{"Tab Enter", 7, 0},
                                           MoveCase{"Tab Tab Enter", 10, 3},
                                           MoveCase{"BackTab Enter", 1, 6},
                                           MoveCase{"Tab BackTab Enter", 1, 0},
                                           MoveCase{"Left Enter", 1, 1}));

class WordAndEndMoves : public CursorMoves {};

TEST_P(WordAndEndMoves, LandWhereExpected) { ExpectLanding("ab cd" + Rep(15, ' '), "20X"); }

// The text ends at position 5, so the first End goes to 6, just behind it; the next goes to the
// last position, 20, and a third returns to 6. The second word starts at 4, where CtrlRight lands.
INSTANTIATE_TEST_SUITE_P(Keys, WordAndEndMoves,
                         ::testing::Values(MoveCase{"CtrlRight Enter", 4, 0},
                                           MoveCase{"CtrlRight CtrlLeft Enter", 1, 0},
                                           MoveCase{"CtrlLeft Enter", 1, 1},
                                           MoveCase{"End Enter", 6, 0},
                                           MoveCase{"End End Enter", 20, 0},
                                           MoveCase{"End End End Enter", 6, 0}));

TEST(EditingKeys, F5BlanksToTheEndAndGoesHome) {
  EditorRig rig;
  rig.Watch();
  // The three Rights step over the first slash and stop at screen position 5, the fourth digit. F5
  // blanks from there on, which keeps 123, and the slashes stay on the screen.
  EXPECT_EQ(EditOnScreen(rig, "Right Right Right F5 Enter", "12312024", 'C', "##/##/####"),
            "123     ");
  EXPECT_EQ(rig.moments.back().cursor_column, kColumn);
  EXPECT_EQ(rig.Bytes(kColumn, kRow, 10), "12/3 /    ");
}

// ---- S pictures --------------------------------------------------------------

struct NameCase {
  const char* typed;
  const char* result;
};

class NamePicture : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamePicture, CapitalisesWordStarts) {
  const NameCase& c = GetParam();
  EditorRig rig;
  const std::string keys = std::string("\"") + c.typed + "\" Enter";
  const std::string value = EditOnScreen(rig, keys, Rep(20, ' '), 'C', "20S");
  // The value comes back padded to 20 positions, so the blanks are cut before it is compared with
  // the name.
  EXPECT_EQ(util::TrimRight(value), c.result);
}

// The S picture swaps the case of a letter at the start of a word and does not merely raise it:
// JOHN becomes jOHN. Blanks, hyphens and the punctuation of the third case start a new word. An
// apostrophe does not, as in O'neil.
INSTANTIATE_TEST_SUITE_P(Names, NamePicture,
                         ::testing::Values(NameCase{"o'neil-smith jr", "O'neil-Smith Jr"},
                                           NameCase{"JOHN doe", "jOHN Doe"},
                                           NameCase{"a.b/c(d)e,f:g", "A.B/C(D)E,F:G"},
                                           NameCase{"d'arc", "D'arc"}));

// ---- The character picker from the editor -----------------------------------

struct PickCase {
  const char* name;
  const char* keys;
  const char* result;
  platform::KeyCode exit_key;
};

class PickerInField : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickerInField, EntersThePickedCharacter) {
  const PickCase& c = GetParam();
  EditorRig rig;
  EXPECT_EQ(EditOnScreen(rig, c.keys, "abc", 'C', "3X"), c.result);
  EXPECT_EQ(rig.editor.LastExitKey, c.exit_key);
  EXPECT_EQ(rig.Refusals(), 0);
}

// Leaving the picker with Enter or a printable key puts one character in the field and goes on
// with the edit, so those scripts need a further Enter. F2 ends the picker and the edit together,
// which is why nothing follows it.
INSTANTIATE_TEST_SUITE_P(
    Picker, PickerInField,
    ::testing::Values(PickCase{"GridCell", "AltF1 Down Left Enter Enter", "\xDA" "bc", key::kEnter},
                      PickCase{"EscChangesNothing", "AltF1 Esc Enter", "abc", key::kEnter},
                      PickCase{"F2EndsTheEdit", "AltF1 F2", "abc", key::kF2},
                      PickCase{"PrintableKey", "AltF1 \"q\" Enter", "qbc", key::kEnter},
                      // A grid character with the code of a cursor key is a
                      // character: C8h is entered, not taken as Up.
                      PickCase{"CodeOfAnExtendedKey",
                               "AltF1 Down Down Down Down Down Down Down Right Right Right Right "
                               "Right Enter Right Enter",
                               "\xC8" "bc", key::kEnter}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickerInField, StartsOnC4hThenOnTheCellLastChosen) {
  EditorRig rig;
  rig.Watch();
  EXPECT_EQ(EditOnScreen(rig, "AltF1 Down Left Enter AltF1 Esc Enter", "abc", 'C', "3X"),
            "\xDA" "bc");
  // Seven keys, seven moments: 1 is the picker just opened, 4 the field after the choice, 5 the
  // picker opened again and 6 the field after Esc.
  ASSERT_EQ(rig.moments.size(), 7u);
  // The picker shows the decimal code of its current cell here: 196 is C4h, and the 218 of the
  // second opening is DAh, the character chosen the first time.
  EXPECT_EQ(rig.moments[1].Bytes(7, 2, 3), "196");
  EXPECT_EQ(rig.moments[5].Bytes(7, 2, 3), "218");
  // The field is written again once the picker is gone.
  EXPECT_EQ(rig.moments[4].Bytes(kColumn, kRow, 3), "\xDA" "bc");
  EXPECT_EQ(rig.moments[6].Bytes(kColumn, kRow, 3), "\xDA" "bc");
}

// ---- A seeded random run -----------------------------------------------------

struct RandomField {
  std::string picture;
  char type = 'C';
  std::string value;
  int visible = 0;
};

// Draws one picture with a type and a value that fits it. The draws come from one shared
// generator, so adding, removing or reordering one changes the rest of the run. The standard
// leaves the distributions' algorithms open, so another library may give other fields from the
// same seed.
RandomField MakeField(std::mt19937& rng, const EditorRig& rig) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomField f;
  if (pick(0, 3) == 0) {
    // A number picture: [Z] digits [. digits].
    f.type = 'N';
    const int digits = pick(1, 6);
    const int decimals = pick(0, 3);
    if (pick(0, 1)) f.picture += "Z";
    f.picture += pick(0, 1) ? std::to_string(digits) + "#" : Rep(digits, '#');
    if (decimals > 0) f.picture += "." + Rep(decimals, '#');
    const std::string x = ExpandPicture(f.picture);
    const int width = PictureWidth(x);
    const int d = PictureDecimals(x, '.');
    // One position is kept for the sign and, when there are decimals, d + 1 for the point and the
    // decimals. With a width of 7 and d = 2 that leaves 7 - 3 - 1 = 3 digits, so the limit is 1000
    // and numbers lie between -999 and 999. Stopping one short of the limit keeps rounding from
    // adding a digit.
    const int integer_digits = width - (d > 0 ? d + 1 : 0) - 1;
    double limit = 1;
    for (int i = 0; i < integer_digits; ++i) limit *= 10;
    const double number = std::uniform_real_distribution<double>(-limit + 1, limit - 1)(rng);
    f.value = rig.dates.RealToText(pick(0, 4) == 0 ? 0.0 : number, width, d);
    return f;
  }
  f.type = pick(0, 3) == 0 ? 'D' : 'C';
  constexpr std::string_view kEntries = "XABLSUZ#";
  constexpr std::string_view kLiterals = "/-.:(), ";
  while (f.picture.size() < 18) {
    const int roll = pick(0, 9);
    if (roll < 5) {
      f.picture += kEntries[static_cast<std::size_t>(pick(0, 7))];
    } else if (roll < 8) {
      // A repeat count before the entry letter. Most counts are 1 to 15; a roll of 7 allows 0 to
      // 300, which brings in fields of no width and fields wider than the screen.
      f.picture += std::to_string(pick(roll == 7 ? 0 : 1, roll == 7 ? 300 : 15));
      f.picture += kEntries[static_cast<std::size_t>(pick(0, 7))];
    } else {
      f.picture += kLiterals[static_cast<std::size_t>(pick(0, 7))];
    }
    if (pick(0, 3) == 0) break;
  }
  const int length = PictureLength(rig.format, f.picture, f.type);
  // Three characters in four are printable; the others can be any byte, so the editor also meets
  // control codes and line-drawing characters in a value.
  for (int i = 0; i < length; ++i) f.value += static_cast<char>(pick(0, 3) ? pick(0x20, 0x7E) : pick(0, 255));
  const int width = PictureWidth(ExpandPicture(f.picture));
  // A count of 0 can leave nothing to show. The draw below would then have the range 1 to 0, which
  // the distribution does not allow.
  if (width == 0) return f;
  // Anything wider than 60 has to be given a visible part, or it would not fit the 78 columns of
  // the test's window. Narrower fields get one in a third of the cases.
  if (width > 60 || pick(0, 2) == 0) f.visible = pick(1, std::min(width, 60));
  return f;
}

std::vector<platform::ScriptItem> RandomKeys(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The order matters: the last three keys are the ones drawn less often, and they are found by
  // their distance from the end. A key to be drawn at the full rate belongs before them.
  static const platform::KeyCode kEditing[] = {
      key::kLeft, key::kRight, key::kHome, key::kEnd, key::kShiftTab, key::kDel, key::kIns,
      key::F(5), key::kCtrlLeft, key::kCtrlRight, key::kUp, key::kAltF1, key::F(1)};
  std::vector<platform::ScriptItem> items;
  const int count = pick(1, 30);
  for (int i = 0; i < count; ++i) {
    platform::ScriptItem item;
    const int roll = pick(0, 99);
    if (roll < 40) {
      item.event.code = static_cast<platform::KeyCode>(pick(0x20, 0x7E));
    } else if (roll < 50) {
      // Any byte as an ordinary key, without the extended flag, so a code shared with a cursor key
      // arrives as a character. A 13 among them is Enter and can end the edit early.
      item.event.code = static_cast<platform::KeyCode>(pick(0, 255));
    } else if (roll < 60) {
      constexpr std::string_view kNumber = "0123456789.- ";
      item.event.code = static_cast<platform::KeyCode>(kNumber[static_cast<std::size_t>(pick(0, 12))]);
    } else if (roll < 66) {
      item.event.code = pick(0, 1) ? key::kBackspace : key::kTab;
    } else {
      const int n = static_cast<int>(std::size(kEditing));
      // Up ends the edit, Alt+F1 opens the picker, F1 its help: rarer.
      int k = pick(0, n - 1);
      // With 13 keys, k from 10 to 12 is kept one time in four and otherwise drawn again from 0 to
      // 9.
      if (k >= n - 3 && pick(0, 3) != 0) k = pick(0, n - 4);
      item.event.code = kEditing[k];
      item.event.extended = true;
    }
    items.push_back(item);
  }
  // Whatever is open at the end (help, picker, edit) goes away.
  for (int i = 0; i < 4; ++i) {
    platform::ScriptItem esc;
    esc.event.code = key::kEsc;
    items.push_back(esc);
  }
  return items;
}

TEST(RandomEdits, StayInsideTheFieldAndKeepItsLength) {
  // One rig serves all the runs, so whatever an edit leaves behind is carried into the next one.
  // The insert mode, the background and the script are set anew each time.
  EditorRig rig;
  std::mt19937 rng(20240102);
  // A framed window full of marks behind the field.
  ASSERT_TRUE(rig.windows.OpenWindow(2, 2, 78, 23, 0x1F, 0x1E, 0x08, screen::kSingleFrame, 1,
                                     "background"));
  screen::Window* window = rig.windows.ActiveWindow;
  std::string marks;
  // The 78 marks of a row all differ, running from '!' to 'n', so text that was moved sideways
  // shows up as well as text that was overwritten.
  for (int c = 0; c < 78; ++c) marks.push_back(static_cast<char>('!' + c % 90));
  for (int r = 1; r <= 23; ++r) rig.windows.WriteAt(marks, 0x1F, 1, r, window);
  rig.windows.SetWindowShown(true, window);

  for (int run = 0; run < 10000; ++run) {
    const RandomField f = MakeField(rng, rig);
    const std::string x = ExpandPicture(f.picture);
    // Columns the edit may write to. A number field shows its whole picture, and any other field
    // its visible part if it has one.
    const int width = f.type == 'N' ? PictureWidth(x) : (f.visible ? f.visible : PictureWidth(x));
    // The last column allowed still leaves room for the whole field: a width of 60 can start at 1
    // to 19 and then ends at 78 at most. A field of no width is treated as one column to keep the
    // range valid.
    const int column = std::uniform_int_distribution<int>(1, 78 - std::max(width, 1) + 1)(rng);
    const int row = std::uniform_int_distribution<int>(1, 23)(rng);
    rig.cursor.InsertMode = (run % 3) == 0;
    for (int r = 1; r <= 23; ++r) rig.windows.WriteAt(marks, 0x1F, 1, r, window);
    // Taken after the marks are written again, since the previous run left its field in the
    // window. The comparison below needs the screen as it was just before this edit.
    std::vector<platform::Cell> before(rig.console.Cells(),
                                       rig.console.Cells() + platform::kCellCount);
    platform::KeyScript script;
    script.Items() = RandomKeys(rng);
    // Replaces what is left of the previous script. An edit may end long before its keys do, so
    // unlike the other tests this one does not ask for an exhausted script.
    rig.console.SetScript(std::move(script));

    std::string value = f.value;
    rig.editor.EditValue(column, row, value, f.type, f.picture, f.type == 'N' ? 0 : f.visible,
                         0, window);

    // A number's value has a character for each position, the point included; the other types
    // store their entry positions without the picture's literals.
    const std::size_t length = f.type == 'N' ? static_cast<std::size_t>(PictureWidth(x))
                                             : PictureLength(rig.format, f.picture, f.type);
    ASSERT_EQ(value.size(), length) << "run " << run << " picture " << f.picture;
    const int first = window->x + column - 1;
    const int screen_row = window->y + row - 1;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        // The field's own cells are the only ones free to change. The window's content starts at
        // screen column 2, so field column 1 is screen column 2, and its frame is compared like
        // the rest of the screen.
        if (r == screen_row && c >= first && c < first + width) continue;
        const platform::Cell& now = rig.console.Cells()[(r - 1) * 80 + (c - 1)];
        const platform::Cell& was = before[static_cast<std::size_t>((r - 1) * 80 + (c - 1))];
        ASSERT_EQ(now, was) << "run " << run << " picture " << f.picture << " cell " << c << ","
                            << r;
      }
    }
    // Drops the recorded sounds, which would otherwise pile up over 10000 runs.
    rig.speaker.Clear();
  }
}

}  // namespace
}  // namespace adrfix::forms
