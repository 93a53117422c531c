/*
 * Reads script text in a single pass from left to right and turns it into a list of ScriptItems.
 * The first character at each position picks the path: blanks and # comments are skipped, a quote
 * goes to ParseString, and everything else goes to ParseToken, which tries the timing forms before
 * KeyNameToEvent. Both parsers append to a list local to Parse, which reaches items_ only once the
 * whole text has been accepted. Load just fetches the text and hands it to Parse.
 */
#include "platform/key_script.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "platform/cp437.h"
#include "platform/key_codes.h"

namespace adrfix::platform {

namespace {

InputEvent Ordinary(std::uint8_t code, std::uint8_t shift = 0) {
  InputEvent e;
  e.type = InputEvent::Type::Key;
  e.code = code;
  e.shift = shift;
  return e;
}

// The flag keeps key codes apart from characters with the same byte: BackTab is 8Fh with it set,
// while a quoted character with code page byte 8Fh has it clear.
InputEvent Extended(std::uint8_t code, std::uint8_t shift = 0) {
  InputEvent e = Ordinary(code, shift);
  e.extended = true;
  return e;
}

InputEvent Mouse(std::uint8_t buttons) {
  InputEvent e;
  e.type = InputEvent::Type::MouseButtons;
  e.buttons = buttons;
  return e;
}

struct NamedKey {
  std::string_view name;
  InputEvent event;
};

// The F-key family of `name` ("F", "AltF", "ShiftF", "CtrlF") with n 1..10.
bool FunctionKey(std::string_view name, InputEvent& event) {
  struct Family {
    std::string_view prefix;
    KeyCode (*code)(int);
    std::uint8_t shift;
  };
  // The prefixes begin with different letters, so a name can match one family at most and the
  // order of the rows does not matter.
  static constexpr Family kFamilies[] = {
      {"ShiftF", key::ShiftF, kShiftLeft},
      {"CtrlF", key::CtrlF, kShiftCtrl},
      {"AltF", key::AltF, kShiftAlt},
      {"F", key::F, 0},
  };
  for (const Family& family : kFamilies) {
    // At least one character must follow the prefix, so a bare "F" matches nothing.
    if (name.size() <= family.prefix.size() || name.substr(0, family.prefix.size()) != family.prefix) {
      continue;
    }
    std::string_view digits = name.substr(family.prefix.size());
    int n = 0;
    // "10" is the only two-digit number accepted: "F0", "F01" and "F11" all end in false, and no
    // later family could match them.
    if (digits == "10") {
      n = 10;
    } else if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '9') {
      n = digits[0] - '0';
    } else {
      return false;
    }
    event = Extended(family.code(n), family.shift);
    return true;
  }
  return false;
}

bool ParseDecimal(std::string_view text, std::int64_t& value) {
  // Twelve digits at most keep the value below 10^12, so neither the sum here nor the
  // multiplication by 1000 in ParseSeconds can overflow. Signs are refused. After a false return
  // `value` may hold part of a number.
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Seconds with an optional fraction ("2", "0.5") as milliseconds.
bool ParseSeconds(std::string_view text, std::int64_t& ms) {
  // Without a dot, `dot` is npos and substr takes the whole text. Digits are required before a
  // dot, so ".5" is refused.
  const std::size_t dot = text.find('.');
  std::int64_t whole = 0;
  if (!ParseDecimal(text.substr(0, dot), whole)) return false;
  std::int64_t fraction_ms = 0;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    // The scale runs 100, 10, 1 and then 0, so digits after the third are still checked but add
    // nothing: "0.5" gives 500 ms and "1.2345" gives 1234 ms.
    std::int64_t scale = 100;
    if (fraction.empty()) return false;
    for (char c : fraction) {
      if (c < '0' || c > '9') return false;
      fraction_ms += (c - '0') * scale;
      scale /= 10;
    }
  }
  ms = whole * 1000 + fraction_ms;
  return true;
}

}  // namespace

// Names are case-sensitive and must match in full. `event` is written only on success, so a
// caller's event survives an unknown name.
bool KeyNameToEvent(std::string_view name, InputEvent& event) {
  static const NamedKey kKeys[] = {
      {"Enter", Ordinary(key::kEnter)},
      {"Esc", Ordinary(key::kEsc)},
      {"Tab", Ordinary(key::kTab)},
      {"BackTab", Extended(key::kShiftTab, kShiftLeft)},
      {"Backspace", Ordinary(key::kBackspace)},
      {"Up", Extended(key::kUp)},
      {"Down", Extended(key::kDown)},
      {"Left", Extended(key::kLeft)},
      {"Right", Extended(key::kRight)},
      {"Home", Extended(key::kHome)},
      {"End", Extended(key::kEnd)},
      {"PgUp", Extended(key::kPgUp)},
      {"PgDn", Extended(key::kPgDn)},
      {"Ins", Extended(key::kIns)},
      {"Del", Extended(key::kDel)},
      {"CtrlLeft", Extended(key::kCtrlLeft, kShiftCtrl)},
      {"CtrlRight", Extended(key::kCtrlRight, kShiftCtrl)},
      {"CtrlHome", Extended(key::kCtrlHome, kShiftCtrl)},
      {"CtrlEnd", Extended(key::kCtrlEnd, kShiftCtrl)},
      {"CtrlPgUp", Extended(key::kCtrlPgUp, kShiftCtrl)},
      {"CtrlPgDn", Extended(key::kCtrlPgDn, kShiftCtrl)},
      {"MouseLeft", Mouse(1)},
      {"MouseRight", Mouse(2)},
      {"MouseMiddle", Mouse(4)},
  };
  for (const NamedKey& k : kKeys) {
    if (k.name == name) {
      event = k.event;
      return true;
    }
  }
  if (name.size() == 2 && name[0] == '^' && name[1] >= 'A' && name[1] <= 'Z') {
    event = Ordinary(key::CtrlLetter(name[1]), kShiftCtrl);
    return true;
  }
  return FunctionKey(name, event);
}

namespace {

bool IsScriptSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where the token that begins at `pos` ends: at the next blank or the end.
std::size_t TokenEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !IsScriptSpace(text[pos])) ++pos;
  // A quote or # inside a token does not end it, so "Enter#x" is read as one token.
  return pos;
}

// The quoted string at `pos` (its opening quote), typed character by
// character: one key per code page 437 character, UTF-8 decoded. `pos`
// moves past the closing quote. False with `error` set when it is not
// closed, runs on into a token, or holds a character without a code page
// 437 form.
bool ParseString(std::string_view text, std::size_t& pos, std::vector<ScriptItem>& items,
                 std::string& error) {
  // `start` stays on the opening quote for the error messages, while `pos` moves on so that this
  // quote is not taken for the closing one.
  const std::size_t start = pos++;
  std::string bytes;
  bool closed = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"') {
      closed = true;
      ++pos;
      break;
    }
    // Only these two escapes exist. A backslash before any other character is typed as itself, so
    // \n in a script gives a backslash and an n.
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
      bytes.push_back(text[pos + 1]);
      pos += 2;
      continue;
    }
    // Line breaks and # are ordinary characters inside the quotes.
    bytes.push_back(c);
    ++pos;
  }
  if (!closed) {
    // An unclosed string runs to the end of the script, so the message shows only its first 20
    // bytes.
    error = "unterminated string in key script: " + std::string(text.substr(start, 20));
    return false;
  }
  // A blank or the end of the text must follow the closing quote: "ab"Enter is an error, not a
  // string and a key.
  if (pos < text.size() && !IsScriptSpace(text[pos])) {
    error = "unknown key script token: " +
            std::string(text.substr(start, TokenEnd(text, pos) - start));
    return false;
  }
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint8_t byte = static_cast<std::uint8_t>(bytes[i]);
    char32_t code_point = 0;
    std::size_t next = i;
    // On success `byte` is replaced by the code page value and `next` marks the following
    // character: the two bytes C3h A9h become the single key 82h. When decoding fails, the raw
    // byte is typed and the loop advances by one, so malformed UTF-8 cannot stall it.
    if (byte >= 0x80 && DecodeUtf8(bytes, next, code_point)) {
      if (!UnicodeToCp437(code_point, byte)) {
        error = "character without a code page 437 form in key script string: " +
                bytes.substr(i, next - i);
        return false;
      }
      i = next;
    } else {
      ++i;
    }
    ScriptItem item;
    item.event = Ordinary(byte);
    items.push_back(item);
  }
  return true;
}

// One token that is no string: a timing token or a key name. False with
// `error` set when it is neither.
bool ParseToken(std::string_view token, std::vector<ScriptItem>& items, std::string& error) {
  // Parse passes at least one character, which the token[0] test below relies on. A timing form
  // that fails to parse falls through to the key names and ends as an unknown token, as "+" alone
  // does.
  ScriptItem item;
  std::int64_t value = 0;
  if (token == "|") {
    item.kind = ScriptItem::Kind::Hold;
  } else if (token[0] == '+' && ParseDecimal(token.substr(1), value)) {
    item.kind = ScriptItem::Kind::Delay;
    item.amount = value;
  } else if (token.substr(0, 5) == "idle:" && ParseSeconds(token.substr(5), value)) {
    item.kind = ScriptItem::Kind::Idle;
    // Milliseconds, so "idle:0.5" stores 500.
    item.amount = value;
  } else if (KeyNameToEvent(token, item.event)) {
    item.kind = ScriptItem::Kind::Event;
  } else {
    error = "unknown key script token: " + std::string(token);
    return false;
  }
  // Zero amounts change nothing; they are dropped so that they cannot
  // stand in the way of the next key.
  const bool timed = item.kind == ScriptItem::Kind::Delay || item.kind == ScriptItem::Kind::Idle;
  // A Hold also has amount 0 but is not timed, so it is kept. "idle:0.0004" rounds down to 0 ms
  // and is dropped.
  if (!timed || item.amount != 0) items.push_back(item);
  return true;
}

}  // namespace

bool KeyScript::Parse(std::string_view text, std::string& error) {
  // Cleared before parsing, so each error return below leaves the script empty even if an earlier
  // one had been loaded.
  items_.clear();
  std::vector<ScriptItem> items;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (IsScriptSpace(text[pos])) {
      ++pos;
    } else if (text[pos] == '#') {
      while (pos < text.size() && text[pos] != '\n') ++pos;
    } else if (text[pos] == '"') {
      if (!ParseString(text, pos, items, error)) return false;
    } else {
      // The character at `pos` is not blank here, so the token has at least one character and
      // `pos` is sure to advance.
      const std::size_t end = TokenEnd(text, pos);
      if (!ParseToken(text.substr(pos, end - pos), items, error)) return false;
      pos = end;
    }
  }
  items_ = std::move(items);
  return true;
}

bool KeyScript::Load(const std::string& path, std::string& error) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode hands the bytes over unchanged; a carriage return before a line feed then counts
    // as a blank between tokens.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read key script: " + path;
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return Parse(text, error);
}

}  // namespace adrfix::platform
