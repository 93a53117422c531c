/*
 * Blocks four signals and reads them from a non-blocking descriptor, so they stay pending until
 * Requested() drains them. The destructor drains, closes and then restores the mask, because a
 * signal still pending at that point would be delivered. A failed setup leaves fd_ at -1, and the
 * other methods test for that.
 */
#include "platform/interrupts.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

namespace adrfix::platform {

static_assert(sizeof(sigset_t) <= 128, "sigset_t must fit the saved mask");

InterruptWatch::InterruptWatch() {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGHUP);
  sigaddset(&watched, SIGQUIT);
  sigset_t previous;
  if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) return;
  std::memcpy(saved_mask_, &previous, sizeof previous);
  fd_ = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without a descriptor, blocked signals would go unnoticed.
  if (fd_ < 0) ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

InterruptWatch::~InterruptWatch() {
  if (fd_ < 0) return;
  Requested();  // takes the pending signals away before they are unblocked
  ::close(fd_);
  sigset_t previous;
  std::memcpy(&previous, saved_mask_, sizeof previous);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool InterruptWatch::Requested() {
  if (fd_ < 0) return requested_;
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    // Later signals are drained but do not replace the first number.
    if (!requested_) signal_ = static_cast<int>(info.ssi_signo);
    requested_ = true;
  }
  return requested_;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace adrfix::platform
