#pragma once
// The texts of DOS error codes, one table for the three places that name a
// code: the engine's fatal report, the dialogs' "DOS Error No." box and the
// run-time error line. A code can read differently in each (code 1 is a DOS
// function code to the engine and the swap error to the dialogs), so every
// row says which of them use it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace adrfix::platform::dos {

// Who reads a row of the table.
enum class ErrorReader : std::uint8_t {
  kEngine = 1,    // the engine's error texts (fatal report, log file, --check)
  kDialog = 2,    // ShowDosError's box
  kRunTime = 4,   // the run-time error line written when the program ends
};

struct ErrorTextRow {
  int code;
  std::string_view text;
  std::uint8_t readers;  // ErrorReader bits
};

namespace dos_errors_detail {
inline constexpr std::uint8_t kE = static_cast<std::uint8_t>(ErrorReader::kEngine);
inline constexpr std::uint8_t kD = static_cast<std::uint8_t>(ErrorReader::kDialog);
inline constexpr std::uint8_t kR = static_cast<std::uint8_t>(ErrorReader::kRunTime);
}  // namespace dos_errors_detail

inline constexpr ErrorTextRow kErrorTexts[] = {
    {1, "INVALID DOS FUNCTION CODE", dos_errors_detail::kE},
    {1, "SWAP ERROR, NOT ENOUGH FREE DISK SPACE ??", dos_errors_detail::kD},
    {2, "FILE NOT FOUND", dos_errors_detail::kE | dos_errors_detail::kD | dos_errors_detail::kR},
    {3, "PATH NOT FOUND", dos_errors_detail::kE | dos_errors_detail::kD | dos_errors_detail::kR},
    {4, "TOO MANY OPEN FILES", dos_errors_detail::kE | dos_errors_detail::kR},
    {5, "ACCESS DENIED", dos_errors_detail::kE | dos_errors_detail::kD | dos_errors_detail::kR},
    {6, "INVALID HANDLE", dos_errors_detail::kE | dos_errors_detail::kD | dos_errors_detail::kR},
    {8, "NOT ENOUGH MEMORY", dos_errors_detail::kE | dos_errors_detail::kD},
    {10, "INVALID ENVIRONMENT", dos_errors_detail::kD},
    {11, "INVALID FILE FORMAT", dos_errors_detail::kD},
    {12, "INVALID FILE ACCESS CODE", dos_errors_detail::kE},
    {15, "INVALID DRIVE NUMBER",
     dos_errors_detail::kE | dos_errors_detail::kD | dos_errors_detail::kR},
    {16, "CANNOT REMOVE CURRENT DIRECTORY", dos_errors_detail::kE},
    {17, "CANNOT RENAME ACROSS DRIVES", dos_errors_detail::kE},
    {17, "NOT SAME DEVICE", dos_errors_detail::kR},
    {18, "NO MORE FILES", dos_errors_detail::kD},
    {100, "DISK READ ERROR", dos_errors_detail::kR},
    {101, "DISK WRITE ERROR", dos_errors_detail::kR},
    {152, "DRIVE NOT READY", dos_errors_detail::kD},
};

// The text of `code` for `reader`; none when the table has no row for both.
constexpr std::optional<std::string_view> ErrorText(int code, ErrorReader reader) {
  for (const ErrorTextRow& row : kErrorTexts) {
    if (row.code == code && (row.readers & static_cast<std::uint8_t>(reader)) != 0) {
      return row.text;
    }
  }
  return std::nullopt;
}

}  // namespace adrfix::platform::dos
