// Key operations on small indexes: the order of keys, duplicates, the
// neighbour left by a failed FindKey, truncation, and the empty index.

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

// Runs key operations on a small index in a fresh directory and checks both the engine's verdict
// and what it leaves in the caller's variables. Each test calls Create before any key operation,
// since the helpers share the one index it sets up. Insert, Find and Remove turn the engine's
// status into a plain result; tests that need the key or record number left by a failure call the
// engine directly.
class KeyTest : public ::testing::Test {
 protected:
  Harness h;
  IndexFile index;

  void Create(int k, bool duplicates) {
    h.engine.CreateIndexFile(index, h.dir / "T.A1", static_cast<std::uint8_t>(k), duplicates);
  }
  // The key is a copy, so the cut that InsertKey makes in place is not visible to callers of this
  // helper.
  bool Insert(std::string key, RecordNumber n) {
    h.engine.InsertKey(index, n, key);
    return h.engine.Status().EngineOK;
  }
  // FindKey; gives the record number (0 when not found) and leaves the key.
  RecordNumber Find(std::string& key, RecordNumber n = 0) {
    h.engine.FindKey(index, n, key);
    return h.engine.Status().EngineOK ? n : 0;
  }
  // Gives the record number the engine leaves in n, which in a unique index can differ from the
  // one passed in.
  RecordNumber Remove(std::string key, RecordNumber n) {
    h.engine.RemoveKey(index, n, key);
    return h.engine.Status().EngineOK ? n : 0;
  }
};

TEST_F(KeyTest, EmptyIndex) {
  Create(10, true);
  std::string key = "SMITH";
  EXPECT_EQ(Find(key), 0);
  EXPECT_EQ(Remove("SMITH", 1), 0);
  EXPECT_EQ(index.RootPage, 0);
  EXPECT_EQ(index.RecordCount, 1);
}

TEST_F(KeyTest, UniqueIndexComparesKeysOnly) {
  Create(10, false);
  EXPECT_TRUE(Insert("SMITH", 7));
  EXPECT_FALSE(Insert("SMITH", 9));
  std::string key = "SMITH";
  EXPECT_EQ(Find(key), 7);
  // A unique index ignores the 123 and reports the record it really removed, 7.
  EXPECT_EQ(Remove("SMITH", 123), 7);
  key = "SMITH";
  EXPECT_EQ(Find(key), 0);
}

TEST_F(KeyTest, DuplicatesAreOrderedByRecordNumber) {
  Create(10, true);
  EXPECT_TRUE(Insert("SMITH", 7));
  EXPECT_TRUE(Insert("SMITH", 3));
  EXPECT_FALSE(Insert("SMITH", 3));
  std::string key = "SMITH";
  EXPECT_EQ(Find(key), 3);
  EXPECT_EQ(Remove("SMITH", 7), 7);
  EXPECT_EQ(Remove("SMITH", 7), 0);
  key = "SMITH";
  EXPECT_EQ(Find(key), 3);
}

TEST_F(KeyTest, FailedFindInDuplicatesIndexLeavesTheNextEntry) {
  Create(10, true);
  Insert("ADAMS", 4);
  Insert("JONES", 9);
  // Added after JONES 9 but sorted before it, so the search for BAKER must stop at record 2.
  Insert("JONES", 2);
  std::string key = "BAKER";
  RecordNumber n = 77;
  h.engine.FindKey(index, n, key);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(key, "JONES");
  EXPECT_EQ(n, 2);
  key = "ZZZ";
  n = 77;
  h.engine.FindKey(index, n, key);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(key, "ZZZ");
  EXPECT_EQ(n, 77);
}

TEST_F(KeyTest, KeysAreCutToTheKeyLengthInPlace) {
  Create(5, false);
  std::string key = "JOHNSON";
  RecordNumber n = 1;
  h.engine.InsertKey(index, n, key);
  EXPECT_EQ(key, "JOHNS");
  std::string other = "JOHNSTON";
  EXPECT_EQ(Find(other), 1);
  EXPECT_EQ(other, "JOHNS");
}

TEST_F(KeyTest, OrderIsByUnsignedBytesAndAPrefixSortsFirst) {
  Create(10, true);
  // Inserted in reverse; walked in order with NextKey from the start.
  const std::string sorted[] = {"", "AB", "ABC", "SMITH", "smith", "\x7f", "\x80", "\xff"};
  // Each record number is the key's sorted position plus one, so the walk below can check both.
  // Signed bytes would put \x80 and \xff before the ASCII keys.
  for (int i = 7; i >= 0; --i) ASSERT_TRUE(Insert(sorted[i], i + 1));
  index.Depth = 0;
  for (int i = 0; i < 8; ++i) {
    std::string key;
    RecordNumber n = 0;
    h.seam.NextKey(index, n, key);
    ASSERT_TRUE(h.engine.Status().EngineOK);
    EXPECT_EQ(key, sorted[i]);
    EXPECT_EQ(n, i + 1);
  }
  std::string key = "end";
  RecordNumber n = 0;
  h.seam.NextKey(index, n, key);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(key, "end");
}

TEST_F(KeyTest, NulTerminatedKeysAreStoredAsRuns) {
  h.engine.NulTerminatedKeys = true;
  Create(6, true);
  ASSERT_TRUE(Insert("ABCDEFGH", 1));   // stored as ABCDEF then NUL
  ASSERT_TRUE(Insert("AB", 2));
  h.engine.FlushIndexFile(index);
  const auto file = ReadBytes(h.dir / "T.A1");
  const std::size_t page = PageSize(6);
  // Page 1 follows one page of PageSize(6) bytes, and its items start 5 bytes in. An item takes 15
  // bytes: 8 before the key, then 6 key bytes and the NUL. AB is a prefix of ABCDEF, so it comes
  // first although inserted second.
  const std::uint8_t* items = file.data() + page + 5;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(items + 8), 3), std::string("AB\0", 3));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(items + 15 + 8), 7), std::string("ABCDEF\0", 7));
  std::string key = "ABCDEFXYZ";
  EXPECT_EQ(Find(key), 1);
}

}  // namespace
}  // namespace adrfix::engine::testing
