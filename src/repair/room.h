#pragma once
// Room on the disk for a run's new files, and data files whose length
// cannot be real (a sparse file of a terabyte whose status record counts a
// few hundred records): both are refused before anything is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "repair/run_view.h"

namespace adrfix::repair {

inline constexpr std::int64_t kMegabyte = 1024 * 1024;

// Bytes that new files made in `directory` can take.
struct RoomNeeded {
  std::string directory;
  std::int64_t bytes = 0;
};

// Compares the room of each file system (Files::FreeSpace) with the sum of
// what its directories need: nothing when all fits or the room cannot be
// told; else the failure for `file`: "not enough disk space for the new
// files (need N MB, have M MB)", N rounded up, M down.
std::optional<FileFailure> RoomShortage(platform::Files& files, const std::vector<RoomNeeded>& needs,
                                        const std::string& file);

// Why a data file of `length` bytes, `allocated` of them on the disk (-1
// when unknown), whose status record counts `stored_count` records of
// `record_size` bytes, cannot be what it seems: more records than record
// numbers reach, or a sparse file that gives far more records than its
// status record counts. Empty when it may be real.
std::string ImplausibleLength(std::int64_t length, std::int64_t allocated,
                              std::int32_t stored_count, int record_size);

}  // namespace adrfix::repair
