// The rank tree against the tree the page cache builds: the same entries,
// in a random order, inserted one after another through InsertKey and built
// on ranks and stored with StoreTree, must give byte-identical files and
// refuse the same entries. Sizes around page boundaries: one page, its
// first split, the first root split and beyond.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/index_checker.h"
#include "engine/rank_tree.h"
#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

struct Entry {
  RecordNumber record;
  std::string key;
};

struct Case {
  int k;
  bool duplicates;
  int entries;
  int alphabet;   // distinct characters in the keys: few give many equal keys
  // Record numbers rising (as unsigned numbers) with each entry given once,
  // as a rebuild reads them: equal keys are then ordered by entry alone.
  bool rising = false;
};

std::string Describe(const Case& c) {
  return "K=" + std::to_string(c.k) + (c.duplicates ? " duplicates " : " unique ") +
         std::to_string(c.entries) + " entries, alphabet " + std::to_string(c.alphabet) +
         (c.rising ? ", rising record numbers" : "");
}

// Keys of 0 .. K + 2 characters (some cut by the index), bytes across the
// whole unsigned range, zeros among them; record numbers distinct, some with
// the top bit set, shuffled; now and then an entry given twice (unless the
// numbers rise).
std::vector<Entry> RandomEntries(const Case& c, unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  static constexpr char kBytes[] = "A\0Bz\x7f\x80\xfe\xff" "CDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnop";
  std::vector<RecordNumber> numbers(static_cast<std::size_t>(c.entries));
  std::iota(numbers.begin(), numbers.end(), 1);
  for (RecordNumber& n : numbers)
    if (uniform(0, 29) == 0) n = -n;
  if (c.rising) {
    std::sort(numbers.begin(), numbers.end(), [](RecordNumber a, RecordNumber b) {
      return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
    });
  } else {
    std::shuffle(numbers.begin(), numbers.end(), random);
  }
  std::vector<Entry> entries;
  for (const RecordNumber n : numbers) {
    if (!c.rising && !entries.empty() && uniform(0, 49) == 0) {
      entries.push_back(entries[static_cast<std::size_t>(uniform(0, static_cast<int>(entries.size()) - 1))]);
      continue;
    }
    std::string key;
    const int length = uniform(0, c.k + 2);
    for (int i = 0; i < length; ++i) key += kBytes[uniform(0, c.alphabet - 1)];
    entries.push_back({n, key});
  }
  return entries;
}

class RankTreeModel : public ::testing::TestWithParam<Case> {};

TEST_P(RankTreeModel, GivesTheFileOfTheInsertsAndRefusesTheSameEntries) {
  const Case c = GetParam();
  const std::vector<Entry> entries = RandomEntries(c, 77u + static_cast<unsigned>(c.entries * 3 + c.k));
  const IndexLayout layout{static_cast<std::uint8_t>(c.k), c.duplicates, false};
  Harness h(4096);

  IndexFile inserted;
  const std::string inserted_name = h.dir / "I.A1";
  h.engine.CreateIndexFile(inserted, inserted_name, static_cast<std::uint8_t>(c.k), c.duplicates);
  std::vector<std::size_t> refused_by_inserts;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::string key = entries[e].key;
    RecordNumber n = entries[e].record;
    h.engine.InsertKey(inserted, n, key);
    if (!h.engine.Status().EngineOK) refused_by_inserts.push_back(e);
  }
  h.engine.CloseIndexFile(inserted);

  EntryList list(c.k);
  for (const Entry& e : entries) list.Add(e.record, e.key);
  // The sort in room of the tree's own, and in room made before the build:
  // as large as the list, larger and touched only in part (as while the
  // entries come), too small (the tree makes its own then).
  const std::size_t n = entries.size();
  const struct {
    const char* name;
    std::size_t reserve, touch;
  } rooms[] = {{"own", 0, 0}, {"exact", n, n}, {"larger", n + 700, n / 2}, {"too small", n / 2, n / 2}};
  for (const auto& r : rooms) {
    RankRoom room;
    if (r.reserve > 0) room.Reserve(r.reserve);
    room.Touch(r.touch);
    RankTree tree;
    tree.Build(list, c.duplicates, std::move(room));
    IndexFile stored;
    const std::string stored_name = h.dir / ("R" + std::to_string(&r - rooms) + ".A1");
    h.engine.CreateIndexFile(stored, stored_name, static_cast<std::uint8_t>(c.k), c.duplicates);
    h.engine.StoreTree(stored, tree);
    EXPECT_TRUE(h.engine.Status().EngineOK);
    h.engine.CloseIndexFile(stored);

    EXPECT_EQ(tree.Refused(), refused_by_inserts) << Describe(c) << ", room " << r.name;
    const IndexReport report = CheckIndexFile(h.posix, stored_name, layout);
    EXPECT_TRUE(report.Sound()) << Describe(c) << ", room " << r.name;
    EXPECT_TRUE(ReadBytes(stored_name) == ReadBytes(inserted_name)) << Describe(c) << ", room " << r.name;
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const int n : {0, 1, 36, 37, 38, 667, 668, 1369, 5000})
    cases.push_back({30, true, n, 40});
  for (const int k : {1, 8, 13, 41})
    for (const bool duplicates : {true, false})
      for (const int alphabet : {3, 40}) cases.push_back({k, duplicates, 1369, alphabet});
  cases.push_back({22, false, 5000, 3});
  // Enough entries for the sort's radix rounds, with long runs of equal
  // first bytes.
  cases.push_back({30, true, 40000, 3});
  cases.push_back({13, false, 40000, 4});
  // Rising record numbers: where equal keys are kept the entries are told
  // apart by their order alone; where not, equal keys are still refused.
  for (const int k : {1, 8, 30})
    for (const bool duplicates : {true, false}) {
      cases.push_back({k, duplicates, 1369, 3, true});
      cases.push_back({k, duplicates, 40000, 4, true});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RankTreeModel, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return "K" + std::to_string(c.k) + (c.duplicates ? "Dup" : "Unique") +
                                  "N" + std::to_string(c.entries) + "A" + std::to_string(c.alphabet) +
                                  (c.rising ? "Rising" : "");
                         });

// StoreTree writes only into a file that holds no page yet, of the tree's
// key length; a page write that fails is the engine's error, naming the
// page, as a write of the cache's would be.
TEST(RankTreeStore, RefusesAFileWithPagesOrAnotherKeyLengthAndReportsAFailedWrite) {
  Harness h;
  EntryList list(10);
  for (int n = 1; n <= 2000; ++n) list.Add(n, "K" + std::to_string(n * 7919 % 2000));
  RankTree tree;
  tree.Build(list, true);
  ASSERT_GT(tree.Pages(), 3);

  IndexFile used;
  h.engine.CreateIndexFile(used, h.dir / "U.A1", 10, true);
  std::string key = "X";
  RecordNumber n = 1;
  h.engine.InsertKey(used, n, key);
  h.engine.StoreTree(used, tree);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(used.RootPage, 1);

  IndexFile other;
  h.engine.CreateIndexFile(other, h.dir / "O.A1", 11, true);
  h.engine.StoreTree(other, tree);
  EXPECT_FALSE(h.engine.Status().EngineOK);
  EXPECT_EQ(other.RootPage, 0);

  IndexFile failing;
  h.engine.CreateIndexFile(failing, h.dir / "F.A1", 10, true);
  // The block fails, then its second page alone.
  h.faults.FailWrite(1);
  h.faults.FailWrite(3);
  EXPECT_EQ(h.FatalCodeOf([&] { h.engine.StoreTree(failing, tree); }), code::kWriteError);
  EXPECT_EQ(h.reporter.reports.back().record, 2);
}

// A large tree's pages start their file's write-back as they are stored,
// every few megabytes, each start after the writes it covers, and nothing
// is made durable before the file's flush.
TEST(RankTreeStore, LargeTreeStartsItsWriteBackAsItGoes) {
  Harness h;
  constexpr int kKeyLength = 60;
  EntryList list(kKeyLength);
  for (int n = 1; n <= 250000; ++n) list.Add(n, "K" + std::to_string(n * 7919 % 250000));
  RankTree tree;
  tree.Build(list, true);
  IndexFile index;
  h.engine.CreateIndexFile(index, h.dir / "L.A1", kKeyLength, true);
  h.files.Reset();
  h.engine.StoreTree(index, tree);
  ASSERT_TRUE(h.engine.Status().EngineOK);
  ASSERT_GT(static_cast<std::int64_t>(tree.Pages()) * index.SlotSize, 2 * kWriteBackBytes);

  EXPECT_TRUE(h.files.commits.empty());
  ExpectWriteBackStartedEvery(h.files, index.Handle, kWriteBackBytes);
}

}  // namespace
}  // namespace adrfix::engine::testing
