// Index files byte for byte: the empty index, the packed page layout, the
// first split and merge, the page cache's eviction and flush rules, and the
// checks on every page that is loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

// A page of an index file as it lies on disk.
struct DiskPage {
  const std::uint8_t* bytes;
  int k;

  int Count() const { return bytes[0]; }
  std::int32_t LeftChild() const { return GetInt32(bytes + 1); }
  const std::uint8_t* ItemAt(int i) const { return bytes + 5 + (i - 1) * (k + 9); }
  std::int32_t Record(int i) const { return GetInt32(ItemAt(i)); }
  std::int32_t Child(int i) const { return GetInt32(ItemAt(i) + 4); }
  std::string Key(int i) const {
    const std::uint8_t* area = ItemAt(i) + 8;
    return {reinterpret_cast<const char*>(area + 1), area[0]};
  }
};

DiskPage PageOf(const std::vector<std::uint8_t>& file, int k, int n) {
  return {file.data() + static_cast<std::size_t>(n) * PageSize(k), k};
}

std::string KeyNumber(int i) {
  std::string digits = std::to_string(i);
  return "K" + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits;
}

class IndexTest : public ::testing::Test {
 protected:
  static constexpr int kK = 10;
  Harness h;
  IndexFile index;
  std::string name = h.dir / "T.A1";

  void SetUp() override { h.engine.CreateIndexFile(index, name, kK, false); }

  void Insert(int i) {
    std::string key = KeyNumber(i);
    RecordNumber n = i + 100;
    h.engine.InsertKey(index, n, key);
    ASSERT_TRUE(h.engine.Status().EngineOK) << i;
  }
  std::vector<std::uint8_t> Flushed() {
    h.engine.FlushIndexFile(index);
    return ReadBytes(name);
  }
};

TEST_F(IndexTest, NewIndexIsOneZeroedStatusPage) {
  const auto bytes = ReadBytes(name);
  ASSERT_EQ(bytes.size(), 689u);
  EXPECT_EQ(Int32At(bytes, 0), -1);
  EXPECT_EQ(Int32At(bytes, 16), 689);
  EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.begin() + 16, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 20, bytes.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(index.RootPage, 0);
  EXPECT_EQ(index.KeyLength, kK);
}

TEST_F(IndexTest, KeyLengthAbove41IsClamped) {
  IndexFile wide;
  h.engine.CreateIndexFile(wide, h.dir / "W.A1", 60, true);
  EXPECT_EQ(wide.KeyLength, 41);
  EXPECT_EQ(ReadBytes(h.dir / "W.A1").size(), 1805u);
}

TEST(PageLayout, PackUnpackRoundTripForEveryKeyLength) {
  std::mt19937 random(7);
  for (int k = 0; k <= kMaxKeyLength; ++k) {
    std::uint8_t page[kMemPageSize];
    for (auto& b : page) b = static_cast<std::uint8_t>(random());
    std::uint8_t original[kMemPageSize];
    std::memcpy(original, page, sizeof page);
    EngineTestSeam::PackPage(page, k);
    // The packed items follow one another at k + 9 bytes.
    for (int i = 1; i <= kPageItems; ++i)
      ASSERT_EQ(0, std::memcmp(page + 5 + (i - 1) * (k + 9), Item(original, i), k + 9)) << k << " " << i;
    EngineTestSeam::UnpackPage(page, k);
    ASSERT_EQ(0, std::memcmp(page, original, 5)) << k;
    for (int i = 1; i <= kPageItems; ++i)
      ASSERT_EQ(0, std::memcmp(Item(page, i), Item(original, i), k + 9)) << k << " " << i;
    if (k == kMaxKeyLength) {
      EXPECT_EQ(0, std::memcmp(page, original, sizeof page));
    }
  }
}

TEST_F(IndexTest, FirstInsertCreatesRootPageOne) {
  Insert(5);
  const auto file = Flushed();
  ASSERT_EQ(file.size(), 2u * 689);
  EXPECT_EQ(Int32At(file, 8), 1);
  const DiskPage root = PageOf(file, kK, 1);
  EXPECT_EQ(root.Count(), 1);
  EXPECT_EQ(root.LeftChild(), 0);
  EXPECT_EQ(root.Key(1), "K05");
  EXPECT_EQ(root.Record(1), 105);
  EXPECT_EQ(root.Child(1), 0);
  // Unused key positions and item areas are zero.
  EXPECT_TRUE(std::all_of(root.ItemAt(1) + 12, root.bytes + 689, [](auto b) { return b == 0; }));
}

TEST_F(IndexTest, ThirtySeventhInsertSplitsAroundTheNineteenthKey) {
  for (int i = 0; i < 37; ++i) Insert(i);
  EXPECT_EQ(index.RootPage, 3);
  const auto file = Flushed();
  ASSERT_EQ(file.size(), 4u * 689);
  EXPECT_EQ(Int32At(file, 8), 3);
  EXPECT_EQ(Int32At(file, 12), 4);
  const DiskPage left = PageOf(file, kK, 1), right = PageOf(file, kK, 2), root = PageOf(file, kK, 3);
  ASSERT_EQ(left.Count(), 18);
  ASSERT_EQ(right.Count(), 18);
  for (int i = 1; i <= 18; ++i) {
    EXPECT_EQ(left.Key(i), KeyNumber(i - 1));
    EXPECT_EQ(right.Key(i), KeyNumber(i + 18));
    EXPECT_EQ(right.Record(i), i + 118);
  }
  ASSERT_EQ(root.Count(), 1);
  EXPECT_EQ(root.Key(1), KeyNumber(18));
  EXPECT_EQ(root.LeftChild(), 1);
  EXPECT_EQ(root.Child(1), 2);
  // Item areas beyond the count are written as zeros.
  EXPECT_TRUE(std::all_of(left.ItemAt(19), left.bytes + 689, [](auto b) { return b == 0; }));
}

TEST_F(IndexTest, RemovingFromTheFirstLeafMergesAndFreesBothPages) {
  for (int i = 0; i < 37; ++i) Insert(i);
  std::string key = KeyNumber(3);
  RecordNumber n = 0;
  h.engine.RemoveKey(index, n, key);
  ASSERT_TRUE(h.engine.Status().EngineOK);
  EXPECT_EQ(n, 103);
  EXPECT_EQ(index.RootPage, 1);
  const auto file = Flushed();
  EXPECT_EQ(Int32At(file, 0), 3);   // chain 3 -> 2 -> end
  EXPECT_EQ(Int32At(file, 4), 2);
  EXPECT_EQ(Int32At(file, 8), 1);
  EXPECT_EQ(Int32At(file, 3 * 689), 2);
  EXPECT_EQ(Int32At(file, 2 * 689), -1);
  const DiskPage root = PageOf(file, kK, 1);
  ASSERT_EQ(root.Count(), 36);
  EXPECT_EQ(root.LeftChild(), 0);
  for (int i = 1, expected = 0; i <= 36; ++i, ++expected) {
    if (expected == 3) ++expected;
    EXPECT_EQ(root.Key(i), KeyNumber(expected));
    EXPECT_EQ(root.Child(i), 0);
  }
  // A freed page is its link followed by zeros.
  EXPECT_TRUE(std::all_of(file.begin() + 2 * 689 + 4, file.begin() + 3 * 689, [](auto b) { return b == 0; }));
  // The freed pages come back last in, first out.
  std::int32_t page = 0;
  h.seam.NewPage(index, page);
  EXPECT_EQ(page, 3);
  h.seam.NewPage(index, page);
  EXPECT_EQ(page, 2);
}

// 32 changed pages in 32 slots: the 33rd fetch writes back exactly the least
// recently used page.
TEST_F(IndexTest, CacheEvictsTheLeastRecentlyUsedPage) {
  for (int i = 1; i <= 33; ++i) {
    std::int32_t page = 0;
    CacheSlot* slot = h.seam.NewPage(index, page);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(page, i);
    h.seam.PageChanged(*slot);   // the 33rd evicts page 1 and writes it
  }
  ASSERT_NE(h.seam.GetPage(index, 2), nullptr);   // page 3 is now the oldest
  h.files.Reset();
  ASSERT_NE(h.seam.GetPage(index, 1), nullptr);
  ASSERT_EQ(h.files.writes.size(), 1u);
  EXPECT_EQ(h.files.writes[0].offset, 3 * 689);
  EXPECT_EQ(h.files.writes[0].count, 689u);
  ASSERT_EQ(h.files.reads.size(), 1u);
  EXPECT_EQ(h.files.reads[0].offset, 1 * 689);
  // A fetch of a cached page touches no file.
  h.files.Reset();
  ASSERT_NE(h.seam.GetPage(index, 33), nullptr);
  EXPECT_TRUE(h.files.writes.empty() && h.files.reads.empty());
}

// Either kind of flush writes the same, its own pages only: a durable one
// ends with the commit, a started one with the start of the write-back
// after its last write, and no commit.
TEST(IndexFlushTest, EachKindWritesOnlyItsOwnPagesAndEmptiesTheirSlots) {
  using Starts = std::vector<std::pair<platform::FileHandle, std::size_t>>;
  for (const Flush flush : {Flush::kDurable, Flush::kStarted}) {
    SCOPED_TRACE(flush == Flush::kDurable ? "durable" : "started");
    Harness h;
    IndexFile index;
    h.engine.CreateIndexFile(index, h.dir / "T.A1", 10, false);
    IndexFile other;
    h.engine.CreateIndexFile(other, h.dir / "T.A2", 20, true);
    for (int i = 0; i < 40; ++i) {
      std::string key = KeyNumber(i);
      RecordNumber n = i + 100;
      h.engine.InsertKey(index, n, key);
      n = i + 1;
      h.engine.InsertKey(other, n, key);
    }
    h.files.Reset();
    h.engine.FlushIndexFile(index, flush);
    for (const auto& w : h.files.writes) EXPECT_EQ(w.handle, index.Handle);
    std::vector<std::int64_t> offsets;
    for (const auto& w : h.files.writes) offsets.push_back(w.offset);
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 689, 2 * 689, 3 * 689}));
    if (flush == Flush::kDurable) {
      EXPECT_EQ(h.files.commits, std::vector<platform::FileHandle>{index.Handle});
      EXPECT_EQ(h.files.starts, Starts{});
    } else {
      EXPECT_EQ(h.files.commits, std::vector<platform::FileHandle>{});
      EXPECT_EQ(h.files.starts, (Starts{{index.Handle, 4}}));
    }
    for (const CacheSlot& slot : h.seam.PageCache()) EXPECT_NE(slot.Owner, &index);
    // Its pages are read from disk again; the other index keeps its pages.
    h.files.Reset();
    ASSERT_NE(h.seam.GetPage(index, 1), nullptr);
    ASSERT_EQ(h.files.reads.size(), 1u);
    EXPECT_EQ(h.files.reads[0].handle, index.Handle);
    h.files.Reset();
    ASSERT_NE(h.seam.GetPage(other, 1), nullptr);
    EXPECT_TRUE(h.files.reads.empty());
    h.engine.CloseIndexFile(other);
    h.engine.CloseIndexFile(index);
    EXPECT_EQ(h.engine.Status().ErrorLatch, 0);
  }
}

// A discarded index file (one that is to be deleted) gets nothing written:
// its changed pages leave the cache unwritten, so that its object may go
// while the engine goes on with the pages of another index.
TEST_F(IndexTest, DiscardWritesNothingAndLeavesNoSlotOwned) {
  for (int i = 0; i < 40; ++i) Insert(i);
  const std::vector<std::uint8_t> before = ReadBytes(name);
  h.files.Reset();
  h.engine.DiscardFile(index);
  EXPECT_EQ(index.Handle, platform::kNoHandle);
  EXPECT_TRUE(h.files.writes.empty());
  EXPECT_EQ(ReadBytes(name), before);
  for (const CacheSlot& slot : h.seam.PageCache()) EXPECT_NE(slot.Owner, &index);
  // Enough pages of another index to pass every slot through the cache.
  IndexFile other;
  h.engine.CreateIndexFile(other, h.dir / "T.A2", 20, true);
  for (int i = 0; i < 1000; ++i) {
    std::string key = KeyNumber(i);
    RecordNumber n = i + 1;
    h.engine.InsertKey(other, n, key);
    ASSERT_TRUE(h.engine.Status().EngineOK) << i;
  }
  for (const auto& w : h.files.writes) EXPECT_EQ(w.handle, other.Handle);
  h.engine.CloseIndexFile(other);
}

// Debug and sanitizer builds stop at a key operation that leaves a page it
// changed out of order, overfull or half a leaf; a release build goes on.
TEST_F(IndexTest, ChangedPagesThatBreakTheTreeAreAsserted) {
  struct Fault {
    const char* what;
    void (*apply)(std::uint8_t* root);
  };
  const Fault faults[] = {
      {"keys out of order",
       [](std::uint8_t* root) {
         std::uint8_t item[kItemSize];
         std::memcpy(item, Item(root, 2), kItemSize);
         std::memcpy(Item(root, 2), Item(root, 3), kItemSize);
         std::memcpy(Item(root, 3), item, kItemSize);
       }},
      {"a leaf item with a child", [](std::uint8_t* root) { SetItemChild(Item(root, 4), 7); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    Harness fresh;
    IndexFile file;
    fresh.engine.CreateIndexFile(file, fresh.dir / "F.A1", kK, false);
    for (int i = 0; i < 10; ++i) {
      std::string key = KeyNumber(i * 2);
      RecordNumber n = i + 1;
      fresh.engine.InsertKey(file, n, key);
    }
    fault.apply(fresh.seam.GetPage(file, file.RootPage)->Page);
    EXPECT_DEBUG_DEATH(
        {
          std::string key = KeyNumber(19);
          RecordNumber n = 50;
          fresh.engine.InsertKey(file, n, key);
        },
        "PageSound");
  }
}

// A page that does not fit its index is refused when it is loaded, with the
// page number in the log; nothing is read or written outside a buffer.
TEST(PageChecks, DamagedPagesAreEngineErrors) {
  struct Case {
    const char* what;
    bool nul_terminated;
    int offset;   // into page 1, after the key area of item 1 begins at 13
    std::uint8_t value;
  };
  const Case cases[] = {
      {"item count above 36", false, 0, 37},
      {"item count 255", false, 0, 255},
      {"key length above K", false, 13, 11},
      {"no NUL within the key area", true, 13 + 3, 'X'},
  };
  for (const Case& c : cases) {
    Harness h;
    h.engine.NulTerminatedKeys = c.nul_terminated;
    IndexFile index;
    const std::string name = h.dir / "T.A1";
    h.engine.CreateIndexFile(index, name, 10, false);
    std::string key = "ABC";
    RecordNumber n = 1;
    h.engine.InsertKey(index, n, key);
    h.engine.FlushIndexFile(index);
    if (c.nul_terminated) {
      // Fill the whole key area of item 1 with characters.
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(689 + 13);
      f.write("XXXXXXXXXXX", 11);
    } else {
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(689 + c.offset);
      f.put(static_cast<char>(c.value));
    }
    EXPECT_EQ(h.FatalCodeOf([&] { h.engine.FindKey(index, n, key); }), 1004) << c.what;
    const std::string log = ReadText(h.dir / kErrorLogName);
    EXPECT_NE(log.find("File : " + name + "\r\nRecord : 1\r\n"), std::string::npos) << c.what << log;
  }
}

}  // namespace
}  // namespace adrfix::engine::testing
