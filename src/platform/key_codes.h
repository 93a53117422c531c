#pragma once
// The one-byte key codes of the whole system: an ordinary key is its code
// page 437 character; an extended key is the PC BIOS scan code with 80h added
// (the `ExtendedKey` flag tells the two kinds apart).

#include <cstdint>

namespace adrfix::platform {

using KeyCode = std::uint8_t;

namespace key {
// Ordinary keys.
inline constexpr KeyCode kBackspace = 0x08;
inline constexpr KeyCode kTab = 0x09;
inline constexpr KeyCode kEnter = 0x0D;
inline constexpr KeyCode kEsc = 0x1B;
inline constexpr KeyCode CtrlLetter(char upper) { return static_cast<KeyCode>(upper - 'A' + 1); }

// Extended keys (scan code | 80h).
inline constexpr KeyCode kShiftTab = 0x8F;
inline constexpr KeyCode kHome = 0xC7;
inline constexpr KeyCode kUp = 0xC8;
inline constexpr KeyCode kPgUp = 0xC9;
inline constexpr KeyCode kLeft = 0xCB;
inline constexpr KeyCode kRight = 0xCD;
inline constexpr KeyCode kEnd = 0xCF;
inline constexpr KeyCode kDown = 0xD0;
inline constexpr KeyCode kPgDn = 0xD1;
inline constexpr KeyCode kIns = 0xD2;
inline constexpr KeyCode kDel = 0xD3;
inline constexpr KeyCode kCtrlLeft = 0xF3;
inline constexpr KeyCode kCtrlRight = 0xF4;
inline constexpr KeyCode kCtrlEnd = 0xF5;
inline constexpr KeyCode kCtrlPgDn = 0xF6;
inline constexpr KeyCode kCtrlHome = 0xF7;
inline constexpr KeyCode kCtrlPgUp = 0x84;

// F1..F10 and their Shift, Ctrl and Alt forms; n is 1..10.
inline constexpr KeyCode F(int n) { return static_cast<KeyCode>(0xBB + n - 1); }        // 3Bh..44h
inline constexpr KeyCode ShiftF(int n) { return static_cast<KeyCode>(0xD4 + n - 1); }   // 54h..5Dh
inline constexpr KeyCode CtrlF(int n) { return static_cast<KeyCode>(0xDE + n - 1); }    // 5Eh..67h
inline constexpr KeyCode AltF(int n) { return static_cast<KeyCode>(0xE8 + n - 1); }     // 68h..71h
inline constexpr KeyCode kF1 = F(1);
inline constexpr KeyCode kF2 = F(2);
inline constexpr KeyCode kF10 = F(10);
inline constexpr KeyCode kAltF1 = AltF(1);
}  // namespace key

}  // namespace adrfix::platform
