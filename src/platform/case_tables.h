#pragma once
// The code page 437 case tables behind UpCaseChar, LowCaseChar and UpCaseText.
//
// There is no operating-system case map on this platform, so the built-in
// upper-case table serves unchanged for the whole run.

#include <array>
#include <cstdint>

namespace adrfix::platform {

using CaseTable = std::array<std::uint8_t, 256>;

namespace case_tables_detail {

constexpr CaseTable Identity() {
  CaseTable table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
  return table;
}

constexpr CaseTable MakeUpCaseTable() {
  CaseTable t = Identity();
  for (int c = 0x61; c <= 0x7A; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 0x20);
  t[0x81] = 0x9A;  // u umlaut
  t[0x82] = 0x90;  // e acute
  t[0x83] = 0x41;
  t[0x84] = 0x8E;  // a umlaut
  t[0x85] = 0x41;
  t[0x86] = 0x8F;  // a ring
  t[0x87] = 0x80;  // c cedilla
  t[0x88] = t[0x89] = t[0x8A] = 0x45;
  t[0x8B] = t[0x8C] = t[0x8D] = 0x49;
  t[0x91] = 0x92;  // ae
  t[0x93] = 0x4F;
  t[0x94] = 0x99;  // o umlaut
  t[0x95] = 0x4F;
  t[0x96] = t[0x97] = 0x55;
  t[0x98] = 0x59;
  t[0xA0] = 0x41;
  t[0xA1] = 0x49;
  t[0xA2] = 0x4F;
  t[0xA3] = 0x55;
  t[0xA4] = 0xA5;  // n tilde
  return t;
}

constexpr CaseTable MakeLowCaseTable() {
  CaseTable t = Identity();
  for (int c = 0x41; c <= 0x5A; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c + 0x20);
  t[0x80] = 0x87;
  t[0x8E] = 0x84;
  t[0x8F] = 0x86;
  t[0x90] = 0x82;
  t[0x92] = 0x91;
  t[0x99] = 0x94;
  t[0x9A] = 0x81;
  t[0xA5] = 0xA4;
  return t;
}

}  // namespace case_tables_detail

// UpCaseTable: identity except a-z and the accented letters of code page 437.
inline constexpr CaseTable kUpCaseTable = case_tables_detail::MakeUpCaseTable();
// LowCaseTable: identity except A-Z and the accented capitals of code page 437.
inline constexpr CaseTable kLowCaseTable = case_tables_detail::MakeLowCaseTable();

}  // namespace adrfix::platform
