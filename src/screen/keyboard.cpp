#include "screen/keyboard.h"

#include "platform/case_tables.h"

namespace adrfix::screen {

namespace key = platform::key;
using platform::InputEvent;

std::optional<MouseKeyEntry> MouseEventKey(const InputEvent& event, KeyCode last_mouse_key) {
  switch (event.type) {
    case InputEvent::Type::Key:
      return std::nullopt;
    case InputEvent::Type::MouseButtons:
      // The console reports each press once, with the buttons pressed
      // together (within 50 ms) in one report, so a button held down gives
      // its key once and left with right gives F1.
      if (event.buttons == 0) return std::nullopt;
      if (event.buttons == 1) return MouseKeyEntry{key::kEnter, false};
      if (event.buttons == 2) return MouseKeyEntry{key::kEsc, false};
      return MouseKeyEntry{key::kF1, true};
    case InputEvent::Type::MouseWheel:
      if (event.dy < 0) return MouseKeyEntry{key::kUp, true};
      if (event.dy > 0) return MouseKeyEntry{key::kDown, true};
      return std::nullopt;
    case InputEvent::Type::MouseMove: {
      const std::optional<MouseKeyEntry> horizontal =
          event.dx >= 1    ? std::optional<MouseKeyEntry>{{key::kRight, true}}
          : event.dx <= -1 ? std::optional<MouseKeyEntry>{{key::kLeft, true}}
                           : std::nullopt;
      const std::optional<MouseKeyEntry> vertical =
          event.dy >= 1    ? std::optional<MouseKeyEntry>{{key::kDown, true}}
          : event.dy <= -1 ? std::optional<MouseKeyEntry>{{key::kUp, true}}
                           : std::nullopt;
      // After a Left or Right mouse key the horizontal axis goes first, so a
      // diagonal drag that started sideways keeps moving sideways.
      if (last_mouse_key == key::kLeft || last_mouse_key == key::kRight) {
        return horizontal ? horizontal : vertical;
      }
      return vertical ? vertical : horizontal;
    }
  }
  return std::nullopt;
}

Keyboard::Keyboard(platform::Console& console) : console_(console) {}

void Keyboard::Start(const std::vector<std::string>& args, platform::ExitChain& exit_chain) {
  UseDosIdle = true;
  ReadKeyProc = [this] { return BuiltinReadKey(); };
  KeyPressedProc = [this] { return BuiltinKeyPressed(); };
  ExtendedKey = false;
  CtrlDown = false;
  MouseKey = false;
  InIdle = false;
  IdleHook = nullptr;
  EnhancedKeyboard = true;
  pending_.reset();
  shift_state_ = 0;

  for (const std::string& arg : args) {
    std::string option = UpCaseText(arg);
    if (!option.empty() && (option.front() == '/' || option.front() == '-')) option.erase(0, 1);
    if (option == "K") EnhancedKeyboard = false;
    if (option == "NOIDLE") UseDosIdle = false;
  }

  // The console delivers mouse events whenever the terminal reports them;
  // with no mouse there are simply none.
  MousePresent = true;

  // Ctrl-Break cannot end the program on a terminal (the backend keeps the
  // terminal's interrupt keys to itself), so there is no setting to restore;
  // the procedure keeps the keyboard's place in the exit order and drops the
  // idle hook so that nothing runs the screen saver while the program ends.
  exit_chain.Link("keyboard", [this] {
    IdleHook = nullptr;
    pending_.reset();
  });
}

bool Keyboard::KeyPressedHook() {
  return KeyPressedProc ? KeyPressedProc() : BuiltinKeyPressed();
}

KeyCode Keyboard::ReadKeyHook() {
  return ReadKeyProc ? ReadKeyProc() : BuiltinReadKey();
}

bool Keyboard::BuiltinKeyPressed() {
  if (IdleHook && !InIdle) {
    // The saver reads keys through these hooks itself; the flag keeps it
    // from being entered again from inside. The guard clears it on every way
    // out, also when the hook ends the program.
    struct IdleGuard {
      bool& flag;
      ~IdleGuard() { flag = false; }
    } guard{InIdle};
    InIdle = true;
    IdleHook();
  }
  const bool waiting = FetchPending();
  if (waiting) KeyActivity = true;
  return waiting;
}

bool Keyboard::FetchPending() {
  if (pending_) return true;
  while (console_.InputWaiting()) {
    const InputEvent event = console_.ReadInput();
    if (event.type == InputEvent::Type::Key ||
        (MousePresent && MouseEventKey(event, LastMouseKey))) {
      pending_ = event;
      return true;
    }
    // A mouse report that stands for no key (a release, no movement), or any
    // mouse report while the mouse is off: dropped.
  }
  return false;
}

KeyCode Keyboard::BuiltinReadKey() {
  // Waits in the console between polls rather than spinning; each poll runs
  // the idle hook, so the screen saver keeps its clock while nothing comes.
  while (!(KeyPressedHook() && FetchPending())) {
    console_.WaitForInput(kPollIntervalMs, true);
  }
  const InputEvent event = *pending_;
  pending_.reset();

  if (event.type != InputEvent::Type::Key) {
    const MouseKeyEntry entry = *MouseEventKey(event, LastMouseKey);
    ExtendedKey = entry.extended;
    MouseKey = true;
    // No key of the keyboard is held with a mouse key: a click after a Ctrl
    // key must read as a plain Enter or Esc.
    CtrlDown = false;
    LastMouseKey = entry.key;
    return entry.key;
  }

  shift_state_ = event.shift;
  CtrlDown = ShiftState(platform::kShiftCtrl) != 0;
  MouseKey = false;
  ExtendedKey = event.extended;
  return event.code;
}

std::uint8_t Keyboard::UpCaseChar(std::uint8_t c) const {
  return ExtendedKey ? c : platform::kUpCaseTable[c];
}

std::uint8_t Keyboard::LowCaseChar(std::uint8_t c) const {
  return ExtendedKey ? c : platform::kLowCaseTable[c];
}

std::string Keyboard::UpCaseText(std::string_view text) {
  ExtendedKey = false;
  std::string result(text);
  for (char& c : result) c = static_cast<char>(UpCaseChar(static_cast<std::uint8_t>(c)));
  return result;
}

std::uint8_t Keyboard::ShiftState(std::uint8_t mask) const {
  return static_cast<std::uint8_t>(shift_state_ & mask);
}

}  // namespace adrfix::screen
