#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/paths.h"

namespace adrfix::platform {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The DOS code for a failed call on `path` that set `error`: ENOENT is "file
// not found" when the directory part exists and "path not found" when not.
int PathError(int error, const std::string& path, bool writing = false) {
  if (error == ENOENT) {
    std::string directory, name;
    SplitPath(path, directory, name);
    if (name.empty()) return dos::kPathNotFound;
    if (directory == ".") return dos::kFileNotFound;
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
    return dos::kFileNotFound;
  }
  return DosErrorFromErrno(error, writing);
}

// Makes a rename durable: syncs the directory that holds `path`. Failure
// here is not reported; the rename itself has happened.
void SyncDirectoryOf(const std::string& path) {
  std::string directory, name;
  SplitPath(path, directory, name);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISLNK(mode)) return FileKind::kSymbolicLink;
  return FileKind::kUnknown;
}

}  // namespace

int DosErrorFromErrno(int error, bool writing) {
  switch (error) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EBADF:
      return dos::kInvalidHandle;
    case EXDEV:
      return dos::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return writing ? dos::kWriteFault : dos::kAccessDenied;
    case EIO:
      return writing ? dos::kWriteFault : dos::kReadFault;
    default:
      // EACCES, EPERM, EROFS, EISDIR, EEXIST, EBUSY, ETXTBSY and the rest.
      return dos::kAccessDenied;
  }
}

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
    return;
  }
  name = path.substr(slash + 1);
  std::size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  directory = end == 0 ? std::string("/") : path.substr(0, end);
}

std::string NormalisePath(const std::string& path, const std::string& current) {
  std::string full = !path.empty() && path[0] == '/' ? path : current + "/" + path;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= full.size()) {
    std::size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = next + 1;
  }
  if (parts.empty()) return "/";
  std::string result;
  for (const std::string& part : parts) {
    result += '/';
    result += part;
  }
  return result;
}

bool PosixFiles::ResolveCase(const std::string& path, std::string& resolved) {
  resolved = path;
  if (Exists(path)) return true;
  std::string directory, name;
  SplitPath(path, directory, name);
  if (name.empty()) return false;
  DirPtr dir(::opendir(directory.c_str()));
  if (!dir) return false;
  std::string found;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (EqualIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      if (++matches > 1) return false;
    }
  }
  if (matches != 1) return false;
  resolved = JoinPath(directory, found);
  return true;
}

int PosixFiles::Failed(int code, int error) {
  last_failure_.store((std::uint64_t{static_cast<std::uint32_t>(code)} << 32) |
                          static_cast<std::uint32_t>(error),
                      std::memory_order_relaxed);
  return code;
}

int PosixFiles::LastFailureCode() const {
  return static_cast<int>(last_failure_.load(std::memory_order_relaxed) >> 32);
}

int PosixFiles::SystemErrorFor(int code) const {
  const std::uint64_t last = last_failure_.load(std::memory_order_relaxed);
  return static_cast<int>(last >> 32) == code ? static_cast<int>(last & 0xFFFFFFFFU) : 0;
}

int PosixFiles::Create(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  // The exact name: a name in another letter case is another file (it may
  // be another set's), and finding one would mean reading the directory
  // once more for every file made.
  const std::string& target = path;
  // What carries the name is removed, then the file is made with O_EXCL and
  // O_NOFOLLOW, so that nothing another user put there (a link to a file
  // elsewhere, a file held open) is ever written. Another entry that
  // appears in between is removed in turn, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Failed(dos::kAccessDenied, EISDIR);
      if (::unlink(target.c_str()) != 0 && errno != ENOENT) return Failed(PathError(errno, target), errno);
    }
    const int fd =
        ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      handle = fd;
      return dos::kOk;
    }
    const int error = errno;
    if (error == EEXIST || error == EINTR) continue;
    return Failed(error == ENOENT ? dos::kPathNotFound : PathError(error, target), error);
  }
  return dos::kAccessDenied;
}

int PosixFiles::Open(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  std::string target;
  ResolveCase(path, target);
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Failed(PathError(errno, target), errno);
  handle = fd;
  return dos::kOk;
}

int PosixFiles::OpenReadOnly(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  std::string target;
  ResolveCase(path, target);
  // O_NONBLOCK: a pipe under the name must not hold the run until a writer
  // comes; it is refused below, and regular files ignore the flag.
  int fd = -1;
  do {
    fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(PathError(errno, target), errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      S_ISSOCK(st.st_mode)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle = fd;
  return dos::kOk;
}

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The NUL-separated names of the extended attributes of `path` (links
// followed); empty where it has none or the file system keeps none.
std::vector<char> AttributeNames(const std::string& path) {
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return {};
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

// Copies attribute `name` of `path` onto `handle`: 0, or the errno.
int CopyAttribute(const std::string& path, const char* name, int handle) {
  std::vector<char> value;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      return ::fsetxattr(handle, name, value.data(), static_cast<std::size_t>(got), 0) == 0 ? 0
                                                                                            : errno;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

}  // namespace

int PosixFiles::CopyAccess(const std::string& model, FileHandle handle) {
  if (handle < 0) return dos::kInvalidHandle;
  std::string source;
  ResolveCase(model, source);
  struct stat want;
  if (::stat(source.c_str(), &want) != 0) return PathError(errno, source);
  struct stat have;
  if (::fstat(handle, &have) != 0) return DosErrorFromErrno(errno);
  // Owner and group first (a change of owner may clear mode bits). Only
  // root may give a file away; anyone may give it a group they belong to.
  if (have.st_uid != want.st_uid || have.st_gid != want.st_gid) {
    if (::fchown(handle, want.st_uid, want.st_gid) != 0 && have.st_gid != want.st_gid)
      ::fchown(handle, static_cast<uid_t>(-1), want.st_gid);  // refused: the file keeps its group
  }
  const std::vector<char> names = AttributeNames(source);
  bool model_has_acl = false;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1)
    model_has_acl = model_has_acl || std::strcmp(&names[at], kAccessAcl) == 0;
  // An access list the new file inherited from its directory's default
  // list is not the model's: it goes before the permission bits are set.
  if (!model_has_acl) ::fremovexattr(handle, kAccessAcl);
  // The permission bits only: set-user-ID, set-group-ID and sticky bits are
  // meaningless on a data file and are not handed on. Where the model has
  // an access list, its group bits are that list's mask, which the list
  // itself sets again below.
  if (::fchmod(handle, want.st_mode & 0777) != 0) return DosErrorFromErrno(errno);
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const int error = CopyAttribute(source, name, handle);
    if (error == 0 || std::strcmp(name, kAccessAcl) != 0) {
      // Attributes of the security and trusted namespaces need privileges
      // this process may lack; a file system may keep no user attributes.
      // Neither is a reason to refuse the file.
      continue;
    }
    // Without its list the mask's bits would be the group's own: the group
    // could gain what the list gave named users alone. The owner keeps it.
    ::fchmod(handle, want.st_mode & 0700);
    return Failed(DosErrorFromErrno(error), error);
  }
  return dos::kOk;
}

int PosixFiles::Close(FileHandle handle) {
  if (handle < 0) return dos::kInvalidHandle;
  writes_.Settle(handle);
  syncs_.Settle(handle);
  if (::close(handle) != 0 && errno == EBADF) return dos::kInvalidHandle;
  return dos::kOk;  // EINTR/EIO on close: the descriptor is gone either way
}

int PosixFiles::ReadAt(FileHandle handle, std::int64_t offset, void* buffer, std::size_t count,
                       std::size_t& done) {
  done = 0;
  if (handle < 0) return dos::kInvalidHandle;
  if (offset < 0) return dos::kAccessDenied;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(DosErrorFromErrno(errno), errno);
    }
    if (n == 0) break;  // end of file: a short read, not an error
    done += static_cast<std::size_t>(n);
  }
  return dos::kOk;
}

int PosixFiles::WriteAt(FileHandle handle, std::int64_t offset, const void* buffer, std::size_t count,
                        std::size_t& done) {
  done = 0;
  if (handle < 0) return dos::kInvalidHandle;
  if (offset < 0) return dos::kAccessDenied;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(DosErrorFromErrno(errno, true), errno);
    }
    if (n == 0) return dos::kWriteFault;
    done += static_cast<std::size_t>(n);
  }
  return dos::kOk;
}

int PosixFiles::Length(FileHandle handle, std::int64_t& length) {
  length = 0;
  if (handle < 0) return dos::kInvalidHandle;
  struct stat st;
  if (::fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
  length = st.st_size;
  return dos::kOk;
}

int PosixFiles::Commit(FileHandle handle) {
  if (handle < 0) return dos::kInvalidHandle;
  // A write-back that failed in the background is this commit's failure:
  // the system tells it only once.
  if (const BackgroundJobs::Result write = writes_.Settle(handle); write.code != 0) return write.code;
  if (const int error = syncs_.Settle(handle).code; error != 0)
    return Failed(DosErrorFromErrno(error, true), error);
  while (::fsync(handle) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return dos::kOk;  // nothing to make durable
    return Failed(DosErrorFromErrno(errno, true), errno);
  }
  return dos::kOk;
}

void PosixFiles::StartWriteBack(FileHandle handle) {
  // A sync, not only a start of the system's write-back (sync_file_range):
  // a disk with a cache of its own, a virtual disk above all, writes what
  // it was given only when a sync asks it to, and that wait is what the
  // commit would otherwise find.
  if (handle < 0) return;
  syncs_.Request(
      handle,
      [handle] {
        while (::fdatasync(handle) != 0) {
          if (errno == EINTR) continue;
          // A file that cannot be synced at all (a pipe, a read-only
          // mount) has nothing to lose, and the commit says the same.
          // EBADF: the descriptor was closed past Close; what it held is
          // not known here, and its number may already be another file's.
          if (errno == EINVAL || errno == EROFS || errno == EBADF) break;
          return BackgroundJobs::Result{errno, 0};
        }
        return BackgroundJobs::Result{};
      },
      true);
}

void PosixFiles::WriteLater(FileHandle handle, std::int64_t offset,
                            std::shared_ptr<const std::uint8_t> buffer, std::size_t count) {
  writes_.Request(
      handle,
      [this, handle, offset, buffer = std::move(buffer), count] {
        BackgroundJobs::Result result;
        result.code = WriteAt(handle, offset, buffer.get(), count, result.done);
        return result;
      },
      false);
}

int PosixFiles::AwaitWrite(FileHandle handle, std::size_t& done) {
  const BackgroundJobs::Result result = writes_.Settle(handle);
  done = result.done;
  return result.code;
}

int PosixFiles::Delete(const std::string& path) {
  std::string target;
  ResolveCase(path, target);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Failed(dos::kAccessDenied, EISDIR);
  if (::unlink(target.c_str()) != 0) return Failed(PathError(errno, target), errno);
  return dos::kOk;
}

int PosixFiles::Replace(const std::string& from, const std::string& to) {
  // Both names exactly: the caller resolved the set's letter case, and a
  // variant of the target may be another set's file.
  struct stat target_stat;
  if (::lstat(to.c_str(), &target_stat) == 0 && S_ISDIR(target_stat.st_mode))
    return Failed(dos::kAccessDenied, EISDIR);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    struct stat source_stat;
    if (error == ENOENT && ::lstat(from.c_str(), &source_stat) != 0)
      return Failed(PathError(ENOENT, from), ENOENT);
    return Failed(PathError(error, to), error);
  }
  return dos::kOk;
}

int PosixFiles::Rename(const std::string& from, const std::string& to) {
  std::string source;
  if (!ResolveCase(from, source)) return PathError(ENOENT, from);
  struct stat source_stat;
  if (::lstat(source.c_str(), &source_stat) != 0) return PathError(errno, source);

  // The target must not exist under any letter case, except when it is the
  // source itself (a rename that only changes the letter case).
  std::string existing;
  if (ResolveCase(to, existing)) {
    struct stat target_stat;
    if (::lstat(existing.c_str(), &target_stat) != 0 || target_stat.st_dev != source_stat.st_dev ||
        target_stat.st_ino != source_stat.st_ino) {
      return dos::kAccessDenied;
    }
    if (to == source) return dos::kOk;  // the very same name
  }

#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    SyncDirectoryOf(to);
    return dos::kOk;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno == EEXIST ? dos::kAccessDenied : PathError(errno, to);
#endif
  // No atomic no-replace rename here: a regular file is linked under the new
  // name (which fails when the name exists) and the old name removed.
  if (!S_ISDIR(source_stat.st_mode)) {
    if (::link(source.c_str(), to.c_str()) == 0) {
      ::unlink(source.c_str());
      SyncDirectoryOf(to);
      return dos::kOk;
    }
    if (errno == EEXIST) return dos::kAccessDenied;
    if (errno != EPERM && errno != EOPNOTSUPP) return PathError(errno, to);
  }
  if (Exists(to)) return dos::kAccessDenied;
  if (::rename(source.c_str(), to.c_str()) != 0) return PathError(errno, to);
  SyncDirectoryOf(to);
  return dos::kOk;
}

int PosixFiles::ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  const std::string base = directory.empty() ? std::string(".") : directory;
  DirPtr dir(::opendir(base.c_str()));
  if (!dir) {
    const int error = errno;
    return error == ENOENT ? dos::kPathNotFound : DosErrorFromErrno(error);
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = base == "/" ? "/" + name : base + "/" + name;
    DirEntry e{name, 0, 0};
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) {  // follows links: a link to a directory is one
      if (S_ISDIR(st.st_mode)) {
        e.attributes = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        e.attributes = kAttrArchive;
        e.size = st.st_size;
      } else {
        // Devices, pipes and sockets are system entries, which the picker
        // leaves out.
        e.attributes = kAttrSystem;
      }
    } else {
      e.attributes = kAttrArchive;  // a dangling link: a file that cannot be opened
    }
    if (::access(full.c_str(), W_OK) != 0) e.attributes |= kAttrReadOnly;
    if (name[0] == '.') e.attributes |= kAttrHidden;
    entries.push_back(std::move(e));
  }
  return dos::kOk;
}

int PosixFiles::ListNames(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  DirPtr dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) {
    const int error = errno;
    return Failed(error == ENOENT ? dos::kPathNotFound : DosErrorFromErrno(error), error);
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return dos::kOk;
}

int PosixFiles::OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) {
  status = EntryStatus{};
  handle = kNoHandle;
  // Opened before it is looked at, so that what is judged is what is read.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  const int open_error = fd < 0 ? errno : 0;
  struct stat st;
  if (fd < 0 ? ::lstat(path.c_str(), &st) != 0 : ::fstat(fd, &st) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return Failed(PathError(error, path), error);
  }
  status.kind = KindOfMode(st.st_mode);
  status.links = st.st_nlink;
  status.owner = st.st_uid;
  status.own = st.st_uid == ::geteuid() || st.st_uid == 0;
  if (status.kind != FileKind::kRegular) {
    if (fd >= 0) ::close(fd);
    return dos::kOk;
  }
  // A regular file that may not be read.
  if (fd < 0) return Failed(PathError(open_error, path), open_error);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle = fd;
  return dos::kOk;
}

bool PosixFiles::DirectoryExists(const std::string& directory) {
  const std::string path = directory.empty() ? std::string(".") : directory;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int PosixFiles::CurrentDirectory(std::string& directory) {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      directory = buffer.data();
      return dos::kOk;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      directory.clear();
      return dos::kPathNotFound;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string PosixFiles::ExpandPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return NormalisePath(path, "/");
  std::string current;
  if (CurrentDirectory(current) != dos::kOk) current = "/";
  return NormalisePath(path, current);
}

int PosixFiles::SyncDirectory(const std::string& directory) {
  const std::string path = directory.empty() ? std::string(".") : directory;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A directory that may be searched but not read cannot be opened to be
    // synced; its entries then reach the disk with the file system's own
    // journal, which is all that can be had.
    return errno == EACCES ? dos::kOk : Failed(PathError(errno, path), errno);
  }
  int rc = dos::kOk;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != EROFS) rc = Failed(DosErrorFromErrno(errno, true), errno);
    break;
  }
  ::close(fd);
  return rc;
}

int PosixFiles::Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return dos::kOk;
  const int error = errno;
  if (error == ENOENT) {
    struct stat st;
    const std::string& missing = ::lstat(from.c_str(), &st) != 0 ? from : to;
    return Failed(PathError(error, missing), error);
  }
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
      error == EXDEV)
    return dos::kInvalidFunction;
  return Failed(PathError(error, to), error);
}

int PosixFiles::MakeDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) == 0) return dos::kOk;
  const int error = errno;
  return Failed(error == EEXIST ? dos::kFileExists : PathError(error, directory, true), error);
}

int PosixFiles::RemoveDirectory(const std::string& directory) {
  if (::rmdir(directory.c_str()) == 0) return dos::kOk;
  return Failed(PathError(errno, directory), errno);
}

FileKind PosixFiles::KindOf(const std::string& path) {
  std::string target;
  ResolveCase(path, target);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
  return KindOfMode(st.st_mode);
}

std::string PosixFiles::ResolveLinks(const std::string& path) {
  std::string target;
  ResolveCase(path, target);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  const std::string resolved = RealPath(target);
  return resolved == target ? path : resolved;
}

namespace {

// Takes a lock on `fd` without waiting: 0, EWOULDBLOCK when another holds
// it, or the errno that says the file system gives no locks. flock first
// (it works on a descriptor opened for reading only); where it is not
// supported, an open-file-description lock, which also goes with the
// descriptor, not with the process.
int LockDescriptor(int fd, bool shared) {
  int result = 0;
  do {
    result = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno == EWOULDBLOCK) return EWOULDBLOCK;
  struct flock lock = {};
  lock.l_type = shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

}  // namespace

int PosixFiles::LockDirectory(const std::string& directory, bool shared, FileHandle& handle) {
  handle = kNoHandle;
  const std::string path = directory.empty() ? std::string(".") : directory;
  // A run that will write here is refused before it starts where it may
  // not (permissions, a read-only mount): the lock itself would be granted.
  if (!shared && ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return Failed(PathError(error, path), error);
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // A reader that may not open the directory reads without the lock.
    if (shared && error == EACCES) return dos::kOk;
    return Failed(PathError(error, path), error);
  }
  const int error = LockDescriptor(fd, shared);
  if (error != 0) {
    ::close(fd);
    return error == EWOULDBLOCK ? dos::kLockViolation : dos::kInvalidFunction;
  }
  handle = fd;
  return dos::kOk;
}

void PosixFiles::UnlockDirectory(const std::string& directory, FileHandle handle) {
  (void)directory;
  if (handle >= 0) ::close(handle);
}

std::string PosixFiles::RealPath(const std::string& path) {
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

int PosixFiles::FreeSpace(const std::string& directory, std::int64_t& bytes, std::uint64_t& device) {
  bytes = 0;
  device = 0;
  const std::string path = directory.empty() ? std::string(".") : directory;
  struct statvfs vfs;
  struct stat st;
  if (::statvfs(path.c_str(), &vfs) != 0 || ::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return Failed(PathError(error, path), error);
  }
  // Root may also fill the blocks kept back for it.
  const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  const auto most = static_cast<std::uint64_t>(INT64_MAX) / std::max<std::uint64_t>(vfs.f_frsize, 1);
  bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(blocks, most) * vfs.f_frsize);
  device = static_cast<std::uint64_t>(st.st_dev);
  return dos::kOk;
}

int PosixFiles::AllocatedSize(FileHandle handle, std::int64_t& bytes) {
  bytes = 0;
  if (handle < 0) return dos::kInvalidHandle;
  struct stat st;
  if (::fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
  bytes = static_cast<std::int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
  return dos::kOk;
}

}  // namespace adrfix::platform
