#pragma once
// The one JSON object that `--json` puts on standard output, built field by
// field in the order the fields are added. Every run with --json writes
// exactly one, whatever it came to, and every one holds `result` and
// `message`.

#include <cstdint>
#include <string>
#include <string_view>

namespace adrfix::driver {

// `text` as a JSON string, quotes included; bytes from 80h on are passed
// through as they are (the file names are bytes).
std::string JsonString(std::string_view text);

// `milliseconds` as seconds with `decimals` decimals and a point whatever
// the locale (JSON and the progress lines are read by programs).
std::string SecondsText(std::int64_t milliseconds, int decimals);

class JsonObject {
 public:
  JsonObject& String(std::string_view key, std::string_view value);
  JsonObject& Integer(std::string_view key, std::int64_t value);
  JsonObject& Boolean(std::string_view key, bool value);
  // Seconds from milliseconds, with `decimals` places.
  JsonObject& Seconds(std::string_view key, std::int64_t milliseconds, int decimals = 2);
  // A value that is JSON already: an array or an object.
  JsonObject& Raw(std::string_view key, std::string_view json);

  // The object, "{...}".
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

// Joins JSON values into an array, "[a,b,...]".
class JsonArray {
 public:
  JsonArray& Add(std::string_view json);
  std::string Text() const { return text_ + "]"; }

 private:
  std::string text_ = "[";
};

}  // namespace adrfix::driver
