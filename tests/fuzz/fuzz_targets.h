#pragma once
// The two fuzz targets, shared by the libFuzzer programs (make fuzz) and the
// corpus replay in the test suite: each takes the bytes of one file and
// must neither crash, hang nor read outside what it was given.

#include <cstddef>
#include <cstdint>

namespace adrfix::fuzz {

// `bytes` as the data file ADDRESS.ADR: a purge run over it in batch mode,
// then --check of what the run left.
void DataFilePass(const std::uint8_t* bytes, std::size_t size);

// `bytes` as the index file ADDRESS.A1 beside a small sound data file:
// --check of the set (which reads and walks the index file).
void IndexCheck(const std::uint8_t* bytes, std::size_t size);

}  // namespace adrfix::fuzz
