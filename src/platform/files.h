#pragma once
// Files: the DOS file services over POSIX.
//
// Every operation returns a DOS error code: 0 success, 2 file not found,
// 3 path not found, 4 too many open files, 5 access denied, 6 invalid handle,
// 15 invalid drive, 17 not same device, 100 short read (no whole transfer),
// 101 disk full (no whole write). errno is translated once, in the POSIX
// implementation. Offsets are 64-bit.
//
// Names are resolved case-insensitively within their directory when the
// exact name does not exist (DOS names are case-insensitive).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace adrfix::platform {

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;

// DOS error codes used across the program.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kLockViolation = 33;
inline constexpr int kReadFault = 100;
inline constexpr int kWriteFault = 101;
}  // namespace dos

// DOS attribute bits of a directory entry.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;          // bare name, no directory
  std::uint8_t attributes;   // kAttr* bits
  std::int64_t size;
};

class Files {
 public:
  virtual ~Files() = default;

  // Creates or truncates `path` and opens it read-write.
  virtual int Create(const std::string& path, FileHandle& handle) = 0;
  // Opens an existing file read-write.
  virtual int Open(const std::string& path, FileHandle& handle) = 0;
  virtual int Close(FileHandle handle) = 0;
  // Reads up to `count` bytes at `offset`; `done` gets the bytes read.
  // A read that delivers fewer bytes than asked returns 0 with done < count;
  // callers decide whether that is an error.
  virtual int ReadAt(FileHandle handle, std::int64_t offset, void* buffer,
                     std::size_t count, std::size_t& done) = 0;
  virtual int WriteAt(FileHandle handle, std::int64_t offset, const void* buffer,
                      std::size_t count, std::size_t& done) = 0;
  virtual int Length(FileHandle handle, std::int64_t& length) = 0;
  // Makes the file's data and directory entry durable (fsync).
  virtual int Commit(FileHandle handle) = 0;
  virtual int Delete(const std::string& path) = 0;
  // Renames within one directory or across; the target must not exist.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to`, taking the place of a file of that name.
  // Implementations that can do it atomically (POSIX rename) never leave a
  // moment in which neither file carries the name; this fallback deletes
  // the old file first.
  virtual int Replace(const std::string& from, const std::string& to) {
    Delete(to);
    return Rename(from, to);
  }

  // Lists the entries of `directory` ("." and ".." left out), unsorted.
  virtual int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) = 0;
  // True when `directory` exists and can be searched.
  virtual bool DirectoryExists(const std::string& directory) = 0;
  virtual int CurrentDirectory(std::string& directory) = 0;
  // The absolute, normalised form of `path` (no "." or ".." parts), relative
  // paths taken from the current directory. Does not touch the disk.
  virtual std::string ExpandPath(const std::string& path) = 0;

  // Takes an advisory, exclusive lock on `path` (a file or a directory)
  // without waiting: 0 with `handle` holding the lock until Close(handle);
  // kLockViolation when another run holds it. The lock goes with the
  // process, so a run that dies leaves none behind. Files without locking
  // grant every lock and give kNoHandle (nothing to close).
  virtual int LockPath(const std::string& path, FileHandle& handle) {
    (void)path;
    handle = kNoHandle;
    return dos::kOk;
  }
};

// True when `name` matches the DOS wildcard `mask` ("*" any run, "?" one
// character), ignoring letter case.
bool MatchMask(const std::string& mask, const std::string& name);

}  // namespace adrfix::platform
