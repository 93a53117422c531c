#pragma once
// Memory: the heap's "largest free block" question and a budget for tests.
// Unlimited by default. Acquire() beyond the budget behaves as a failed
// allocation: it calls the installed new-handler, as operator new does.

#include <cstddef>
#include <limits>

namespace adrfix::platform {

class Memory {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // The largest block that can still be had.
  std::size_t MaxAvail() const { return budget_ == kUnlimited ? kUnlimited : budget_ - used_; }
  // Counts `bytes` as allocated; over budget it runs the new-handler, which
  // in this program ends it (heap exhaustion).
  void Acquire(std::size_t bytes);
  void Release(std::size_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }

  void SetBudget(std::size_t bytes) { budget_ = bytes; }
  std::size_t Used() const { return used_; }

 private:
  std::size_t budget_ = kUnlimited;
  std::size_t used_ = 0;
};

}  // namespace adrfix::platform
