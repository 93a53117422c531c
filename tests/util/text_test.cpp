/*
 * Checks the text helpers against fixed inputs and expected results: blank handling, padding, the
 * length limit, number conversion in both directions, names for the screen and the field editor's
 * callbacks. Larger sets of cases sit in a local table that a loop walks, printing the input when
 * a case fails. The tests share no state, so their order does not matter. The round-trip test is
 * the one that feeds one helper's result into another, from TextToReal to RealToText.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace adrfix::util {
namespace {

// Blank here means the space character alone: a tab survives StripSpaces and TrimRight, and it
// makes IsBlank false.
TEST(TextTest, BlankHandling) {
  EXPECT_EQ(StripSpaces(" a b\tc  "), "ab\tc");
  EXPECT_EQ(StripSpaces("   "), "");
  EXPECT_EQ(TrimRight("  ab  "), "  ab");
  EXPECT_EQ(TrimRight("   "), "");
  EXPECT_EQ(TrimRight("ab\t"), "ab\t");
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("   "));
  EXPECT_FALSE(IsBlank(" \t "));
  EXPECT_FALSE(IsBlank(" x"));
}

TEST(TextTest, PaddingAndCentring) {
  struct Case {
    std::string text;
    int width;
    // True puts the fill on the right, so the text itself stands at the left.
    bool right;
    std::string padded;
  };
  // The width is a minimum: a smaller or negative one returns the text whole.
  const Case cases[] = {
      {"abc", 5, true, "abc  "},  {"abc", 5, false, "  abc"}, {"abc", 2, true, "abc"},
      {"abc", 3, false, "abc"},   {"abc", -4, true, "abc"},   {"", 3, false, "   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadText(c.text, c.width, c.right), c.padded) << c.text << " " << c.width;
  }
  // An odd blank goes to the right: 7 - 2 leaves 5, split as 2 before and 3 after.
  EXPECT_EQ(CenterText("ab", 7), "  ab   ");
  EXPECT_EQ(CenterText("ab", 6), "  ab  ");
  EXPECT_EQ(CenterText("abc", 2), "abc");
  EXPECT_EQ(CenterText("", 1), " ");
}

TEST(TextTest, ResultsAreCutTo255) {
  EXPECT_EQ(PadText("x", 1000, true).size(), kMaxText);
  EXPECT_EQ(CenterText("x", 400).size(), kMaxText);
  EXPECT_EQ(StripSpaces(std::string(300, 'a')).size(), kMaxText);
  EXPECT_EQ(RepeatChar(300, '*'), std::string(255, '*'));
  EXPECT_EQ(RepeatChar(3, '\xC4'), "\xC4\xC4\xC4");
  EXPECT_EQ(RepeatChar(0, 'x'), "");
  EXPECT_EQ(RepeatChar(-3, 'x'), "");
}

TEST(TextTest, IntegerTexts) {
  EXPECT_EQ(IntToText(-5, 3), " -5");
  EXPECT_EQ(IntToText(12345, 3), "12345");
  EXPECT_EQ(IntToText(0, 0), "0");
  // The lowest value has no positive counterpart in 32 bits, so negating it as an int32 would
  // overflow. Its 11 characters get one blank here.
  EXPECT_EQ(IntToText(INT32_MIN, 12), " -2147483648");
  // Padding comes before the cut: the 7 stands behind 299 blanks, so the cut drops it.
  EXPECT_EQ(IntToText(7, 300), std::string(kMaxText, ' '));   // cut as every text is
  EXPECT_EQ(MaxLong(-3, -7), -3);
  EXPECT_EQ(MaxLong(INT32_MAX, 0), INT32_MAX);
}

TEST(TextTest, RealToText) {
  struct Case {
    double x;
    int width, decimals;
    char decimal_char;
    std::string text;
  };
  // The exact tie 2.5 goes to the even digit, giving 2.
  const Case cases[] = {
      {1.5, 6, 2, '.', "  1.50"},
      {1.5, 6, 2, ',', "  1,50"},
      {2.5, 0, 0, '.', "2"},        // no point with 0 decimals
      {99273516.0, 8, 0, ',', "99273516"},
      {-0.125, 7, 3, '.', " -0.125"},
      {1.006, 1, 2, '.', "1.01"},   // rounded to the last digit shown, not cut
      {-0.0, 5, 2, '.', " 0.00"},   // a negative zero shows no sign
      {3.0, 4, -2, '.', "   3"},    // a negative count of decimals counts as 0
      {12.0, 10, 1, ',', "      12,0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealToText(c.x, c.width, c.decimals, c.decimal_char), c.text) << c.x;
  }
  // 1e300 has 301 digits before its point, so the limit is reached before any decimals.
  EXPECT_EQ(RealToText(1e300, 0, 200, '.').size(), kMaxText);
}

TEST(TextTest, TextToLong) {
  struct Case {
    std::string text;
    std::int32_t value;
  };
  // Spaces are dropped even between digits, and one sign is allowed. Malformed or out-of-range
  // text gives 0, not a partial or clamped value, so the result alone cannot tell failure from a
  // real zero.
  const Case cases[] = {
      {"", 0},          {"   ", 0},         {" -42 ", -42},     {"1 2", 12},
      {"12a", 0},       {"+7", 7},          {"-", 0},           {"+-5", 0},
      {"--5", 0},       {"2147483647", INT32_MAX},               {"-2147483648", INT32_MIN},
      {"2147483648", 0}, {"99999999999", 0}, {"0x10", 0},       {"1.0", 0},
      {"\t5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToLong(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextTest, TextToReal) {
  struct Case {
    std::string text;
    char decimal_char;
    double value;
  };
  // A digit on either side of the point is enough, but a lone point or an unfinished exponent
  // gives 0.
  const Case cases[] = {
      {"1,5", ',', 1.5},     {"1,5", '.', 0.0},     {" - 1 . 25 ", '.', -1.25},
      {"", '.', 0.0},        {"   ", ',', 0.0},      {"12.", '.', 12.0},
      {".5", '.', 0.5},      {"-", '.', 0.0},        {".", '.', 0.0},
      {"1e3", '.', 1000.0},  {"+2.5E-1", '.', 0.25}, {"1e", '.', 0.0},
      {"1,5,0", ',', 0.0},   {"1.2.3", '.', 0.0},    {"abc", '.', 0.0},
      {"inf", '.', 0.0},     {"nan", '.', 0.0},      {"0x1p3", '.', 0.0},
      {"1e999", '.', 0.0},   // beyond the range of double
      {"1.5", ',', 1.5},     // the full stop still reads with the comma country
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(TextToReal(c.text, c.decimal_char), c.value) << '"' << c.text << '"';
  }
}

TEST(TextTest, RealRoundTripKeepsTypedDigits) {
  // The field editor formats what it reads back; the digits must survive.
  for (const char* typed : {"0.10", "12.35", "-7.05", "123456789.01"}) {
    // 0.10 has no exact binary form; rounding to two decimals brings the typed digits back, and
    // width 0 adds no blanks.
    EXPECT_EQ(RealToText(TextToReal(typed, '.'), 0, 2, '.'), typed);
  }
  EXPECT_EQ(RealToText(TextToReal("3,75", ','), 6, 2, ','), "  3,75");
}

TEST(TextTest, NamesForTheScreen) {
  // A valid character without a glyph gives one question mark, however many bytes it takes, while
  // undecodable bytes give one each. The literal before "b" is split because the hex escape would
  // otherwise take in the b.
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"ADDRESS.ADR", "ADDRESS.ADR"},
      {"caf\xC3\xA9.adr", "caf\x82.adr"},                 // e acute has a glyph
      {"\xC3\x89T\xC3\x89", "\x90T\x90"},               // so has E acute
      {"snow\xE2\x98\x83.adr", "snow?.adr"},             // a snowman has none
      {"\xE2\x96\x91", std::string(1, '\xB0')},  // the light shade block
      {"\xFF\x01\x50" "b", "??Pb"},                     // stray byte, control
      {"caf\xE9", "caf?"},                                // Latin-1, not UTF-8
      {"\xC3", "?"},                                      // a cut sequence
      {"\xC0\xAF", "??"},                                // an overlong "/"
      {"\xC2\xA0", std::string(1, '\xFF')},  // no-break space is FFh
      {"a\x7F", "a?"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameForScreen(c.name), c.shown) << c.name;
}

TEST(TextTest, EditorCallbacks) {
  EXPECT_TRUE(AcceptAnyValue(""));
  EXPECT_TRUE(AcceptAnyValue("anything"));
  EXPECT_TRUE(IsYesOrNo("Y"));
  EXPECT_TRUE(IsYesOrNo("No"));
  // Case matters, and a leading space is not skipped.
  EXPECT_FALSE(IsYesOrNo("y"));
  EXPECT_FALSE(IsYesOrNo("n"));
  EXPECT_FALSE(IsYesOrNo(""));
  EXPECT_FALSE(IsYesOrNo(" Y"));
  NoHelp();
}

}  // namespace
}  // namespace adrfix::util
