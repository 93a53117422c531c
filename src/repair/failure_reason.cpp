#include "repair/failure_reason.h"

#include <cstdint>

#include "engine/engine.h"
#include "platform/output.h"
#include "repair/recovery.h"

namespace adrfix::repair {

std::string FailureReason(const platform::Files& files, int code) {
  if (code == 0) return "";
  if (const int error = files.SystemErrorFor(code); error != 0)
    return platform::SystemErrorText(error);
  return std::string(engine::ErrorText(static_cast<std::uint16_t>(code)));
}

std::string LockFailureReason(const platform::Files& files, int code) {
  if (code == platform::dos::kInvalidFunction) return LockFailureText(code);
  return FailureReason(files, code);
}

}  // namespace adrfix::repair
