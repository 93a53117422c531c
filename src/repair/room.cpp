/*
 * Judges, from numbers alone, whether a run may go ahead: whether each disk can hold its new
 * files, and whether a data file's length is believable. Objections come back as text for the
 * user; nullopt or an empty string means none.
 */
#include "repair/room.h"

#include <algorithm>
#include <climits>
#include <map>

namespace adrfix::repair {

namespace {

// Rounding a need up and the room down keeps a shortage visible: 10.2 against 10.1 reads as 11 and
// 10.
std::string Megabytes(std::int64_t bytes, bool round_up) {
  const std::int64_t mb = round_up ? (bytes + kMegabyte - 1) / kMegabyte : bytes / kMegabyte;
  return std::to_string(mb) + " MB";
}

}  // namespace

std::optional<FileFailure> RoomShortage(platform::Files& files, const std::vector<RoomNeeded>& needs,
                                        const std::string& file) {
  struct Disk {
    std::int64_t room = 0;
    std::int64_t need = 0;
  };
  // Keyed by device, so directories on one disk add up: two needs of 6 MB exceed 10 MB free,
  // though each fits alone.
  std::map<std::uint64_t, Disk> disks;
  for (const RoomNeeded& n : needs) {
    std::int64_t room = 0;
    std::uint64_t device = 0;
    // A directory whose free space cannot be read is left out and cannot cause a refusal.
    if (files.FreeSpace(n.directory, room, device) != platform::dos::kOk) continue;
    Disk& disk = disks[device];
    disk.room = room;
    disk.need += n.bytes;
  }
  for (const auto& [device, disk] : disks) {
    if (disk.need <= disk.room) continue;
    return FileFailure{file,
                       "not enough disk space for the new files (need " +
                           Megabytes(disk.need, true) + ", have " + Megabytes(disk.room, false) +
                           ")",
                       ""};
  }
  return std::nullopt;
}

std::string ImplausibleLength(std::int64_t length, std::int64_t allocated,
                              std::int32_t stored_count, int record_size) {
  const std::int64_t records = length / std::max(record_size, 1);
  const std::string by_length = std::to_string(records) + " records by its length";
  if (records > INT32_MAX) return "its length cannot be real: " + by_length + ", more than record numbers reach";
  // A file this program or the application wrote holds every record it
  // counts; records appended after the last status write are few beside
  // the counted ones. Holes and many times the counted records are neither.
  constexpr std::int64_t kUncountedSlack = 64;
  const std::int64_t counted = std::max<std::int32_t>(stored_count, 0);
  // Any one condition accepts the length; a negative allocation counts as unknown. With 100
  // counted records, up to 264 pass, and 265 are refused only if under half the length is
  // allocated.
  if (allocated < 0 || allocated >= length / 2 || records <= 2 * counted + kUncountedSlack) return "";
  return "its length cannot be real: " + by_length + ", " + std::to_string(counted) +
         " by its status record, and " + Megabytes(allocated, false) + " of its " +
         Megabytes(length, true) + " on the disk (a sparse file)";
}

}  // namespace adrfix::repair
