#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace adrfix::platform {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size() || Lower(a[i]) != Lower(b[i])) return false;
  }
  return i == b.size();
}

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

int PosixFiles::Create(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  std::string target;
  ResolveCase(path, target);  // an existing case variant is truncated, not doubled
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    return error == ENOENT ? dos::kPathNotFound : PathError(error, target);
  }
  handle = fd;
  return dos::kOk;
}

int PosixFiles::Open(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  std::string target;
  ResolveCase(path, target);
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return PathError(errno, target);
  handle = fd;
  return dos::kOk;
}

int PosixFiles::Close(FileHandle handle) {
  if (handle < 0) return dos::kInvalidHandle;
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
      return DosErrorFromErrno(errno);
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
      return DosErrorFromErrno(errno, true);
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
  while (::fsync(handle) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return dos::kOk;  // nothing to make durable
    return DosErrorFromErrno(errno, true);
  }
  return dos::kOk;
}

int PosixFiles::Delete(const std::string& path) {
  std::string target;
  ResolveCase(path, target);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos::kAccessDenied;
  if (::unlink(target.c_str()) != 0) return PathError(errno, target);
  return dos::kOk;
}

int PosixFiles::Replace(const std::string& from, const std::string& to) {
  std::string source;
  if (!ResolveCase(from, source)) return PathError(ENOENT, from);
  // An existing target under another letter case is the file replaced.
  std::string target;
  if (!ResolveCase(to, target)) target = to;
  struct stat target_stat;
  if (::lstat(target.c_str(), &target_stat) == 0 && S_ISDIR(target_stat.st_mode))
    return dos::kAccessDenied;
  if (::rename(source.c_str(), target.c_str()) != 0) return PathError(errno, target);
  SyncDirectoryOf(target);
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

int PosixFiles::LockPath(const std::string& path, FileHandle& handle) {
  handle = kNoHandle;
  std::string target;
  ResolveCase(path, target);
  int fd = -1;
  do {
    fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError(errno, target);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? dos::kLockViolation : DosErrorFromErrno(error);
  }
  handle = fd;
  return dos::kOk;
}

}  // namespace adrfix::platform
