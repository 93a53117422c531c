#pragma once
// Interrupt requests: SIGINT (Ctrl+C), SIGTERM, SIGHUP (the terminal or
// the ssh session went away) and SIGQUIT are held back while an
// InterruptWatch is active and can be asked for between two steps of the
// work, so that the work stops at a point where it can clean up. No handler
// and no global flag: the signals are blocked and read from a signal file
// descriptor, which a console may also watch while it waits for input.
// When the watch ends, signals that came in are taken away, and the
// previous signal mask comes back.

namespace adrfix::platform {

class InterruptWatch {
 public:
  // Starts watching; false (and no watching) when the system refuses.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool Active() const { return fd_ >= 0; }
  // Never waits: true once one of the signals has arrived (it stays true).
  bool Requested();
  // The first signal that arrived (as far as Requested() has read), 0 none.
  int Signal() const { return signal_; }
  // The user asked to stop, as a signal from outside would, without one
  // (Signal() stays as it was): Requested() is true from now on.
  void Stop() { requested_ = true; }
  // A stop was asked, by a signal (as far as Requested() has read) or Stop().
  bool Stopping() const { return requested_; }
  // The descriptor that becomes readable when a signal arrives (-1 when
  // the watch is not active).
  int Fd() const { return fd_; }

  // What a console's wait for input does with a signal. While set (during
  // the pass, whose own checks stop it cleanly), the wait ends with Esc;
  // otherwise it ends the program with exit code 128 + the signal.
  bool AsAbortKey = false;

 private:
  int fd_ = -1;
  bool requested_ = false;
  int signal_ = 0;
  unsigned char saved_mask_[128] = {};  // the previous sigset_t
};

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace adrfix::platform
