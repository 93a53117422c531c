/*
 * Checks how KeyScript turns script text into a list of ScriptItem values, or refuses it with a
 * message. Key, Button and Timing build the expected items from a default ScriptItem and set only
 * what matters, so the remaining fields keep their defaults. Parse runs a new KeyScript over text
 * that must be valid and hands back its items; the error cases use a KeyScript of their own and
 * look at the message and at Empty() instead.
 */
#include "platform/key_script.h"

#include <gtest/gtest.h>

#include <string>

#include "common/temp_dir.h"
#include "platform/key_codes.h"

namespace adrfix::platform {
namespace {

// Leaves kind and event.type at their defaults, which stand for a key press; Button changes only
// the type, and Timing only the kind.
ScriptItem Key(std::uint8_t code, bool extended = false, std::uint8_t shift = 0) {
  ScriptItem item;
  item.event.code = code;
  item.event.extended = extended;
  item.event.shift = shift;
  return item;
}

ScriptItem Button(std::uint8_t buttons) {
  ScriptItem item;
  item.event.type = InputEvent::Type::MouseButtons;
  item.event.buttons = buttons;
  return item;
}

ScriptItem Timing(ScriptItem::Kind kind, std::int64_t amount) {
  ScriptItem item;
  item.kind = kind;
  item.amount = amount;
  return item;
}

// A refused text fails the test with its message but does not stop it, so the caller still
// compares whatever items there are. The items come back by value because the script dies here.
std::vector<ScriptItem> Parse(const std::string& text) {
  KeyScript script;
  std::string error;
  EXPECT_TRUE(script.Parse(text, error)) << error;
  return script.Items();
}

TEST(KeyScriptTest, KeyNames) {
  struct Case {
    const char* name;
    ScriptItem item;
  } const cases[] = {
      {"Enter", Key(0x0D)},
      {"Esc", Key(0x1B)},
      {"Tab", Key(0x09)},
      {"Backspace", Key(0x08)},
      {"BackTab", Key(0x8F, true, kShiftLeft)},
      {"F1", Key(0xBB, true)},
      {"F10", Key(0xC4, true)},
      {"ShiftF1", Key(0xD4, true, kShiftLeft)},
      {"ShiftF10", Key(0xDD, true, kShiftLeft)},
      {"CtrlF1", Key(0xDE, true, kShiftCtrl)},
      {"CtrlF10", Key(0xE7, true, kShiftCtrl)},
      {"AltF1", Key(0xE8, true, kShiftAlt)},
      {"AltF10", Key(0xF1, true, kShiftAlt)},
      {"Up", Key(0xC8, true)},
      {"Down", Key(0xD0, true)},
      {"Left", Key(0xCB, true)},
      {"Right", Key(0xCD, true)},
      {"Home", Key(0xC7, true)},
      {"End", Key(0xCF, true)},
      {"PgUp", Key(0xC9, true)},
      {"PgDn", Key(0xD1, true)},
      {"Ins", Key(0xD2, true)},
      {"Del", Key(0xD3, true)},
      {"CtrlLeft", Key(0xF3, true, kShiftCtrl)},
      {"CtrlRight", Key(0xF4, true, kShiftCtrl)},
      {"CtrlHome", Key(0xF7, true, kShiftCtrl)},
      {"CtrlEnd", Key(0xF5, true, kShiftCtrl)},
      {"CtrlPgUp", Key(0x84, true, kShiftCtrl)},
      {"CtrlPgDn", Key(0xF6, true, kShiftCtrl)},
      {"^A", Key(0x01, false, kShiftCtrl)},
      {"^Z", Key(0x1A, false, kShiftCtrl)},
      {"MouseLeft", Button(1)},
      {"MouseRight", Button(2)},
      {"MouseMiddle", Button(4)},
  };
  for (const Case& c : cases) {
    // Each name must give exactly one item, with its shift state: ^A is code 1 and also carries
    // kShiftCtrl.
    EXPECT_EQ(Parse(c.name), std::vector<ScriptItem>{c.item}) << c.name;
  }
}

TEST(KeyScriptTest, StringsTimingTokensAndComments) {
  const auto items = Parse(
      "\"y\"  Enter # a comment \"ignored\" F1\n"
      "\t| +3 idle:2 idle:0.25 \"a b\\\"\\\\\" \"\" +0 idle:0\n");
  // Idle takes seconds and stores thousandths: 2 becomes 2000 and 0.25 becomes 250. The empty
  // string, +0 and idle:0 add no item, so the list ends with the two escaped characters.
  const std::vector<ScriptItem> expected = {
      Key('y'),
      Key(0x0D),
      Timing(ScriptItem::Kind::Hold, 0),
      Timing(ScriptItem::Kind::Delay, 3),
      Timing(ScriptItem::Kind::Idle, 2000),
      Timing(ScriptItem::Kind::Idle, 250),
      Key('a'),
      Key(' '),
      Key('b'),
      Key('"'),
      Key('\\'),
  };
  EXPECT_EQ(items, expected);
}

TEST(KeyScriptTest, Utf8CharactersBecomeCp437Bytes) {
  // é (82h), ü (81h), ░ (B0h); a byte that is no UTF-8 goes in as it is.
  EXPECT_EQ(Parse("\"\xC3\xA9\xC3\xBC\xE2\x96\x91\x82\""),
            (std::vector<ScriptItem>{Key(0x82), Key(0x81), Key(0xB0), Key(0x82)}));
}

// Several texts are near misses of valid ones: F11 is one past F10, while ^a and enter differ from
// ^A and Enter only in letter case.
TEST(KeyScriptTest, ErrorsNameTheToken) {
  struct Case {
    const char* text;
    const char* fragment;
  } const cases[] = {
      {"Enter Bogus Esc", "Bogus"},
      {"F11", "F11"},
      {"F0", "F0"},
      {"^a", "^a"},
      {"+x", "+x"},
      {"+", "+"},
      {"idle:", "idle:"},
      {"idle:1.x", "idle:1.x"},
      {"enter", "enter"},
      {"\"abc", "unterminated"},
      {"\"ab\"cd", "\"ab\"cd"},
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},  // the euro sign has no CP437 form
  };
  for (const Case& c : cases) {
    KeyScript script;
    std::string error;
    EXPECT_FALSE(script.Parse(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    // No partial result stays behind: in the first case Enter is valid and comes before Bogus, yet
    // the script ends up empty.
    EXPECT_TRUE(script.Empty());
  }
}

TEST(KeyScriptTest, LoadsAFile) {
  testkit::TempDir dir;
  KeyScript script;
  std::string error;
  // Write returns the path of the file it made; the line ends in it separate tokens as blanks do.
  ASSERT_TRUE(script.Load(dir.Write("keys", "Esc\n\"n\"\n"), error)) << error;
  EXPECT_EQ(script.Items(), (std::vector<ScriptItem>{Key(0x1B), Key('n')}));
  EXPECT_FALSE(script.Load(dir / "missing", error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace adrfix::platform
