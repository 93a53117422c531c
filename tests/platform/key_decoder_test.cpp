/*
 * Checks the decoder that turns terminal bytes into key and mouse events. The caller owns the
 * buffer: it offers the bytes it has, says whether more may come, and removes as many as the
 * result consumed. A result is an event, a drop, or a request for more bytes, which leaves the
 * buffer as it is. Tables of byte strings are decoded once whole and once byte by byte, and both
 * ways must give the same text. Between calls the decoder remembers the last mouse cell, which is
 * why tests start with a fresh one.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace adrfix::platform {
namespace {

using Status = DecodeResult::Status;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  // The span only points into the string, so the string has to outlive it.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A short text for an event: "C8x+c" is extended C8h with Ctrl, "41" the
// ordinary 41h; "btn1", "wheel-1", "move+1,-1" the mouse events.
std::string Describe(const InputEvent& e) {
  char text[32];
  switch (e.type) {
    case InputEvent::Type::Key: {
      std::string s;
      std::snprintf(text, sizeof text, "%02X%s", e.code, e.extended ? "x" : "");
      s = text;
      if (e.shift) {
        s += '+';
        // Either Shift key gives the same letter, and the letters keep the order s, c, a, as in
        // \"98x+sa\" for Alt with Shift and O.
        if (e.shift & (kShiftLeft | kShiftRight)) s += 's';
        if (e.shift & kShiftCtrl) s += 'c';
        if (e.shift & kShiftAlt) s += 'a';
      }
      return s;
    }
    case InputEvent::Type::MouseButtons:
      std::snprintf(text, sizeof text, "btn%d", e.buttons);
      return text;
    case InputEvent::Type::MouseWheel:
      std::snprintf(text, sizeof text, "wheel%+d", e.dy);
      return text;
    case InputEvent::Type::MouseMove:
      std::snprintf(text, sizeof text, "move%+d,%+d", e.dx, e.dy);
      return text;
  }
  return "?";
}

// Decodes all of `input` as if no more bytes were coming; the events joined
// by blanks.
std::string DecodeAll(KeyDecoder& decoder, const std::string& input) {
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const DecodeResult r = decoder.Decode(Bytes(input).subspan(pos), false);
    // With no more bytes to come the decoder has to settle for something; asking for more would
    // leave the reader stuck.
    EXPECT_NE(r.status, Status::kNeedMore) << "at " << pos;
    // Ends the loop after such a failure, which would otherwise repeat for ever. Dropped bytes
    // move the position on but add no text.
    if (r.status == Status::kNeedMore || r.consumed == 0) break;
    pos += r.consumed;
    if (r.status == Status::kEvent) out += (out.empty() ? "" : " ") + Describe(r.event);
  }
  return out;
}

// Feeds `input` one byte at a time the way the terminal reads it: decoding
// with more bytes possible after every byte, then settling the rest.
std::string DecodeByteByByte(KeyDecoder& decoder, const std::string& input) {
  std::string buffer, out;
  // Takes out every event the buffer holds so far and returns when the decoder asks for more. It
  // also relies on an empty buffer giving that answer, even with more set to false.
  auto drain = [&](bool more) {
    for (;;) {
      const DecodeResult r = decoder.Decode(Bytes(buffer), more);
      if (r.status == Status::kNeedMore) return;
      // Bytes that were not consumed stay and are offered again from the start of their sequence.
      buffer.erase(0, r.consumed);
      if (r.status == Status::kEvent) out += (out.empty() ? "" : " ") + Describe(r.event);
    }
  };
  for (char c : input) {
    buffer += c;
    drain(true);
  }
  while (!buffer.empty()) drain(false);
  return out;
}

struct Case {
  const char* name;
  // A string and not a pointer, so that a case can contain a zero byte.
  std::string bytes;
  const char* expected;
};

// The test library finds this by its argument type and uses it in failure messages, where the
// bytes appear escaped.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " " << testing::PrintToString(c.bytes); }

// Becomes part of the test's name, so each name must be unique within its table and made of
// letters and digits.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class KeyDecoderKeys : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderKeys, DecodesWhole) {
  KeyDecoder decoder;
  EXPECT_EQ(DecodeAll(decoder, GetParam().bytes), GetParam().expected);
}

TEST_P(KeyDecoderKeys, DecodesTheSameWhenBytesTrickleIn) {
  KeyDecoder decoder;
  // Some prefixes are keys in their own right, such as Esc before an arrow sequence. While more
  // bytes may come they must be held back, or this way would give other events than the whole
  // string.
  EXPECT_EQ(DecodeByteByByte(decoder, GetParam().bytes), GetParam().expected);
}

using namespace std::string_literals;

// Terminals send different sequences for the same key, and all of them must end in one code: Home
// arrives in four forms here and is C7h each time.
INSTANTIATE_TEST_SUITE_P(Cursor, KeyDecoderKeys, testing::Values(
    Case{"CsiUp", "\x1b[A", "C8x"}, Case{"CsiDown", "\x1b[B", "D0x"},
    Case{"CsiRight", "\x1b[C", "CDx"}, Case{"CsiLeft", "\x1b[D", "CBx"},
    Case{"Ss3Up", "\x1bOA", "C8x"}, Case{"Ss3Left", "\x1bOD", "CBx"},
    Case{"CsiHome", "\x1b[H", "C7x"}, Case{"CsiEnd", "\x1b[F", "CFx"},
    Case{"Ss3Home", "\x1bOH", "C7x"}, Case{"Ss3End", "\x1bOF", "CFx"},
    Case{"Tilde1Home", "\x1b[1~", "C7x"}, Case{"Tilde7Home", "\x1b[7~", "C7x"},
    Case{"Tilde4End", "\x1b[4~", "CFx"}, Case{"Tilde8End", "\x1b[8~", "CFx"},
    Case{"Ins", "\x1b[2~", "D2x"}, Case{"Del", "\x1b[3~", "D3x"},
    Case{"PgUp", "\x1b[5~", "C9x"}, Case{"PgDn", "\x1b[6~", "D1x"}),
    CaseName);

// The second parameter is 1 plus the modifier bits, Shift 1, Alt 2 and Ctrl 4. So 7 means Alt and
// Ctrl together: both flags are set, but the code is the one for Alt. Number 16 lies in the gap
// between F5 at 15 and F6 at 17, and is consumed without giving a key.
INSTANTIATE_TEST_SUITE_P(Function, KeyDecoderKeys, testing::Values(
    Case{"Ss3F1", "\x1bOP", "BBx"}, Case{"Ss3F4", "\x1bOS", "BEx"},
    Case{"CsiF1", "\x1b[11~", "BBx"}, Case{"CsiF5", "\x1b[15~", "BFx"},
    Case{"CsiF6", "\x1b[17~", "C0x"}, Case{"CsiF10", "\x1b[21~", "C4x"},
    Case{"CsiF11", "\x1b[23~", "85x"}, Case{"CsiF12", "\x1b[24~", "86x"},
    Case{"LinuxF1", "\x1b[[A", "BBx"}, Case{"LinuxF5", "\x1b[[E", "BFx"},
    Case{"GapIsNoKey", "\x1b[16~", ""}, Case{"ShiftF1", "\x1b[1;2P", "D4x+s"},
    Case{"CtrlF1", "\x1b[1;5P", "DEx+c"}, Case{"AltF1", "\x1b[1;3P", "E8x+a"},
    Case{"ShiftF10", "\x1b[21;2~", "DDx+s"}, Case{"CtrlF10", "\x1b[21;5~", "E7x+c"},
    Case{"AltF10", "\x1b[21;3~", "F1x+a"}, Case{"AltF5", "\x1b[15;3~", "ECx+a"},
    Case{"CtrlAltF1AltWins", "\x1b[1;7P", "E8x+ca"}, Case{"Ss3ShiftF1", "\x1bO2P", "D4x+s"},
    Case{"ShiftF12", "\x1b[24;2~", "88x+s"}),
    CaseName);

// Ctrl gives an arrow a code of its own, 8Dh for Up, while Shift keeps C8h and only sets the flag.
// Some terminals mark the modifier by the final byte instead, with a small letter or a caret, and
// these must lead to the same codes.
INSTANTIATE_TEST_SUITE_P(Modified, KeyDecoderKeys, testing::Values(
    Case{"CtrlLeft", "\x1b[1;5D", "F3x+c"}, Case{"CtrlRight", "\x1b[1;5C", "F4x+c"},
    Case{"CtrlUp", "\x1b[1;5A", "8Dx+c"}, Case{"CtrlDown", "\x1b[1;5B", "91x+c"},
    Case{"CtrlHome", "\x1b[1;5H", "F7x+c"}, Case{"CtrlEnd", "\x1b[1;5F", "F5x+c"},
    Case{"CtrlHomeTilde", "\x1b[1;5~", "F7x+c"}, Case{"CtrlEndTilde", "\x1b[4;5~", "F5x+c"},
    Case{"CtrlPgUp", "\x1b[5;5~", "84x+c"}, Case{"CtrlPgDn", "\x1b[6;5~", "F6x+c"},
    Case{"ShiftUpKeepsCode", "\x1b[1;2A", "C8x+s"}, Case{"AltLeft", "\x1b[1;3D", "9Bx+a"},
    Case{"ShiftTab", "\x1b[Z", "8Fx+s"}, Case{"RxvtCtrlLeft", "\x1bOd", "F3x+c"},
    Case{"RxvtShiftUp", "\x1b[a", "C8x+s"}, Case{"RxvtCtrlPgUp", "\x1b[5^", "84x+c"}),
    CaseName);

// Tab, Enter and Backspace are control bytes too but carry no Ctrl flag, unlike 01h. The zero byte
// needs the string literal suffix, since a plain literal would end before it and test nothing.
INSTANTIATE_TEST_SUITE_P(Control, KeyDecoderKeys, testing::Values(
    Case{"CtrlA", "\x01", "01+c"}, Case{"CtrlP", "\x10", "10+c"}, Case{"CtrlZ", "\x1a", "1A+c"},
    Case{"Tab", "\t", "09"}, Case{"Enter", "\r", "0D"}, Case{"LineFeedIsEnter", "\n", "0D"},
    Case{"Backspace", "\x08", "08"}, Case{"DeleteIsBackspace", "\x7f", "08"},
    Case{"NulDropped", "\0"s, ""}, Case{"Text", "Ab 1", "41 62 20 31"},
    Case{"KeypadEnter", "\x1bOM", "0D"}, Case{"KeypadDigit", "\x1bOp", "30"},
    Case{"KeypadPlus", "\x1bOk", "2B"}),
    CaseName);

// Esc before a cursor or function key means Alt with that key, but before a mouse report or keypad
// Enter it stays a key by itself. ESC O also begins longer sequences, so it is taken as Alt with a
// capital O only when nothing follows. Split literals keep a letter such as a from being read as
// part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Escape, KeyDecoderKeys, testing::Values(
    Case{"EscAlone", "\x1b", "1B"}, Case{"EscEsc", "\x1b\x1b", "1B 1B"},
    Case{"EscThenEnter", "\x1b\r", "1B 0D"}, Case{"AltUpAsEscPrefix", "\x1b\x1b[A", "98x+a"},
    Case{"AltF1AsEscPrefix", "\x1b\x1bOP", "E8x+a"}, Case{"AltF1RxvtEscPrefix", "\x1b\x1b[11~", "E8x+a"},
    Case{"EscBeforeMouse", "\x1b\x1b[<0;1;1M", "1B btn1"}, Case{"EscBeforeKeypadEnter", "\x1b\x1bOM", "1B 0D"},
    Case{"AltA", "\x1b" "a", "9Ex+a"}, Case{"AltX", "\x1bx", "ADx+a"},
    Case{"AltShiftQ", "\x1bQ", "90x+sa"}, Case{"Alt1", "\x1b" "1", "F8x+a"},
    Case{"Alt0", "\x1b" "0", "81x+a"}, Case{"AltPunctuationDropped", "\x1b.", ""},
    Case{"EscOAloneIsAltO", "\x1bO", "98x+sa"}),
    CaseName);

// Characters become code page bytes, and those without one are dropped. The smiley does have byte
// 01h, but passing it on would look like Ctrl+A, so it is dropped too. After a sequence cut short,
// the byte that broke it is still read: C3h is lost and the bracket arrives as 28h.
INSTANTIATE_TEST_SUITE_P(Utf8, KeyDecoderKeys, testing::Values(
    Case{"EAcute", "\xc3\xa9", "82"}, Case{"AUmlaut", "\xc3\xa4", "84"},
    Case{"CapitalAUmlaut", "\xc3\x84", "8E"}, Case{"SharpS", "\xc3\x9f", "E1"},
    Case{"LightShade", "\xe2\x96\x91", "B0"}, Case{"NoBreakSpace", "\xc2\xa0", "FF"},
    Case{"EuroUnknown", "\xe2\x82\xac", ""}, Case{"SmileyIsNoControlKey", "\xe2\x98\xba", ""},
    Case{"Emoji", "\xf0\x9f\x98\x80" "a", "61"}, Case{"StrayContinuation", "\x80" "a", "61"},
    Case{"CutShort", "\xc3(", "28"}, Case{"InvalidLead", "\xff\xc0\xaf", ""},
    Case{"MixedText", "a\xc3\xa9z", "61 82 7A"}),
    CaseName);

// An unknown sequence is consumed up to its final byte, so none of it shows up as typed text. A
// control byte in the middle breaks the sequence off and counts as a key of its own.
INSTANTIATE_TEST_SUITE_P(Unknown, KeyDecoderKeys, testing::Values(
    Case{"PasteMarker", "\x1b[200~a", "61"}, Case{"DeviceAttributes", "\x1b[?1;2c", ""},
    Case{"FocusIn", "\x1b[I", ""}, Case{"UnknownFinal", "\x1b[99x" "b", "62"},
    Case{"KittyKey", "\x1b[97;5u", ""}, Case{"Intermediate", "\x1b[2 q", ""},
    Case{"ControlInside", "\x1b[1;\x03", "03+c"}, Case{"LinuxUnknown", "\x1b[[Z", ""},
    Case{"Ss3Unknown", "\x1bOz", ""}),
    CaseName);

// Left, right and middle become 1, 2 and 4. In the older form each value has 20h added, so 20h 2Ah
// 25h is button 0 at column 10, row 5. Moves are differences from the last cell reported by any
// mouse event, limited to one step each way: from 10;5 to 15;9 gives +1,+1. With no earlier cell,
// a motion only sets it.
INSTANTIATE_TEST_SUITE_P(Mouse, KeyDecoderKeys, testing::Values(
    Case{"SgrLeft", "\x1b[<0;10;5M", "btn1"}, Case{"SgrRight", "\x1b[<2;10;5M", "btn2"},
    Case{"SgrMiddle", "\x1b[<1;10;5M", "btn4"}, Case{"SgrReleaseIgnored", "\x1b[<0;10;5m", ""},
    Case{"SgrCtrlLeftStillLeft", "\x1b[<16;10;5M", "btn1"},
    Case{"WheelUp", "\x1b[<64;10;5M", "wheel-1"}, Case{"WheelDown", "\x1b[<65;10;5M", "wheel+1"},
    Case{"WheelSideways", "\x1b[<66;10;5M", ""},
    Case{"DragRight", "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m", "btn1 move+1,+0"},
    Case{"FirstMotionOnlySetsCell", "\x1b[<35;10;5M\x1b[<35;9;4M", "move-1,-1"},
    Case{"JumpIsOneStep", "\x1b[<35;10;5M\x1b[<35;15;9M", "move+1,+1"},
    Case{"SameCellNoMove", "\x1b[<35;10;5M\x1b[<35;10;5M", ""},
    Case{"MotionAfterWheel", "\x1b[<65;10;5M\x1b[<35;10;4M", "wheel+1 move+0,-1"},
    Case{"X10Left", "\x1b[M\x20\x2a\x25", "btn1"}, Case{"X10Release", "\x1b[M\x23\x2a\x25", ""},
    Case{"X10WheelUp", "\x1b[M\x60\x2a\x25", "wheel-1"},
    Case{"SgrTooFewParams", "\x1b[<0;10M", ""}),
    CaseName);

TEST(KeyDecoder, WaitsForTheRestOfAStartedSequence) {
  const std::vector<std::string> prefixes = {
      "\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[<0;10", "\x1b[[", "\x1b[M\x20", "\xc3", "\xe2\x96", "\xf0\x9f\x98"};
  for (const std::string& prefix : prefixes) {
    KeyDecoder decoder;
    const DecodeResult waiting = decoder.Decode(Bytes(prefix), true);
    EXPECT_EQ(waiting.status, Status::kNeedMore) << testing::PrintToString(prefix);
    // Nothing may be consumed yet, or the start of the sequence would be gone when the rest
    // arrives.
    EXPECT_EQ(waiting.consumed, 0u);
    // Once no more bytes can come, the prefix is settled and fully consumed.
    EXPECT_NE(DecodeAll(decoder, prefix), "?");
  }
}

TEST(KeyDecoder, EmptyBufferNeedsMore) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Decode({}, false).status, Status::kNeedMore);
}

TEST(KeyDecoder, EndlessSequenceIsDroppedInsteadOfAwaited) {
  KeyDecoder decoder;
  // Parameter digits with no final byte: the decoder has to give up at some length although more
  // bytes may come, or the buffer would grow without end.
  const std::string garbage = "\x1b[" + std::string(100, '1');
  const DecodeResult r = decoder.Decode(Bytes(garbage), true);
  EXPECT_EQ(r.status, Status::kDropped);
  EXPECT_GT(r.consumed, 0u);
}

TEST(KeyDecoder, ResetMouseForgetsTheLastCell) {
  KeyDecoder decoder;
  EXPECT_EQ(DecodeAll(decoder, "\x1b[<35;10;5M"), "");
  decoder.ResetMouse();
  // Without the reset this would be a move of +1 from column 10; now it only sets the cell, and
  // the next report is measured from column 11.
  EXPECT_EQ(DecodeAll(decoder, "\x1b[<35;11;5M"), "");
  EXPECT_EQ(DecodeAll(decoder, "\x1b[<35;12;5M"), "move+1,+0");
}

// Random bytes: every call with no more bytes to come takes at least one
// byte and never more than it was given, so a reader can never stall.
TEST(KeyDecoder, RandomBytesAlwaysMakeProgress) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  // Bytes that begin or continue sequences. Three draws in four come from here, because evenly
  // random bytes would seldom form anything longer than a single key.
  const std::string alphabet = "\x1b[O;<~0123456789AHPZMm\xc3\xa9\x80\x20\x7f";
  // One decoder serves all rounds, so mouse state left by earlier input is part of the test.
  KeyDecoder decoder;
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      input += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    }
    std::size_t pos = 0;
    while (pos < input.size()) {
      const DecodeResult r = decoder.Decode(Bytes(input).subspan(pos), false);
      ASSERT_NE(r.status, Status::kNeedMore) << testing::PrintToString(input);
      // These checks stop the test at once; merely noting a consumed count of 0 would leave the
      // loop running for ever.
      ASSERT_GE(r.consumed, 1u);
      ASSERT_LE(r.consumed, input.size() - pos);
      pos += r.consumed;
    }
  }
}

}  // namespace
}  // namespace adrfix::platform
