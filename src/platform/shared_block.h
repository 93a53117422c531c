#pragma once
// SharedBlock: the memory that the menu program shares with this module.
//
// The menu program names a System V shared memory segment by its 32-bit
// key. The module takes it only when it exists, belongs to the same user and
// is large enough; otherwise the module starts on its own. The bytes are
// read and written in place.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace adrfix::platform {

enum class AttachResult : std::uint8_t {
  kOk,
  kMissing,      // no segment has that key
  kWrongOwner,   // the segment belongs to another user
  kTooSmall,     // the segment is smaller than asked
  kFailed,       // the system refused to attach it
};

// A short English reason for logs and tests.
std::string_view AttachResultText(AttachResult result);

class SharedBlock {
 public:
  virtual ~SharedBlock() = default;
  // Attaches the segment named `key` when it exists, belongs to this user
  // and holds at least `min_size` bytes. A block already attached is
  // detached first.
  virtual AttachResult Attach(std::uint32_t key, std::size_t min_size) = 0;
  virtual void Detach() = 0;
  virtual bool Attached() const = 0;
  // The attached bytes (nullptr and 0 when nothing is attached).
  virtual std::uint8_t* Data() = 0;
  virtual std::size_t Size() const = 0;
};

// System V shared memory (shmget/shmat/shmctl).
class SysVSharedBlock final : public SharedBlock {
 public:
  SysVSharedBlock();
  ~SysVSharedBlock() override { Detach(); }
  SysVSharedBlock(const SysVSharedBlock&) = delete;
  SysVSharedBlock& operator=(const SysVSharedBlock&) = delete;

  AttachResult Attach(std::uint32_t key, std::size_t min_size) override;
  void Detach() override;
  bool Attached() const override { return data_ != nullptr; }
  std::uint8_t* Data() override { return data_; }
  std::size_t Size() const override { return size_; }

  // The user a segment must belong to; the effective user by default. Tests
  // set another to see the refusal of a foreign segment.
  void SetExpectedOwner(std::uint32_t uid) { owner_ = uid; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t owner_;
};

// Creates a System V segment under a chosen key and removes it again; for
// tests of the hand-over. The segment is removed by the destructor.
class SharedSegment {
 public:
  SharedSegment() = default;
  ~SharedSegment() { Remove(); }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  // Creates a new segment of `size` bytes (zero-filled) under `key`; false
  // when one exists already or the system refuses.
  bool Create(std::uint32_t key, std::size_t size);
  // Creates a segment under a key that is free now; gives the key.
  bool CreateWithFreeKey(std::size_t size, std::uint32_t& key);
  // Hands the segment to user `uid` (only root may); false when refused.
  bool ChangeOwner(std::uint32_t uid);
  // The segment's bytes, attached in this process.
  std::uint8_t* Data() { return data_; }
  std::size_t Size() const { return size_; }
  std::uint32_t Key() const { return key_; }
  // Detaches and removes the segment.
  void Remove();

 private:
  int id_ = -1;
  std::uint32_t key_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// An in-memory SharedBlock for tests: segments are byte vectors put in by
// the test, with an owner flag.
class FakeSharedBlock final : public SharedBlock {
 public:
  // Adds (or replaces) the segment `key`; `same_owner` false makes it a
  // foreign user's segment.
  std::vector<std::uint8_t>& AddSegment(std::uint32_t key, std::size_t size, bool same_owner = true);
  std::vector<std::uint8_t>* Segment(std::uint32_t key);

  AttachResult Attach(std::uint32_t key, std::size_t min_size) override;
  void Detach() override { attached_ = nullptr; }
  bool Attached() const override { return attached_ != nullptr; }
  std::uint8_t* Data() override { return attached_ ? attached_->data() : nullptr; }
  std::size_t Size() const override { return attached_ ? attached_->size() : 0; }
  int attach_calls() const { return attach_calls_; }

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool same_owner = true;
  };
  std::map<std::uint32_t, Entry> segments_;
  std::vector<std::uint8_t>* attached_ = nullptr;
  int attach_calls_ = 0;
};

}  // namespace adrfix::platform
