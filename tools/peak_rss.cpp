// peak_rss: runs a command and reports its wall time and peak resident size.
//
//   peak_rss REPORT_FILE COMMAND [ARGUMENT]...
//
// Forks, executes COMMAND with its arguments (standard streams inherited),
// waits for it with wait4 and writes one line to REPORT_FILE:
//
//   <wall seconds> <peak resident KiB> <exit code>
//
// The exit code is the command's, or 128 + the signal that ended it; this
// program ends with the same code (127 when the command cannot be run).
//
// Why a launcher of its own: Linux carries a process's peak resident size
// across exec, and a forked child starts with its parent's. A command forked
// straight from a large benchmark script would report at least the script's
// size; forked from this small program it reports its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss REPORT_FILE COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss: fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_rss: wait4");
      return 127;
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror("peak_rss: report file");
    return 127;
  }
  std::fprintf(report, "%.3f %ld %d\n", wall, usage.ru_maxrss, code);
  std::fclose(report);
  return code;
}
