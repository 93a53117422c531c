#pragma once
// A Files wrapper for tests that injects failures and counts calls.
//
// Failures are armed per operation kind and counted from the moment they
// are armed: FailWrite(3, 101) fails the third write after the call. Each
// armed failure fires once. Everything not armed passes to the wrapped
// Files unchanged. A failure armed with a system error number (`error`)
// gives it to SystemErrorFor, as a real one would; without, SystemErrorFor
// knows nothing after it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace adrfix::platform {

class FaultFiles final : public Files {
 public:
  explicit FaultFiles(Files& base) : base_(base) {}

  // The nth write from now fails with `code` (default disk full) after
  // writing `partial` bytes of it (capped at the write's size).
  void FailWrite(int nth, int code = dos::kWriteFault, std::size_t partial = 0);
  // The nth read from now delivers only `deliver` bytes (default none) and
  // returns 0, as a read at the end of a file does.
  void ShortRead(int nth, std::size_t deliver = 0);
  // The nth read from now fails with `code`, delivering nothing.
  void FailRead(int nth, int code);
  // The nth Create (or Open, or OpenReadOnly: both count as opens) from now
  // whose path contains `path_part` (any path when empty) fails with `code`.
  void FailCreate(const std::string& path_part, int code, int nth = 1);
  void FailOpen(const std::string& path_part, int code, int nth = 1);
  // Every rename fails with `code` (0 turns this off); `after` renames pass
  // first.
  void FailRename(int code = dos::kAccessDenied, int after = 0, int error = 0);
  // The nth rename (or replace) from now fails with `code`, once.
  void FailOneRename(int nth, int code, int error = 0);
  // Every Link fails with `code` (0 off; kInvalidFunction: no hard links).
  void FailLink(int code, int error = 0);
  // The nth Commit from now fails with `code`.
  void FailCommit(int nth, int code);
  // The nth SyncDirectory from now fails with `code` (it counts as a
  // commit for FailCommit too).
  void FailSync(int nth, int code, int error = 0);
  // Every Delete of a path containing `path_part` fails with `code` (0 off).
  void FailDelete(const std::string& path_part, int code, int error = 0);
  // The nth LockDirectory from now fails with `code` (kLockViolation: another
  // run holds it; kInvalidFunction: no locks on this file system).
  void FailLock(int nth, int code);
  // The nth file operation from now of any kind fails: an open or create
  // (or a look at an entry, OpenEntry), read, write, commit or directory sync, rename (replace, link), delete or
  // lock. A read fails with a read fault, a write with disk full, anything
  // else with access denied. FailedOperation() then names it.
  void FailOperation(int nth);
  const std::string& FailedOperation() const { return failed_operation_; }
  // From now on every operation that FailOperation counts is written down,
  // in order, as its kind and path ("rename FROM to TO", "sync DIR").
  void RecordOperations() { recording_ = true; }
  const std::vector<std::string>& OperationLog() const { return log_; }
  // Forgets every armed failure (the counters stay).
  void ClearFaults();

  // Calls seen so far (failed ones included).
  int reads() const { return reads_; }
  int writes() const { return writes_; }
  int commits() const { return commits_; }
  int creates() const { return creates_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int renames() const { return renames_; }
  int deletes() const { return deletes_; }
  int locks() const { return locks_; }
  int syncs() const { return syncs_; }
  // Every operation that FailOperation counts.
  int operations() const { return operations_; }
  std::int64_t bytes_read() const { return bytes_read_; }
  std::int64_t bytes_written() const { return bytes_written_; }
  void ResetCounters();

  int Create(const std::string& path, FileHandle& handle) override;
  int Open(const std::string& path, FileHandle& handle) override;
  int OpenReadOnly(const std::string& path, FileHandle& handle) override;
  // Counted only by FailOperation (as "look"), which fails it.
  int OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) override;
  int CopyAccess(const std::string& model, FileHandle handle) override {
    return base_.CopyAccess(model, handle);
  }
  int Close(FileHandle handle) override;
  int ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override;
  int WriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
              std::size_t& done) override;
  int Length(FileHandle handle, std::int64_t& length) override { return base_.Length(handle, length); }
  int Commit(FileHandle handle) override;
  // Passed on, neither counted nor failed: it makes nothing durable.
  void StartWriteBack(FileHandle handle) override { base_.StartWriteBack(handle); }
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  // Counted and failed as a rename.
  int Replace(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) override {
    return base_.ListDirectory(directory, entries);
  }
  int ListNames(const std::string& directory, std::vector<std::string>& names) override {
    return base_.ListNames(directory, names);
  }
  FileKind KindOf(const std::string& path) override { return base_.KindOf(path); }
  bool DirectoryExists(const std::string& directory) override { return base_.DirectoryExists(directory); }
  int CurrentDirectory(std::string& directory) override { return base_.CurrentDirectory(directory); }
  std::string ExpandPath(const std::string& path) override { return base_.ExpandPath(path); }
  int LockDirectory(const std::string& directory, bool shared, FileHandle& handle) override;
  void UnlockDirectory(const std::string& directory, FileHandle handle) override {
    base_.UnlockDirectory(directory, handle);
  }
  int SyncDirectory(const std::string& directory) override;
  int Link(const std::string& from, const std::string& to) override;
  // Counted and failed as a Create.
  int MakeDirectory(const std::string& directory) override;
  int RemoveDirectory(const std::string& directory) override {
    return Passed(base_.RemoveDirectory(directory));
  }
  std::string ResolveLinks(const std::string& path) override { return base_.ResolveLinks(path); }
  std::string RealPath(const std::string& path) override { return base_.RealPath(path); }
  int FreeSpace(const std::string& directory, std::int64_t& bytes, std::uint64_t& device) override {
    return base_.FreeSpace(directory, bytes, device);
  }
  int AllocatedSize(FileHandle handle, std::int64_t& bytes) override {
    return base_.AllocatedSize(handle, bytes);
  }
  // After an injected failure its error number (0 when it was armed
  // without), else the wrapped files' knowledge.
  int SystemErrorFor(int code) const override;
  int LastFailureCode() const override;

 private:
  // An injected failure with `code` and the system error `error`: the one
  // SystemErrorFor answers for from now on.
  int Injected(int code, int error = 0);
  // What the wrapped files answered; a failure of theirs is the last one.
  int Passed(int result);
  // Counts one operation of any kind; true when FailOperation's fault fires.
  bool OperationFails(const char* kind, const std::string& path);
  // A failure that fires on the nth matching call counted from arming.
  struct Armed {
    int countdown = 0;  // calls left until it fires; 0 when not armed
    int code = 0;
    std::size_t amount = 0;
    std::string path_part;
  };
  // Counts one call on `path` against the armed failures; true (and the
  // failure in `fired`) when one fires.
  static bool Fires(std::vector<Armed>& armed, const std::string& path, Armed& fired);
  // The injected failure of an operation that hands out a handle (the n-th
  // operation, else an armed failure; `handle` is then no handle), or 0.
  int HandleFault(const char* kind, std::vector<Armed>& armed, const std::string& path,
                  FileHandle& handle);
  // Counts a rename (or replace); true (and the code and error in `fired`)
  // when an armed rename fault fires.
  bool RenameFails(Armed& fired);

  Files& base_;
  std::vector<Armed> writes_armed_;
  std::vector<Armed> reads_armed_;
  std::vector<Armed> creates_armed_;
  std::vector<Armed> opens_armed_;
  std::vector<Armed> commits_armed_;
  std::vector<Armed> locks_armed_;
  std::vector<Armed> syncs_armed_;
  std::vector<Armed> renames_armed_;
  int rename_code_ = 0;
  int rename_after_ = 0;
  int rename_error_ = 0;
  int link_code_ = 0;
  int link_error_ = 0;
  std::string delete_part_;
  int delete_code_ = 0;
  int delete_error_ = 0;
  // The last failure was injected (and not the wrapped files' own).
  bool injected_last_ = false;
  int injected_code_ = 0;
  int injected_error_ = 0;

  bool recording_ = false;
  std::vector<std::string> log_;
  int operation_countdown_ = 0;
  int operations_ = 0;
  std::string failed_operation_;
  int reads_ = 0, writes_ = 0, commits_ = 0, creates_ = 0, opens_ = 0, closes_ = 0, renames_ = 0,
      deletes_ = 0, locks_ = 0, syncs_ = 0;
  std::int64_t bytes_read_ = 0, bytes_written_ = 0;
};

}  // namespace adrfix::platform
