#pragma once
// Interrupt requests for runs without a screen: Ctrl+C (SIGINT) and SIGTERM
// are held back while an InterruptWatch is active and can be asked for
// between two steps of the work, so that the work stops at a point where
// it can clean up. No handler and no global flag: the signals are blocked
// and read from a signal file descriptor. When the watch ends, signals
// that came in are taken away, and the previous signal mask comes back.

namespace adrfix::platform {

class InterruptWatch {
 public:
  // Starts watching; false (and no watching) when the system refuses.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool Active() const { return fd_ >= 0; }
  // Never waits: true once SIGINT or SIGTERM has arrived (it stays true).
  bool Requested();

 private:
  int fd_ = -1;
  bool requested_ = false;
  unsigned char saved_mask_[128] = {};  // the previous sigset_t
};

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace adrfix::platform
