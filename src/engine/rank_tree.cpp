// The rank tree: entries sorted once, then the engine's insert on ranks in
// compact pages (rank_tree.h).

#include "engine/rank_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace adrfix::engine {

namespace {

// The order of an index's entries, as a string of bytes per entry that
// sorts as the index orders them: the key's characters zero-padded to the
// key length (a key that is a prefix of another has zeros where the longer
// one has its further characters, or the two tie and the length decides),
// the length byte, then, where it decides, the record number as unsigned
// (big-endian). Sorted eight bytes at a time, most significant first, and
// stably, so that of equal strings the first inserted entry comes first.
class SortString {
 public:
  SortString(const EntryList& list, bool by_record)
      : list_(list),
        k_(static_cast<std::size_t>(list.KeyLength())),
        length_(k_ + 1 + (by_record ? 4 : 0)),
        by_record_(by_record) {}
  std::size_t Chunks() const { return (length_ + 7) / 8; }

  // Bytes 8c .. 8c + 7 of entry e's string, as a big-endian number.
  std::uint64_t Chunk(std::uint32_t e, std::size_t c) const {
    const std::uint8_t* area = list_.Area(e);
    const std::size_t from = 8 * c;
    std::uint64_t v = 0;
    if (from + 8 <= k_) {
      std::memcpy(&v, area + 1 + from, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      return v;
    }
    for (std::size_t p = from; p < from + 8; ++p) v = v << 8 | Byte(e, area, p);
    return v;
  }

 private:
  std::uint8_t Byte(std::uint32_t e, const std::uint8_t* area, std::size_t p) const {
    if (p < k_) return area[1 + p];
    if (p == k_) return area[0];
    p -= k_ + 1;
    if (!by_record_ || p >= 4) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(list_.Record(e)) >> (24 - 8 * p));
  }

  const EntryList& list_;
  std::size_t k_;
  std::size_t length_;
  bool by_record_;
};

// An entry with a chunk of its string, in 12 bytes (the sort's two arrays
// are the largest part of a build).
struct Keyed {
  std::uint32_t high, low;
  std::uint32_t entry;
  std::uint64_t Key() const { return std::uint64_t{high} << 32 | low; }
  void SetKey(std::uint64_t key) {
    high = static_cast<std::uint32_t>(key >> 32);
    low = static_cast<std::uint32_t>(key);
  }
};

// A stable least-significant-digit radix sort on the 64-bit keys, 16 bits
// per round, with `other` as room of the same size; a round in which every
// key has the same digit is left out. Short runs are sorted by comparison,
// equal keys by entry, which keeps the sort stable on runs in entry order.
void SortByKey(Keyed* items, Keyed* other, std::size_t n, std::vector<std::uint32_t>& counts) {
  constexpr std::size_t kRadixFrom = 16384;
  if (n < kRadixFrom) {
    std::sort(items, items + n, [](const Keyed& a, const Keyed& b) {
      return a.Key() != b.Key() ? a.Key() < b.Key() : a.entry < b.entry;
    });
    return;
  }
  counts.resize(std::size_t{1} << 16);
  Keyed* from = items;
  Keyed* to = other;
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (std::size_t j = 0; j < n; ++j) ++counts[(from[j].Key() >> shift) & 0xFFFF];
    if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : counts) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t j = 0; j < n; ++j) to[counts[(from[j].Key() >> shift) & 0xFFFF]++] = from[j];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

// Sorts items[0 .. n), in entry order, by the strings from chunk c on: by
// chunk c, then each run that ties on it by the chunks after it. Where
// `mark_equal`, an item whose whole string equals the one before it gets
// `high` 1 and every other item 0; the keys are spent then.
void SortFrom(const SortString& strings, Keyed* items, Keyed* other, std::size_t n, std::size_t c,
              bool mark_equal, std::vector<std::uint32_t>& counts) {
  for (std::size_t j = 0; j < n; ++j) items[j].SetKey(strings.Chunk(items[j].entry, c));
  SortByKey(items, other, n, counts);
  const bool last = c + 1 >= strings.Chunks();
  if (last && !mark_equal) return;
  for (std::size_t lo = 0; lo < n;) {
    std::size_t hi = lo + 1;
    while (hi < n && items[hi].Key() == items[lo].Key()) ++hi;
    if (hi - lo > 1 && !last) {
      SortFrom(strings, items + lo, other + lo, hi - lo, c + 1, mark_equal, counts);
    } else if (mark_equal) {
      items[lo].high = 0;
      for (std::size_t j = lo + 1; j < hi; ++j) items[j].high = 1;
    }
    lo = hi;
  }
}

// Whether the record numbers rise, as unsigned numbers, from each entry to
// the next: then the entries are distinct and their order tells equal keys
// apart as the record numbers do.
bool RecordsRise(const EntryList& entries) {
  for (std::size_t e = 1; e < entries.Size(); ++e)
    if (static_cast<std::uint32_t>(entries.Record(e - 1)) >= static_cast<std::uint32_t>(entries.Record(e)))
      return false;
  return true;
}

}  // namespace

// ---- EntryList ----

EntryList::EntryList(int key_length)
    : key_length_(std::clamp(key_length, 0, kMaxKeyLength)),
      stride_(static_cast<std::size_t>(key_length_) + 1) {}

void EntryList::Reserve(std::size_t entries) {
  areas_.reserve(entries * stride_);
  records_.reserve(entries);
}

void EntryList::Add(RecordNumber n, std::string_view key) {
  const std::size_t length = std::min(key.size(), static_cast<std::size_t>(key_length_));
  const std::size_t at = areas_.size();
  areas_.resize(at + stride_, 0);
  areas_[at] = static_cast<std::uint8_t>(length);
  std::memcpy(areas_.data() + at + 1, key.data(), length);
  records_.push_back(n);
}

void EntryList::Clear() {
  std::vector<std::uint8_t>().swap(areas_);
  std::vector<RecordNumber>().swap(records_);
}

std::int64_t EntryList::BytesPerEntry(int key_length) {
  // The key area and the record number.
  return std::clamp(key_length, 0, kMaxKeyLength) + 1 + 4;
}

std::int64_t EntryList::BuildBytesPerEntry() {
  // The sort's two arrays, the ranks both ways, and at the fewest entries
  // per page a leaf per 18 entries and an inner page per 18 leaves, each
  // with its page number both ways.
  constexpr std::int64_t kLeafBytes = sizeof(RankTree::Leaf) + 8;
  constexpr std::int64_t kInnerBytes = sizeof(RankTree::Inner) + 8;
  return 2 * static_cast<std::int64_t>(sizeof(Keyed)) + 8 + kLeafBytes / kOrder +
         kInnerBytes / (kOrder * kOrder) + 2;
}

// ---- RankTree ----

void RankTree::Clear() {
  entries_ = nullptr;
  std::vector<std::uint32_t>().swap(rank_of_);
  std::vector<std::uint32_t>().swap(entry_of_);
  std::vector<Leaf>().swap(leaves_);
  std::vector<Inner>().swap(inners_);
  std::vector<std::int32_t>().swap(leaf_page_);
  std::vector<std::int32_t>().swap(inner_page_);
  std::vector<Ref>().swap(page_ref_);
  refused_.clear();
  root_ = kNoPage;
}

void RankTree::Rank(const EntryList& entries, bool allow_duplicates) {
  // Where equal keys are kept and the record numbers rise, the stable sort
  // by key alone is the order, and no two entries are equal.
  const bool distinct = allow_duplicates && RecordsRise(entries);
  const SortString strings(entries, allow_duplicates && !distinct);
  const auto n = static_cast<std::uint32_t>(entries.Size());
  std::vector<Keyed> sorted(n);
  std::vector<std::uint32_t> counts;
  {
    std::vector<Keyed> other(n);
    for (std::uint32_t e = 0; e < n; ++e) sorted[e].entry = e;
    SortFrom(strings, sorted.data(), other.data(), n, 0, !distinct, counts);
  }
  rank_of_.assign(n, 0);
  entry_of_.resize(n);
  // Of equal entries the first, in entry order, holds the rank.
  std::uint32_t rank = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t e = sorted[j].entry;
    const bool first = j == 0 || distinct || sorted[j].high == 0;
    if (first && j > 0) ++rank;
    if (first) entry_of_[rank] = e;
    rank_of_[e] = rank;
  }
  entry_of_.resize(n == 0 ? 0 : rank + 1);
}

void RankTree::Build(const EntryList& entries, bool allow_duplicates) {
  Clear();
  entries_ = &entries;
  Rank(entries, allow_duplicates);
  leaves_.reserve(entries.Size() / kOrder + 2);
  // The leaf an entry a few inserts ahead goes to is fetched while the
  // entries before it go in: the upper pages are in the processor's
  // caches, the leaves mostly not.
  constexpr std::size_t kAhead = 16;
  for (std::size_t e = 0; e < entries.Size(); ++e) {
    if (e + kAhead < entries.Size()) Prefetch(rank_of_[e + kAhead]);
    if (!Insert(rank_of_[e])) refused_.push_back(e);
  }
  std::vector<std::uint32_t>().swap(rank_of_);
}

RankTree::Ref RankTree::NewLeaf() {
  Leaf& leaf = leaves_.emplace_back();
  std::fill(std::begin(leaf.rank), std::end(leaf.rank), kNoRank);
  leaf.count = 0;
  const auto ref = static_cast<Ref>(leaves_.size() - 1) | kLeafRef;
  leaf_page_.push_back(static_cast<std::int32_t>(page_ref_.size() + 1));
  page_ref_.push_back(ref);
  return ref;
}

RankTree::Ref RankTree::NewInner() {
  Inner& inner = inners_.emplace_back();
  std::fill(std::begin(inner.rank), std::end(inner.rank), kNoRank);
  std::fill(std::begin(inner.child), std::end(inner.child), kNoPage);
  inner.left = kNoPage;
  inner.count = 0;
  const auto ref = static_cast<Ref>(inners_.size() - 1);
  inner_page_.push_back(static_cast<std::int32_t>(page_ref_.size() + 1));
  page_ref_.push_back(ref);
  return ref;
}

std::int32_t RankTree::PageOf(Ref ref) const {
  return (ref & kLeafRef) != 0 ? leaf_page_[ref & ~kLeafRef] : inner_page_[ref];
}

namespace {
// The number of items of a page below rank x.
inline std::uint32_t Below(const std::uint32_t (&ranks)[kPageItems], std::uint32_t x) {
  std::uint32_t r = 0;
  for (int j = 0; j < kPageItems; ++j) r += ranks[j] < x ? 1u : 0u;
  return r;
}

// Makes room at r of the first m slots of `slots` and puts `value` there.
template <class T>
inline void PutAt(T (&slots)[kPageItems], std::uint32_t m, std::uint32_t r, T value) {
  std::memmove(slots + r + 1, slots + r, (m - r) * sizeof(T));
  slots[r] = value;
}

// The 37 slots of a full page with `value` put at r.
template <class T>
inline void AllWith(const T (&slots)[kPageItems], std::uint32_t r, T value, T (&all)[kPageItems + 1]) {
  std::memcpy(all, slots, sizeof(slots));
  std::memmove(all + r + 1, all + r, (kPageItems - r) * sizeof(T));
  all[r] = value;
}

// The lower half of a split: the first 18 of the 37, the rest emptied.
template <class T>
inline void KeepLower(const T (&all)[kPageItems + 1], T (&slots)[kPageItems], T none) {
  std::memcpy(slots, all, kOrder * sizeof(T));
  std::fill(slots + kOrder, slots + kPageItems, none);
}
}  // namespace

void RankTree::Prefetch(std::uint32_t x) const {
  Ref a = root_;
  if (a == kNoPage || (a & kLeafRef) != 0) return;
  for (;;) {
    const Inner& page = inners_[a];
    const std::uint32_t r = Below(page.rank, x);
    a = r == 0 ? page.left : page.child[r - 1];
    if ((a & kLeafRef) != 0) break;
  }
  const char* p = reinterpret_cast<const char*>(&leaves_[a & ~kLeafRef]);
  for (std::size_t at = 0; at < sizeof(Leaf); at += 64) __builtin_prefetch(p + at);
  __builtin_prefetch(p + sizeof(Leaf) - 1);
}

bool RankTree::Insert(std::uint32_t x) {
  if (root_ == kNoPage) root_ = NewLeaf();
  // Down: at each level the number r of items below x (the key lies between
  // item r and item r + 1); x equal to item r + 1 is refused.
  struct Step {
    Ref page;
    std::uint32_t r;
  };
  std::array<Step, kMaxDepth + 1> path;
  std::size_t depth = 0;
  Ref a = root_;
  while ((a & kLeafRef) == 0) {
    const Inner& page = inners_[a];
    const std::uint32_t r = Below(page.rank, x);
    if (r < page.count && page.rank[r] == x) return false;
    path[depth++] = {a, r};
    a = r == 0 ? page.left : page.child[r - 1];
  }
  const Ref leaf_ref = a;
  std::uint32_t carry_rank = 0;
  {
    Leaf& leaf = leaves_[leaf_ref & ~kLeafRef];
    const std::uint32_t r = Below(leaf.rank, x);
    if (r < leaf.count && leaf.rank[r] == x) return false;
    if (leaf.count < kPageItems) {
      PutAt(leaf.rank, leaf.count, r, x);
      ++leaf.count;
      return true;
    }
    // A full page splits around the 19th of its 37 entries, which goes on
    // up, the 18 above it moving to a new right neighbour.
    std::uint32_t all[kPageItems + 1];
    AllWith(leaf.rank, r, x, all);
    KeepLower(all, leaf.rank, kNoRank);
    leaf.count = kOrder;
    const Ref b = NewLeaf();
    Leaf& right = leaves_[b & ~kLeafRef];
    std::memcpy(right.rank, all + kOrder + 1, kOrder * sizeof(std::uint32_t));
    right.count = kOrder;
    carry_rank = all[kOrder];
    a = b;
  }
  // Up: the carried entry goes into the page above after item r.
  Ref carry_child = a;
  while (depth > 0) {
    const Step step = path[--depth];
    const std::uint32_t r = step.r;
    {
      Inner& page = inners_[step.page];
      const std::uint32_t m = page.count;
      if (m < kPageItems) {
        PutAt(page.rank, m, r, carry_rank);
        PutAt(page.child, m, r, carry_child);
        page.count = m + 1;
        return true;
      }
    }
    const Ref b = NewInner();
    Inner& page = inners_[step.page];
    Inner& right = inners_[b];
    std::uint32_t all_rank[kPageItems + 1];
    Ref all_child[kPageItems + 1];
    AllWith(page.rank, r, carry_rank, all_rank);
    AllWith(page.child, r, carry_child, all_child);
    KeepLower(all_rank, page.rank, kNoRank);
    KeepLower(all_child, page.child, kNoPage);
    page.count = kOrder;
    std::memcpy(right.rank, all_rank + kOrder + 1, kOrder * sizeof(std::uint32_t));
    std::memcpy(right.child, all_child + kOrder + 1, kOrder * sizeof(Ref));
    right.left = all_child[kOrder];
    right.count = kOrder;
    carry_rank = all_rank[kOrder];
    carry_child = b;
  }
  // The root split: a new root above.
  const Ref old_root = root_;
  root_ = NewInner();
  Inner& top = inners_[root_];
  top.left = old_root;
  top.rank[0] = carry_rank;
  top.child[0] = carry_child;
  top.count = 1;
  return true;
}

void RankTree::PackPage(std::int32_t p, std::uint8_t* out) const {
  const Ref ref = page_ref_[static_cast<std::size_t>(p - 1)];
  const bool leaf = (ref & kLeafRef) != 0;
  const std::uint32_t* ranks = leaf ? leaves_[ref & ~kLeafRef].rank : inners_[ref].rank;
  const std::uint32_t count = leaf ? leaves_[ref & ~kLeafRef].count : inners_[ref].count;
  const int k = entries_->KeyLength();
  const auto item_size = static_cast<std::size_t>(PackedItemSize(k));
  std::memset(out, 0, static_cast<std::size_t>(PageSize(k)));
  SetItemCount(out, static_cast<int>(count));
  SetLeftChild(out, leaf ? 0 : PageOf(inners_[ref].left));
  std::uint8_t* item = out + kPageHeaderSize;
  for (std::uint32_t j = 0; j < count; ++j, item += item_size) {
    const std::uint32_t e = entry_of_[ranks[j]];
    PutInt32(item + kItemRecord, entries_->Record(e));
    PutInt32(item + kItemChild, leaf ? 0 : PageOf(inners_[ref].child[j]));
    std::memcpy(item + kItemKey, entries_->Area(e), entries_->Stride());
  }
}

}  // namespace adrfix::engine
