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

  // Bytes 8c .. 8c + 7 of entry e's string, as a big-endian number. Eight
  // bytes are read from the key area even where fewer of them are the key's
  // (the list keeps room after its last area), the rest masked off.
  std::uint64_t Chunk(std::uint32_t e, std::size_t c) const {
    const std::uint8_t* area = list_.Area(e);
    const auto from = static_cast<int>(8 * c);
    const int key_bytes = static_cast<int>(k_) - from;   // of this chunk's
    std::uint64_t v = 0;
    if (key_bytes > 0) {
      std::memcpy(&v, area + 1 + from, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      if (key_bytes >= 8) return v;
      v &= ~std::uint64_t{0} << (64 - 8 * key_bytes);
    }
    // The length byte at byte key_bytes, the record number after it.
    if (key_bytes >= 0) v |= std::uint64_t{area[0]} << (56 - 8 * key_bytes);
    if (by_record_) {
      const std::uint64_t record = static_cast<std::uint32_t>(list_.Record(e));
      const int shift = 24 - 8 * key_bytes;
      if (shift >= 0 && shift < 64) v |= record << shift;
      if (shift < 0 && shift > -32) v |= record >> -shift;
    }
    return v;
  }

  // Asks the processor for the key area of entry e.
  void Prefetch(std::uint32_t e) const { __builtin_prefetch(list_.Area(e)); }

 private:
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
  // Past the first chunk the entries' areas are read at random.
  constexpr std::size_t kAhead = 8;
  for (std::size_t j = 0; j < n; ++j) {
    if (c > 0 && j + kAhead < n) strings.Prefetch(items[j + kAhead].entry);
    items[j].SetKey(strings.Chunk(items[j].entry, c));
  }
  // Runs of equal keys are common (a name given by many records), and a run
  // already in order is in the order a stable sort gives.
  const bool in_order =
      std::is_sorted(items, items + n, [](const Keyed& a, const Keyed& b) { return a.Key() < b.Key(); });
  if (!in_order) SortByKey(items, other, n, counts);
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
  areas_.reserve(entries * stride_ + kSlack);
  records_.reserve(entries);
}

void EntryList::Add(RecordNumber n, std::string_view key) {
  const std::size_t length = std::min(key.size(), static_cast<std::size_t>(key_length_));
  const std::size_t at = records_.size() * stride_;
  areas_.resize(at + stride_ + kSlack, 0);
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
  // The sort's two arrays, the ranks both ways and the spans of the ranks,
  // and at the fewest entries per page a leaf (with its span) per 18
  // entries and an inner page per 18 leaves, each with its page number
  // both ways.
  constexpr std::int64_t kLeafBytes = sizeof(RankTree::Leaf) + 8 + 12;
  constexpr std::int64_t kInnerBytes = sizeof(RankTree::Inner) + 8;
  return 2 * static_cast<std::int64_t>(sizeof(Keyed)) + 12 + kLeafBytes / kOrder +
         kInnerBytes / (kOrder * kOrder) + 2;
}

// ---- RankRoom ----

static_assert(sizeof(Keyed) == RankRoom::kEntryBytes);
static_assert(3 * sizeof(std::uint32_t) == RankRoom::kEntryBytes);

void RankRoom::Reserve(std::size_t entries) {
  // Not value-initialized: the system gives a page only when it is touched.
  sorted_.reset(new std::uint8_t[std::max<std::size_t>(entries, 1) * kEntryBytes]);
  ranks_.reset(new std::uint8_t[std::max<std::size_t>(entries, 1) * kEntryBytes]);
  capacity_ = entries;
  touched_ = 0;
}

void RankRoom::Touch(std::size_t entries) {
  constexpr std::size_t kPage = 4096;
  const std::size_t bytes = std::min(entries, capacity_) * kEntryBytes;
  for (; touched_ < bytes; touched_ += kPage) {
    sorted_[touched_] = 0;
    ranks_[touched_] = 0;
  }
}

// ---- RankTree ----

void RankTree::Clear() {
  entries_ = nullptr;
  room_ = RankRoom();
  rank_of_ = entry_of_ = span_of_ = nullptr;
  ranks_ = 0;
  std::vector<Span>().swap(spans_);
  std::vector<Leaf>().swap(leaves_);
  std::vector<Inner>().swap(inners_);
  std::vector<std::int32_t>().swap(leaf_page_);
  std::vector<std::int32_t>().swap(inner_page_);
  std::vector<Ref>().swap(page_ref_);
  refused_.clear();
  root_ = kNoPage;
}

bool RankTree::Rank(const EntryList& entries, bool allow_duplicates) {
  // Where equal keys are kept and the record numbers rise, the stable sort
  // by key alone is the order, and no two entries are equal.
  const bool distinct = allow_duplicates && RecordsRise(entries);
  const SortString strings(entries, allow_duplicates && !distinct);
  const auto n = static_cast<std::uint32_t>(entries.Size());
  if (room_.Capacity() < n) room_.Reserve(n);
  auto* sorted = reinterpret_cast<Keyed*>(room_.sorted_.get());
  {
    std::vector<std::uint32_t> counts;
    for (std::uint32_t e = 0; e < n; ++e) sorted[e].entry = e;
    SortFrom(strings, sorted, reinterpret_cast<Keyed*>(room_.ranks_.get()), n, 0, !distinct, counts);
  }
  // The sort's second array is spent: it takes the ranks.
  rank_of_ = reinterpret_cast<std::uint32_t*>(room_.ranks_.get());
  entry_of_ = rank_of_ + n;
  span_of_ = entry_of_ + n;
  // Of equal entries the first, in entry order, holds the rank.
  std::uint32_t rank = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t e = sorted[j].entry;
    const bool first = j == 0 || distinct || sorted[j].high == 0;
    if (first && j > 0) ++rank;
    if (first) entry_of_[rank] = e;
    rank_of_[e] = rank;
  }
  ranks_ = n == 0 ? 0 : rank + 1;
  room_.sorted_.reset();
  return distinct;
}

void RankTree::Build(const EntryList& entries, bool allow_duplicates, RankRoom room) {
  Clear();
  entries_ = &entries;
  room_ = std::move(room);
  const bool distinct = Rank(entries, allow_duplicates);
  leaves_.reserve(entries.Size() / kOrder + 2);
  // Every rank leads to the first leaf while it is the only page.
  std::fill(span_of_, span_of_ + ranks_, 0u);
  spans_.assign(1, Span{0, ranks_, 0});
  // The leaf an entry a few inserts ahead goes to is fetched while the
  // entries before it go in, and the entry that says which one before that.
  constexpr std::size_t kAhead = 8;
  const std::size_t n = entries.Size();
  for (std::size_t e = 0; e < n; ++e) {
    if (e + 2 * kAhead < n) __builtin_prefetch(&span_of_[rank_of_[e + 2 * kAhead]]);
    if (e + kAhead < n && !leaves_.empty()) {
      const std::uint32_t l = spans_[span_of_[rank_of_[e + kAhead]]].leaf;
      const auto* leaf = reinterpret_cast<const char*>(&leaves_[l]);
      for (std::size_t at = 0; at < sizeof(Leaf); at += 64) __builtin_prefetch(leaf + at);
    }
    // Of equal entries the first holds the rank; the others are refused.
    const std::uint32_t x = rank_of_[e];
    if (!distinct && entry_of_[x] != e) {
      refused_.push_back(e);
    } else {
      Insert(x);
    }
  }
  std::vector<Span>().swap(spans_);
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
  for (std::uint32_t j = m; j > r; --j) slots[j] = slots[j - 1];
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

void RankTree::Insert(std::uint32_t x) {
  if (root_ == kNoPage) root_ = NewLeaf();
  const std::uint32_t span = span_of_[x];
  const std::uint32_t l = spans_[span].leaf;
  Leaf& leaf = leaves_[l];
  const std::uint32_t r = Below(leaf.rank, x);
  if (leaf.count < kPageItems) {
    PutAt(leaf.rank, leaf.count, r, x);
    ++leaf.count;
    return;
  }
  Split(x, span, r);
}

void RankTree::Divide(std::uint32_t span, std::uint32_t at, std::uint32_t right_leaf) {
  // The smaller part is given a new span, so that no rank is moved more
  // often than the number of times the ranks around it halve.
  Span& old = spans_[span];
  const bool upper_smaller = old.end - at <= at - old.begin;
  const Span part = upper_smaller ? Span{at, old.end, right_leaf} : Span{old.begin, at, old.leaf};
  if (upper_smaller) {
    old.end = at;
  } else {
    old.begin = at;
    old.leaf = right_leaf;
  }
  const auto id = static_cast<std::uint32_t>(spans_.size());
  std::fill(span_of_ + part.begin, span_of_ + part.end, id);
  spans_.push_back(part);
}

void RankTree::Split(std::uint32_t x, std::uint32_t span, std::uint32_t r) {
  const std::uint32_t l = spans_[span].leaf;
  // The path down to the leaf: at each level the number of items below x
  // (the key lies between item r and item r + 1).
  struct Step {
    Ref page;
    std::uint32_t r;
  };
  std::array<Step, kMaxDepth + 1> path;
  std::size_t depth = 0;
  for (Ref a = root_; (a & kLeafRef) == 0;) {
    const Inner& page = inners_[a];
    const std::uint32_t below = Below(page.rank, x);
    path[depth++] = {a, below};
    a = below == 0 ? page.left : page.child[below - 1];
  }
  // A full page splits around the 19th of its 37 entries, which goes on
  // up, the 18 above it moving to a new right neighbour; so do the ranks
  // above that entry that led to the leaf.
  std::uint32_t all[kPageItems + 1];
  AllWith(leaves_[l].rank, r, x, all);
  const Ref b = NewLeaf();
  Leaf& left = leaves_[l];
  Leaf& right = leaves_[b & ~kLeafRef];
  KeepLower(all, left.rank, kNoRank);
  left.count = kOrder;
  std::memcpy(right.rank, all + kOrder + 1, kOrder * sizeof(std::uint32_t));
  right.count = kOrder;
  std::uint32_t carry_rank = all[kOrder];
  Divide(span, carry_rank + 1, b & ~kLeafRef);
  // Up: the carried entry goes into the page above after item r.
  Ref carry_child = b;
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
        return;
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
