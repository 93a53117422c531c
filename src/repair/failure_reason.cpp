/*
 * Turns a failure code into words, with one special answer for locks laid over the general lookup.
 */
#include "repair/failure_reason.h"

#include <cstdint>

#include "engine/engine.h"
#include "platform/output.h"

namespace adrfix::repair {

std::string FailureReason(const platform::Files& files, int code) {
  if (code == 0) return "";
  if (const int error = files.SystemErrorFor(code); error != 0)
    return platform::SystemErrorText(error);
  // The engine's texts go by 16-bit codes, so only the low 16 bits of `code` choose one.
  return std::string(engine::ErrorText(static_cast<std::uint16_t>(code)));
}

std::string LockFailureReason(const platform::Files& files, int code) {
  if (code == platform::dos::kInvalidFunction)
    return "the file system gives no locks, so two runs could not be kept apart";
  return FailureReason(files, code);
}

}  // namespace adrfix::repair
