/*
 * Tests two checks made on sizes: whether a data file's length can be real, and whether the disks
 * have room for the new files. The first is a plain function of numbers, so a table of lengths,
 * allocated bytes and stored counts drives it. The second asks a file layer for free space, and
 * here a map from directory to device and room answers in place of the real disks. Both report in
 * words, with an empty result when there is nothing to object to.
 */
#include "repair/room.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <utility>

#include "platform/forwarding_files.h"
#include "platform/posix_files.h"

namespace adrfix::repair {
namespace {

constexpr int kRecord = 384;

TEST(ImplausibleLengthTest, OnlyLengthsNoDataFileCanHave) {
  struct Case {
    const char* what;
    std::int64_t length;
    std::int64_t allocated;  // -1: unknown
    std::int32_t stored;
    const char* says;        // "" when the file may be real
  };
  // One tebibyte divided by 384 gives 2863311530 whole records, more than the 2147483647 a signed
  // 32-bit number can hold. That is refused even when every byte is allocated, while a sparse file
  // is refused only when its length is also far from its stored count.
  const std::int64_t tib = std::int64_t{1} << 40;
  const Case cases[] = {
      {"a file as its status record counts", 1000 * kRecord, 1000 * kRecord, 1000, ""},
      {"records appended after the last status write", 1100 * kRecord, 1100 * kRecord, 1000, ""},
      {"a zeroed status record, the records all there", 5000 * kRecord, 5000 * kRecord, 0, ""},
      {"sparse, but near its count", 1000 * kRecord, 0, 600, ""},
      {"sparse, with no way to tell", 100000 * kRecord, -1, 10, ""},
      {"sparse, a hundred times its count", 100000 * kRecord, 4096, 1000,
       "its length cannot be real: 100000 records by its length, 1000 by its status record, and "
       "0 MB of its 37 MB on the disk (a sparse file)"},
      {"a terabyte", tib, 8192, 300,
       "its length cannot be real: 2863311530 records by its length, more than record numbers "
       "reach"},
      {"a terabyte written out", tib, tib, 300,
       "its length cannot be real: 2863311530 records by its length, more than record numbers "
       "reach"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImplausibleLength(c.length, c.allocated, c.stored, kRecord), c.says) << c.what;
}

// Files whose directories lie on file systems of the test's choosing.
class DisksFiles : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> disks;  // dir -> device, room
  // A directory missing from the map gives an error and leaves both outputs untouched, which
  // stands for a disk whose room cannot be told. The lookup is by exact text, so the trailing
  // slash matters.
  int FreeSpace(const std::string& d, std::int64_t& bytes, std::uint64_t& device) override {
    const auto it = disks.find(d);
    if (it == disks.end()) return platform::dos::kInvalidFunction;
    device = it->second.first;
    bytes = it->second.second;
    return platform::dos::kOk;
  }
};

TEST(RoomShortageTest, WhatTheDirectoriesOfOneFileSystemNeedTogether) {
  platform::PosixFiles posix;
  DisksFiles files(posix);
  files.disks = {{"a/", {1, 10 * kMegabyte}}, {"b/", {1, 10 * kMegabyte}}, {"c/", {2, kMegabyte}}};
  // Each fits alone; together on device 1 they do not.
  EXPECT_FALSE(RoomShortage(files, {{"a/", 6 * kMegabyte}}, "F"));
  // 6 MB and 4 MB plus one byte are one byte more than the 10 MB of device 1. The message rounds
  // the need up to 11 MB, so it does not read as equal to what is there.
  const std::optional<FileFailure> both =
      RoomShortage(files, {{"a/", 6 * kMegabyte}, {"b/", 4 * kMegabyte + 1}}, "F");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Text(), "F: not enough disk space for the new files (need 11 MB, have 10 MB)");
  // Another file system counts apart; one whose room cannot be told is
  // never refused.
  EXPECT_FALSE(RoomShortage(files, {{"a/", 6 * kMegabyte}, {"c/", kMegabyte}}, "F"));
  // One byte over is refused, while exactly one megabyte on the same device was accepted just
  // above.
  EXPECT_TRUE(RoomShortage(files, {{"c/", kMegabyte + 1}}, "F"));
  EXPECT_FALSE(RoomShortage(files, {{"unknown/", INT64_MAX / 2}}, "F"));
}

}  // namespace
}  // namespace adrfix::repair
