#pragma once
// Splitting and joining POSIX paths the way the program's DOS-style file
// names need it: the directory part runs up to and including the last "/",
// the name part is the rest.

#include <string>
#include <string_view>

namespace adrfix::platform {

// Where the name part of `path` begins: just after its last "/", or 0.
constexpr std::size_t NameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The directory part, the last "/" included; empty when there is no "/".
constexpr std::string_view DirectoryPart(std::string_view path) {
  return path.substr(0, NameStart(path));
}

// `c` with a to z in upper case, every other byte as it is: DOS names and
// the program's own words (options, extensions, answers) compare so.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}
// Whether two names are the same but for the letter case of a to z.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The name part after the last "/"; the whole path when there is none.
constexpr std::string_view NamePart(std::string_view path) {
  return path.substr(NameStart(path));
}

// `path` ending in "/": one is added unless it ends in one already (so an
// empty path becomes "/").
inline std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace adrfix::platform
