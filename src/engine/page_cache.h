#pragma once
// The bookkeeping of the page cache, both O(1) per operation; the LRU order
// is allocated once when the cache is sized, the page lookup's tables grow
// with the page numbers it meets:
//
// - LruOrder: the least-recently-used order of the slots, a doubly-linked
//   list over slot numbers 1..N threaded through two arrays. It starts as
//   1, 2, ..., N (slot 1 is reused first) and always holds every slot number
//   exactly once. Touch moves a slot to the back, exactly as taking it out
//   of an ordered list, closing the gap and appending it would.
//
// - SlotIndex: which slots hold the page (owner, page number): for each
//   owner a table indexed by page number, so a lookup is two array loads
//   and no hashing. The tables grow with the highest page number seen
//   (4 bytes per page of the index file, well under a hundredth of the
//   file) and an owner's table is dropped when its last slot goes. Slots
//   that hold the same page (a page read twice in shared mode, where
//   lookups are skipped) are chained; Find gives the lowest-numbered one,
//   the one a scan over slots 1..N in order would find first.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace adrfix::engine {

class LruOrder {
 public:
  // Slots 1..slots in order, least recently used first. Allocates.
  void Reset(int slots);
  int Size() const { return static_cast<int>(next_.size()) - 1; }
  // The least recently used slot (0 when there are none).
  int Front() const { return head_; }
  // Makes slot s the most recently used; a number out of range is ignored.
  void Touch(int s);
  // The whole order, least recently used first (allocates; for tests and
  // diagnostics, never on a hot path).
  std::vector<std::uint16_t> Order() const;

 private:
  // Indexed by slot number; 0 means "none" (slot numbers start at 1).
  std::vector<std::int32_t> prev_{0};
  std::vector<std::int32_t> next_{0};
  std::int32_t head_ = 0;
  std::int32_t tail_ = 0;
};

class SlotIndex {
 public:
  // Room for `slots` slots, all unregistered. Allocates.
  void Reset(int slots);
  // Registers slot s as holding (owner, page); a slot already registered is
  // moved to its new key. A negative page number is not registered (no
  // index file holds one; Find never finds it).
  void Insert(int s, const void* owner, std::int32_t page);
  // Unregisters slot s (nothing when it is not registered).
  void Remove(int s);
  // The lowest-numbered slot registered under (owner, page); 0 when none.
  int Find(const void* owner, std::int32_t page) const {
    const Table* table = TableOf(owner);
    if (table == nullptr || page < 0 || static_cast<std::size_t>(page) >= table->heads.size())
      return 0;
    std::int32_t s = table->heads[static_cast<std::size_t>(page)];
    if (s == 0 || entries_[static_cast<std::size_t>(s)].next == 0) return s;
    int found = s;
    for (; s != 0; s = entries_[static_cast<std::size_t>(s)].next) found = std::min(found, s);
    return found;
  }

 private:
  struct Entry {
    const void* owner = nullptr;   // nullptr when unregistered
    std::int32_t page = 0;
    std::int32_t next = 0;         // next slot holding the same page; 0 ends the chain
  };
  struct Table {
    const void* owner = nullptr;
    std::vector<std::int32_t> heads;   // page number -> first slot, 0 when none
    std::int32_t count = 0;            // slots registered in it
  };
  // The owner's table, or nullptr; the last one found is tried first, since
  // one operation works on one index.
  const Table* TableOf(const void* owner) const {
    if (last_ < tables_.size() && tables_[last_].owner == owner) return &tables_[last_];
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      if (tables_[t].owner != owner) continue;
      last_ = t;
      return &tables_[t];
    }
    return nullptr;
  }

  std::vector<Table> tables_;     // one per owner with registered slots
  std::vector<Entry> entries_;    // indexed by slot number (entry 0 unused)
  mutable std::size_t last_ = 0;
};

}  // namespace adrfix::engine
