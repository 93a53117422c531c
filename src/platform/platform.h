#pragma once
// The bundle of platform services handed to every subsystem at start-up.

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/speaker.h"

namespace adrfix::platform {

struct Platform {
  Console& console;
  Clock& clock;
  Speaker& speaker;
  Files& files;
  Memory& memory;
  ExitChain& exit_chain;
};

}  // namespace adrfix::platform
