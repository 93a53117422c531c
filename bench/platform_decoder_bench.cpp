// The key decoder over a mixed input stream: typed text with accents,
// cursor and function keys with modifiers, and mouse reports.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/key_decoder.h"

namespace {

using adrfix::platform::DecodeResult;
using adrfix::platform::KeyDecoder;

// Whole blocks are appended until the text reaches 64 KiB, so it may run over by less than one
// block but does not end inside an escape sequence or a UTF-8 character.
std::string MixedInput() {
  std::string block =
      "Smith, J\xc3\xa9r\xc3\xb4me\r"
      "\x1b[A\x1b[B\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[Z\x1bOP\x1b[21;3~\t"
      "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m\x1b[<65;11;5M"
      "\xe2\x95\x94\x01\x7f";
  std::string input;
  while (input.size() < 64 * 1024) input += block;
  return input;
}

void BM_DecodeMixedInput(benchmark::State& state) {
  const std::string input = MixedInput();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  KeyDecoder decoder;
  std::size_t events = 0;
  for (auto _ : state) {
    std::size_t pos = 0;
    while (pos < input.size()) {
      // Each call is given all the bytes left, and the consumed count moves the position on; a
      // call that consumed nothing would keep this loop from ending.
      const DecodeResult r = decoder.Decode({bytes + pos, input.size() - pos}, false);
      pos += r.consumed;
      events += r.status == DecodeResult::Status::kEvent;
    }
    // The count has no other use, so without this the compiler could drop it.
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_DecodeMixedInput);

}  // namespace

BENCHMARK_MAIN();
