/*
 * Sorts and words file kinds and matches names against DOS wildcards, all without touching a disk.
 * The kind helpers are plain lookups. MatchMask settles one special mask itself and hands the rest
 * to Match, which walks mask and name as character ranges.
 */
#include "platform/files.h"
#include "platform/paths.h"

namespace adrfix::platform {

bool IsSpecialFile(FileKind kind) {
  return kind == FileKind::kFifo || kind == FileKind::kCharacterDevice ||
         kind == FileKind::kBlockDevice || kind == FileKind::kSocket;
}

const char* FileKindText(FileKind kind) {
  switch (kind) {
    case FileKind::kUnknown:
      return "of a kind that cannot be told";
    case FileKind::kMissing:
      return "missing";
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a named pipe (FIFO)";
    case FileKind::kCharacterDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kSymbolicLink:
      return "a symbolic link";
  }
  return "";
}

namespace {

bool Match(const char* mask, const char* mask_end, const char* name, const char* name_end) {
  // Iterative wildcard match with one back-tracking point per "*".
  const char* star = nullptr;
  const char* star_name = nullptr;
  while (name != name_end) {
    // Tested before the literal compare, so a "*" in the mask stays a wildcard even against a "*"
    // in the name.
    if (mask != mask_end && *mask == '*') {
      star = mask++;
      star_name = name;
    } else if (mask != mask_end && (*mask == '?' || UpperAscii(*mask) == UpperAscii(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      // The last star takes one more character and the rest is retried: "*ab" on "aab" fails at
      // the second "a", then matches from there.
      mask = star + 1;
      name = ++star_name;
    } else {
      return false;
    }
  }
  while (mask != mask_end && *mask == '*') ++mask;
  return mask == mask_end;
}

}  // namespace

bool MatchMask(const std::string& mask, const std::string& name) {
  // "*.*" is the DOS way of saying "every file", names without a dot included.
  if (mask == "*.*") return true;
  // Only that exact mask is special: "a*.*" still needs a dot.
  return Match(mask.data(), mask.data() + mask.size(), name.data(), name.data() + name.size());
}

}  // namespace adrfix::platform
