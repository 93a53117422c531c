/*
 * Turns raw bytes of the shared block and of the command-line tag into values, and texts back into
 * bytes. Texts in the block are counted or NUL-terminated, so the signature test tries the counted
 * form first, then converts a private copy and compares again. The functions keep no state and
 * work on memory the caller owns, which must be as large as the stated area.
 */
#include "environment/global_space.h"

#include <algorithm>
#include <cstring>

namespace adrfix::environment {

std::uint32_t TagToPointer(std::string_view text) {
  std::uint8_t nibbles[global_space::kTagDigits] = {};
  const std::size_t count = std::min(text.size(), global_space::kTagDigits);
  for (std::size_t i = 0; i < count; ++i) nibbles[i] = static_cast<std::uint8_t>(text[i]) & 0x0F;
  // Byte k is (character 2k) * 16 + (character 2k - 1); bytes 1 and 2 are the
  // offset (low, high), bytes 3 and 4 the segment.
  std::uint32_t bytes[4];
  for (int k = 0; k < 4; ++k) bytes[k] = nibbles[2 * k + 1] * 16u + nibbles[2 * k];
  const std::uint32_t offset = bytes[0] + 256u * bytes[1];
  const std::uint32_t segment = bytes[2] + 256u * bytes[3];
  return (segment << 16) | offset;
}

void NulToCounted(std::uint8_t* area, std::size_t n) {
  if (n == 0) return;
  std::size_t count = 0;
  while (count < n - 1 && area[count] != 0) ++count;
  // The move comes before the length byte is written, because the text starts at area[0]. As count
  // is at most n - 1, the moved text ends inside the area.
  std::memmove(area + 1, area, count);
  area[0] = static_cast<std::uint8_t>(count);
}

bool SignatureMatches(const std::uint8_t* block, std::string_view signature) {
  signature = signature.substr(0, global_space::kSignatureArea - 1);
  auto equals_counted = [&](const std::uint8_t* area) {
    return area[0] == signature.size() &&
           std::memcmp(area + 1, signature.data(), signature.size()) == 0;
  };
  if (equals_counted(block)) return true;
  std::uint8_t copy[global_space::kSignatureArea];
  std::memcpy(copy, block, sizeof copy);
  NulToCounted(copy, sizeof copy);
  return equals_counted(copy);
}

void StoreCounted(std::uint8_t* area, std::size_t area_size, std::string_view text) {
  if (area_size == 0) return;
  text = text.substr(0, std::min<std::size_t>(area_size - 1, 255));
  std::memset(area, 0, area_size);
  area[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(area + 1, text.data(), text.size());
}

std::string_view ReadCounted(const std::uint8_t* area, std::size_t max_length) {
  const std::size_t length = std::min<std::size_t>(area[0], max_length);
  // The view points into the block itself, so it is valid only as long as that memory is.
  return {reinterpret_cast<const char*>(area + 1), length};
}

}  // namespace adrfix::environment
