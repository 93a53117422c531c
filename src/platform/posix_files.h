#pragma once
// The DOS file services over POSIX. Handles are file descriptors (opened
// with O_CLOEXEC); errno is translated to DOS codes here and nowhere else.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/background_jobs.h"
#include "platform/files.h"

namespace adrfix::platform {

class PosixFiles final : public Files {
 public:
  // Every call is a system call on its handle (reads and writes at an
  // offset), and the last failure is kept in one atomic word, so threads
  // may share it.
  bool ConcurrentUse() const override { return true; }
  int Create(const std::string& path, FileHandle& handle) override;
  int Open(const std::string& path, FileHandle& handle) override;
  int OpenReadOnly(const std::string& path, FileHandle& handle) override;
  int CopyAccess(const std::string& model, FileHandle handle) override;
  int Close(FileHandle handle) override;
  int ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
             std::size_t& done) override;
  int WriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
              std::size_t& done) override;
  int Length(FileHandle handle, std::int64_t& length) override;
  int Commit(FileHandle handle) override;
  void StartWriteBack(FileHandle handle) override;
  bool WritesLater() override { return writes_.Ready(); }
  void WriteLater(FileHandle handle, std::int64_t offset,
                  std::shared_ptr<const std::uint8_t> buffer, std::size_t count) override;
  int AwaitWrite(FileHandle handle, std::size_t& done) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Replace(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) override;
  int ListNames(const std::string& directory, std::vector<std::string>& names) override;
  int OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) override;
  FileKind KindOf(const std::string& path) override;
  bool DirectoryExists(const std::string& directory) override;
  int CurrentDirectory(std::string& directory) override;
  std::string ExpandPath(const std::string& path) override;
  int LockDirectory(const std::string& directory, bool shared, FileHandle& handle) override;
  void UnlockDirectory(const std::string& directory, FileHandle handle) override;
  int SyncDirectory(const std::string& directory) override;
  int Link(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& directory) override;
  int RemoveDirectory(const std::string& directory) override;
  std::string ResolveLinks(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  int FreeSpace(const std::string& directory, std::int64_t& bytes, std::uint64_t& device) override;
  int AllocatedSize(FileHandle handle, std::int64_t& bytes) override;
  int SystemErrorFor(int code) const override;
  int LastFailureCode() const override;

  // The existing file that `path` names: `path` itself when it exists, else
  // the one entry of its directory whose name equals its last part ignoring
  // ASCII letter case. False (and `resolved` = `path`) when there is none or
  // more than one.
  static bool ResolveCase(const std::string& path, std::string& resolved);

 private:
  // Remembers the errno behind a failure and returns its DOS code.
  int Failed(int code, int error);
  // The last failure's DOS code (high half) and errno (low half), stored
  // together so that a reader on another thread never pairs one failure's
  // code with another's errno.
  std::atomic<std::uint64_t> last_failure_{0};
  // The syncs that StartWriteBack asks for (their codes are errno values),
  // and the writes of WriteLater, each on a thread of its own, so that a
  // block is never held up behind a sync.
  BackgroundJobs syncs_;
  BackgroundJobs writes_;
};

// The DOS code for an errno value. `writing` turns "no space" into 101.
int DosErrorFromErrno(int error, bool writing = false);

// Splits `path` into its directory part ("." when it has none, "/" for the
// root) and its last part.
void SplitPath(const std::string& path, std::string& directory, std::string& name);

// The text of `path` made absolute against `current` (an absolute
// directory) and normalised: "." and ".." parts resolved textually, no
// repeated or trailing "/" except for "/" itself.
std::string NormalisePath(const std::string& path, const std::string& current);

}  // namespace adrfix::platform
