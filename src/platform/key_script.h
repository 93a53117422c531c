#pragma once
// Key scripts of the headless console: the keys a test or script "presses".
//
// A script is whitespace-separated tokens, consumed in order:
//   key names   Enter Esc Tab BackTab Backspace F1..F10 AltF1..AltF10
//               ShiftF1..ShiftF10 CtrlF1..CtrlF10 Up Down Left Right Home End
//               PgUp PgDn Ins Del CtrlLeft CtrlRight CtrlHome CtrlEnd CtrlPgUp
//               CtrlPgDn ^A..^Z
//   "text"      typed character by character; \" and \\ stand for a quote
//               and a backslash; a UTF-8 character becomes its CP437 byte,
//               other bytes are typed as they are
//   MouseLeft MouseRight MouseMiddle   mouse button presses (1, 2, 4)
//   |           hold the rest back until the program waits for input with
//               nothing waiting
//   +N          the next key becomes visible only after N more polls
//   idle:S      S seconds (a decimal fraction allowed) of virtual time pass
//               while the program waits, with no key
//   #           starts a comment up to the end of the line
// An unknown token makes the whole script invalid; the error names it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace adrfix::platform {

struct ScriptItem {
  enum class Kind : std::uint8_t { Event, Hold, Delay, Idle };
  Kind kind = Kind::Event;
  InputEvent event;           // Event
  std::int64_t amount = 0;    // Delay: polls; Idle: milliseconds
  friend bool operator==(const ScriptItem& a, const ScriptItem& b) {
    return a.kind == b.kind && a.amount == b.amount && a.event.type == b.event.type &&
           a.event.code == b.event.code && a.event.extended == b.event.extended &&
           a.event.shift == b.event.shift && a.event.buttons == b.event.buttons &&
           a.event.dx == b.event.dx && a.event.dy == b.event.dy;
  }
};

class KeyScript {
 public:
  KeyScript() = default;

  // Parses `text`. On an error returns false, fills `error` with a message
  // naming the offending token and leaves the script empty.
  bool Parse(std::string_view text, std::string& error);
  // Reads and parses the file at `path` ("-" reads standard input).
  bool Load(const std::string& path, std::string& error);

  const std::vector<ScriptItem>& Items() const { return items_; }
  std::vector<ScriptItem>& Items() { return items_; }
  bool Empty() const { return items_.empty(); }

 private:
  std::vector<ScriptItem> items_;
};

// The event of a key name ("Enter", "AltF3", "^C" ...); false when unknown.
bool KeyNameToEvent(std::string_view name, InputEvent& event);

}  // namespace adrfix::platform
