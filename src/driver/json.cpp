/*
 * Builds JSON text by appending to one string that starts with its opening bracket. Every field
 * goes through Key, which writes the comma, the escaped name and the colon before the value is
 * added. Text() puts the closing bracket on a copy, so more can be added after it. Raw and
 * JsonArray::Add insert their text unescaped, so it must be finished JSON.
 */
#include "driver/json.h"

#include <charconv>
#include <cstdio>

namespace adrfix::driver {

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (b < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

void JsonObject::Key(std::string_view key) {
  // A size of 1 is the bracket alone, so the first field gets no comma.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
}

JsonObject& JsonObject::String(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Integer(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Boolean(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

std::string SecondsText(std::int64_t milliseconds, int decimals) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text,
                                       static_cast<double>(milliseconds) / 1000.0,
                                       std::chars_format::fixed, decimals);
  // 1500 with two decimals gives 1.50; a number that does not fit the buffer gives 0.
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

JsonObject& JsonObject::Seconds(std::string_view key, std::int64_t milliseconds, int decimals) {
  Key(key);
  text_ += SecondsText(milliseconds, decimals);
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

JsonArray& JsonArray::Add(std::string_view json) {
  if (text_.size() > 1) text_ += ',';
  text_ += json;
  return *this;
}

}  // namespace adrfix::driver
