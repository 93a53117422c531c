/*
 * Passes file operations through to `base_` while keeping its own record of what would survive a
 * loss of power. Two maps hold that record: SyncDirectory refreshes the names of a watched
 * directory, and Commit refreshes the bytes of one file, found by device and inode. Commits and
 * directory syncs share one countdown and writes have another; the step that brings its countdown
 * to zero throws PowerCut before the base sees it. Restore then rebuilds the watched directories
 * from the two maps. It leaves `cut_` set, so the wrapper goes on refusing work afterwards.
 */
#include "platform/power_cut_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace adrfix::platform {

namespace {

// The result is a key of `durable_names_`, so both spellings of a directory must give the same
// text: "/data//" becomes "/data", while "/" stays as it is.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The whole contents of the open file `fd`.
std::string ContentsOf(int fd) {
  std::string bytes;
  char buffer[65536];
  // pread takes its own offset, so reading a live handle during Commit does not move that handle's
  // file position.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

}  // namespace

PowerCutFiles::PowerCutFiles(Files& base, std::vector<std::string> directories)
    : ForwardingFiles(base), directories_(std::move(directories)) {
  for (std::string& dir : directories_) {
    dir = WithoutSlash(dir);
    // The names come first, because they say which files to read. Two hard links share one id and
    // so one entry in `durable_bytes_`.
    durable_names_[dir] = NamesIn(dir);
    for (const auto& [name, id] : durable_names_[dir]) {
      const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      durable_bytes_[id] = ContentsOf(fd);
      ::close(fd);
    }
  }
}

// Gives an empty map when the directory cannot be opened. Subdirectories, "." and ".." are left
// out by the regular-file test, and so are symbolic links, because lstat does not follow them.
std::map<std::string, PowerCutFiles::FileId> PowerCutFiles::NamesIn(const std::string& directory) {
  std::map<std::string, FileId> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st;
    const std::string name = entry->d_name;
    if (::lstat((directory + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names[name] = {st.st_dev, st.st_ino};
  }
  return names;
}

// A countdown of 3 lets two steps pass and throws at the third; 0 means no cut is set. `cut_` is
// set before the throw, so cleanup code that runs while the exception unwinds already meets the
// refusals.
void PowerCutFiles::Step(int& countdown) {
  if (countdown > 0 && --countdown == 0) {
    cut_ = true;
    throw PowerCut{};
  }
}

// Goes by the handle and not by `rc`: whatever handle the base gave out must be closed by Restore.
// The callers set it to kNoHandle first, so a stale value is not recorded.
int PowerCutFiles::Opened(int rc, FileHandle handle) {
  if (handle != kNoHandle) open_.insert(handle);
  return rc;
}

void PowerCutFiles::Restore() {
  // Closed below, so that the files beneath let go of them too.
  for (const FileHandle handle : open_) base_.Close(handle);
  open_.clear();
  for (const std::string& dir : directories_) {
    // NamesIn returns a finished map, so unlinking does not disturb a directory scan. Only regular
    // files go; subdirectories and symbolic links stay.
    for (const auto& [name, id] : NamesIn(dir)) ::unlink((dir + "/" + name).c_str());
    std::map<FileId, std::string> made;  // the first name of each file
    for (const auto& [name, id] : durable_names_[dir]) {
      const std::string path = dir + "/" + name;
      // When "a" and "b" share an id, "a" is written out and "b" is linked to it, so a later write
      // through either name shows in both.
      if (const auto first = made.find(id); first != made.end()) {
        ::link(first->second.c_str(), path.c_str());
        continue;
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      // A file whose name was synced but whose bytes were never committed has no entry here and
      // comes back empty.
      const auto bytes = durable_bytes_.find(id);
      if (bytes != durable_bytes_.end() && ::write(fd, bytes->second.data(), bytes->second.size()) < 0) {
        // A short restore shows as a damaged file in the test that follows.
      }
      ::close(fd);
      made[id] = path;
    }
  }
}

int PowerCutFiles::Create(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  if (cut_) return dos::kAccessDenied;
  const int rc = base_.Create(path, handle);
  return Opened(rc, handle);
}

int PowerCutFiles::Open(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  if (cut_) return dos::kAccessDenied;
  const int rc = base_.Open(path, handle);
  return Opened(rc, handle);
}

int PowerCutFiles::OpenReadOnly(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  if (cut_) return dos::kAccessDenied;
  const int rc = base_.OpenReadOnly(path, handle);
  return Opened(rc, handle);
}

int PowerCutFiles::OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) {
  handle = kNoHandle;
  if (cut_) return dos::kAccessDenied;
  const int rc = base_.OpenEntry(path, handle, status);
  return Opened(rc, handle);
}

int PowerCutFiles::CopyAccess(const std::string& model, FileHandle handle) {
  return cut_ ? dos::kAccessDenied : base_.CopyAccess(model, handle);
}

// Handles that Restore has closed are gone from `open_`, so a late Close from unwinding code
// reports success without closing a descriptor number that may be in use again. A handle still in
// the set is really closed, even after the cut.
int PowerCutFiles::Close(FileHandle handle) {
  if (open_.erase(handle) == 0 && cut_) return dos::kOk;  // closed at the cut
  return base_.Close(handle);
}

int PowerCutFiles::ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
                          std::size_t& done) {
  done = 0;
  return cut_ ? dos::kReadFault : base_.ReadAt(handle, offset, buffer, count, done);
}

int PowerCutFiles::WriteAt(FileHandle handle, std::int64_t offset, const void* buffer,
                           std::size_t count, std::size_t& done) {
  done = 0;
  if (cut_) return dos::kWriteFault;
  // Counted before the countdown, so the write that meets the cut is included: with CutAtWrite(2)
  // the second write throws, `writes()` is 2 and the base has seen one.
  ++writes_;
  Step(write_countdown_);
  return base_.WriteAt(handle, offset, buffer, count, done);
}

int PowerCutFiles::Length(FileHandle handle, std::int64_t& length) {
  return cut_ ? dos::kAccessDenied : base_.Length(handle, length);
}

int PowerCutFiles::Commit(FileHandle handle) {
  if (cut_) return dos::kWriteFault;
  ++durable_steps_;
  Step(durable_countdown_);
  const int rc = base_.Commit(handle);
  struct stat st;
  // The handle is used directly as a file descriptor, so the base must hand out real ones. The
  // snapshot is the whole file as it stands after a successful commit.
  if (rc == 0 && ::fstat(handle, &st) == 0) durable_bytes_[{st.st_dev, st.st_ino}] = ContentsOf(handle);
  return rc;
}

int PowerCutFiles::SyncDirectory(const std::string& directory) {
  if (cut_) return dos::kWriteFault;
  ++durable_steps_;
  Step(durable_countdown_);
  const int rc = base_.SyncDirectory(directory);
  const std::string dir = WithoutSlash(directory);
  // Directories that are not watched still count as durable steps, but their names are not
  // recorded.
  if (rc == 0 && durable_names_.count(dir) != 0) durable_names_[dir] = NamesIn(dir);
  return rc;
}

int PowerCutFiles::Delete(const std::string& path) {
  return cut_ ? dos::kAccessDenied : base_.Delete(path);
}

// `durable_names_` is left alone, so until the directory is synced Restore brings back the old
// name. Committed bytes follow the file to its new name, because they are kept by inode.
int PowerCutFiles::Rename(const std::string& from, const std::string& to) {
  return cut_ ? dos::kAccessDenied : base_.Rename(from, to);
}

int PowerCutFiles::Replace(const std::string& from, const std::string& to) {
  return cut_ ? dos::kAccessDenied : base_.Replace(from, to);
}

int PowerCutFiles::Link(const std::string& from, const std::string& to) {
  return cut_ ? dos::kAccessDenied : base_.Link(from, to);
}

int PowerCutFiles::ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  return cut_ ? dos::kAccessDenied : base_.ListDirectory(directory, entries);
}

int PowerCutFiles::ListNames(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  return cut_ ? dos::kAccessDenied : base_.ListNames(directory, names);
}

FileKind PowerCutFiles::KindOf(const std::string& path) {
  return cut_ ? FileKind::kUnknown : base_.KindOf(path);
}

bool PowerCutFiles::DirectoryExists(const std::string& directory) {
  return !cut_ && base_.DirectoryExists(directory);
}

int PowerCutFiles::LockDirectory(const std::string& directory, bool shared, FileHandle& handle) {
  handle = kNoHandle;
  if (cut_) return dos::kAccessDenied;
  const int rc = base_.LockDirectory(directory, shared, handle);
  return Opened(rc, handle);
}

// As in Close, a handle that Restore has closed is quietly ignored, while one still open is
// released through the base.
void PowerCutFiles::UnlockDirectory(const std::string& directory, FileHandle handle) {
  if (open_.erase(handle) == 0 && cut_) return;
  base_.UnlockDirectory(directory, handle);
}

}  // namespace adrfix::platform
