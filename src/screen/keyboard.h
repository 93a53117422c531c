#pragma once
// Keyboard, mouse and idle hooks.
//
// All keyboard input of the program passes through two hooks,
// KeyPressedHook (never waits) and ReadKeyHook (waits for a key). Behind them
// the Keyboard reads the console's input events, turns mouse buttons, the
// wheel and mouse movement into ordinary keys, runs the IdleHook (the screen
// saver) while the program polls, and delivers every key as one byte
// (KeyCode): an ordinary key is its code page 437 character, an extended key
// its scan code with 80h added, and ExtendedKey tells the two apart.
//
// The unit also keeps the code page 437 case tables behind UpCaseChar,
// LowCaseChar and UpCaseText.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/key_codes.h"

namespace adrfix::screen {

using platform::KeyCode;

// One entry of the mouse key table: the key and whether it is extended.
struct MouseKeyEntry {
  KeyCode key;
  bool extended;
  friend bool operator==(const MouseKeyEntry&, const MouseKeyEntry&) = default;
};

// The mouse key table. Buttons (1 left, 2 right, 4 middle): left Enter,
// right Esc, any other combination F1. Wheel: up Up, down Down. A move to a
// neighbouring cell: the matching arrow; when the move is diagonal, the
// vertical axis wins unless `last_mouse_key` was Left or Right, in which case
// the horizontal axis wins (a diagonal drag keeps its direction).
// Returns nothing for an event that stands for no key (no button, no
// movement) and for keyboard events.
std::optional<MouseKeyEntry> MouseEventKey(const platform::InputEvent& event,
                                           KeyCode last_mouse_key);

class Keyboard {
 public:
  // How long ReadKeyHook waits for input between two polls, so that the idle
  // hook (the screen saver) keeps running while the program waits for a key.
  static constexpr int kPollIntervalMs = 100;

  explicit Keyboard(platform::Console& console);
  // The hooks and the exit procedure refer to this object: it stays put.
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Start-up: installs the built-in hooks, clears the key flags and the idle
  // hook, reads the options "K" and "NOIDLE" (upper-cased, a leading "/" or
  // "-" dropped; other arguments are ignored) and links the exit procedure.
  void Start(const std::vector<std::string>& args, platform::ExitChain& exit_chain);

  // The two hooks every caller uses. They call the hook variables below, or
  // the built-in procedures when a variable is empty.
  bool KeyPressedHook();
  KeyCode ReadKeyHook();

  // The hook variables; another part of the program may replace them.
  std::function<bool()> KeyPressedProc;
  std::function<KeyCode()> ReadKeyProc;
  // Called from the built-in key-pressed procedure; none at start. The
  // screen saver installs itself here. Never re-entered: while it runs, the
  // keys it reads through the hooks do not call it again. It is called in
  // place, so it must not assign IdleHook while it runs.
  std::function<void()> IdleHook;

  // The built-in procedures behind the hooks.
  // Runs the idle hook (guarded), then tells whether a key or a mouse action
  // that stands for a key is waiting; sets KeyActivity when one is. Never waits.
  bool BuiltinKeyPressed();
  // Waits (through KeyPressedHook) for a key and returns it; sets
  // ExtendedKey, CtrlDown and MouseKey.
  KeyCode BuiltinReadKey();

  // The character unchanged while ExtendedKey is on, else its table entry.
  std::uint8_t UpCaseChar(std::uint8_t c) const;
  std::uint8_t LowCaseChar(std::uint8_t c) const;
  // Turns ExtendedKey off, then maps every character with UpCaseChar.
  std::string UpCaseText(std::string_view text);
  // The shift-state bits AND mask; 04h tests Ctrl, 08h Alt. The terminal
  // reports modifiers only together with a key, so this is the state held
  // with the last keyboard key read.
  std::uint8_t ShiftState(std::uint8_t mask) const;

  // Options: "K" turns EnhancedKeyboard off, "NOIDLE" turns UseDosIdle off.
  // Both are kept for the options' sake; the terminal has one key source and
  // no idle interrupt, so neither changes how keys are read.
  bool EnhancedKeyboard = true;
  bool UseDosIdle = true;
  // Mouse events are turned into keys only while this is on (set by Start);
  // otherwise they are dropped.
  bool MousePresent = false;

  bool ExtendedKey = false;   // the last key read was an extended key
  bool CtrlDown = false;      // Ctrl was held with the last key read
  bool MouseKey = false;      // the last key read came from the mouse
  KeyCode LastMouseKey = 0;   // the last key that came from the mouse
  bool KeyActivity = false;   // set when input is found waiting; the saver clears it
  bool InIdle = false;        // the idle hook is running

 private:
  // Polls the console once (and again past events that stand for no key)
  // until a key-producing event is held in pending_ or nothing is waiting.
  bool FetchPending();

  platform::Console& console_;
  std::optional<platform::InputEvent> pending_;
  std::uint8_t shift_state_ = 0;
};

}  // namespace adrfix::screen
