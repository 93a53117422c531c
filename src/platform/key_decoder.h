#pragma once
// KeyDecoder: turns the bytes a terminal sends into the InputEvents of the
// Console, with the one-byte key codes of key_codes.h.
//
// Understood input:
// - Ordinary characters: printable ASCII as itself; UTF-8 characters as
//   their code page 437 byte (80h-FFh) when there is one, else dropped.
// - Control bytes: 09h Tab, 0Dh and 0Ah Enter (0Dh), 08h and 7Fh Backspace
//   (08h), any other of 01h-1Ah and 1Ch-1Fh as itself with kShiftCtrl set
//   (Ctrl+A .. Ctrl+Z are 01h .. 1Ah). 00h is dropped.
// - Esc alone (1Bh), once it is known that no more bytes follow it.
// - Esc + letter or digit: the Alt key (the BIOS scan code | 80h); Esc in
//   front of a cursor or function key sequence (terminals whose Alt sends an
//   Esc first): that key with Alt.
// - CSI and SS3 sequences of xterm, tmux/screen, rxvt and the Linux console:
//   arrows, Home/End/Ins/Del/PgUp/PgDn, F1-F12, keypad keys in application
//   mode, Shift+Tab (8Fh), with xterm's modifier parameter (CSI 1;m X and
//   CSI n;m ~): Ctrl+arrows, Ctrl+Home/End/PgUp/PgDn, Shift/Ctrl/Alt+F keys
//   give the codes of the PC enhanced keyboard.
// - Mouse reports, SGR (CSI < b;x;y M/m) and the older X10 form (CSI M b x y):
//   a press of left/right/middle gives MouseButtons 1/2/4 (releases are
//   ignored), the wheel MouseWheel with dy -1 (up) or +1 (down), and motion
//   MouseMove with dx and dy of -1/0/1 towards the reported cell from the
//   previously reported one (a jump of several cells counts as one step).
// - Anything else that has the form of a sequence is consumed and dropped.
//
// The decoder keeps no bytes: the caller owns the buffer, hands in what it
// has, and removes `consumed` bytes from its front after each call. The only
// state is the last mouse cell, which motion reports are measured against.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/console.h"

namespace adrfix::platform {

struct DecodeResult {
  enum class Status : std::uint8_t {
    kEvent,     // `event` holds a decoded event
    kDropped,   // `consumed` bytes made up nothing the program uses
    kNeedMore,  // the bytes so far are the start of a sequence; wait for more
  };
  Status status = Status::kNeedMore;
  std::size_t consumed = 0;   // bytes taken from the front; 0 for kNeedMore
  InputEvent event{};
};

class KeyDecoder {
 public:
  // Decodes the first event of `bytes`. `more_may_come` is true while more
  // bytes of a started sequence may still arrive (the Esc delay has not run
  // out); with it false an incomplete sequence is settled at once: a lone
  // Esc is the Esc key, anything else is dropped. An empty buffer gives
  // kNeedMore.
  DecodeResult Decode(std::span<const std::uint8_t> bytes, bool more_may_come);

  // Forgets the last mouse cell (the next motion report only sets it).
  void ResetMouse() { mouse_col_ = mouse_row_ = 0; }

 private:
  DecodeResult DecodeEscape(std::span<const std::uint8_t> bytes, bool more_may_come);
  // `extra_shift` adds shift-state bits (Alt, for a key sequence behind an Esc).
  DecodeResult DecodeCsi(std::span<const std::uint8_t> bytes, bool more_may_come, std::uint8_t extra_shift);
  DecodeResult DecodeSs3(std::span<const std::uint8_t> bytes, bool more_may_come, std::uint8_t extra_shift);
  DecodeResult DecodeUtf8Char(std::span<const std::uint8_t> bytes, bool more_may_come);
  // One mouse report: `b` the button byte (without the X10 offset), x and y
  // the 1-based cell, `release` for SGR's final 'm'.
  DecodeResult MouseReport(int b, int x, int y, bool release, std::size_t consumed);

  int mouse_col_ = 0;  // last reported mouse cell, 0 while none was reported
  int mouse_row_ = 0;
};

}  // namespace adrfix::platform
