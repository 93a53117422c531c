// Index files and the page cache: pages packed on disk and unpacked in
// memory, the least-recently-used list and the page lookup (page_cache.h),
// write-back, and the public index-file operations.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/engine.h"

namespace adrfix::engine {

// ---- Page layouts ----

void Engine::PackPage(std::uint8_t* page, int key_length) {
  if (key_length >= kMaxKeyLength) return;
  const int size = PackedItemSize(key_length);
  for (int i = 1; i <= kPageItems; ++i)
    std::memmove(page + kPageHeaderSize + (i - 1) * size, Item(page, i),
                 static_cast<std::size_t>(size));
}

void Engine::UnpackPage(std::uint8_t* page, int key_length) {
  if (key_length >= kMaxKeyLength) return;
  const int size = PackedItemSize(key_length);
  for (int i = kPageItems; i >= 1; --i) {
    std::uint8_t* item = Item(page, i);
    std::memmove(item, page + kPageHeaderSize + (i - 1) * size, static_cast<std::size_t>(size));
    // The rest of the 42-byte key area is not part of the page: zero it, so
    // that a page read from disk equals the page that was written.
    std::memset(item + size, 0, static_cast<std::size_t>(kItemSize - size));
  }
}

// ---- Page cache ----

void Engine::TouchSlot(int s) { LruList.Touch(s); }

void Engine::BindSlot(CacheSlot& slot, IndexFile& owner, std::int32_t page) {
  slot.Owner = &owner;
  slot.PageNumber = page;
  slot_index_.Insert(SlotNumber(slot), &owner, page);
}

void Engine::EmptySlot(CacheSlot& slot) {
  // A changed slot always has an owner: its page is written back (or, for
  // a discarded file, dropped on purpose) before the slot is let go.
  assert(!slot.Changed);
  slot.Owner = nullptr;
  slot_index_.Remove(SlotNumber(slot));
}

// Packs the slot's page and writes it to its owner. Item areas beyond the
// item count are not meaningful and are written as zeros. The slot's page
// stays packed; callers empty the slot or unpack it again.
void Engine::WriteBack(CacheSlot& slot) {
  if (status_.ErrorLatch != 0 || slot.Owner == nullptr) return;
  IndexFile& owner = *slot.Owner;
  const int k = owner.KeyLength;
  PackPage(slot.Page, k);
  const int used = kPageHeaderSize + std::min(ItemCount(slot.Page), kPageItems) * PackedItemSize(k);
  std::memset(slot.Page + used, 0, static_cast<std::size_t>(PageSize(k) - used));
  WriteSlot(owner, slot.PageNumber, slot.Page);
}

void Engine::PageDamaged(IndexFile& index, std::int32_t page) {
  status_.EngineError = code::kIndexMismatch;
  CheckError(index, page);
}

// A page read from disk must fit the page layout of its index: at most 36
// items, and every key within the key length.
bool Engine::CheckLoadedPage(IndexFile& index, CacheSlot& slot) {
  const int m = ItemCount(slot.Page);
  bool sound = m <= kPageItems;
  for (int i = 1; sound && i <= m; ++i) {
    const std::uint8_t* key = Item(slot.Page, i) + kItemKey;
    if (NulTerminatedKeys)
      sound = std::memchr(key, 0, static_cast<std::size_t>(index.KeyLength) + 1) != nullptr;
    else
      sound = key[0] <= index.KeyLength;
  }
  if (!sound) PageDamaged(index, slot.PageNumber);
  return sound;
}

CacheSlot* Engine::GetPage(IndexFile& index, std::int32_t n) {
  if (status_.ErrorLatch != 0) return nullptr;
  CacheSlot* found = nullptr;
  if (!SharedMode) {
    // The lowest-numbered slot that holds the page, as a scan in slot order
    // would find it.
    const int s = slot_index_.Find(&index, n);
    if (s != 0) found = &PageCache[static_cast<std::size_t>(s - 1)];
  }
  if (found == nullptr) {
    CacheSlot& slot = LeastRecentlyUsed();
    if (slot.Changed) WriteBack(slot);
    if (status_.ErrorLatch != 0) return nullptr;
    slot.Changed = false;
    EmptySlot(slot);
    ReadSlot(index, n, slot.Page);
    if (status_.ErrorLatch != 0) return nullptr;
    UnpackPage(slot.Page, index.KeyLength);
    slot.PageNumber = n;
    if (!CheckLoadedPage(index, slot)) return nullptr;
    BindSlot(slot, index, n);
    found = &slot;
  }
  TouchSlot(SlotNumber(*found));
  return found;
}

CacheSlot* Engine::NewPage(IndexFile& index, std::int32_t& n) {
  if (status_.ErrorLatch != 0) return nullptr;
  CacheSlot& slot = LeastRecentlyUsed();
  if (slot.Changed) WriteBack(slot);
  if (status_.ErrorLatch != 0) return nullptr;
  slot.Changed = false;
  EmptySlot(slot);
  AllocateRecord(index, n);
  if (status_.ErrorLatch != 0) return nullptr;
  // A new page starts from zeros, whatever the slot held before.
  std::memset(slot.Page, 0, sizeof slot.Page);
  BindSlot(slot, index, n);
  TouchSlot(SlotNumber(slot));
  return &slot;
}

void Engine::PageChanged(CacheSlot& slot) {
  if (status_.ErrorLatch != 0) return;
#ifndef NDEBUG
  changed_slots_.push_back(SlotNumber(slot));
#endif
  if (!SharedMode) {
    slot.Changed = true;
    return;
  }
  IndexFile& owner = *slot.Owner;
  WriteBack(slot);
  if (status_.ErrorLatch != 0) return;
  UnpackPage(slot.Page, owner.KeyLength);
  owner.Root = owner.RootPage;
  WriteStatus(owner);
}

void Engine::FreePage(CacheSlot& slot) {
  if (status_.ErrorLatch != 0) return;
  IndexFile& owner = *slot.Owner;
  DeleteRecordWorker(owner, slot.PageNumber);
  if (status_.ErrorLatch != 0) return;
  owner.Root = owner.RootPage;
  WriteStatus(owner);
  slot.Changed = false;
  EmptySlot(slot);
}

void Engine::FlushPages(IndexFile& index) {
  if (status_.ErrorLatch != 0) return;
  // A scan of every slot, once per flush or close of an index file.
  for (CacheSlot& slot : PageCache) {
    if (slot.Owner != &index) continue;
    if (slot.Changed) {
      WriteBack(slot);
      if (status_.ErrorLatch != 0) return;
      slot.Changed = false;
    }
    EmptySlot(slot);
  }
  index.Root = index.RootPage;
}

bool Engine::RefreshIndex(IndexFile& index) {
  if (SharedMode && status_.ErrorLatch == 0) {
    ReadStatus(index);
    if (status_.ErrorLatch == 0) index.RootPage = index.Root;
  }
  return status_.ErrorLatch == 0;
}

// ---- Workers and public operations ----

void Engine::CreateIndexWorker(IndexFile& index, std::string_view name, std::uint8_t key_length,
                               bool allow_duplicates) {
  if (status_.ErrorLatch != 0) return;
  index.Clear();
  index.Name.assign(name);
  index.SlotSize = PageSize(std::min<int>(key_length, kMaxKeyLength));
  platform::FileHandle handle = platform::kNoHandle;
  status_.EngineError = static_cast<std::uint16_t>(files_.Create(index.Name, handle));
  if (status_.EngineError == 0) index.Handle = handle;
  if (key_length > kMaxKeyLength) status_.EngineError = code::kKeyTooLong;
  CheckError(index, 0);
  InitStatus(index);
  if (status_.ErrorLatch != 0) return;
  index.AllowDuplicates = allow_duplicates;
  index.KeyLength = key_length;
}

void Engine::CreateIndexFile(IndexFile& index, std::string_view name, std::uint8_t key_length,
                             bool allow_duplicates) {
  const auto k = static_cast<std::uint8_t>(std::min<int>(key_length, kMaxKeyLength));
  RunWithRetry([&] { CreateIndexWorker(index, name, k, allow_duplicates); });
}

void Engine::DiscardFile(DataFile& file) {
  for (CacheSlot& slot : PageCache) {
    if (slot.Owner == nullptr || static_cast<DataFile*>(slot.Owner) != &file) continue;
    slot.Changed = false;
    EmptySlot(slot);
  }
  // The close waits for a block on its way; its outcome no longer matters.
  if (file.Handle != platform::kNoHandle) files_.Close(file.Handle);
  file.Handle = platform::kNoHandle;
  file.ReadAhead.Drop();
  file.WriteBehind.Drop();
  file.WriteBehind.PassedCount = 0;
}

void Engine::CloseIndexFile(IndexFile& index) {
  RunWithRetry([&] {
    if (!RefreshIndex(index)) return;
    FlushPages(index);
    CloseDataWorker(index);
  });
}

void Engine::StoreTree(IndexFile& index, const RankTree& tree) {
  constexpr std::size_t kBlockBytes = 256 * 1024;
  RunWithRetry([&] {
    if (!RefreshIndex(index)) return;
    status_.EngineOK = index.RootPage == 0 && index.RecordCount == 1 && index.FirstFree == -1 &&
               tree.KeyLength() == index.KeyLength;
    if (!status_.EngineOK || tree.Pages() == 0) return;
    const auto page_size = static_cast<std::size_t>(index.SlotSize);
    const std::int32_t per_block = static_cast<std::int32_t>(std::max<std::size_t>(1, kBlockBytes / page_size));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(per_block) * page_size);
    for (std::int32_t first = 1; first <= tree.Pages(); first += per_block) {
      const std::int32_t count = std::min(per_block, tree.Pages() - first + 1);
      for (std::int32_t p = 0; p < count; ++p)
        tree.PackPage(first + p, block.data() + static_cast<std::size_t>(p) * page_size);
      const std::size_t bytes = static_cast<std::size_t>(count) * page_size;
      std::size_t done = 0;
      const std::int64_t offset = static_cast<std::int64_t>(first) * index.SlotSize;
      if (files_.WriteAt(index.Handle, offset, block.data(), bytes, done) == 0 && done == bytes) {
        // The first pages go to the disk while the rest are packed.
        StartWriteBehind(index, offset + static_cast<std::int64_t>(bytes));
        continue;
      }
      // Page by page again, so that the error names the page that failed.
      for (std::int32_t p = 0; p < count; ++p) {
        WriteSlot(index, first + p, block.data() + static_cast<std::size_t>(p) * page_size);
        if (status_.ErrorLatch != 0) return;
      }
    }
    index.RecordCount = tree.Pages() + 1;
    index.RootPage = tree.Root();
  });
}

void Engine::FlushIndexFile(IndexFile& index, Flush flush) {
  RunWithRetry([&] {
    if (!RefreshIndex(index)) return;
    FlushPages(index);
    FlushDataWorker(index, flush);
  });
}

}  // namespace adrfix::engine
