/*
 * Works out how many bytes the process can still obtain, as the smallest figure that several Linux
 * sources give, and parses sizes written as text. AvailableMemory does the file reading and passes
 * the contents to the functions ending in From, which work on text alone. An empty optional means
 * that a source has no usable figure; it is left out of the minimum, unlike 0, which means no room
 * is left. Numbers go through TakeNumber, which refuses values that do not fit.
 */
#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace adrfix::platform {

namespace {

// A whole number at the start of `text` (after blanks); the rest is left in
// `text`. Nothing when there are no digits or the number does not fit.
std::optional<std::int64_t> TakeNumber(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The cast matters because isdigit is undefined for negative char values. A sign is not a digit,
  // so "-1" gives nothing.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    const int digit = text.front() - '0';
    // Tested before multiplying, since signed overflow is undefined. With value 922337203685477580
    // a digit 7 still fits and gives the maximum exactly, while an 8 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    text.remove_prefix(1);
  }
  return value;
}

// Takes off the line feed that ends the control group files, without which the comparison with
// "max" would fail.
std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// A file that cannot be opened gives nothing, while an empty one gives an empty string. Reading to
// the end needs no file size, which /proc reports as 0.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The "NAME: N kB" line of a /proc text (meminfo, status), in bytes.
std::optional<std::int64_t> KibField(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // `name` includes the colon, so a longer field name with the same beginning does not match.
    if (line.substr(0, name.size()) != name) continue;
    line.remove_prefix(name.size());
    const std::optional<std::int64_t> kib = TakeNumber(line);
    // The first line with the name decides: a bad number or another unit ends the search with
    // nothing. "VmSize: 2048 kB" gives 2097152.
    if (!kib || TrimLine(line) != "kB") return std::nullopt;
    if (*kib > std::numeric_limits<std::int64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> MemAvailableFrom(std::string_view meminfo) {
  return KibField(meminfo, "MemAvailable:");
}

std::optional<std::int64_t> AddressSpaceRoomFrom(std::string_view status, std::int64_t limit) {
  const std::optional<std::int64_t> used = KibField(status, "VmSize:");
  if (!used) return std::nullopt;
  // Usage can exceed a limit that was lowered later; that counts as no room, not as a negative
  // amount.
  return std::max<std::int64_t>(0, limit - *used);
}

std::optional<std::int64_t> CgroupRoomFrom(std::string_view limit, std::string_view usage) {
  limit = TrimLine(limit);
  usage = TrimLine(usage);
  // Version 2 groups write "max" for no limit. Version 1 shows a very large number instead, which
  // gives a large room that loses to the other figures in the minimum.
  if (limit == "max") return std::nullopt;
  const std::optional<std::int64_t> most = TakeNumber(limit);
  const std::optional<std::int64_t> used = TakeNumber(usage);
  if (!most || !used || !limit.empty() || !usage.empty()) return std::nullopt;
  return std::max<std::int64_t>(*most - *used, 0);
}

// The result is a view into `self_cgroup`, so that text must outlive it. Only the first two colons
// of a line split it; later ones belong to the path. The version 2 line looks like "0::/path", a
// version 1 line like "4:cpu,memory:/path".
std::optional<std::string_view> CgroupPathFrom(std::string_view self_cgroup, bool v2) {
  for (std::size_t at = 0; at < self_cgroup.size();) {
    std::size_t end = self_cgroup.find('\n', at);
    if (end == std::string_view::npos) end = self_cgroup.size();
    const std::string_view line = self_cgroup.substr(at, end - at);
    at = end + 1;
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (v2 && line.substr(0, first) == "0" && controllers.empty()) return path;
    if (!v2) {
      // Whole names are compared: "cpu,memory" is tested as "cpu" at 0 and "memory" at 4. After
      // the last name `c` is size + 1, which ends the loop.
      for (std::size_t c = 0; c <= controllers.size();) {
        std::size_t comma = controllers.find(',', c);
        if (comma == std::string_view::npos) comma = controllers.size();
        if (controllers.substr(c, comma - c) == "memory") return path;
        c = comma + 1;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> AvailableMemory() {
  std::optional<std::int64_t> room;
  // Keeps the smallest figure so far; an empty one changes nothing.
  auto consider = [&room](std::optional<std::int64_t> bytes) {
    if (bytes) room = room ? std::min(*room, *bytes) : *bytes;
  };
  if (const auto meminfo = ReadText("/proc/meminfo")) consider(MemAvailableFrom(*meminfo));
  const std::optional<std::string> self = ReadText("/proc/self/cgroup");
  // A control group's limit, tried in the process's own group first, then
  // at the mount's top (what a container shows of its own group).
  auto group = [&](bool v2, const char* mount, const char* limit_name, const char* usage_name) {
    std::optional<std::string_view> path;
    if (self) path = CgroupPathFrom(*self, v2);
    for (const std::string& dir : {std::string(mount) + std::string(path.value_or("/")),
                                  std::string(mount) + "/"}) {
      // The path "/" already ends in a slash, but one such as "/a" needs it before the file name
      // is added.
      const std::string base = dir.back() == '/' ? dir : dir + "/";
      const auto limit = ReadText(base + limit_name);
      const auto usage = ReadText(base + usage_name);
      // Both files must be readable for a directory to count, and the first such directory
      // decides, even when its limit is "max".
      if (limit && usage) return CgroupRoomFrom(*limit, *usage);
    }
    return std::optional<std::int64_t>{};
  };
  // An address-space limit (ulimit -v) makes allocations fail outright.
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    if (const auto status = ReadText("/proc/self/status")) {
      // rlim_t is unsigned, so the limit is capped at the int64 maximum before the cast, which
      // could otherwise make it negative.
      consider(AddressSpaceRoomFrom(
          *status, static_cast<std::int64_t>(std::min<rlim_t>(
                       address_space.rlim_cur, std::numeric_limits<std::int64_t>::max()))));
    }
  }
  consider(group(true, "/sys/fs/cgroup", "memory.max", "memory.current"));
  consider(group(false, "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"));
  return room;
}

bool ParseSize(std::string_view text, std::int64_t& bytes) {
  std::string_view rest = text;
  // TakeNumber skips leading blanks, so this check comes first to refuse " 64M". `bytes` is
  // written only on success.
  if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) return false;
  const std::optional<std::int64_t> number = TakeNumber(rest);
  if (!number || *number == 0) return false;
  int shift = 0;
  if (!rest.empty()) {
    switch (std::toupper(static_cast<unsigned char>(rest.front()))) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: return false;
    }
    rest.remove_prefix(1);
    // A unit ending is accepted only after K, M or G: "64K", "64kB" and "64KiB" all give 65536,
    // while "64B" is refused.
    if (rest == "iB" || rest == "B" || rest == "b") rest = {};
    if (!rest.empty()) return false;
  }
  // Shifting the maximum down gives the largest number that survives the shift up: 8589934591 with
  // G, so 8589934592G is refused.
  if (*number > (std::numeric_limits<std::int64_t>::max() >> shift)) return false;
  bytes = *number << shift;
  return true;
}

}  // namespace adrfix::platform
