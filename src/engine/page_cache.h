#pragma once
// The bookkeeping of the page cache, both O(1) per operation and allocated
// once when the cache is sized:
//
// - LruOrder: the least-recently-used order of the slots, a doubly-linked
//   list over slot numbers 1..N threaded through two arrays. It starts as
//   1, 2, ..., N (slot 1 is reused first) and always holds every slot number
//   exactly once. Touch moves a slot to the back, exactly as taking it out
//   of an ordered list, closing the gap and appending it would.
//
// - SlotIndex: which slots hold the page (owner, page number), a chained
//   hash table over slot numbers. Find gives the lowest-numbered matching
//   slot, the one a scan over slots 1..N in order would find first, so it
//   stays exact even when two slots hold the same page (a page read twice
//   in shared mode, where lookups are skipped).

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
  // moved to its new key.
  void Insert(int s, const void* owner, std::int32_t page);
  // Unregisters slot s (nothing when it is not registered).
  void Remove(int s);
  // The lowest-numbered slot registered under (owner, page); 0 when none.
  int Find(const void* owner, std::int32_t page) const;

 private:
  std::uint32_t Bucket(const void* owner, std::int32_t page) const;

  struct Entry {
    const void* owner = nullptr;
    std::int32_t page = 0;
    std::int32_t next = 0;     // next slot in the same bucket; 0 ends the chain
    std::int32_t bucket = -1;  // the bucket it is chained in; -1 when unregistered
  };
  std::vector<std::int32_t> heads_;   // bucket -> first slot number, 0 when empty
  std::vector<Entry> entries_;        // indexed by slot number (entry 0 unused)
  std::uint32_t shift_ = 63;
};

}  // namespace adrfix::engine
