// The page cache's least-recently-used list and its page lookup.

#include "engine/page_cache.h"

#include <algorithm>
#include <utility>

namespace adrfix::engine {

// ---- LruOrder ----

void LruOrder::Reset(int slots) {
  // Slots are numbered from 1; 0 means no neighbour, hence the extra element. Three slots start as
  // 1, 2, 3 with head_ 1 and tail_ 3, so slot 1 is the first to be reused.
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

// Moves s to the most recent end in constant time. From the order 1, 2, 3, touching 1 makes 2 the
// head and gives 2, 3, 1.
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

// Lists the slots from least to most recently touched.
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
  tables_.clear();
  entries_.assign(n + 1, Entry{});
  last_ = 0;
}

// Binds slot s to a page of owner, dropping any earlier binding first. A null owner or negative
// page leaves the slot unbound.
void SlotIndex::Insert(int s, const void* owner, std::int32_t page) {
  if (s < 1 || static_cast<std::size_t>(s) >= entries_.size()) return;
  Remove(s);
  if (owner == nullptr || page < 0) return;
  // Looked up only after Remove, which may move or drop tables.
  Table* table = const_cast<Table*>(TableOf(owner));
  if (table == nullptr) {
    tables_.push_back(Table{owner, {}, 0});
    last_ = tables_.size() - 1;
    table = &tables_.back();
  }
  // With 8 heads, page 9 grows the table to 16, and page 40 to 41.
  const auto at = static_cast<std::size_t>(page);
  // Grows geometrically: pages are numbered densely from 1 upwards.
  if (at >= table->heads.size()) table->heads.resize(std::max(at + 1, 2 * table->heads.size()), 0);
  Entry& entry = entries_[static_cast<std::size_t>(s)];
  entry.owner = owner;
  entry.page = page;
  // Slots holding the same page form a chain, newest first, ended by 0.
  entry.next = table->heads[at];
  table->heads[at] = s;
  ++table->count;
}

void SlotIndex::Remove(int s) {
  if (s < 1 || static_cast<std::size_t>(s) >= entries_.size()) return;
  Entry& entry = entries_[static_cast<std::size_t>(s)];
  if (entry.owner == nullptr) return;
  Table* table = const_cast<Table*>(TableOf(entry.owner));
  if (table != nullptr) {
    // Walks the links themselves, so the head needs no special case: in 7, 4, 2, removing 4 makes
    // slot 7's link 2.
    std::int32_t* link = &table->heads[static_cast<std::size_t>(entry.page)];
    while (*link != 0 && *link != s) link = &entries_[static_cast<std::size_t>(*link)].next;
    if (*link == s) *link = entry.next;
    if (--table->count == 0) {
      // The owner's last slot went (its file was flushed or closed): give
      // the table's memory back.
      if (table != &tables_.back()) *table = std::move(tables_.back());
      tables_.pop_back();
      // The tables may have moved, so the remembered position can no longer be relied on.
      last_ = 0;
    }
  }
  // Clearing the owner makes a second Remove of this slot do nothing.
  entry = Entry{};
}

}  // namespace adrfix::engine
