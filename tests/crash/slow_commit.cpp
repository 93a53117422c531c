// Loaded with LD_PRELOAD into the program under the crash test: every call
// that renames, links, deletes or syncs a file first waits
// ADRFIX_SLOW_MS milliseconds, so that the few milliseconds in which a run
// gives its new files their names become a window that a kill can hit.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

void Wait() {
  const char* ms = getenv("ADRFIX_SLOW_MS");
  const long n = ms != nullptr ? atol(ms) : 0;
  if (n <= 0) return;
  timespec t{n / 1000, (n % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  Wait();
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  Wait();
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

int fdatasync(int fd) {
  Wait();
  return Next<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
