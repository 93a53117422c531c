#pragma once
// How much memory a run may take: the memory available to the process and
// the size texts of the --memory option.
//
// Available memory is the smallest of the system's MemAvailable
// (/proc/meminfo), what the process's control group still allows (cgroup
// v2 memory.max - memory.current, or v1 memory.limit_in_bytes -
// memory.usage_in_bytes) and the room under an address-space limit
// (RLIMIT_AS - VmSize of /proc/self/status), each where it applies. The parsers take the
// files' texts, so they are tested without the files.

#include <cstdint>
#include <optional>
#include <string_view>

namespace adrfix::platform {

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::int64_t> MemAvailableFrom(std::string_view meminfo);
// The room left under an address-space limit of `limit` bytes, from the
// VmSize of a /proc/self/status text; nothing when VmSize is missing.
std::optional<std::int64_t> AddressSpaceRoomFrom(std::string_view status, std::int64_t limit);
// The room left under a control group's limit: `limit` is memory.max (v2,
// "max" when unlimited) or memory.limit_in_bytes (v1), `usage` the current
// use. Nothing when there is no limit or a text is not a number.
std::optional<std::int64_t> CgroupRoomFrom(std::string_view limit, std::string_view usage);
// The memory controller's directory of a /proc/self/cgroup text, relative
// to the cgroup mount: v2 ("0::/path") when `v2`, else v1 ("N:...memory...:/path").
std::optional<std::string_view> CgroupPathFrom(std::string_view self_cgroup, bool v2);

// The memory available to this process in bytes; nothing when neither the
// system nor a control group tells.
std::optional<std::int64_t> AvailableMemory();

// A size text: digits with an optional suffix K, M or G (also k, m, g, and
// with a trailing "B" or "iB": KB, KiB), powers of 1024; no suffix means
// bytes. False for an empty, malformed, zero or too large size.
bool ParseSize(std::string_view text, std::int64_t& bytes);

}  // namespace adrfix::platform
