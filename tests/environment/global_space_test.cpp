// The pure helpers of the global variable space: tag decoding, the NUL to
// counted conversion and the signature test.

#include "environment/global_space.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

namespace adrfix::environment {
namespace {

struct TagCase {
  const char* text;
  std::uint32_t key;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TagToPointerTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagToPointerTest, Decodes) {
  EXPECT_EQ(TagToPointer(GetParam().text), GetParam().key) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TagToPointerTest,
    ::testing::Values(
        // Segment 1234h, offset 5678h.
        TagCase{"87654321", 0x12345678u},
        // Only the low four bits count: 'A'..'F' are 1..6.
        TagCase{"ABCDEF12", 0x21654321u},
        TagCase{"abcdef12", 0x21654321u},
        // 3Ah..3Fh give the nibbles 10..15.
        TagCase{":;<=>?01", 0x10FEDCBAu},
        // Characters after the eighth are ignored.
        TagCase{"87654321FFFF", 0x12345678u},
        // Missing characters count as 0.
        TagCase{"8765", 0x00005678u}, TagCase{"", 0u}));

struct NulCase {
  std::string area;  // the area's bytes (its size is the area size)
  std::string counted;  // the counted string expected at its start
};
void PrintTo(const NulCase& c, std::ostream* os) { *os << c.area.size() << "-byte area"; }

class NulToCountedTest : public ::testing::TestWithParam<NulCase> {};

TEST_P(NulToCountedTest, Converts) {
  std::string area = GetParam().area;
  NulToCounted(reinterpret_cast<std::uint8_t*>(area.data()), area.size());
  const std::string& want = GetParam().counted;
  EXPECT_EQ(area.substr(0, want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, NulToCountedTest,
    ::testing::Values(
        // Three letters and a NUL in an area of 9.
        NulCase{std::string("ABC\0xxxxx", 9), std::string("\3ABC", 4)},
        // Eight or more characters in an area of 9 keep the first 8.
        NulCase{std::string("ABCDEFGHI", 9), std::string("\10ABCDEFGH", 9)},
        NulCase{std::string("ABCDEFGH\0", 9), std::string("\10ABCDEFGH", 9)},
        // An empty text.
        NulCase{std::string("\0BCDEFGHI", 9), std::string("\0", 1)},
        // A wider area (company name, 41).
        NulCase{std::string("Smith & Co") + std::string(31, '\0'),
                std::string("\12Smith & Co", 11)}));

struct SignatureCase {
  std::string first9;
  bool matches;
};
void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << (c.matches ? "passes" : "fails");
}

class SignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, Test) {
  std::array<std::uint8_t, 9> block{};
  std::memcpy(block.data(), GetParam().first9.data(), 9);
  EXPECT_EQ(SignatureMatches(block.data(), "MERVILUX"), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignatureTest,
    ::testing::Values(
        SignatureCase{std::string("\10MERVILUX", 9), true},   // counted
        SignatureCase{std::string("MERVILUX\0", 9), true},    // NUL-terminated
        SignatureCase{std::string("MERVILUXZ", 9), true},     // 8 characters, any byte
        SignatureCase{std::string("MERVILU\0X", 9), false},   // too short
        SignatureCase{std::string("\7MERVILUX", 9), false},   // wrong length byte
        SignatureCase{std::string("mervilux\0", 9), false},   // letter case counts
        SignatureCase{std::string(9, '\0'), false}));

TEST(StoreCountedTest, CutsToTheAreaAndZeroesTheRest) {
  std::array<std::uint8_t, 9> area;
  area.fill(0xEE);
  StoreCounted(area.data(), area.size(), "ABCDEFGHIJK");
  EXPECT_EQ(area[0], 8);
  EXPECT_EQ(ReadCounted(area.data(), 8), "ABCDEFGH");
  StoreCounted(area.data(), area.size(), "AB");
  EXPECT_EQ(ReadCounted(area.data(), 8), "AB");
  for (std::size_t i = 3; i < area.size(); ++i) EXPECT_EQ(area[i], 0) << i;
}

}  // namespace
}  // namespace adrfix::environment
