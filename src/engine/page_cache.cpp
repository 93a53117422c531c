// The page cache's least-recently-used list and its page lookup.

#include "engine/page_cache.h"

#include <algorithm>

namespace adrfix::engine {

// ---- LruOrder ----

void LruOrder::Reset(int slots) {
  const auto n = static_cast<std::size_t>(std::max(slots, 0));
  prev_.assign(n + 1, 0);
  next_.assign(n + 1, 0);
  for (std::size_t s = 1; s <= n; ++s) {
    prev_[s] = static_cast<std::int32_t>(s - 1);
    next_[s] = s < n ? static_cast<std::int32_t>(s + 1) : 0;
  }
  head_ = n > 0 ? 1 : 0;
  tail_ = static_cast<std::int32_t>(n);
}

void LruOrder::Touch(int s) {
  if (s < 1 || s > Size() || s == tail_) return;
  // Unlink s (it is not the tail, so it has a successor) ...
  const std::int32_t before = prev_[static_cast<std::size_t>(s)];
  const std::int32_t after = next_[static_cast<std::size_t>(s)];
  if (before != 0) {
    next_[static_cast<std::size_t>(before)] = after;
  } else {
    head_ = after;
  }
  prev_[static_cast<std::size_t>(after)] = before;
  // ... and append it.
  prev_[static_cast<std::size_t>(s)] = tail_;
  next_[static_cast<std::size_t>(s)] = 0;
  next_[static_cast<std::size_t>(tail_)] = s;
  tail_ = s;
}

std::vector<std::uint16_t> LruOrder::Order() const {
  std::vector<std::uint16_t> order;
  order.reserve(static_cast<std::size_t>(Size()));
  for (std::int32_t s = head_; s != 0; s = next_[static_cast<std::size_t>(s)])
    order.push_back(static_cast<std::uint16_t>(s));
  return order;
}

// ---- SlotIndex ----

void SlotIndex::Reset(int slots) {
  const auto n = static_cast<std::size_t>(std::max(slots, 0));
  // At least two buckets per slot keeps the chains at about one entry.
  std::size_t buckets = 2;
  shift_ = 63;
  while (buckets < 2 * n) {
    buckets *= 2;
    --shift_;
  }
  heads_.assign(buckets, 0);
  entries_.assign(n + 1, Entry{});
}

std::uint32_t SlotIndex::Bucket(const void* owner, std::int32_t page) const {
  // Fibonacci hashing of the owner's address and the page number; the top
  // bits of the product pick the bucket.
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner));
  const std::uint64_t mixed =
      (address ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(page)) << 16) ^
       static_cast<std::uint64_t>(static_cast<std::uint32_t>(page))) *
      0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint32_t>(mixed >> shift_);
}

void SlotIndex::Insert(int s, const void* owner, std::int32_t page) {
  if (s < 1 || static_cast<std::size_t>(s) >= entries_.size()) return;
  Remove(s);
  Entry& entry = entries_[static_cast<std::size_t>(s)];
  const std::uint32_t bucket = Bucket(owner, page);
  entry.owner = owner;
  entry.page = page;
  entry.bucket = static_cast<std::int32_t>(bucket);
  entry.next = heads_[bucket];
  heads_[bucket] = s;
}

void SlotIndex::Remove(int s) {
  if (s < 1 || static_cast<std::size_t>(s) >= entries_.size()) return;
  Entry& entry = entries_[static_cast<std::size_t>(s)];
  if (entry.bucket < 0) return;
  std::int32_t* link = &heads_[static_cast<std::size_t>(entry.bucket)];
  while (*link != 0 && *link != s) link = &entries_[static_cast<std::size_t>(*link)].next;
  if (*link == s) *link = entry.next;
  entry = Entry{};
}

int SlotIndex::Find(const void* owner, std::int32_t page) const {
  if (heads_.empty()) return 0;
  int found = 0;
  for (std::int32_t s = heads_[Bucket(owner, page)]; s != 0;
       s = entries_[static_cast<std::size_t>(s)].next) {
    const Entry& entry = entries_[static_cast<std::size_t>(s)];
    if (entry.owner == owner && entry.page == page && (found == 0 || s < found)) found = s;
  }
  return found;
}

}  // namespace adrfix::engine
