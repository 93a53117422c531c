// B-tree key operations over the page cache: key order, page search, the
// search with its path, the step to the next entry, and insertion with
// splits and removal with borrowing and merging.
//
// Every step tests ErrorLatch first, and after every call that can fail the
// caller tests it again and returns, so an error unwinds the whole
// recursion. A slot pointer is used only until the next fetch that may reuse
// its slot; pages are fetched again by number after each descent.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/engine.h"

namespace adrfix::engine {

namespace {

void CopyItem(std::uint8_t* to, const std::uint8_t* from) {
  std::memcpy(to, from, kItemSize);
}

// Moves `count` consecutive items; the ranges may overlap.
void MoveItems(std::uint8_t* to, const std::uint8_t* from, int count) {
  if (count > 0) std::memmove(to, from, static_cast<std::size_t>(count) * kItemSize);
}

// The order of the search entry (key, a) against a page item, with the
// index's switches taken once by the caller.
inline int CompareWithItem(bool nul_terminated, bool duplicates, std::string_view key,
                           RecordNumber a, const std::uint8_t* item) {
  const KeyView stored = StoredKey(item + kItemKey, nul_terminated, kMaxKeyLength);
  return CompareEntries(key, a,
                        std::string_view(reinterpret_cast<const char*>(stored.chars),
                                         static_cast<std::size_t>(stored.length)),
                        ItemRecord(item), duplicates);
}

}  // namespace

void Engine::TruncateKey(const IndexFile& index, std::string& key) const {
  if (key.size() > index.KeyLength) key.resize(index.KeyLength);
}

Engine::SearchResult Engine::SearchPage(const IndexFile& index, const std::uint8_t* page,
                                        std::string_view key, RecordNumber a) const {
  const int m = ItemCount(page);
  const bool nul_terminated = NulTerminatedKeys;
  const bool duplicates = index.AllowDuplicates;
  int left = 1;
  int right = m;
  int k = 0;
  if (m > 0) {
    do {
      k = (left + right) / 2;
      const int c = CompareWithItem(nul_terminated, duplicates, key, a, Item(page, k));
      if (c <= 0) right = k - 1;
      if (c >= 0) left = k + 1;
    } while (right >= left);
  }
  return {left - right > 1, k, right};
}

void Engine::SearchKey(IndexFile& index, RecordNumber& n, std::string& key) {
  if (!RefreshIndex(index)) return;
  TruncateKey(index, key);
  status_.EngineOK = false;
  index.Depth = 0;
  std::int32_t page = index.RootPage;
  while (page != 0 && !status_.EngineOK) {
    if (index.Depth == kMaxDepth) return PageDamaged(index, page);
    ++index.Depth;
    index.Path[index.Depth].Page = page;
    const CacheSlot* slot = GetPage(index, page);
    if (slot == nullptr) return;
    const SearchResult found = SearchPage(index, slot->Page, key, 0);
    int r = found.r;
    if (found.found) {
      n = ItemRecord(Item(slot->Page, found.k));
      r = found.k;
      status_.EngineOK = true;
    }
    page = ChildOf(slot->Page, r);
    index.Path[index.Depth].Index = r;
  }
  if (status_.EngineOK || index.Depth == 0) return;
  while (index.Depth > 1 && index.Path[index.Depth].Index == 0) --index.Depth;
  if (index.Path[index.Depth].Index == 0) index.Depth = 0;
}

void Engine::NextKey(IndexFile& index, RecordNumber& n, std::string& key) {
  if (!RefreshIndex(index)) return;
  const CacheSlot* slot = nullptr;
  std::int32_t page = index.RootPage;
  if (index.Depth != 0) {
    slot = GetPage(index, index.Path[index.Depth].Page);
    if (slot == nullptr) return;
    page = ChildOf(slot->Page, index.Path[index.Depth].Index);
  }
  while (page != 0) {
    if (index.Depth == kMaxDepth) return PageDamaged(index, page);
    ++index.Depth;
    index.Path[index.Depth] = PathEntry{page, 0};
    slot = GetPage(index, page);
    if (slot == nullptr) return;
    page = LeftChild(slot->Page);
  }
  if (index.Depth != 0) {
    while (index.Depth > 1 && index.Path[index.Depth].Index == ItemCount(slot->Page)) {
      --index.Depth;
      slot = GetPage(index, index.Path[index.Depth].Page);
      if (slot == nullptr) return;
    }
    PathEntry& at = index.Path[index.Depth];
    if (at.Index < ItemCount(slot->Page)) {
      ++at.Index;
      const std::uint8_t* item = Item(slot->Page, at.Index);
      const KeyView stored = StoredKey(item + kItemKey, NulTerminatedKeys, kMaxKeyLength);
      key.assign(reinterpret_cast<const char*>(stored.chars), static_cast<std::size_t>(stored.length));
      n = ItemRecord(item);
    } else {
      index.Depth = 0;
    }
  }
  status_.EngineOK = index.Depth != 0;
}

// ---- FindKey ----

void Engine::FindWorker(IndexFile& index, RecordNumber& n, std::string& key) {
  SearchKey(index, n, key);
  if (status_.ErrorLatch != 0 || status_.EngineOK || !index.AllowDuplicates) return;
  char wanted[kKeyAreaSize];
  const std::size_t length = std::min(key.size(), sizeof wanted);
  std::memcpy(wanted, key.data(), length);
  NextKey(index, n, key);
  if (status_.ErrorLatch != 0) return;
  status_.EngineOK = status_.EngineOK && std::string_view(key) == std::string_view(wanted, length);
}

void Engine::FindKey(IndexFile& index, RecordNumber& n, std::string& key) {
  RunKeyWithRetry([&] { FindWorker(index, n, key); });
}

// ---- InsertKey ----

void Engine::InsertWorker(IndexFile& index, RecordNumber& n, std::string& key) {
  if (!RefreshIndex(index)) return;
  TruncateKey(index, key);
  status_.EngineOK = true;
  Carry carry;
  InsertInto(index, carry, index.RootPage, n, key, 1);
  if (status_.ErrorLatch != 0) return;
  if (carry.grown) {
    const std::int32_t old_root = index.RootPage;
    CacheSlot* slot = NewPage(index, index.RootPage);
    if (slot == nullptr) return;
    SetItemCount(slot->Page, 1);
    SetLeftChild(slot->Page, old_root);
    CopyItem(Item(slot->Page, 1), carry.entry);
    PageChanged(*slot);
  }
  index.Depth = 0;
}

void Engine::InsertInto(IndexFile& index, Carry& carry, std::int32_t a, RecordNumber n,
                        std::string_view key, int level) {
  if (status_.ErrorLatch != 0) return;
  if (a == 0) {
    // Below a leaf: the new entry is carried up into the leaf.
    carry.grown = true;
    std::memset(carry.entry, 0, sizeof carry.entry);
    SetItemRecord(carry.entry, n);
    SetItemChild(carry.entry, 0);
    std::uint8_t* area = carry.entry + kItemKey;
    if (NulTerminatedKeys) {
      std::memcpy(area, key.data(), key.size());
    } else {
      area[0] = static_cast<std::uint8_t>(key.size());
      std::memcpy(area + 1, key.data(), key.size());
    }
    return;
  }
  if (level > kMaxDepth) return PageDamaged(index, a);
  const CacheSlot* slot = GetPage(index, a);
  if (slot == nullptr) return;
  const SearchResult found = SearchPage(index, slot->Page, key, n);
  if (found.found) {
    status_.EngineOK = false;
    carry.grown = false;
    return;
  }
  InsertInto(index, carry, ChildOf(slot->Page, found.r), n, key, level + 1);
  if (status_.ErrorLatch != 0) return;
  if (carry.grown) PutCarry(index, carry, a, found.r);
}

// Puts the carried entry into page a after item r, splitting a full page
// around the middle of the 37 entries: the 19th goes up, the 18 above it
// move to a new right neighbour.
void Engine::PutCarry(IndexFile& index, Carry& carry, std::int32_t a, int r) {
  CacheSlot* slot = GetPage(index, a);
  if (slot == nullptr) return;
  std::uint8_t* page = slot->Page;
  const int m = ItemCount(page);
  if (m < kPageItems) {
    SetItemCount(page, m + 1);
    MoveItems(Item(page, r + 2), Item(page, r + 1), m - r);
    CopyItem(Item(page, r + 1), carry.entry);
    carry.grown = false;
    PageChanged(*slot);
    return;
  }
  std::int32_t b = 0;
  CacheSlot* new_slot = NewPage(index, b);
  if (new_slot == nullptr) return;
  std::uint8_t* right = new_slot->Page;
  std::uint8_t middle[kItemSize];
  if (r <= kOrder) {
    if (r == kOrder) {
      CopyItem(middle, carry.entry);
    } else {
      CopyItem(middle, Item(page, kOrder));
      MoveItems(Item(page, r + 2), Item(page, r + 1), kOrder - 1 - r);
      CopyItem(Item(page, r + 1), carry.entry);
    }
    MoveItems(Item(right, 1), Item(page, kOrder + 1), kOrder);
  } else {
    const int rr = r - kOrder;
    CopyItem(middle, Item(page, kOrder + 1));
    MoveItems(Item(right, 1), Item(page, kOrder + 2), rr - 1);
    CopyItem(Item(right, rr), carry.entry);
    MoveItems(Item(right, rr + 1), Item(page, rr + kOrder + 1), kOrder - rr);
  }
  SetItemCount(page, kOrder);
  SetItemCount(right, kOrder);
  SetLeftChild(right, ItemChild(middle));
  SetItemChild(middle, b);
  CopyItem(carry.entry, middle);
  PageChanged(*new_slot);
  PageChanged(*slot);
}

// ---- RemoveKey ----

void Engine::RemoveWorker(IndexFile& index, RecordNumber& n, std::string& key) {
  if (!RefreshIndex(index)) return;
  TruncateKey(index, key);
  status_.EngineOK = true;
  bool shrunk = false;
  RemoveFrom(index, index.RootPage, n, key, 1, shrunk);
  if (status_.ErrorLatch != 0) return;
  if (shrunk) {
    CacheSlot* slot = GetPage(index, index.RootPage);
    if (slot == nullptr) return;
    if (ItemCount(slot->Page) == 0) {
      index.RootPage = LeftChild(slot->Page);
      FreePage(*slot);
      if (status_.ErrorLatch != 0) return;
    }
  }
  index.Depth = 0;
}

void Engine::RemoveFrom(IndexFile& index, std::int32_t a, RecordNumber& n, std::string_view key,
                        int level, bool& shrunk) {
  if (status_.ErrorLatch != 0) return;
  if (a == 0) {
    status_.EngineOK = false;
    shrunk = false;
    return;
  }
  if (level > kMaxDepth) return PageDamaged(index, a);
  CacheSlot* slot = GetPage(index, a);
  if (slot == nullptr) return;
  std::uint8_t* page = slot->Page;
  const SearchResult found = SearchPage(index, page, key, n);
  const int r = found.r;
  const std::int32_t q = ChildOf(page, r);
  if (found.found) {
    const int k = found.k;
    n = ItemRecord(Item(page, k));
    if (q == 0) {
      const int m = ItemCount(page);
      SetItemCount(page, m - 1);
      shrunk = m - 1 < kOrder;
      MoveItems(Item(page, k), Item(page, k + 1), m - k);
      PageChanged(*slot);
      return;
    }
    ReplaceByPredecessor(index, a, k, q, level + 1, shrunk);
  } else {
    RemoveFrom(index, q, n, key, level + 1, shrunk);
  }
  if (status_.ErrorLatch != 0) return;
  if (shrunk) Underflow(index, a, q, r, shrunk);
}

// Replaces item k of page a by the greatest entry of the subtree at page b.
void Engine::ReplaceByPredecessor(IndexFile& index, std::int32_t a, int k, std::int32_t b,
                                  int level, bool& shrunk) {
  if (level > kMaxDepth) return PageDamaged(index, b);
  CacheSlot* left = GetPage(index, b);
  if (left == nullptr) return;
  const int count = ItemCount(left->Page);
  if (count == 0) return PageDamaged(index, b);   // an inner page with no items
  const std::int32_t q = ChildOf(left->Page, count);
  if (q != 0) {
    ReplaceByPredecessor(index, a, k, q, level + 1, shrunk);
    if (status_.ErrorLatch != 0) return;
    if (shrunk) Underflow(index, b, q, count, shrunk);
    return;
  }
  CacheSlot* upper = GetPage(index, a);
  if (upper == nullptr) return;
  std::uint8_t* last = Item(left->Page, count);
  std::uint8_t* target = Item(upper->Page, k);
  SetItemChild(last, ItemChild(target));
  CopyItem(target, last);
  SetItemCount(left->Page, count - 1);
  shrunk = count - 1 < kOrder;
  PageChanged(*upper);
  PageChanged(*left);
}

// Page a, child number s of page c (0 = its leftmost child), has fallen to
// 17 items: borrow from a neighbour or merge with it, the right neighbour
// preferred, the left one only for the last child.
void Engine::Underflow(IndexFile& index, std::int32_t c, std::int32_t a, int s, bool& shrunk) {
  CacheSlot* parent_slot = GetPage(index, c);
  if (parent_slot == nullptr) return;
  CacheSlot* page_slot = GetPage(index, a);
  if (page_slot == nullptr) return;
  std::uint8_t* parent = parent_slot->Page;
  std::uint8_t* page = page_slot->Page;
  if (s < ItemCount(parent)) {
    ++s;
    const std::int32_t b = ItemChild(Item(parent, s));
    CacheSlot* right_slot = GetPage(index, b);
    if (right_slot == nullptr) return;
    std::uint8_t* right = right_slot->Page;
    // The parent's item between the two pages comes down as the 18th item.
    CopyItem(Item(page, kOrder), Item(parent, s));
    SetItemChild(Item(page, kOrder), LeftChild(right));
    const int k = (ItemCount(right) - (kOrder - 1)) / 2;
    if (k > 0) return BorrowFromRight(*parent_slot, *page_slot, *right_slot, s, b, k, shrunk);
    return MergeWithRight(*parent_slot, *page_slot, *right_slot, s, shrunk);
  }
  if (s == 0) return PageDamaged(index, c);   // a parent with no items
  CacheSlot* left_slot = GetPage(index, ChildOf(parent, s - 1));
  if (left_slot == nullptr) return;
  const int k = (ItemCount(left_slot->Page) + 1 - kOrder) / 2;
  if (k > 0) return BorrowFromLeft(*parent_slot, *page_slot, *left_slot, s, a, k, shrunk);
  MergeIntoLeft(*parent_slot, *page_slot, *left_slot, s, shrunk);
}

// The right neighbour b (item s of the parent) gives up its first k items:
// k - 1 move to the page, the k-th goes up in place of the parent's item.
void Engine::BorrowFromRight(CacheSlot& parent_slot, CacheSlot& page_slot, CacheSlot& right_slot,
                             int s, std::int32_t b, int k, bool& shrunk) {
  std::uint8_t* parent = parent_slot.Page;
  std::uint8_t* page = page_slot.Page;
  std::uint8_t* right = right_slot.Page;
  const int right_count = ItemCount(right);
  MoveItems(Item(page, kOrder + 1), Item(right, 1), k - 1);
  CopyItem(Item(parent, s), Item(right, k));
  SetItemChild(Item(parent, s), b);
  SetLeftChild(right, ItemChild(Item(right, k)));
  SetItemCount(right, right_count - k);
  MoveItems(Item(right, 1), Item(right, k + 1), right_count - k);
  SetItemCount(page, kOrder - 1 + k);
  shrunk = false;
  PageChanged(right_slot);
  PageChanged(page_slot);
  PageChanged(parent_slot);
}

// The right neighbour has none to spare: its 18 items join the page, which
// is full then, and it is freed; the parent loses its item s.
void Engine::MergeWithRight(CacheSlot& parent_slot, CacheSlot& page_slot, CacheSlot& right_slot,
                            int s, bool& shrunk) {
  std::uint8_t* parent = parent_slot.Page;
  const int parent_count = ItemCount(parent);
  MoveItems(Item(page_slot.Page, kOrder + 1), Item(right_slot.Page, 1), kOrder);
  MoveItems(Item(parent, s), Item(parent, s + 1), parent_count - s);
  EndMerge(parent_slot, page_slot, right_slot, parent_count, shrunk);
}

// The left neighbour of page a (the last child, item s of the parent) gives
// up its last k items: the parent's item and k - 1 of them move to the
// front of the page, the one before them goes up in the parent's place.
void Engine::BorrowFromLeft(CacheSlot& parent_slot, CacheSlot& page_slot, CacheSlot& left_slot,
                            int s, std::int32_t a, int k, bool& shrunk) {
  std::uint8_t* parent = parent_slot.Page;
  std::uint8_t* page = page_slot.Page;
  std::uint8_t* left = left_slot.Page;
  const int m = ItemCount(left) + 1 - k;
  MoveItems(Item(page, k + 1), Item(page, 1), kOrder - 1);
  CopyItem(Item(page, k), Item(parent, s));
  SetItemChild(Item(page, k), LeftChild(page));
  MoveItems(Item(page, 1), Item(left, m + 1), k - 1);
  SetLeftChild(page, ItemChild(Item(left, m)));
  CopyItem(Item(parent, s), Item(left, m));
  SetItemChild(Item(parent, s), a);
  SetItemCount(left, m - 1);
  SetItemCount(page, kOrder - 1 + k);
  shrunk = false;
  PageChanged(page_slot);
  PageChanged(left_slot);
  PageChanged(parent_slot);
}

// The left neighbour has none to spare: the parent's item s and the page's
// 17 items join it, which is full then, and the page is freed.
void Engine::MergeIntoLeft(CacheSlot& parent_slot, CacheSlot& page_slot, CacheSlot& left_slot,
                           int s, bool& shrunk) {
  std::uint8_t* parent = parent_slot.Page;
  std::uint8_t* page = page_slot.Page;
  std::uint8_t* left = left_slot.Page;
  const int parent_count = ItemCount(parent);
  const int m = ItemCount(left) + 1;
  CopyItem(Item(left, m), Item(parent, s));
  SetItemChild(Item(left, m), LeftChild(page));
  MoveItems(Item(left, m + 1), Item(page, 1), kOrder - 1);
  EndMerge(parent_slot, left_slot, page_slot, parent_count, shrunk);
}

// The end of either merge: the page that took the items is full, the other
// is freed, and the parent, one item shorter, may have fallen short itself.
void Engine::EndMerge(CacheSlot& parent_slot, CacheSlot& full_slot, CacheSlot& freed_slot,
                      int parent_count, bool& shrunk) {
  SetItemCount(full_slot.Page, kPageItems);
  SetItemCount(parent_slot.Page, parent_count - 1);
  FreePage(freed_slot);
  if (status_.ErrorLatch != 0) return;
  shrunk = parent_count - 1 < kOrder;
  PageChanged(full_slot);
  PageChanged(parent_slot);
}

// ---- Invariants ----

bool Engine::PageSound(const IndexFile& index, const std::uint8_t* page, bool root) const {
  const int m = ItemCount(page);
  if (m < (root ? 1 : kOrder) || m > kPageItems) return false;
  const bool leaf = LeftChild(page) == 0;
  for (int r = 1; r <= m; ++r)
    if ((ItemChild(Item(page, r)) == 0) != leaf) return false;
  auto entry = [&](int r) {
    const KeyView stored = StoredKey(Item(page, r) + kItemKey, NulTerminatedKeys, kMaxKeyLength);
    return std::string_view(reinterpret_cast<const char*>(stored.chars),
                            static_cast<std::size_t>(stored.length));
  };
  for (int r = 2; r <= m; ++r) {
    if (CompareEntries(entry(r - 1), ItemRecord(Item(page, r - 1)), entry(r),
                       ItemRecord(Item(page, r)), index.AllowDuplicates) >= 0)
      return false;
  }
  return true;
}

void Engine::AssertChangedPagesSound(const IndexFile& index) {
#ifndef NDEBUG
  // A failed step may leave its pages half done; the error ends the run.
  if (status_.ErrorLatch == 0) {
    for (const int s : changed_slots_) {
      const CacheSlot& slot = PageCache[static_cast<std::size_t>(s - 1)];
      if (slot.Owner != &index) continue;  // written back and reused, or freed
      assert(PageSound(index, slot.Page, slot.PageNumber == index.RootPage));
    }
  }
  changed_slots_.clear();
#else
  (void)index;
#endif
}

// ---- Public key operations ----

void Engine::InsertKey(IndexFile& index, RecordNumber& n, std::string& key) {
  RunKeyWithRetry([&] { InsertWorker(index, n, key); });
  AssertChangedPagesSound(index);
  if (status_.EngineOK && FlushIndexAfterChange) FlushIndexFile(index);
}

void Engine::RemoveKey(IndexFile& index, RecordNumber& n, std::string& key) {
  RunKeyWithRetry([&] { RemoveWorker(index, n, key); });
  AssertChangedPagesSound(index);
  if (status_.EngineOK && FlushIndexAfterChange) FlushIndexFile(index);
}

}  // namespace adrfix::engine
