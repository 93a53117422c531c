/*
 * Stands between a caller and the wrapped Files and decides per call whether to fail it or pass it
 * on. Most calls bump a counter, then ask OperationFails, which counts across kinds, then the
 * failures armed for their own kind. One-shot failures sit in lists that Fires counts down;
 * standing ones for rename, link and delete are plain fields. Results normally leave through
 * Injected or Passed, which keep the shared record that SystemErrorFor and LastFailureCode answer
 * from. Failures must be armed before the calls they are to hit, as counting starts at arming.
 */
#include "platform/fault_files.h"

#include <algorithm>

namespace adrfix::platform {

// With countdowns 1 and 3 armed, the first call fires one and leaves the other at 2, so it fires
// two calls later. Of two that reach zero on one call, the earlier armed is reported and the other
// is dropped.
bool FaultFiles::Fires(std::vector<Armed>& armed, const std::string& path, Armed& fired) {
  // Every armed failure that matches counts this call; the first that
  // reaches zero fires, and all that reached zero are disarmed.
  bool any = false;
  for (Armed& a : armed) {
    // An empty path_part is found in every string, the empty one included, so failures armed
    // without a path count each call.
    if (a.countdown <= 0 || path.find(a.path_part) == std::string::npos) continue;
    if (--a.countdown == 0 && !any) {
      any = true;
      fired = a;
    }
  }
  std::erase_if(armed, [](const Armed& a) { return a.countdown <= 0; });
  return any;
}

void FaultFiles::FailWrite(int nth, int code, std::size_t partial) {
  if (nth > 0) writes_armed_.push_back({nth, code, partial, {}});
}

void FaultFiles::ShortRead(int nth, std::size_t deliver) {
  // The code kOk marks a short read; by that ReadAt tells it from a failing one in the same list.
  if (nth > 0) reads_armed_.push_back({nth, dos::kOk, deliver, {}});
}

void FaultFiles::FailRead(int nth, int code) {
  if (nth > 0) reads_armed_.push_back({nth, code, 0, {}});
}

void FaultFiles::FailCreate(const std::string& path_part, int code, int nth) {
  if (nth > 0) creates_armed_.push_back({nth, code, 0, path_part});
}

void FaultFiles::FailOpen(const std::string& path_part, int code, int nth) {
  if (nth > 0) opens_armed_.push_back({nth, code, 0, path_part});
}

void FaultFiles::FailRename(int code, int after, int error) {
  rename_code_ = code;
  rename_after_ = after;
  rename_error_ = error;
}

void FaultFiles::FailOneRename(int nth, int code, int error) {
  // The amount field carries the system error number here, not a byte count; Rename and Replace
  // cast it back.
  if (nth > 0) renames_armed_.push_back({nth, code, static_cast<std::size_t>(error), {}});
}

void FaultFiles::FailLink(int code, int error) {
  link_code_ = code;
  link_error_ = error;
}

void FaultFiles::FailSync(int nth, int code, int error) {
  if (nth > 0) syncs_armed_.push_back({nth, code, static_cast<std::size_t>(error), {}});
}

void FaultFiles::FailCommit(int nth, int code) {
  if (nth > 0) commits_armed_.push_back({nth, code, 0, {}});
}

void FaultFiles::FailDelete(const std::string& path_part, int code, int error) {
  delete_part_ = path_part;
  delete_code_ = code;
  delete_error_ = error;
}

int FaultFiles::Injected(int code, int error) {
  injected_last_ = true;
  injected_code_ = code;
  injected_error_ = error;
  return code;
}

// A success leaves the record alone, so an injected failure can still be asked about after later
// calls that went well; a failure of the wrapped files takes over.
int FaultFiles::Passed(int result) {
  if (result != dos::kOk) injected_last_ = false;
  return result;
}

int FaultFiles::SystemErrorFor(int code) const {
  if (injected_last_) return code == injected_code_ ? injected_error_ : 0;
  return base_.SystemErrorFor(code);
}

int FaultFiles::LastFailureCode() const {
  return injected_last_ ? injected_code_ : base_.LastFailureCode();
}

void FaultFiles::FailLock(int nth, int code) {
  if (nth > 0) locks_armed_.push_back({nth, code, 0, {}});
}

void FaultFiles::FailOperation(int nth) {
  operation_countdown_ = nth > 0 ? nth : 0;
  failed_operation_.clear();
}

int FaultFiles::HandleFault(const char* kind, std::vector<Armed>& armed, const std::string& path,
                            FileHandle& handle) {
  Armed fired;
  int code = 0;
  // When this fires, the armed list is not counted for the call: with FailOperation(1) and
  // FailOpen of any path for nth 1, the first open fails here and the second by its own failure.
  if (OperationFails(kind, path)) {
    code = dos::kAccessDenied;
  } else if (Fires(armed, path, fired)) {
    code = fired.code;
  }
  if (code == 0) return 0;
  handle = kNoHandle;
  return Injected(code);
}

bool FaultFiles::OperationFails(const char* kind, const std::string& path) {
  ++operations_;
  if (recording_) log_.push_back(std::string(kind) + " " + path);
  // Set to 3, the countdown goes to 2, then 1, and the third operation brings it to 0 and fails.
  // Later ones stop at the first test, so it fires once.
  if (operation_countdown_ <= 0 || --operation_countdown_ > 0) return false;
  failed_operation_ = std::string(kind) + " " + path;
  return true;
}

// The record of the last injected failure is kept, so SystemErrorFor can still answer for it, and
// so are the log and the recording switch.
void FaultFiles::ClearFaults() {
  operation_countdown_ = 0;
  writes_armed_.clear();
  reads_armed_.clear();
  creates_armed_.clear();
  opens_armed_.clear();
  commits_armed_.clear();
  locks_armed_.clear();
  syncs_armed_.clear();
  renames_armed_.clear();
  rename_code_ = 0;
  rename_after_ = 0;
  rename_error_ = 0;
  link_code_ = 0;
  link_error_ = 0;
  delete_code_ = 0;
  delete_error_ = 0;
  delete_part_.clear();
}

void FaultFiles::ResetCounters() {
  reads_ = writes_ = commits_ = creates_ = opens_ = closes_ = renames_ = deletes_ = locks_ = syncs_ = 0;
  bytes_read_ = bytes_written_ = 0;
}

int FaultFiles::Create(const std::string& path, FileHandle& handle) {
  ++creates_;
  if (const int code = HandleFault("create", creates_armed_, path, handle)) return code;
  return Passed(base_.Create(path, handle));
}

int FaultFiles::Open(const std::string& path, FileHandle& handle) {
  ++opens_;
  if (const int code = HandleFault("open", opens_armed_, path, handle)) return code;
  return Passed(base_.Open(path, handle));
}

int FaultFiles::OpenReadOnly(const std::string& path, FileHandle& handle) {
  ++opens_;
  if (const int code = HandleFault("open", opens_armed_, path, handle)) return code;
  return Passed(base_.OpenReadOnly(path, handle));
}

int FaultFiles::OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) {
  // Cleared before the fault check, so that an injected failure leaves no old status or handle
  // with the caller.
  status = EntryStatus{};
  handle = kNoHandle;
  if (OperationFails("look", path)) return Injected(dos::kAccessDenied);
  const int rc = Passed(base_.OpenEntry(path, handle, status));
  if (handle != kNoHandle) ++opens_;  // a handle to close, as an open gives
  return rc;
}

int FaultFiles::LockDirectory(const std::string& directory, bool shared, FileHandle& handle) {
  ++locks_;
  if (const int code = HandleFault("lock", locks_armed_, directory, handle)) return code;
  return Passed(base_.LockDirectory(directory, shared, handle));
}

int FaultFiles::Close(FileHandle handle) {
  ++closes_;
  return Passed(base_.Close(handle));
}

int FaultFiles::ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
                       std::size_t& done) {
  ++reads_;
  if (OperationFails("read", "handle " + std::to_string(handle))) {
    done = 0;
    return Injected(dos::kReadFault);
  }
  Armed fired;
  if (Fires(reads_armed_, {}, fired)) {
    done = 0;
    if (fired.code != dos::kOk) return Injected(fired.code);
    // Asking the wrapped files for less makes the read short: 10 armed and 512 asked requests 10
    // bytes, while 4 asked still requests 4.
    const std::size_t deliver = std::min(fired.amount, count);
    if (deliver == 0) return dos::kOk;
    std::size_t got = 0;
    const int result = base_.ReadAt(handle, offset, buffer, deliver, got);
    done = got;
    bytes_read_ += static_cast<std::int64_t>(got);
    return Passed(result);
  }
  const int result = base_.ReadAt(handle, offset, buffer, count, done);
  bytes_read_ += static_cast<std::int64_t>(done);
  return Passed(result);
}

int FaultFiles::WriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
                        std::size_t& done) {
  ++writes_;
  if (OperationFails("write", "handle " + std::to_string(handle))) {
    done = 0;
    return Injected(dos::kWriteFault);
  }
  Armed fired;
  if (Fires(writes_armed_, {}, fired)) {
    const int code = fired.code;
    const std::size_t partial = std::min(fired.amount, count);
    done = 0;
    if (partial > 0) {
      std::size_t wrote = 0;
      // The result is not looked at, since the armed code is returned whatever happens; done tells
      // how much landed, such as 100 bytes of a 512-byte write armed with partial 100.
      base_.WriteAt(handle, offset, buffer, partial, wrote);
      done = wrote;
      bytes_written_ += static_cast<std::int64_t>(wrote);
    }
    return Injected(code);
  }
  const int result = base_.WriteAt(handle, offset, buffer, count, done);
  bytes_written_ += static_cast<std::int64_t>(done);
  return Passed(result);
}

int FaultFiles::Commit(FileHandle handle) {
  ++commits_;
  if (OperationFails("commit", "handle " + std::to_string(handle))) return Injected(dos::kWriteFault);
  Armed fired;
  if (Fires(commits_armed_, {}, fired)) return Injected(fired.code);
  return Passed(base_.Commit(handle));
}

int FaultFiles::Delete(const std::string& path) {
  ++deletes_;
  if (OperationFails("delete", path)) return Injected(dos::kAccessDenied);
  if (delete_code_ != 0 && path.find(delete_part_) != std::string::npos)
    return Injected(delete_code_, delete_error_);
  return Passed(base_.Delete(path));
}

bool FaultFiles::RenameFails(Armed& fired) {
  ++renames_;
  // One-shot failures come first, and a call they take does not use up one of the passes left in
  // rename_after_. With after 2, two renames pass and the third and later ones fail.
  if (Fires(renames_armed_, {}, fired)) return true;
  if (rename_code_ == 0) return false;
  if (rename_after_ > 0) {
    --rename_after_;
    return false;
  }
  fired = {0, rename_code_, static_cast<std::size_t>(rename_error_), {}};
  return true;
}

int FaultFiles::Rename(const std::string& from, const std::string& to) {
  if (OperationFails("rename", from + " to " + to)) return Injected(dos::kAccessDenied);
  Armed fired;
  if (RenameFails(fired)) return Injected(fired.code, static_cast<int>(fired.amount));
  return Passed(base_.Rename(from, to));
}

int FaultFiles::Replace(const std::string& from, const std::string& to) {
  if (OperationFails("rename", from + " to " + to)) return Injected(dos::kAccessDenied);
  Armed fired;
  if (RenameFails(fired)) return Injected(fired.code, static_cast<int>(fired.amount));
  return Passed(base_.Replace(from, to));
}

int FaultFiles::Link(const std::string& from, const std::string& to) {
  if (OperationFails("link", from + " to " + to)) return Injected(dos::kAccessDenied);
  if (link_code_ != 0) return Injected(link_code_, link_error_);
  return Passed(base_.Link(from, to));
}

int FaultFiles::MakeDirectory(const std::string& directory) {
  ++creates_;
  FileHandle none = kNoHandle;
  if (const int code = HandleFault("mkdir", creates_armed_, directory, none)) return code;
  return Passed(base_.MakeDirectory(directory));
}

int FaultFiles::SyncDirectory(const std::string& directory) {
  ++commits_;
  ++syncs_;
  if (OperationFails("sync", directory)) return Injected(dos::kWriteFault);
  Armed sync, commit;
  // Both lists are counted before either result is used, so neither countdown misses this call. If
  // both fire, the sync's code is returned and the commit failure is used up too.
  const bool sync_fails = Fires(syncs_armed_, {}, sync);
  const bool commit_fails = Fires(commits_armed_, {}, commit);
  if (sync_fails) return Injected(sync.code, static_cast<int>(sync.amount));
  if (commit_fails) return Injected(commit.code);
  return Passed(base_.SyncDirectory(directory));
}

}  // namespace adrfix::platform
