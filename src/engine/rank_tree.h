#pragma once
// The tree that InsertKey of a list of entries, one after another, gives an
// empty index file, computed without the page cache.
//
// Within one index the order of entries is a total order on (key, record
// number) pairs, or on keys alone where the index keeps no equal keys. So
// the entries are sorted once and each gets its rank in that order (equal
// entries, which the index refuses, equal ranks). The very insert of the
// engine (the same page search, the same splits, the same page numbers in
// the order NewPage hands them out in a fresh file) then runs on 32-bit
// ranks in compact pages that fit a few cache lines. The pages of the file
// are written at the end by mapping each rank back to its key and record
// number; they are byte for byte the pages the inserts write.
//
// For keys stored as counted strings (not NUL-terminated ones, whose stored
// form is cut at a NUL inside the key and no longer orders as the key does).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/file_format.h"

namespace adrfix::engine {

// The entries of one index in the order they are inserted, each key cut to
// the index's key length and kept as its on-disk key area.
class EntryList {
 public:
  explicit EntryList(int key_length);
  int KeyLength() const { return key_length_; }
  std::size_t Size() const { return records_.size(); }
  void Reserve(std::size_t entries);
  void Add(RecordNumber n, std::string_view key);
  void Clear();

  RecordNumber Record(std::size_t e) const { return records_[e]; }
  // The key area of entry e: the length byte, then the characters, zeros
  // up to the key length.
  const std::uint8_t* Area(std::size_t e) const { return areas_.data() + e * stride_; }
  std::size_t Stride() const { return stride_; }

  // Bytes per entry of a list, for a key length, and what building a tree
  // from a list takes besides, per entry, at its peak.
  static std::int64_t BytesPerEntry(int key_length);
  static std::int64_t BuildBytesPerEntry();

 private:
  // Zeros after the last area, so that eight bytes may be read from any
  // position within an area.
  static constexpr std::size_t kSlack = 8;

  int key_length_;
  std::size_t stride_;
  std::vector<std::uint8_t> areas_;
  std::vector<RecordNumber> records_;
};

// The memory a build sorts and ranks its entries in, which can be had
// before the build: a tree built on a thread of its own touches it while
// its entries come in, when the thread waits for the reader half the time.
// Seven builds that touch their fresh memory at once after the read wait
// on each other's page faults.
class RankRoom {
 public:
  // Room for up to `entries` entries, not touched yet.
  void Reserve(std::size_t entries);
  // Touches the room that the first `entries` entries take.
  void Touch(std::size_t entries);
  std::size_t Capacity() const { return capacity_; }
  // Bytes per entry of each of the two arrays: an entry with a part of
  // its sort string.
  static constexpr std::size_t kEntryBytes = 12;

 private:
  friend class RankTree;
  // The sorted entries; the sort's second array, then the ranks both ways
  // and the spans of the ranks (three 32-bit numbers per entry).
  std::unique_ptr<std::uint8_t[]> sorted_;
  std::unique_ptr<std::uint8_t[]> ranks_;
  std::size_t capacity_ = 0;
  std::size_t touched_ = 0;   // bytes of each array
};

class RankTree {
 public:
  // Inserts every entry of `entries` in order into an empty tree. An entry
  // equal to one already inserted (the same key, and the same record number
  // where the index keeps equal keys) is refused, as InsertKey refuses it.
  // The tree sorts in `room` where it is large enough, else in room of its
  // own.
  void Build(const EntryList& entries, bool allow_duplicates, RankRoom room = {});

  std::int32_t Root() const { return root_ == kNoPage ? 0 : PageOf(root_); }
  int KeyLength() const { return entries_ != nullptr ? entries_->KeyLength() : 0; }
  std::int32_t Pages() const { return static_cast<std::int32_t>(page_ref_.size()); }
  // Positions in the list of the refused entries, in order.
  const std::vector<std::size_t>& Refused() const { return refused_; }
  // Page p (1 .. Pages()) in its on-disk layout: PageSize(key length) bytes.
  void PackPage(std::int32_t p, std::uint8_t* out) const;
  // Lets the memory go; the list given to Build may go too.
  void Clear();

  // The compact pages: ranks, and the children of the pages above the
  // leaves. A page made as a leaf stays one (a split of a leaf gives a leaf,
  // a new root is never one), so leaves keep no children and fit fewer cache
  // lines. Item slots at and beyond `count` hold kNoRank, so that a search
  // may count over all 36. A child is a Ref: the page's index among the
  // leaves or among the inner pages, with kLeafRef set for a leaf.
  using Ref = std::uint32_t;
  struct Leaf {
    std::uint32_t rank[kPageItems];
    std::uint32_t count;
  };
  struct Inner {
    std::uint32_t rank[kPageItems];
    Ref child[kPageItems];
    Ref left;
    std::uint32_t count;
  };
  static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

 private:
  static constexpr Ref kLeafRef = 0x80000000u;
  static constexpr Ref kNoPage = 0xFFFFFFFFu;

  // Ranks the entries; true when no two of them are equal.
  bool Rank(const EntryList& entries, bool allow_duplicates);
  // Inserts rank x, which is not in the tree.
  void Insert(std::uint32_t x);
  // Inserts rank x into the leaf of `span`, where it is item r, and that
  // leaf is full.
  void Split(std::uint32_t x, std::uint32_t span, std::uint32_t r);
  // The ranks of `span` from `at` on now lead to leaf `right_leaf`.
  void Divide(std::uint32_t span, std::uint32_t at, std::uint32_t right_leaf);
  Ref NewLeaf();
  Ref NewInner();
  // The page number of a page.
  std::int32_t PageOf(Ref ref) const;

  const EntryList* entries_ = nullptr;
  RankRoom room_;
  // In the room's second array once the sort is done.
  std::uint32_t* rank_of_ = nullptr;      // entry -> rank
  std::uint32_t* entry_of_ = nullptr;     // rank -> the first entry that has it
  std::uint32_t ranks_ = 0;
  // While the tree is built, the leaf a rank's search ends in: the ranks
  // between two neighbouring items of the tree lead to one leaf, and lie
  // in spans of consecutive ranks that lead to one leaf each.
  struct Span {
    std::uint32_t begin, end;   // ranks begin .. end - 1
    std::uint32_t leaf;
  };
  std::uint32_t* span_of_ = nullptr;      // rank -> its span
  std::vector<Span> spans_;
  std::vector<Leaf> leaves_;
  std::vector<Inner> inners_;
  std::vector<std::int32_t> leaf_page_;   // leaf -> its page number
  std::vector<std::int32_t> inner_page_;  // inner page -> its page number
  std::vector<Ref> page_ref_;             // page p is page_ref_[p - 1]
  Ref root_ = kNoPage;
  std::vector<std::size_t> refused_;
};

}  // namespace adrfix::engine
