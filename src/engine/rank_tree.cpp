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
// the length byte, then, where the index keeps equal keys, the record
// number as unsigned (big-endian), and last the entry's position, so that
// of equal entries the first inserted comes first and every string is
// distinct. Sorted eight bytes at a time, most significant first.
class SortString {
 public:
  SortString(const EntryList& list, bool by_record)
      : list_(list),
        k_(static_cast<std::size_t>(list.KeyLength())),
        length_(k_ + 1 + (by_record ? 4 : 0) + 4),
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

  // Whether two entries are equal entries of the index (all but the position).
  bool SameEntry(std::uint32_t a, std::uint32_t b) const {
    const std::uint8_t* x = list_.Area(a);
    const std::uint8_t* y = list_.Area(b);
    // Where the record number counts, it tells most entries apart at once.
    if (by_record_ && list_.Record(a) != list_.Record(b)) return false;
    return std::memcmp(x, y, k_ + 1) == 0;
  }

 private:
  std::uint8_t Byte(std::uint32_t e, const std::uint8_t* area, std::size_t p) const {
    if (p < k_) return area[1 + p];
    if (p == k_) return area[0];
    p -= k_ + 1;
    std::uint32_t v = e;
    if (by_record_) {
      if (p < 4) {
        v = static_cast<std::uint32_t>(list_.Record(e));
      } else {
        p -= 4;
      }
    }
    return p < 4 ? static_cast<std::uint8_t>(v >> (24 - 8 * p)) : 0;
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
// key has the same digit is left out. Short runs are sorted by comparison.
void SortByKey(Keyed* items, Keyed* other, std::size_t n, std::vector<std::uint32_t>& counts) {
  constexpr std::size_t kRadixFrom = 16384;
  if (n < kRadixFrom) {
    std::sort(items, items + n, [](const Keyed& a, const Keyed& b) { return a.Key() < b.Key(); });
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

// Sorts items[0 .. n) by the strings from chunk c on: by chunk c, then each
// run that ties on it by the chunks after it.
void SortFrom(const SortString& strings, Keyed* items, Keyed* other, std::size_t n, std::size_t c,
              std::vector<std::uint32_t>& counts) {
  for (std::size_t j = 0; j < n; ++j) items[j].SetKey(strings.Chunk(items[j].entry, c));
  SortByKey(items, other, n, counts);
  if (c + 1 >= strings.Chunks()) return;
  for (std::size_t lo = 0; lo < n;) {
    std::size_t hi = lo + 1;
    while (hi < n && items[hi].Key() == items[lo].Key()) ++hi;
    if (hi - lo > 1) SortFrom(strings, items + lo, other + lo, hi - lo, c + 1, counts);
    lo = hi;
  }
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
  // The sort's two arrays, the ranks both ways, and a page per 18 entries
  // at the fewest.
  return 2 * static_cast<std::int64_t>(sizeof(Keyed)) + 8 +
         static_cast<std::int64_t>(sizeof(RankTree::Page)) / kOrder + 1;
}

// ---- RankTree ----

void RankTree::Clear() {
  entries_ = nullptr;
  std::vector<std::uint32_t>().swap(rank_of_);
  std::vector<std::uint32_t>().swap(entry_of_);
  std::vector<Page>().swap(pages_);
  refused_.clear();
  root_ = 0;
}

void RankTree::Rank(const EntryList& entries, bool allow_duplicates) {
  const SortString strings(entries, allow_duplicates);
  const auto n = static_cast<std::uint32_t>(entries.Size());
  std::vector<Keyed> sorted(n);
  std::vector<Keyed> other(n);
  std::vector<std::uint32_t> counts;
  for (std::uint32_t e = 0; e < n; ++e) sorted[e].entry = e;
  SortFrom(strings, sorted.data(), other.data(), n, 0, counts);
  rank_of_.assign(n, 0);
  entry_of_.clear();
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t e = sorted[j].entry;
    if (j == 0 || !strings.SameEntry(sorted[j - 1].entry, e)) entry_of_.push_back(e);
    rank_of_[e] = static_cast<std::uint32_t>(entry_of_.size() - 1);
  }
}

void RankTree::Build(const EntryList& entries, bool allow_duplicates) {
  Clear();
  entries_ = &entries;
  Rank(entries, allow_duplicates);
  pages_.reserve(entries.Size() / kOrder + 2);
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

std::int32_t RankTree::NewPage() {
  Page page;
  std::fill(std::begin(page.rank), std::end(page.rank), kNoRank);
  std::fill(std::begin(page.child), std::end(page.child), 0);
  page.left = 0;
  page.count = 0;
  pages_.push_back(page);
  return static_cast<std::int32_t>(pages_.size());
}

namespace {
// The number of items of a page below rank x.
inline std::uint32_t Below(const RankTree::Page& page, std::uint32_t x) {
  std::uint32_t r = 0;
  for (int j = 0; j < kPageItems; ++j) r += page.rank[j] < x ? 1u : 0u;
  return r;
}
}  // namespace

void RankTree::Prefetch(std::uint32_t x) const {
  std::int32_t a = root_;
  if (a == 0) return;
  for (;;) {
    const Page& page = pages_[static_cast<std::size_t>(a - 1)];
    const std::uint32_t r = Below(page, x);
    const std::int32_t next = r == 0 ? page.left : page.child[r - 1];
    if (next == 0) return;
    const Page& below = pages_[static_cast<std::size_t>(next - 1)];
    if (below.left == 0) {
      // A leaf: its ranks and count, which the insert reads first.
      const char* p = reinterpret_cast<const char*>(&below);
      for (std::size_t at = 0; at < sizeof(Page); at += 64) __builtin_prefetch(p + at);
      return;
    }
    a = next;
  }
}

bool RankTree::Insert(std::uint32_t x) {
  // Down: at each level the number r of items below x (the key lies between
  // item r and item r + 1); x equal to item r + 1 is refused.
  struct Step {
    std::int32_t page;
    std::uint32_t r;
  };
  std::array<Step, kMaxDepth + 1> path;
  std::size_t depth = 0;
  for (std::int32_t a = root_; a != 0;) {
    const Page& page = pages_[static_cast<std::size_t>(a - 1)];
    const std::uint32_t r = Below(page, x);
    if (r < page.count && page.rank[r] == x) return false;
    path[depth++] = {a, r};
    a = r == 0 ? page.left : page.child[r - 1];
  }
  // Up: the carried entry goes into the page above after item r; a full
  // page splits around the 19th of its 37 entries, which goes on up, the
  // 18 above it moving to a new right neighbour.
  std::uint32_t carry_rank = x;
  std::int32_t carry_child = 0;
  while (depth > 0) {
    const Step step = path[--depth];
    Page* page = &pages_[static_cast<std::size_t>(step.page - 1)];
    const std::uint32_t m = page->count;
    const std::uint32_t r = step.r;
    if (m < kPageItems) {
      for (std::uint32_t j = m; j > r; --j) {
        page->rank[j] = page->rank[j - 1];
        page->child[j] = page->child[j - 1];
      }
      page->rank[r] = carry_rank;
      page->child[r] = carry_child;
      page->count = m + 1;
      return true;
    }
    std::uint32_t all_rank[kPageItems + 1];
    std::int32_t all_child[kPageItems + 1];
    std::copy_n(page->rank, r, all_rank);
    std::copy_n(page->child, r, all_child);
    all_rank[r] = carry_rank;
    all_child[r] = carry_child;
    std::copy(page->rank + r, page->rank + kPageItems, all_rank + r + 1);
    std::copy(page->child + r, page->child + kPageItems, all_child + r + 1);
    const std::int32_t b = NewPage();
    page = &pages_[static_cast<std::size_t>(step.page - 1)];
    Page& right = pages_[static_cast<std::size_t>(b - 1)];
    std::copy_n(all_rank, kOrder, page->rank);
    std::copy_n(all_child, kOrder, page->child);
    std::fill(page->rank + kOrder, page->rank + kPageItems, kNoRank);
    std::fill(page->child + kOrder, page->child + kPageItems, 0);
    page->count = kOrder;
    std::copy_n(all_rank + kOrder + 1, kOrder, right.rank);
    std::copy_n(all_child + kOrder + 1, kOrder, right.child);
    right.left = all_child[kOrder];
    right.count = kOrder;
    carry_rank = all_rank[kOrder];
    carry_child = b;
  }
  // The root split, or the tree was empty: a new root above.
  const std::int32_t old_root = root_;
  root_ = NewPage();
  Page& top = pages_[static_cast<std::size_t>(root_ - 1)];
  top.left = old_root;
  top.rank[0] = carry_rank;
  top.child[0] = carry_child;
  top.count = 1;
  return true;
}

void RankTree::PackPage(std::int32_t p, std::uint8_t* out) const {
  const Page& page = pages_[static_cast<std::size_t>(p - 1)];
  const int k = entries_->KeyLength();
  const auto item_size = static_cast<std::size_t>(PackedItemSize(k));
  std::memset(out, 0, static_cast<std::size_t>(PageSize(k)));
  SetItemCount(out, static_cast<int>(page.count));
  SetLeftChild(out, page.left);
  std::uint8_t* item = out + kPageHeaderSize;
  for (std::uint32_t j = 0; j < page.count; ++j, item += item_size) {
    const std::uint32_t e = entry_of_[page.rank[j]];
    PutInt32(item + kItemRecord, entries_->Record(e));
    PutInt32(item + kItemChild, page.child[j]);
    std::memcpy(item + kItemKey, entries_->Area(e), entries_->Stride());
  }
}

}  // namespace adrfix::engine
