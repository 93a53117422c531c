/*
 * Counts an allocation against the budget, running the new-handler and testing again until the
 * bytes fit.
 */
#include "platform/memory.h"

#include <new>

namespace adrfix::platform {

void Memory::Acquire(std::size_t bytes) {
  while (budget_ != kUnlimited && bytes > budget_ - used_) {
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
  used_ += bytes;
}

}  // namespace adrfix::platform
