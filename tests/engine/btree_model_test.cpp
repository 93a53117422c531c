// Randomised model test of the B-tree: random InsertKey, RemoveKey and
// FindKey against a std::multiset model. After every step the file is
// flushed and walked by the independent checker (fill, order, depth, no page
// twice, free chain apart from the tree) and must hold exactly the model's
// entries. The same operations replayed without flushing, with 32 and with
// 4,096 cache slots, must give byte-identical files.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index_checker.h"
#include "engine_fixture.h"

namespace adrfix::engine::testing {
namespace {

struct Config {
  int k;
  bool duplicates;
  bool nul_terminated;
};

std::string Describe(const Config& c) {
  return "K=" + std::to_string(c.k) + (c.duplicates ? " duplicates" : " unique") +
         (c.nul_terminated ? " NUL-terminated" : "");
}

void PrintTo(const Config& c, std::ostream* os) { *os << Describe(c); }

enum class OpKind { Insert, Remove, Find };

struct Op {
  OpKind kind;
  std::string key;
  RecordNumber record;
};

struct Outcome {
  bool ok;
  std::string key;
  RecordNumber record;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Entries ordered as the index orders them: key bytes unsigned, a prefix
// first, then the record number as an unsigned value.
struct EntryLess {
  bool operator()(const IndexEntry& a, const IndexEntry& b) const {
    return CompareEntries(a.Key, a.Record, b.Key, b.Record) < 0;
  }
};

class Model {
 public:
  Model(const Config& c) : c_(c) {}

  Outcome Apply(const Op& op) {
    const std::string key = op.key.substr(0, static_cast<std::size_t>(c_.k));
    auto first = entries_.lower_bound(IndexEntry{key, 0});
    const bool key_present = first != entries_.end() && first->Key == key;
    switch (op.kind) {
      case OpKind::Insert: {
        const bool present = c_.duplicates ? entries_.count(IndexEntry{key, op.record}) > 0 : key_present;
        if (present) return {false, key, op.record};
        entries_.insert(IndexEntry{key, op.record});
        return {true, key, op.record};
      }
      case OpKind::Remove: {
        auto it = c_.duplicates ? entries_.find(IndexEntry{key, op.record}) : first;
        if (it == entries_.end() || it->Key != key) return {false, key, op.record};
        const RecordNumber removed = it->Record;
        entries_.erase(it);
        return {true, key, removed};
      }
      case OpKind::Find:
        if (key_present) return {true, key, first->Record};
        // A duplicates index leaves the next entry in the variables.
        if (c_.duplicates && first != entries_.end()) return {false, first->Key, first->Record};
        return {false, key, op.record};
    }
    return {};
  }

  std::vector<IndexEntry> Entries() const { return {entries_.begin(), entries_.end()}; }
  const std::multiset<IndexEntry, EntryLess>& Set() const { return entries_; }

 private:
  Config c_;
  std::multiset<IndexEntry, EntryLess> entries_;
};

Outcome RunOp(Engine& engine, IndexFile& index, const Op& op) {
  std::string key = op.key;
  RecordNumber n = op.record;
  switch (op.kind) {
    case OpKind::Insert: engine.InsertKey(index, n, key); break;
    case OpKind::Remove: engine.RemoveKey(index, n, key); break;
    case OpKind::Find: engine.FindKey(index, n, key); break;
  }
  return {engine.Status().EngineOK, key, n};
}

class OpSource {
 public:
  OpSource(const Config& c, unsigned seed) : c_(c), random_(seed) {}

  Op Next(const Model& model, bool growing) {
    const int roll = Uniform(0, 99);
    const int insert_share = growing ? 70 : 25;
    if (roll < insert_share) {
      // Sometimes an entry that is already there.
      if (!model.Set().empty() && Uniform(0, 9) == 0) {
        const IndexEntry& e = Existing(model);
        return {OpKind::Insert, e.Key, e.Record};
      }
      return {OpKind::Insert, RandomKey(), RandomRecord()};
    }
    if (roll < insert_share + 15) {
      if (!model.Set().empty() && Uniform(0, 2) != 0) return {OpKind::Find, Existing(model).Key, 0};
      return {OpKind::Find, RandomKey(), RandomRecord()};
    }
    if (!model.Set().empty() && Uniform(0, 3) != 0) {
      const IndexEntry& e = Existing(model);
      return {OpKind::Remove, e.Key, c_.duplicates ? e.Record : RandomRecord()};
    }
    return {OpKind::Remove, RandomKey(), RandomRecord()};
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  std::string RandomKey() {
    // Short keys from a small alphabet collide often; some are longer than K.
    static constexpr char kAlphabet[] = "ABCDEabcde\x7f\x80\xfe\xff";
    const int length = Uniform(0, c_.k + 2);
    std::string key;
    for (int i = 0; i < length; ++i) key += kAlphabet[Uniform(0, sizeof kAlphabet - 2)];
    return key;
  }
  RecordNumber RandomRecord() {
    // Now and then a record number with the top bit set (sorts as unsigned).
    return Uniform(0, 19) == 0 ? -Uniform(1, 100) : Uniform(1, 3000);
  }
  const IndexEntry& Existing(const Model& model) {
    auto it = model.Set().begin();
    std::advance(it, Uniform(0, static_cast<int>(model.Set().size()) - 1));
    return *it;
  }

  Config c_;
  std::mt19937 random_;
};

constexpr int kSteps = 2500;

class BTreeModel : public ::testing::TestWithParam<Config> {};

TEST_P(BTreeModel, MatchesMultisetAndKeepsItsInvariants) {
  const Config c = GetParam();
  const IndexLayout layout{static_cast<std::uint8_t>(c.k), c.duplicates, c.nul_terminated};
  std::vector<Op> ops;
  std::vector<Outcome> outcomes;
  TempDir files_dir;
  const std::string checked_file = files_dir / "CHECKED.A1";

  // Run 1: flushed and walked after every step.
  {
    Harness h;
    h.engine.NulTerminatedKeys = c.nul_terminated;
    h.files.commit_is_noop = true;
    IndexFile index;
    const std::string name = h.dir / "T.A1";
    h.engine.CreateIndexFile(index, name, static_cast<std::uint8_t>(c.k), c.duplicates);
    Model model(c);
    int max_height = 0;
    OpSource source(c, 1234u + static_cast<unsigned>(c.k) * 8 + c.duplicates * 2 + c.nul_terminated);
    for (int step = 0; step < kSteps; ++step) {
      const Op op = source.Next(model, step < kSteps * 3 / 5);
      const Outcome expected = model.Apply(op);
      const Outcome got = RunOp(h.engine, index, op);
      ASSERT_EQ(got, expected) << Describe(c) << " step " << step << " key '" << op.key << "'";
      ops.push_back(op);
      outcomes.push_back(got);

      h.engine.FlushIndexFile(index);
      const IndexReport report = CheckIndexFile(h.posix, name, layout);
      ASSERT_TRUE(report.Sound()) << Describe(c) << " step " << step << ": "
                                  << (report.Problems.empty() ? "" : report.Problems.front());
      ASSERT_EQ(report.Entries, model.Entries()) << Describe(c) << " step " << step;
      ASSERT_EQ(report.Root, index.RootPage);
      max_height = std::max(max_height, report.Height);
    }
    // Splits and merges below the root took place.
    if (c.k > 1 || c.duplicates) {
      EXPECT_GE(max_height, 2) << Describe(c);
    }
    h.engine.CloseIndexFile(index);
    const IndexReport report = CheckIndexFile(h.posix, name, layout);
    EXPECT_TRUE(report.Sound());
    EXPECT_EQ(report.Entries, model.Entries());
    fs::copy_file(name, checked_file);
  }

  // Runs 2 and 3: the same operations, written back only on eviction and at
  // the close, through 32 and through 4,096 slots.
  for (const int slots : {32, 4096}) {
    Harness h(slots);
    h.engine.NulTerminatedKeys = c.nul_terminated;
    IndexFile index;
    const std::string name = h.dir / "T.A1";
    h.engine.CreateIndexFile(index, name, static_cast<std::uint8_t>(c.k), c.duplicates);
    for (std::size_t i = 0; i < ops.size(); ++i)
      ASSERT_EQ(RunOp(h.engine, index, ops[i]), outcomes[i]) << Describe(c) << " slots " << slots << " step " << i;
    h.engine.CloseIndexFile(index);
    EXPECT_TRUE(ReadBytes(name) == ReadBytes(checked_file)) << Describe(c) << " slots " << slots;
  }
}

std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (const int k : {1, 8, 13, 30, 41})
    for (const bool duplicates : {false, true})
      for (const bool nul : {false, true}) configs.push_back({k, duplicates, nul});
  return configs;
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, BTreeModel, ::testing::ValuesIn(AllConfigs()),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return "K" + std::to_string(info.param.k) +
                                  (info.param.duplicates ? "Dup" : "Unique") +
                                  (info.param.nul_terminated ? "Nul" : "");
                         });

}  // namespace
}  // namespace adrfix::engine::testing
