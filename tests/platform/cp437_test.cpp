/*
 * Checks the tables that carry text between code page 437 and Unicode, and the UTF-8 routines
 * beside them. A byte goes through the glyph table to a code point and from there to UTF-8; the
 * reverse lookup must lead back to the same byte. The letter case tables work on code page bytes
 * directly and are compared with chosen pairs.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/case_tables.h"

namespace adrfix::platform {
namespace {

TEST(Cp437Test, GlyphsOfControlBytesAndTheHighHalf) {
  // These two are checked while compiling, so the table has to stay usable in constant
  // expressions.
  static_assert(kCp437[0x01] == U'\u263A');
  static_assert(kCp437[0x7F] == U'\u2302');
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  } const cases[] = {
      {0x00, " "},           {0x01, "\u263A"}, {0x0F, "\u263C"}, {0x10, "\u25BA"},
      {0x1B, "\u2190"},      {0x1F, "\u25BC"}, {'A', "A"},       {0x7F, "\u2302"},
      {0x80, "\u00C7"},      {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"},      {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    std::string text;
    AppendCp437AsUtf8(text, c.byte);
    EXPECT_EQ(text, c.utf8) << int{c.byte};
  }
  // Every byte but 00h has a glyph of its own.
  std::set<char32_t> seen(kCp437.begin() + 1, kCp437.end());
  // 00h is left out because it shows as a blank, the glyph that 20h already has; the other 255
  // bytes must all differ, or the reverse lookup would be ambiguous.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437Test, ReverseMappingRoundTrips) {
  // Starts at 1 because a blank maps back to 20h, so 00h cannot make the round trip.
  for (int b = 1; b < 256; ++b) {
    std::uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(kCp437[static_cast<std::size_t>(b)], back));
    EXPECT_EQ(back, b);
  }
  std::uint8_t byte = 0;
  EXPECT_TRUE(UnicodeToCp437(U' ', byte));
  EXPECT_EQ(byte, 0x20);
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC', byte));
}

TEST(Utf8Test, EncodeAndDecode) {
  // One code point for each encoded length, from one byte to four.
  for (char32_t cp : {U'\u0041', U'\u00E9', U'\u2554', U'\U0001F600'}) {
    std::string text;
    AppendUtf8(text, cp);
    std::size_t pos = 0;
    char32_t back = 0;
    ASSERT_TRUE(DecodeUtf8(text, pos, back));
    EXPECT_EQ(back, cp);
    EXPECT_EQ(pos, text.size());
  }
  // In turn a continuation byte with no lead, a lead cut short, an overlong slash, a surrogate and
  // a five-byte form. Position stays at 0 on failure, so the caller decides how much to skip.
  for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80"}) {
    std::size_t pos = 0;
    char32_t cp = 0;
    EXPECT_FALSE(DecodeUtf8(bad, pos, cp)) << bad;
    EXPECT_EQ(pos, 0u);
  }
}

TEST(CaseTables, MapCodePage437Letters) {
  struct Pair {
    std::uint8_t from, to;
  };
  // A small letter whose accented capital is not in the code page goes to the plain capital: 84h
  // has 8Eh, but 83h becomes 41h.
  const Pair up[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'{', '{'}, {0x81, 0x9A}, {0x82, 0x90},
                     {0x83, 0x41}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x8A, 0x45},
                     {0x8D, 0x49}, {0x91, 0x92}, {0x94, 0x99}, {0x97, 0x55}, {0x98, 0x59},
                     {0xA0, 0x41}, {0xA3, 0x55}, {0xA4, 0xA5}, {0x9A, 0x9A}, {0xE1, 0xE1}};
  // Lowering undoes only true pairs: 8Eh returns to 84h, while 83h raised to 41h comes back as
  // 61h.
  const Pair low[] = {{'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'}, {0x80, 0x87}, {0x8E, 0x84},
                      {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81},
                      {0xA5, 0xA4}, {0x81, 0x81}};
  for (const Pair& p : up) EXPECT_EQ(kUpCaseTable[p.from], p.to) << int(p.from);
  for (const Pair& p : low) EXPECT_EQ(kLowCaseTable[p.from], p.to) << int(p.from);
}

}  // namespace
}  // namespace adrfix::platform
