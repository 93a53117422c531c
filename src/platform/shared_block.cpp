/*
 * Attaches to, creates and imitates System V shared memory segments. SysVSharedBlock looks up an
 * existing segment and takes it only after checking its owner and size; SharedSegment makes one
 * and removes it again, and FakeSharedBlock gives the same answers from vectors in memory. Both
 * Attach methods drop the old block first, so a failed call leaves nothing attached.
 */
#include "platform/shared_block.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace adrfix::platform {

std::string_view AttachResultText(AttachResult result) {
  switch (result) {
    case AttachResult::kOk:
      return "attached";
    case AttachResult::kMissing:
      return "no shared memory segment has that key";
    case AttachResult::kWrongOwner:
      return "the shared memory segment belongs to another user";
    case AttachResult::kTooSmall:
      return "the shared memory segment is too small";
    case AttachResult::kFailed:
      return "the shared memory segment cannot be attached";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

SysVSharedBlock::SysVSharedBlock() : owner_(static_cast<std::uint32_t>(::geteuid())) {}

AttachResult SysVSharedBlock::Attach(std::uint32_t key, std::size_t min_size) {
  Detach();
  // IPC_PRIVATE (0) names no shared segment: it would make a new one.
  if (key == static_cast<std::uint32_t>(IPC_PRIVATE)) return AttachResult::kMissing;
  // Size 0 and no IPC_CREAT make this a pure lookup.
  const int id = ::shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return errno == ENOENT ? AttachResult::kMissing : AttachResult::kFailed;
  struct shmid_ds info;
  if (::shmctl(id, IPC_STAT, &info) != 0) {
    // A segment we may not even look at is another user's.
    return errno == EACCES ? AttachResult::kWrongOwner : AttachResult::kFailed;
  }
  // The owner is checked before the size, so a foreign segment that is also too small reports
  // kWrongOwner.
  if (info.shm_perm.uid != owner_) return AttachResult::kWrongOwner;
  if (info.shm_segsz < min_size) return AttachResult::kTooSmall;
  void* address = ::shmat(id, nullptr, 0);
  // shmat reports failure as -1, not as a null pointer.
  if (address == reinterpret_cast<void*>(-1)) return AttachResult::kFailed;
  data_ = static_cast<std::uint8_t*>(address);
  // The whole segment's size, which may be more than `min_size`.
  size_ = info.shm_segsz;
  return AttachResult::kOk;
}

void SysVSharedBlock::Detach() {
  if (data_ != nullptr) ::shmdt(data_);
  data_ = nullptr;
  size_ = 0;
}

bool SharedSegment::Create(std::uint32_t key, std::size_t size) {
  // The segment held before goes first, even if the new one is then refused.
  Remove();
  if (key == static_cast<std::uint32_t>(IPC_PRIVATE) || size == 0) return false;
  const int id = ::shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) return false;
  void* address = ::shmat(id, nullptr, 0);
  // A System V segment outlives its process, so one that cannot be attached is removed here,
  // before its id is forgotten.
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  id_ = id;
  key_ = key;
  data_ = static_cast<std::uint8_t*>(address);
  size_ = size;
  std::memset(data_, 0, size_);
  return true;
}

bool SharedSegment::CreateWithFreeKey(std::size_t size, std::uint32_t& key) {
  // Keys derived from the process id, so that parallel test programs do not
  // meet; a key in use is skipped.
  std::uint32_t candidate = 0x41440000u ^ (static_cast<std::uint32_t>(::getpid()) << 8);
  // The shift leaves the low byte zero, so 256 attempts stay within one process id's range: id
  // 0x1234 tries 0x41563400 to 0x415634FF. Any failure of Create, not only a key in use, moves on
  // to the next candidate.
  for (int attempt = 0; attempt < 256; ++attempt, ++candidate) {
    if (candidate == 0) continue;
    if (Create(candidate, size)) {
      key = candidate;
      return true;
    }
  }
  return false;
}

bool SharedSegment::ChangeOwner(std::uint32_t uid) {
  if (id_ < 0) return false;
  struct shmid_ds info;
  // IPC_SET also writes the group and mode, so the current values are read first and only the user
  // is changed.
  if (::shmctl(id_, IPC_STAT, &info) != 0) return false;
  info.shm_perm.uid = static_cast<uid_t>(uid);
  return ::shmctl(id_, IPC_SET, &info) == 0;
}

// Can be called repeatedly, because the fields go back to their empty values. Other processes that
// are still attached keep the memory until they detach.
void SharedSegment::Remove() {
  if (data_ != nullptr) ::shmdt(data_);
  if (id_ >= 0) ::shmctl(id_, IPC_RMID, nullptr);
  id_ = -1;
  key_ = 0;
  data_ = nullptr;
  size_ = 0;
}

std::vector<std::uint8_t>& FakeSharedBlock::AddSegment(std::uint32_t key, std::size_t size, bool same_owner) {
  // Replacing the attached segment detaches it, so the test must attach again to see the new
  // bytes. Adding other keys leaves `attached_` valid, because map entries do not move.
  if (attached_ == &segments_[key].bytes) attached_ = nullptr;
  Entry& entry = segments_[key];
  entry.bytes.assign(size, 0);
  entry.same_owner = same_owner;
  return entry.bytes;
}

std::vector<std::uint8_t>* FakeSharedBlock::Segment(std::uint32_t key) {
  auto it = segments_.find(key);
  return it == segments_.end() ? nullptr : &it->second.bytes;
}

AttachResult FakeSharedBlock::Attach(std::uint32_t key, std::size_t min_size) {
  // Failed attempts count too.
  ++attach_calls_;
  Detach();
  auto it = segments_.find(key);
  if (it == segments_.end()) return AttachResult::kMissing;
  if (!it->second.same_owner) return AttachResult::kWrongOwner;
  if (it->second.bytes.size() < min_size) return AttachResult::kTooSmall;
  attached_ = &it->second.bytes;
  return AttachResult::kOk;
}

}  // namespace adrfix::platform
