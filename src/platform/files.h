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
// exact name does not exist (DOS names are case-insensitive); Create,
// Replace, Link and OpenEntry take names exactly as given, their callers
// having resolved the letter case of a whole set of names at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <utility>

namespace adrfix::platform {

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;

// DOS error codes used across the program.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kInvalidFunction = 1;  // e.g. a lock where the file system has none
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kLockViolation = 33;
inline constexpr int kFileExists = 80;
inline constexpr int kReadFault = 100;
inline constexpr int kWriteFault = 101;
}  // namespace dos

// DOS attribute bits of a directory entry.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// What a path names.
enum class FileKind {
  kUnknown,          // it cannot be looked at, or these files keep no kinds
  kMissing,          // nothing by that name (or a link that leads nowhere)
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,  // /dev/zero, a terminal
  kBlockDevice,
  kSocket,
  kSymbolicLink,     // only where a link is not followed (OpenEntry)
};

// True for the kinds that are neither a regular file nor a directory: a
// pipe, a device or a socket, from which a read may wait for ever or give
// bytes that no file holds.
bool IsSpecialFile(FileKind kind);
// The kind in words, for a message: "a named pipe (FIFO)", "a character
// device", ...
const char* FileKindText(FileKind kind);

// What OpenEntry found under a name.
struct EntryStatus {
  FileKind kind = FileKind::kUnknown;
  std::uint64_t links = 0;   // names the file has (hard links)
  std::uint32_t owner = 0;   // the owner's user id
  bool own = false;          // owned by the user running the program, or by root
};

struct DirEntry {
  std::string name;          // bare name, no directory
  std::uint8_t attributes;   // kAttr* bits
  std::int64_t size;
};

class Files {
 public:
  virtual ~Files() = default;

  // True when several threads may call this object at once, each on handles
  // of its own (reads and writes at an offset on different handles, no
  // shared position), and read one handle at once at different offsets.
  // Wrappers that count or record calls say false, and then one thread at a
  // time uses them.
  virtual bool ConcurrentUse() const { return false; }

  // Creates `path` (the exact name) as a new, empty file and opens it
  // read-write, readable and writable by its owner only (CopyAccess gives
  // it another file's permissions). Whatever carries the name before is removed first, never
  // followed: a symbolic link at `path` is deleted, not written through, and
  // an existing file is replaced by a new one, never truncated in place.
  // A directory at `path` gives kAccessDenied.
  virtual int Create(const std::string& path, FileHandle& handle) = 0;
  // Opens an existing file read-write.
  virtual int Open(const std::string& path, FileHandle& handle) = 0;
  // Opens an existing file for reading only: needs only read permission and
  // works on read-only files and mounts. A directory, pipe or socket gives
  // kAccessDenied (never a wait for a writer).
  virtual int OpenReadOnly(const std::string& path, FileHandle& handle) = 0;
  // Gives the open file `handle` the access of the file `model` names,
  // links followed: its permission bits (rwx for owner, group and others;
  // never set-user-ID, set-group-ID or sticky), its access control list
  // and its other extended attributes, and its owner and group as far as
  // this process may set them (an owner it may not give is kept, a group
  // it may not give likewise; attributes of a namespace this process may
  // not write are left out). 0, or the DOS code when `model` cannot be
  // looked at or its permissions cannot be set; when its access control
  // list cannot be given, `handle` is left readable and writable by its
  // owner alone, so that no one gains access the model did not give.
  virtual int CopyAccess(const std::string& model, FileHandle handle) = 0;
  virtual int Close(FileHandle handle) = 0;
  // Reads up to `count` bytes at `offset`; `done` gets the bytes read.
  // A read that delivers fewer bytes than asked returns 0 with done < count;
  // callers decide whether that is an error.
  virtual int ReadAt(FileHandle handle, std::int64_t offset, void* buffer,
                     std::size_t count, std::size_t& done) = 0;
  virtual int WriteAt(FileHandle handle, std::int64_t offset, const void* buffer,
                      std::size_t count, std::size_t& done) = 0;
  // True when these files can write a block on a thread of their own
  // (WriteLater and AwaitWrite): the thread is started here, and false
  // where it cannot be. Wrappers that watch or fail writes say false, so
  // that every write passes through their WriteAt.
  virtual bool WritesLater() { return false; }
  // Starts the write of `count` bytes of `buffer` at `offset` and may
  // return before it is done. The write shares in the ownership of the
  // buffer, which the caller leaves as it is until AwaitWrite of the
  // handle returns. One write per handle at a time.
  virtual void WriteLater(FileHandle handle, std::int64_t offset,
                          std::shared_ptr<const std::uint8_t> buffer, std::size_t count) {
    (void)handle;
    (void)offset;
    (void)buffer;
    (void)count;
  }
  // Waits for the write WriteLater started on `handle` and gives what its
  // WriteAt would have given (0 with done 0 when none was started).
  virtual int AwaitWrite(FileHandle handle, std::size_t& done) {
    (void)handle;
    done = 0;
    return dos::kOk;
  }
  virtual int Length(FileHandle handle, std::int64_t& length) = 0;
  // Makes the file's data and directory entry durable (fsync).
  virtual int Commit(FileHandle handle) = 0;
  // Starts writing what was written to the file so far to its disk and
  // returns without waiting, so that the disk works while the program does
  // and a later Commit finds little left to wait for. It promises nothing
  // (only a Commit that returned makes bytes durable) and reports nothing:
  // a write that fails on the way is the next Commit's failure. Files
  // without a disk do nothing.
  virtual void StartWriteBack(FileHandle handle) { (void)handle; }
  virtual int Delete(const std::string& path) = 0;
  // Renames within one directory or across; the target must not exist.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to`, taking the place of a file of that name;
  // both names exactly as given. Implementations that can do it atomically
  // (POSIX rename) never leave a moment in which neither file carries the
  // name; this fallback deletes the old file first. The rename is not made
  // durable here: SyncDirectory does that, once after a series of them.
  virtual int Replace(const std::string& from, const std::string& to) {
    Delete(to);
    return Rename(from, to);
  }

  // Makes the entries of `directory` (names created, renamed or deleted in
  // it) durable. Files that keep nothing on a disk have nothing to do.
  virtual int SyncDirectory(const std::string& directory) {
    (void)directory;
    return dos::kOk;
  }
  // Gives the file `from` a second name `to` (a hard link); `to` must not
  // exist; both names exactly as given. kInvalidFunction where the file
  // system has no such links.
  virtual int Link(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return dos::kInvalidFunction;
  }
  // Makes `directory` as a new, empty directory that only its owner may
  // read, write or search. kFileExists when something carries the name
  // already, a symbolic link included (it is never followed).
  virtual int MakeDirectory(const std::string& directory) {
    (void)directory;
    return dos::kAccessDenied;
  }
  // Removes the empty directory `directory`.
  virtual int RemoveDirectory(const std::string& directory) {
    (void)directory;
    return dos::kAccessDenied;
  }
  // The file that `path` names after its symbolic links are followed (an
  // absolute path then), or `path` itself when it is no link or the link
  // leads nowhere.
  virtual std::string ResolveLinks(const std::string& path) { return path; }

  // The kind of what `path` names, its symbolic links followed (found in
  // any letter case, as Open finds it); kUnknown where these files cannot
  // tell.
  virtual FileKind KindOf(const std::string& path) {
    (void)path;
    return FileKind::kUnknown;
  }

  // Lists the entries of `directory` ("." and ".." left out), unsorted.
  virtual int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) = 0;
  // The bare names in `directory` ("." and ".." left out), unsorted, without
  // looking at any entry: one read of the directory.
  virtual int ListNames(const std::string& directory, std::vector<std::string>& names) {
    std::vector<DirEntry> entries;
    const int rc = ListDirectory(directory, entries);
    names.clear();
    for (DirEntry& e : entries) names.push_back(std::move(e.name));
    return rc;
  }
  // Looks at the entry `path` names, exactly (no other letter case, a
  // symbolic link not followed, a pipe never waited on): 0 with `status`
  // when there is one, and `handle` open for reading when it is a regular
  // file (kNoHandle otherwise); kFileNotFound when there is none.
  virtual int OpenEntry(const std::string& path, FileHandle& handle, EntryStatus& status) {
    status = EntryStatus{};
    handle = kNoHandle;
    const FileKind kind = KindOf(path);
    if (kind == FileKind::kMissing) return dos::kFileNotFound;
    status.kind = kind;
    status.links = 1;
    status.own = true;
    return kind == FileKind::kRegular || kind == FileKind::kUnknown ? OpenReadOnly(path, handle)
                                                                    : dos::kOk;
  }
  // True when `directory` exists and can be searched.
  virtual bool DirectoryExists(const std::string& directory) = 0;
  virtual int CurrentDirectory(std::string& directory) = 0;
  // The absolute, normalised form of `path` (no "." or ".." parts), relative
  // paths taken from the current directory. Does not touch the disk.
  virtual std::string ExpandPath(const std::string& path) = 0;

  // Takes the advisory lock of `directory` without waiting: exclusive for a
  // run that writes there, shared (`shared`) for one that only reads, so
  // readers exclude writers but not each other. The lock is held on the
  // directory itself: no file is made, changed or removed for it, so
  // nothing another user put into the directory can be touched by taking
  // it. It needs read and search permission on the directory, and for an
  // exclusive lock write permission too (a writer that could not write
  // there is refused here, with the reason); a reader that may not open
  // the directory reads unlocked. 0 with `handle` holding the lock until
  // UnlockDirectory; kLockViolation when another run holds it;
  // kInvalidFunction when the file system gives no locks; another DOS code
  // when the directory cannot be had. The lock goes with the process, so a
  // run that dies leaves none behind. Files without locking grant every
  // lock and give kNoHandle.
  virtual int LockDirectory(const std::string& directory, bool shared, FileHandle& handle) {
    (void)directory;
    (void)shared;
    handle = kNoHandle;
    return dos::kOk;
  }
  // Gives up a lock taken by LockDirectory (nothing for kNoHandle).
  virtual void UnlockDirectory(const std::string& directory, FileHandle handle) {
    (void)directory;
    if (handle != kNoHandle) Close(handle);
  }
  // The absolute path of what `path` names with every symbolic link on
  // the way resolved, so that two names of one directory compare equal;
  // `path` itself where it cannot be resolved.
  virtual std::string RealPath(const std::string& path) { return path; }

  // The room left for this process on the file system that holds
  // `directory`, in bytes, and an identity of that file system (the same
  // for every directory on it). kInvalidFunction where these files cannot
  // tell.
  virtual int FreeSpace(const std::string& directory, std::int64_t& bytes, std::uint64_t& device) {
    (void)directory;
    bytes = 0;
    device = 0;
    return dos::kInvalidFunction;
  }
  // The bytes the open file takes on its disk (less than its length when
  // it has holes). kInvalidFunction where these files cannot tell.
  virtual int AllocatedSize(FileHandle handle, std::int64_t& bytes) {
    (void)handle;
    bytes = 0;
    return dos::kInvalidFunction;
  }

  // The system's error number (errno) behind the last failure of an open,
  // create, read, write, commit, directory sync, delete, replace or link,
  // when that failure gave `code`; 0 when it is not known (then the DOS
  // code's text is the reason).
  virtual int SystemErrorFor(int code) const {
    (void)code;
    return 0;
  }
  // The DOS code of the last failure that SystemErrorFor knows; 0 when none.
  virtual int LastFailureCode() const { return 0; }
};

// True when `name` matches the DOS wildcard `mask` ("*" any run, "?" one
// character), ignoring letter case.
bool MatchMask(const std::string& mask, const std::string& name);

}  // namespace adrfix::platform
