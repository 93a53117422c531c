#pragma once
// Runs a piece of a test as an ordinary user. Tests run as root in CI, and
// root reads, writes and owns everything: to see what an ordinary user
// meets (an unreadable directory, another user's read-only files), the
// piece runs in a child that has dropped to user and group 65534 (nobody).
// Run by an ordinary user, the child keeps that user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace adrfix::testkit {

inline constexpr unsigned kOrdinaryUser = 65534;

inline bool IsRoot() { return ::geteuid() == 0; }

// The exit status of `body` run in a child as an ordinary user (the child
// ends with _exit, so nothing of this process's state is torn down twice);
// 250 when the child could not drop its privileges, -1 when it did not end
// normally.
inline int RunAsOrdinaryUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (IsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 ||
                     ::setuid(kOrdinaryUser) != 0))
      ::_exit(250);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace adrfix::testkit
