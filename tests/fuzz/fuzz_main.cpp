// The libFuzzer entry of one target, chosen at build time (ADRFIX_FUZZ_TARGET).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  adrfix::fuzz::ADRFIX_FUZZ_TARGET(data, size);
  return 0;
}
