#pragma once
// The global variable space: the block of run-time values that the menu
// program shares with each module it starts.
//
// Layout (offsets from the start of the block; texts are counted strings,
// one length byte and then the characters, unless TextForm says otherwise):
//
//   offset size  field         meaning
//      0     9   Signature     "MERVILUX", counted (8 + 8 characters) or the
//                              8 characters followed by any byte
//      9     4   BlockSize     int32 little-endian, 539 in a block we allocate
//     13     9   OpaqueText8   counted, max 8; the menu program's
//     22     9   ProgramName   counted, max 8; the running program's name
//     31     1   AccessLevel   the user's access level (not read here)
//     32    41   CompanyName   counted, max 40
//     73    80   OpaqueText79  counted, max 79; the menu program's
//    153   385   (rest)        the menu program's; never touched here
//    538     1   TextForm      'P' counted texts, 'C' NUL-terminated texts
//
// The payload is the block from offset 13 on (539 - 13 = 526 bytes).
//
// A module is handed the block through a command-line parameter "MXGV"
// followed by 8 characters, one nibble each (only the low four bits of a
// character count): offset low byte (low nibble, high nibble), offset high
// byte, segment low byte, segment high byte. Here the 32 bits segment:offset
// are the key of a System V shared memory segment.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace adrfix::environment {

namespace global_space {
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kPayloadSize = 526;
inline constexpr std::size_t kBlockSize = kHeaderSize + kPayloadSize;  // 539

inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kSignatureArea = 9;
inline constexpr std::size_t kBlockSizeField = 9;
inline constexpr std::size_t kOpaqueText8 = 13;
inline constexpr std::size_t kProgramName = 22;
inline constexpr std::size_t kAccessLevel = 31;
inline constexpr std::size_t kCompanyName = 32;
inline constexpr std::size_t kOpaqueText79 = 73;
inline constexpr std::size_t kTextForm = 538;

// Area sizes of the four texts (length byte included).
inline constexpr std::size_t kOpaqueText8Area = 9;
inline constexpr std::size_t kProgramNameArea = 9;
inline constexpr std::size_t kCompanyNameArea = 41;
inline constexpr std::size_t kOpaqueText79Area = 80;

inline constexpr std::uint8_t kCountedForm = 'P';
inline constexpr std::uint8_t kNulForm = 'C';

inline constexpr std::string_view kSignatureText = "MERVILUX";
inline constexpr std::string_view kTagPrefix = "MXGV";
inline constexpr std::size_t kTagDigits = 8;
}  // namespace global_space

// Decodes the characters after "MXGV" into segment:offset as one 32-bit
// value (segment in the high half). Only the first 8 characters count, and
// only their low four bits; missing characters count as 0.
// "87654321" gives segment 1234h, offset 5678h, i.e. 12345678h.
std::uint32_t TagToPointer(std::string_view text);

// Converts the NUL-terminated text at the start of `area` (of `n` bytes) in
// place into a counted string of at most n - 1 characters.
void NulToCounted(std::uint8_t* area, std::size_t n);

// The signature test: the first 9 bytes of `block` hold `signature` either as
// a counted string or as its characters ended by NUL or by the end of the
// 9-byte area.
bool SignatureMatches(const std::uint8_t* block, std::string_view signature);

// Stores `text` at `area` as a counted string cut to `area_size - 1`
// characters; the rest of the area is zeroed.
void StoreCounted(std::uint8_t* area, std::size_t area_size, std::string_view text);

// The counted string at `area` whose length byte is cut to `max_length`.
std::string_view ReadCounted(const std::uint8_t* area, std::size_t max_length);

}  // namespace adrfix::environment
