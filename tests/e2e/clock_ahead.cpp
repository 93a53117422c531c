// Loaded with LD_PRELOAD into the program under a whole-program test: the
// time of day (CLOCK_REALTIME) runs ahead by the number of seconds written
// in the file named by ADRFIX_CLOCK_AHEAD_FILE (none, or no number: not at
// all), read at every call. So a test makes minutes pass at once, as the
// screen saver's idle delay needs, while the program's timers (the
// monotonic clocks) run on as they do.

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

long SecondsAhead() {
  const char* path = getenv("ADRFIX_CLOCK_AHEAD_FILE");
  if (path == nullptr) return 0;
  FILE* file = fopen(path, "re");
  if (file == nullptr) return 0;
  long seconds = 0;
  if (fscanf(file, "%ld", &seconds) != 1) seconds = 0;
  fclose(file);
  return seconds;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  using Real = int (*)(clockid_t, timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME) now->tv_sec += SecondsAhead();
  return result;
}
