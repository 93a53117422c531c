// The memory a run may take: the texts of /proc/meminfo and of the control
// group files, and the sizes of the --memory option.

#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace adrfix::platform {
namespace {

constexpr std::int64_t kKiB = 1024;

// The figure counts only with its kB unit, and comes back in bytes. A text without a usable line
// gives nullopt, which keeps "not known" apart from a room of 0.
TEST(MemoryBudget, MemAvailableFromMeminfo) {
  EXPECT_EQ(MemAvailableFrom("MemTotal:       24000000 kB\nMemFree:        20000000 kB\n"
                             "MemAvailable:   21000000 kB\nBuffers:          100 kB\n"),
            21000000 * kKiB);
  EXPECT_EQ(MemAvailableFrom("MemAvailable: 5 kB"), 5 * kKiB);   // no line end
  EXPECT_EQ(MemAvailableFrom("MemTotal: 100 kB\n"), std::nullopt);  // an old kernel
  EXPECT_EQ(MemAvailableFrom("MemAvailable: lots\n"), std::nullopt);
  EXPECT_EQ(MemAvailableFrom("MemAvailable: 12 MB\n"), std::nullopt);
}

// The room is the limit less VmSize, the present size, and not less VmPeak: 1000000 - 200000
// leaves 800000 KiB. With a limit of 150000 the difference would be negative, and the answer is 0.
TEST(MemoryBudget, RoomUnderAnAddressSpaceLimit) {
  const std::string status = "Name:\tadrfix\nVmPeak:\t  300000 kB\nVmSize:\t  200000 kB\n";
  EXPECT_EQ(AddressSpaceRoomFrom(status, 1000000 * kKiB), 800000 * kKiB);
  EXPECT_EQ(AddressSpaceRoomFrom(status, 150000 * kKiB), 0);   // already past it
  EXPECT_EQ(AddressSpaceRoomFrom("Name:\tadrfix\n", 1000 * kKiB), std::nullopt);
}

// Room is limit less usage: 1073741824 - 73741824 = 1000000000. Both texts must be one whole
// number, apart from the line end, or there is no answer.
TEST(MemoryBudget, RoomUnderAControlGroupLimit) {
  struct Case {
    std::string_view limit, usage;
    std::optional<std::int64_t> room;
  };
  for (const Case& c : {Case{"max\n", "1000\n", std::nullopt},            // v2, no limit
                        Case{"1073741824\n", "73741824\n", 1000000000},   // v2 or v1
                        Case{"100\n", "200\n", 0},                        // over the limit
                        Case{"", "10", std::nullopt}, Case{"10", "x", std::nullopt},
                        Case{"10 20", "5", std::nullopt}}) {
    EXPECT_EQ(CgroupRoomFrom(c.limit, c.usage), c.room) << c.limit << "/" << c.usage;
  }
}

// With true the path comes from the line that starts with "0::"; with false it comes from the line
// that lists memory among its controllers, alone or after a comma as in "pids,memory".
TEST(MemoryBudget, OwnControlGroupPath) {
  constexpr std::string_view kV2 = "0::/user.slice/session-1.scope\n";
  constexpr std::string_view kV1 =
      "12:cpu,cpuacct:/a\n11:blkio:/b\n4:memory:/docker/abc\n0::/unified\n";
  EXPECT_EQ(CgroupPathFrom(kV2, true), "/user.slice/session-1.scope");
  EXPECT_EQ(CgroupPathFrom(kV2, false), std::nullopt);
  EXPECT_EQ(CgroupPathFrom(kV1, false), "/docker/abc");
  EXPECT_EQ(CgroupPathFrom(kV1, true), "/unified");
  EXPECT_EQ(CgroupPathFrom("5:pids,memory:/x", false), "/x");
  EXPECT_EQ(CgroupPathFrom("garbage", true), std::nullopt);
}

TEST(MemoryBudget, SizeTexts) {
  struct Case {
    std::string_view text;
    std::int64_t bytes;   // 0: refused
  };
  // Units are powers of 1024, so 64M is 67108864. The last two cases overflow at different points:
  // twenty nines do not fit 64 bits as digits, while 9000000000 fits and only its product with
  // 2^30 does not.
  for (const Case& c : {Case{"64M", 64 << 20}, Case{"64m", 64 << 20}, Case{"2G", 2LL << 30},
                        Case{"512K", 512 * kKiB}, Case{"512KiB", 512 * kKiB},
                        Case{"1MB", 1 << 20}, Case{"4096", 4096}, Case{"", 0}, Case{"0", 0},
                        Case{"0M", 0}, Case{"M", 0}, Case{"-1M", 0}, Case{"1.5G", 0},
                        Case{"1T", 0}, Case{"64 M", 0}, Case{"1MiBx", 0},
                        Case{"99999999999999999999", 0}, Case{"9000000000G", 0}}) {
    // No accepted size is negative, so -1 cannot pass for a result.
    std::int64_t bytes = -1;
    EXPECT_EQ(ParseSize(c.text, bytes), c.bytes != 0) << c.text;
    if (c.bytes != 0) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace adrfix::platform
