// The page cache's bookkeeping against the plain forms it replaces (an
// ordered list rotated on every touch, a scan of the slots in order), and
// sizing the cache once before index files are used.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

std::vector<std::uint16_t> Iota(int n) {
  std::vector<std::uint16_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), std::uint16_t{1});
  return order;
}

// Every touch gives the order that finding the slot, closing the gap and
// appending it gives, for any slot count.
TEST(LruOrder, MatchesAnOrderedListRotatedOnEveryTouch) {
  std::mt19937 random(11);
  for (const int slots : {1, 2, 3, 32, 257}) {
    LruOrder lru;
    lru.Reset(slots);
    std::vector<std::uint16_t> reference = Iota(slots);
    ASSERT_EQ(lru.Order(), reference);
    for (int step = 0; step < 5000; ++step) {
      // Mostly recent slots (as a tree descent touches them), some at random,
      // and now and then a number outside the list, which changes nothing.
      int s = static_cast<int>(random() % static_cast<unsigned>(slots)) + 1;
      if (step % 3 == 0) s = reference[reference.size() - 1 - random() % std::min<unsigned>(3, slots)];
      if (step % 97 == 0) s = step % 2 ? 0 : slots + 1;
      lru.Touch(s);
      auto it = std::find(reference.begin(), reference.end(), static_cast<std::uint16_t>(s));
      if (it != reference.end()) std::rotate(it, it + 1, reference.end());
      ASSERT_EQ(lru.Front(), reference.front()) << slots << " step " << step;
    }
    EXPECT_EQ(lru.Order(), reference) << slots;
  }
}

// Find gives what a scan of slots 1..N in order would find first, also when
// several slots hold the same page and when keys collide in few buckets.
TEST(SlotIndex, FindsTheLowestNumberedSlotLikeAScanInOrder) {
  std::mt19937 random(5);
  const int owners[3] = {};
  for (const int slots : {3, 64}) {
    SlotIndex index;
    index.Reset(slots);
    struct Key {
      const void* owner = nullptr;
      std::int32_t page = 0;
    };
    std::vector<Key> held(static_cast<std::size_t>(slots) + 1);
    auto scan = [&](const void* owner, std::int32_t page) {
      for (int s = 1; s <= slots; ++s)
        if (held[static_cast<std::size_t>(s)].owner == owner && held[static_cast<std::size_t>(s)].page == page)
          return s;
      return 0;
    };
    for (int step = 0; step < 20000; ++step) {
      const int s = static_cast<int>(random() % static_cast<unsigned>(slots)) + 1;
      const void* owner = &owners[random() % 3];
      const auto page = static_cast<std::int32_t>(random() % 8);   // many duplicates
      if (random() % 4 == 0) {
        index.Remove(s);
        held[static_cast<std::size_t>(s)] = Key{};
      } else {
        index.Insert(s, owner, page);
        held[static_cast<std::size_t>(s)] = Key{owner, page};
      }
      const void* asked = &owners[random() % 3];
      const auto asked_page = static_cast<std::int32_t>(random() % 8);
      ASSERT_EQ(index.Find(asked, asked_page), scan(asked, asked_page)) << slots << " step " << step;
    }
  }
}

// Pages read twice in shared mode sit in two slots; back outside shared
// mode the fetch takes the lower-numbered one and reads nothing.
TEST(PageCache, FetchAfterSharedModeTakesTheLowestNumberedCopy) {
  Harness h;
  IndexFile index;
  h.engine.CreateIndexFile(index, h.dir / "T.A1", 10, false);
  std::string key = "SMITH";
  RecordNumber n = 7;
  h.engine.InsertKey(index, n, key);
  h.engine.FlushIndexFile(index);
  h.engine.SharedMode = true;
  CacheSlot* first = h.seam.GetPage(index, 1);
  CacheSlot* second = h.seam.GetPage(index, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  h.engine.SharedMode = false;
  h.files.Reset();
  CacheSlot* found = h.seam.GetPage(index, 1);
  EXPECT_EQ(found, std::min(first, second));
  EXPECT_TRUE(h.files.reads.empty());
  h.engine.CloseIndexFile(index);
}

class ResizeTest : public ::testing::Test {
 protected:
  // Builds an index of `count` keys in pseudo-random order and gives the
  // file's bytes; every eviction path runs when the cache is small.
  static std::vector<std::uint8_t> Build(Harness& h, int count) {
    IndexFile index;
    const std::string name = h.dir / "R.A1";
    h.engine.CreateIndexFile(index, name, 12, true);
    for (int i = 0; i < count; ++i) {
      std::string key = "K" + std::to_string(i * 7919 % count);
      RecordNumber n = i + 1;
      h.engine.InsertKey(index, n, key);
      if (i % 5 == 4) {
        std::string gone = "K" + std::to_string((i - 2) * 7919 % count);
        RecordNumber m = i - 1;
        h.engine.RemoveKey(index, m, gone);
      }
    }
    h.engine.CloseIndexFile(index);
    return ReadBytes(name);
  }
};

TEST_F(ResizeTest, RefusedWhilePagesAreCachedAndFreshAfterwards) {
  Harness h;
  IndexFile index;
  h.engine.CreateIndexFile(index, h.dir / "T.A1", 10, false);
  EXPECT_TRUE(h.engine.ResizePageCache(40));   // nothing cached yet
  std::string key = "SMITH";
  RecordNumber n = 7;
  h.engine.InsertKey(index, n, key);
  EXPECT_FALSE(h.engine.ResizePageCache(100));
  EXPECT_EQ(h.seam.PageCache().size(), 40u);
  EXPECT_EQ(h.engine.CacheSlots(), 40);
  // Flushing empties the index's slots; the page is on disk.
  h.engine.FlushIndexFile(index);
  EXPECT_TRUE(h.engine.ResizePageCache(100));
  EXPECT_EQ(h.seam.PageCache().size(), 100u);
  EXPECT_EQ(h.seam.LruList().Order(), Iota(100));
  for (const CacheSlot& slot : h.seam.PageCache()) {
    EXPECT_EQ(slot.Owner, nullptr);
    EXPECT_FALSE(slot.Changed);
  }
  // The tree is still there, read back from disk into the new cache.
  n = 0;
  h.engine.FindKey(index, n, key);
  EXPECT_TRUE(h.engine.Status().EngineOK);
  EXPECT_EQ(n, 7);
  // Counts below three are raised to three.
  h.engine.CloseIndexFile(index);
  EXPECT_TRUE(h.engine.ResizePageCache(1));
  EXPECT_EQ(h.seam.PageCache().size(), 3u);
  EXPECT_EQ(h.seam.LruList().Size(), 3);
}

// A resized cache, smaller or larger, writes the same file as the cache the
// engine was built with.
TEST_F(ResizeTest, ResizedCacheWritesTheSameFile) {
  Harness reference;
  const std::vector<std::uint8_t> expected = Build(reference, 3000);
  for (const int slots : {3, 7, 4096}) {
    Harness h;
    ASSERT_TRUE(h.engine.ResizePageCache(slots));
    EXPECT_EQ(Build(h, 3000), expected) << slots;
  }
}

}  // namespace
}  // namespace adrfix::engine::testing
