#include "platform/key_decoder.h"

#include <array>
#include <string_view>

#include "platform/cp437.h"
#include "platform/key_codes.h"

namespace adrfix::platform {
namespace {

using Status = DecodeResult::Status;

constexpr std::uint8_t kEscByte = 0x1B;
// A sequence longer than this is garbage; it is dropped rather than waited on.
constexpr std::size_t kMaxSequence = 64;
constexpr int kMaxParams = 4;

DecodeResult Event(const InputEvent& event, std::size_t consumed) {
  return DecodeResult{Status::kEvent, consumed, event};
}
DecodeResult Dropped(std::size_t consumed) { return DecodeResult{Status::kDropped, consumed, {}}; }
DecodeResult NeedMore() { return DecodeResult{Status::kNeedMore, 0, {}}; }
// An incomplete sequence: wait while more may come, else drop what is there.
DecodeResult Incomplete(std::size_t have, bool more_may_come) {
  return more_may_come && have < kMaxSequence ? NeedMore() : Dropped(have);
}

InputEvent Ordinary(std::uint8_t code, std::uint8_t shift = 0) {
  InputEvent event;
  event.code = code;
  event.shift = shift;
  return event;
}
InputEvent Extended(std::uint8_t code, std::uint8_t shift) {
  InputEvent event;
  event.code = code;
  event.extended = true;
  event.shift = shift;
  return event;
}

// xterm's modifier parameter m (2 Shift, 3 Alt, 5 Ctrl, ... : m - 1 is a
// bit set of 1 Shift, 2 Alt, 4 Ctrl) as BIOS shift-state bits.
std::uint8_t ShiftBits(int modifier_param) {
  if (modifier_param < 2) return 0;
  const int bits = modifier_param - 1;
  std::uint8_t shift = 0;
  if (bits & 1) shift |= kShiftLeft;
  if (bits & 2) shift |= kShiftAlt;
  if (bits & 4) shift |= kShiftCtrl;
  return shift;
}

// The cursor block of the enhanced keyboard: plain, Ctrl and Alt codes.
enum class Nav : std::uint8_t { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del };
struct NavCodes {
  std::uint8_t plain, ctrl, alt;
};
constexpr std::array<NavCodes, 10> kNavCodes = {{
    {key::kUp, 0x8D, 0x98},
    {key::kDown, 0x91, 0xA0},
    {key::kLeft, key::kCtrlLeft, 0x9B},
    {key::kRight, key::kCtrlRight, 0x9D},
    {key::kHome, key::kCtrlHome, 0x97},
    {key::kEnd, key::kCtrlEnd, 0x9F},
    {key::kPgUp, key::kCtrlPgUp, 0x99},
    {key::kPgDn, key::kCtrlPgDn, 0xA1},
    {key::kIns, 0x92, 0xA2},
    {key::kDel, 0x93, 0xA3},
}};

InputEvent NavKey(Nav nav, std::uint8_t shift) {
  const NavCodes& codes = kNavCodes[static_cast<std::size_t>(nav)];
  // The BIOS gives Alt precedence over Ctrl; Shift does not change the code.
  const std::uint8_t code = (shift & kShiftAlt) ? codes.alt : (shift & kShiftCtrl) ? codes.ctrl : codes.plain;
  return Extended(code, shift);
}

// F1..F12 with the BIOS order of precedence Alt, Ctrl, Shift.
InputEvent FunctionKey(int n, std::uint8_t shift) {
  std::uint8_t code;
  if (n <= 10) {
    code = (shift & kShiftAlt)    ? key::AltF(n)
           : (shift & kShiftCtrl) ? key::CtrlF(n)
           : (shift & kShiftLeft) ? key::ShiftF(n)
                                  : key::F(n);
  } else {
    // F11/F12 have scan codes 85h/86h (Shift 87h/88h, Ctrl 89h/8Ah, Alt 8Bh/8Ch),
    // which keep their value as key codes.
    const int base = (shift & kShiftAlt) ? 0x8B : (shift & kShiftCtrl) ? 0x89 : (shift & kShiftLeft) ? 0x87 : 0x85;
    code = static_cast<std::uint8_t>(base + n - 11);
  }
  return Extended(code, shift);
}

// The key of CSI n ~ (xterm, tmux/screen, rxvt, the Linux console); false for
// a number that names no key here.
bool TildeKey(int n, std::uint8_t shift, InputEvent& event) {
  switch (n) {
    case 1: case 7: event = NavKey(Nav::Home, shift); return true;
    case 2: event = NavKey(Nav::Ins, shift); return true;
    case 3: event = NavKey(Nav::Del, shift); return true;
    case 4: case 8: event = NavKey(Nav::End, shift); return true;
    case 5: event = NavKey(Nav::PgUp, shift); return true;
    case 6: event = NavKey(Nav::PgDn, shift); return true;
    case 11: case 12: case 13: case 14: case 15: event = FunctionKey(n - 10, shift); return true;
    case 17: case 18: case 19: case 20: case 21: event = FunctionKey(n - 11, shift); return true;
    case 23: case 24: event = FunctionKey(n - 12, shift); return true;
    default: return false;
  }
}

// The key of a letter final shared by CSI and SS3 (A-D arrows, H/F Home and
// End, P-S F1-F4); false for other finals.
bool LetterKey(std::uint8_t final_byte, std::uint8_t shift, InputEvent& event) {
  switch (final_byte) {
    case 'A': event = NavKey(Nav::Up, shift); return true;
    case 'B': event = NavKey(Nav::Down, shift); return true;
    case 'C': event = NavKey(Nav::Right, shift); return true;
    case 'D': event = NavKey(Nav::Left, shift); return true;
    case 'H': event = NavKey(Nav::Home, shift); return true;
    case 'F': event = NavKey(Nav::End, shift); return true;
    case 'P': case 'Q': case 'R': case 'S': event = FunctionKey(final_byte - 'P' + 1, shift); return true;
    default: return false;
  }
}

// rxvt's lower-case arrow finals a-d (Shift with CSI, Ctrl with SS3).
bool RxvtArrow(std::uint8_t final_byte, std::uint8_t shift, InputEvent& event) {
  static constexpr std::array<Nav, 4> kArrows = {Nav::Up, Nav::Down, Nav::Right, Nav::Left};
  if (final_byte < 'a' || final_byte > 'd') return false;
  event = NavKey(kArrows[final_byte - 'a'], shift);
  return true;
}

// The Alt key of a letter or digit: the BIOS scan code | 80h.
bool AltKey(std::uint8_t c, InputEvent& event) {
  // Scan codes of a..z.
  static constexpr std::array<std::uint8_t, 26> kLetterScan = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  int scan;
  std::uint8_t shift = kShiftAlt;
  if (c >= 'a' && c <= 'z') {
    scan = kLetterScan[c - 'a'];
  } else if (c >= 'A' && c <= 'Z') {
    scan = kLetterScan[c - 'A'];
    shift |= kShiftLeft;
  } else if (c >= '1' && c <= '9') {
    scan = 0x78 + (c - '1');   // Alt+1 .. Alt+9: 78h .. 80h
  } else if (c == '0') {
    scan = 0x81;
  } else {
    return false;
  }
  event = Extended(static_cast<std::uint8_t>(scan | 0x80), shift);
  return true;
}

// Parameters of a CSI or SS3 sequence: an optional private prefix (< = > ?),
// numbers separated by ';' (sub-parameters after ':' are skipped), and the
// final byte.
struct Sequence {
  std::uint8_t prefix = 0;
  int count = 0;
  std::array<int, kMaxParams> params{};
  std::uint8_t final_byte = 0;
  bool intermediate = false;
  std::size_t length = 0;    // bytes up to and including the final
  bool complete = false;     // a final byte was found
  bool malformed = false;    // a byte that has no place in a sequence
  int Param(int i, int fallback) const { return i < count && params[i] > 0 ? params[i] : fallback; }
};

// Parses from bytes[start] on (just after "ESC [" or "ESC O").
Sequence ParseSequence(std::span<const std::uint8_t> bytes, std::size_t start) {
  Sequence seq;
  std::size_t i = start;
  if (i < bytes.size() && bytes[i] >= 0x3C && bytes[i] <= 0x3F) seq.prefix = bytes[i++];
  bool in_sub = false;
  bool have_digit = false;
  for (; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (!in_sub && seq.count < kMaxParams) {
        if (!have_digit) {
          ++seq.count;
          have_digit = true;
        }
        int& value = seq.params[static_cast<std::size_t>(seq.count - 1)];
        if (value < 100000) value = value * 10 + (c - '0');
      }
    } else if (c == ';') {
      if (!have_digit && seq.count < kMaxParams) ++seq.count;   // an empty parameter
      have_digit = false;
      in_sub = false;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= 0x3C && c <= 0x3F) {
      // A private marker in the middle: a legal form that names nothing here.
      seq.prefix = seq.prefix ? seq.prefix : c;
    } else {
      break;
    }
  }
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) {
    seq.intermediate = true;
    ++i;
  }
  if (i < bytes.size()) {
    const std::uint8_t c = bytes[i];
    if (c >= 0x40 && c <= 0x7E) {
      seq.final_byte = c;
      seq.complete = true;
      seq.length = i + 1;
    } else {
      seq.malformed = true;   // a control byte or a non-ASCII byte inside
      seq.length = i;
    }
  } else {
    seq.length = i;
  }
  return seq;
}

}  // namespace

DecodeResult KeyDecoder::Decode(std::span<const std::uint8_t> bytes, bool more_may_come) {
  if (bytes.empty()) return NeedMore();
  const std::uint8_t c = bytes[0];
  if (c == kEscByte) return DecodeEscape(bytes, more_may_come);
  if (c >= 0x80) return DecodeUtf8Char(bytes, more_may_come);
  if (c >= 0x20 && c < 0x7F) return Event(Ordinary(c), 1);
  switch (c) {
    case 0x00: return Dropped(1);
    case 0x08: case 0x7F: return Event(Ordinary(key::kBackspace), 1);
    case 0x09: return Event(Ordinary(key::kTab), 1);
    case 0x0A: case 0x0D: return Event(Ordinary(key::kEnter), 1);
    default: return Event(Ordinary(c, kShiftCtrl), 1);
  }
}

DecodeResult KeyDecoder::DecodeEscape(std::span<const std::uint8_t> bytes, bool more_may_come) {
  if (bytes.size() == 1) return more_may_come ? NeedMore() : Event(Ordinary(key::kEsc), 1);
  const std::uint8_t next = bytes[1];
  if (next == '[') return DecodeCsi(bytes, more_may_come, 0);
  if (next == 'O') return DecodeSs3(bytes, more_may_come, 0);
  if (next == kEscByte) {
    // Esc Esc [ ... : a key sequence with Alt, where Alt sends an Esc first.
    if (bytes.size() == 2) return more_may_come ? NeedMore() : Event(Ordinary(key::kEsc), 1);
    const std::uint8_t third = bytes[2];
    const bool mouse = third == '[' && bytes.size() > 3 && (bytes[3] == '<' || bytes[3] == 'M');
    if ((third == '[' || third == 'O') && !mouse) {
      const auto rest = bytes.subspan(1);
      DecodeResult inner = third == '[' ? DecodeCsi(rest, more_may_come, kShiftAlt)
                                        : DecodeSs3(rest, more_may_come, kShiftAlt);
      if (inner.status == Status::kNeedMore) return inner;
      if (inner.status == Status::kEvent && inner.event.extended) {
        inner.consumed += 1;
        return inner;
      }
    }
  }
  InputEvent event;
  if (AltKey(next, event)) return Event(event, 2);
  // Esc + another printable character: an Alt key the PC keyboard does not have.
  if (next >= 0x20 && next < 0x7F) return Dropped(2);
  // Esc followed by a control byte, another Esc or a non-ASCII byte: the Esc
  // key on its own; the next byte is decoded afresh.
  return Event(Ordinary(key::kEsc), 1);
}

DecodeResult KeyDecoder::DecodeCsi(std::span<const std::uint8_t> bytes, bool more_may_come,
                                   std::uint8_t extra_shift) {
  if (bytes.size() == 2) return Incomplete(2, more_may_come);
  // Linux console F1-F5: ESC [ [ A .. ESC [ [ E.
  if (bytes[2] == '[') {
    if (bytes.size() == 3) return Incomplete(3, more_may_come);
    const std::uint8_t f = bytes[3];
    if (f >= 'A' && f <= 'E') return Event(FunctionKey(f - 'A' + 1, extra_shift), 4);
    return Dropped(f >= 0x20 && f <= 0x7E ? 4 : 3);
  }
  // X10 mouse report: ESC [ M followed by three raw bytes (each value + 32).
  if (bytes[2] == 'M') {
    if (bytes.size() < 6) return Incomplete(bytes.size(), more_may_come);
    return MouseReport(bytes[3] - 32, bytes[4] - 32, bytes[5] - 32, false, 6);
  }
  const Sequence seq = ParseSequence(bytes, 2);
  if (seq.malformed) return Dropped(seq.length);
  if (!seq.complete) return Incomplete(seq.length, more_may_come);
  const std::size_t n = seq.length;
  if (seq.prefix == '<' && (seq.final_byte == 'M' || seq.final_byte == 'm') && !seq.intermediate) {
    if (seq.count < 3) return Dropped(n);
    return MouseReport(seq.params[0], seq.params[1], seq.params[2], seq.final_byte == 'm', n);
  }
  if (seq.prefix != 0 || seq.intermediate) return Dropped(n);

  InputEvent event;
  switch (seq.final_byte) {
    case 'Z': return Event(Extended(key::kShiftTab, kShiftLeft), n);
    case '~': case '^': case '@': {
      std::uint8_t shift = ShiftBits(seq.Param(1, 0)) | extra_shift;
      if (seq.final_byte == '^') shift |= kShiftCtrl;                 // rxvt Ctrl
      if (seq.final_byte == '@') shift |= kShiftCtrl | kShiftLeft;    // rxvt Ctrl+Shift
      if (seq.count >= 1 && TildeKey(seq.params[0], shift, event)) return Event(event, n);
      return Dropped(n);
    }
    default: {
      const std::uint8_t shift = ShiftBits(seq.Param(1, 0)) | extra_shift;
      if (LetterKey(seq.final_byte, shift, event)) return Event(event, n);
      if (seq.count == 0 && RxvtArrow(seq.final_byte, kShiftLeft | extra_shift, event)) return Event(event, n);
      return Dropped(n);
    }
  }
}

DecodeResult KeyDecoder::DecodeSs3(std::span<const std::uint8_t> bytes, bool more_may_come,
                                   std::uint8_t extra_shift) {
  if (bytes.size() == 2) {
    if (more_may_come) return NeedMore();
    InputEvent event;
    AltKey('O', event);   // nothing came after it: Alt+Shift+O
    return Event(event, 2);
  }
  const Sequence seq = ParseSequence(bytes, 2);
  if (seq.malformed) return Dropped(seq.length);
  if (!seq.complete) return Incomplete(seq.length, more_may_come);
  const std::size_t n = seq.length;
  if (seq.prefix != 0 || seq.intermediate) return Dropped(n);
  // Some terminals put the modifier in SS3 as its only (or second) parameter.
  const std::uint8_t shift =
      static_cast<std::uint8_t>(ShiftBits(seq.count >= 2 ? seq.params[1] : seq.Param(0, 0)) | extra_shift);
  InputEvent event;
  if (LetterKey(seq.final_byte, shift, event)) return Event(event, n);
  if (RxvtArrow(seq.final_byte, kShiftCtrl | extra_shift, event)) return Event(event, n);
  // The keypad in application mode.
  const std::uint8_t f = seq.final_byte;
  if (f == 'M') return Event(Ordinary(key::kEnter), n);
  if (f >= 'p' && f <= 'y') return Event(Ordinary(static_cast<std::uint8_t>('0' + (f - 'p'))), n);
  static constexpr std::string_view kKeypadFinals = "jklmnoX";
  static constexpr std::string_view kKeypadChars = "*+,-./=";
  const std::size_t k = kKeypadFinals.find(static_cast<char>(f));
  if (k != std::string_view::npos) return Event(Ordinary(static_cast<std::uint8_t>(kKeypadChars[k])), n);
  return Dropped(n);
}

DecodeResult KeyDecoder::DecodeUtf8Char(std::span<const std::uint8_t> bytes, bool more_may_come) {
  const std::uint8_t lead = bytes[0];
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return Dropped(1);   // a stray continuation byte or an invalid lead
  }
  const std::size_t have = bytes.size() < length ? bytes.size() : length;
  for (std::size_t i = 1; i < have; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return Dropped(i);   // cut short by another byte
  }
  if (have < length) return more_may_come ? NeedMore() : Dropped(have);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
  std::size_t pos = 0;
  char32_t code_point = 0;
  std::uint8_t byte = 0;
  // Only the upper half is taken: the glyphs of 01h-1Fh and 7Fh would arrive
  // as control keys.
  if (DecodeUtf8(text, pos, code_point) && UnicodeToCp437(code_point, byte) && byte >= 0x80) {
    return Event(Ordinary(byte), length);
  }
  return Dropped(length);
}

DecodeResult KeyDecoder::MouseReport(int b, int x, int y, bool release, std::size_t consumed) {
  const int last_col = mouse_col_;
  const int last_row = mouse_row_;
  if (x >= 1 && y >= 1) {
    mouse_col_ = x;
    mouse_row_ = y;
  }
  if (b < 0 || b >= 128) return Dropped(consumed);   // extra buttons 8-11
  InputEvent event;
  if (b & 64) {
    // The wheel: 64 up, 65 down; 66/67 (sideways) are not used.
    if (release || (b & 3) > 1) return Dropped(consumed);
    event.type = InputEvent::Type::MouseWheel;
    event.dy = (b & 3) == 0 ? -1 : 1;
    return Event(event, consumed);
  }
  if (b & 32) {
    if (last_col == 0 || x < 1 || y < 1) return Dropped(consumed);
    const int dx = x > last_col ? 1 : x < last_col ? -1 : 0;
    const int dy = y > last_row ? 1 : y < last_row ? -1 : 0;
    if (dx == 0 && dy == 0) return Dropped(consumed);
    event.type = InputEvent::Type::MouseMove;
    event.dx = static_cast<std::int8_t>(dx);
    event.dy = static_cast<std::int8_t>(dy);
    return Event(event, consumed);
  }
  static constexpr std::array<std::uint8_t, 4> kButtonBits = {1, 4, 2, 0};  // left, middle, right, release
  const std::uint8_t buttons = kButtonBits[static_cast<std::size_t>(b & 3)];
  if (release || buttons == 0) return Dropped(consumed);
  event.type = InputEvent::Type::MouseButtons;
  event.buttons = buttons;
  return Event(event, consumed);
}

}  // namespace adrfix::platform
