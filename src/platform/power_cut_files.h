#pragma once
// A Files wrapper for tests that cuts the power: at a chosen moment every
// write that no sync has made durable is lost, as a machine that loses its
// power loses it, not only a process that is killed.
//
// It keeps, for the directories it watches, what the disk holds for sure:
// each directory's names as of its last SyncDirectory (renames, creations
// and deletions after it are not yet on the disk), and each file's bytes as
// of its last Commit (fsync; a file never committed holds nothing for
// sure). At the cut it throws PowerCut; from then on every operation fails
// without touching the disk, and Restore() puts every watched directory in
// the state the disk would show after the power came back. Files that are
// there when the wrapper is made count as durable. One thread at a time.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/forwarding_files.h"

namespace adrfix::platform {

class PowerCutFiles final : public ForwardingFiles {
 public:
  // Thrown at the cut.
  struct PowerCut {};

  // `directories`: absolute paths, without a trailing "/".
  PowerCutFiles(Files& base, std::vector<std::string> directories);

  // The power goes just before the nth durable step from now (a Commit or
  // a SyncDirectory), or just before the nth write; 0 never.
  void CutAtDurableStep(int nth) { durable_countdown_ = nth; }
  void CutAtWrite(int nth) { write_countdown_ = nth; }
  // Steps seen so far.
  int durable_steps() const { return durable_steps_; }
  int writes() const { return writes_; }
  bool cut() const { return cut_; }

  // After the cut: closes every handle still open and gives each watched
  // directory the names its last sync made durable, each with the bytes
  // its last commit made durable (hard links stay links).
  void Restore();

  int Create(const std::string& path, FileHandle& handle) override;
  int Open(const std::string& path, FileHandle& handle) override;
  int OpenReadOnly(const std::string& path, FileHandle& handle) override;
  int OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) override;
  int CopyAccess(const std::string& model, FileHandle handle) override;
  int Close(FileHandle handle) override;
  int ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override;
  int WriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
              std::size_t& done) override;
  int Length(FileHandle handle, std::int64_t& length) override;
  int Commit(FileHandle handle) override;
  // Passed on before the cut; the bytes stay as undurable as the writes
  // left them.
  void StartWriteBack(FileHandle handle) override {
    if (!cut_) base_.StartWriteBack(handle);
  }
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Replace(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) override;
  int ListNames(const std::string& directory, std::vector<std::string>& names) override;
  FileKind KindOf(const std::string& path) override;
  bool DirectoryExists(const std::string& directory) override;
  int LockDirectory(const std::string& directory, bool shared, FileHandle& handle) override;
  void UnlockDirectory(const std::string& directory, FileHandle handle) override;
  int SyncDirectory(const std::string& directory) override;
  int Link(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& directory) override {
    return cut_ ? dos::kAccessDenied : base_.MakeDirectory(directory);
  }
  int RemoveDirectory(const std::string& directory) override {
    return cut_ ? dos::kAccessDenied : base_.RemoveDirectory(directory);
  }

 private:
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  // The regular files of `directory` now: name to file.
  static std::map<std::string, FileId> NamesIn(const std::string& directory);
  // Throws PowerCut when the countdown reaches the step.
  void Step(int& countdown);
  // A handle handed out, kept to be closed at the cut.
  int Opened(int rc, FileHandle handle);

  std::vector<std::string> directories_;
  std::map<std::string, std::map<std::string, FileId>> durable_names_;
  std::map<FileId, std::string> durable_bytes_;
  std::set<FileHandle> open_;
  int durable_countdown_ = 0;
  int write_countdown_ = 0;
  int durable_steps_ = 0;
  int writes_ = 0;
  bool cut_ = false;
};

}  // namespace adrfix::platform
