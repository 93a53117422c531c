// Loaded with LD_PRELOAD into the program under the crash test: every call
// that renames, links, deletes or syncs a file first waits
// ADRFIX_SLOW_MS milliseconds, so that the few milliseconds in which a run
// gives its new files their names become a window that a kill can hit.
// With ADRFIX_SLOW_WRITE_US every positioned write first waits that many
// microseconds for each 512-byte sector it touches: a slow disk, on which
// the passes over a small file last long enough to be hit too, however the
// program gathers its writes.
// With ADRFIX_FAIL_RENAME_ONTO=NAME a rename of a new file (MXFIX.A-*) onto
// a file whose name is NAME fails with the errno ADRFIX_FAIL_ERRNO (EIO
// when not given), as a real disk's failure would; putting the old file
// back onto NAME works.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void Sleep(const char* variable, long long unit_ns) {
  const char* value = getenv(variable);
  const long n = value != nullptr ? atol(value) : 0;
  if (n <= 0) return;
  const long long ns = static_cast<long long>(n) * unit_ns;
  timespec t{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  while (nanosleep(&t, &t) != 0) {
  }
}

void Wait() { Sleep("ADRFIX_SLOW_MS", 1000000LL); }
void WaitToWrite(long long offset, size_t count) {
  if (count == 0) return;
  const long long sectors = (offset + static_cast<long long>(count) - 1) / 512 - offset / 512 + 1;
  Sleep("ADRFIX_SLOW_WRITE_US", 1000LL * sectors);
}

const char* LastPart(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// True (errno set) when the rename of `from` onto `to` is to fail.
bool RenameRefused(const char* from, const char* to) {
  const char* name = getenv("ADRFIX_FAIL_RENAME_ONTO");
  if (name == nullptr || strcmp(LastPart(to), name) != 0) return false;
  if (strncmp(LastPart(from), "MXFIX.A-", 8) != 0) return false;
  const char* error = getenv("ADRFIX_FAIL_ERRNO");
  errno = error != nullptr ? atoi(error) : EIO;
  return true;
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  Wait();
  if (RenameRefused(from, to)) return -1;
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  Wait();
  if (RenameRefused(from, to)) return -1;
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fd1, from, fd2,
                                                                                 to, flags);
}

int link(const char* from, const char* to) {
  Wait();
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int unlink(const char* path) {
  Wait();
  return Next<int (*)(const char*)>("unlink")(path);
}

int fsync(int fd) {
  Wait();
  return Next<int (*)(int)>("fsync")(fd);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  WaitToWrite(offset, count);
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  WaitToWrite(offset, count);
  return Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, buffer, count,
                                                                         offset);
}

int fdatasync(int fd) {
  Wait();
  return Next<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
