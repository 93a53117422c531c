// The independent index reader: a sound tree is listed in order, and each
// kind of damage to the 37-key tree (leaves 1 and 2 under root 3) is found.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/index_checker.h"
#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

// Each test has the engine build and close a small index, so that CheckIndexFile judges the bytes
// on disk and not the engine's cached pages. Damage is poked straight into the closed file at
// offsets worked out from the packed page layout, which tie the cases to this key length and this
// tree shape.
constexpr int kK = 10;
// Bytes in a page: 5 ahead of the items, then 36 items of kK + 9, so 5 + 36 * 19 = 689. Page n
// starts at n * kP, with the status page at 0.
constexpr int kP = 689;

// Starting at 10 keeps two digits for i up to 89, so text order is number order.
std::string KeyNumber(int i) { return "K" + std::to_string(10 + i); }

// Builds and closes the 37-key tree; gives its file name.
std::string BuildTree(Harness& h) {
  IndexFile index;
  const std::string name = h.dir / "T.A1";
  h.engine.CreateIndexFile(index, name, kK, false);
  // A page holds 36 items, so the 37th key forces the one split that gives two leaves of 18 and a
  // root with one key.
  for (int i = 0; i < 37; ++i) {
    std::string key = KeyNumber(i);
    RecordNumber n = i + 1;
    h.engine.InsertKey(index, n, key);
  }
  h.engine.CloseIndexFile(index);
  return name;
}

// Overwrites in place: opening for both in and out keeps the rest of the file. With width 1 only
// the low byte of value is written, as for an item count or a key character.
void Poke(const std::string& name, std::int64_t offset, std::int32_t value, int width) {
  std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  std::uint8_t bytes[4];
  PutInt32(bytes, value);
  f.write(reinterpret_cast<const char*>(bytes), width);
}

TEST(IndexChecker, SoundTreeIsListedInOrder) {
  Harness h;
  const IndexReport report = CheckIndexFile(h.posix, BuildTree(h), {kK, false, false});
  EXPECT_TRUE(report.Sound()) << (report.Problems.empty() ? "" : report.Problems[0]);
  ASSERT_EQ(report.Entries.size(), 37u);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(report.Entries[i], (IndexEntry{KeyNumber(i), i + 1}));
  EXPECT_EQ(report.Root, 3);
  EXPECT_EQ(report.Height, 2);
  EXPECT_EQ(report.TreePages, 3);
}

TEST(IndexChecker, FindsEachKindOfDamage) {
  struct Case {
    const char* what;
    std::int64_t offset;
    std::int32_t value;
    int width;
    const char* problem;   // a part of the first problem reported
  };
  // In a page the count is at 0, the left child at 1 and item 1 at 5, with its child 4 and its key
  // length 8 bytes further on. So 3 * kP + 9 is the root's right child, and 'Z' at kP + 14 turns
  // K10 into Z10, which sorts after K11.
  const Case cases[] = {
      {"underfull leaf", 2 * kP, 17, 1, "page 2 holds only 17 items"},
      {"page reached twice", 3 * kP + 9, 1, 4, "page 1 is reached twice"},
      {"keys out of order", kP + 5 + 8 + 1, 'Z', 1, "out of order in page 1"},
      {"key too long", kP + 5 + 8, 11, 1, "key of item 1 is too long"},
      {"leaf depths differ", 3 * kP + 1, 0, 4, "has a child in a leaf"},
      {"child outside the file", 3 * kP + 9, 9, 4, "page 9 lies outside the file"},
      {"free page in the tree", 0, 2, 4, "free page 2 is also in the tree"},
      {"wrong free count", 4, 3, 4, "free chain holds 0 pages"},
      {"too many items", 1 * kP, 37, 1, "page 1 holds 37 items"},
  };
  for (const Case& c : cases) {
    Harness h;
    const std::string name = BuildTree(h);
    Poke(name, c.offset, c.value, c.width);
    const IndexReport report = CheckIndexFile(h.posix, name, {kK, false, false});
    ASSERT_FALSE(report.Sound()) << c.what;
    bool named = false;
    // A match in any reported problem counts, wherever it stands in the list.
    for (const std::string& p : report.Problems) named = named || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << c.what << ": " << report.Problems.front();
  }
}

TEST(IndexChecker, MissingOrTruncatedFileIsNotReadable) {
  Harness h;
  EXPECT_FALSE(CheckIndexFile(h.posix, h.dir / "NONE.A1", {kK, false, false}).Readable);
  { std::ofstream(h.dir / "SHORT.A1") << "abc"; }
  EXPECT_FALSE(CheckIndexFile(h.posix, h.dir / "SHORT.A1", {kK, false, false}).Readable);
}

}  // namespace
}  // namespace adrfix::engine::testing
