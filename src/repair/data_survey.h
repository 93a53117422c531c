#pragma once
// What --check learns of the data file itself, from one read of its
// records in order: the damage of the file's own structure, and what a
// purge would keep and drop.
//
// Damage, one problem each:
//   - a partial last record (the file's length is no multiple of the
//     record size);
//   - a status record whose record size or record count disagrees with the
//     file, or whose free count disagrees with the free chain;
//   - a free chain that leads outside the file, loops, or runs into a live
//     or memo record;
//   - a memo chain of a live record that leads outside the file (ends
//     early), loops, points at a record that is no memo record (a live or a
//     deleted one), or runs into another record's chain.
// The purge preview follows the chains exactly as a purge copies them: a
// link that leads outside the file, back into its own chain or to a record
// that is no memo record ends the chain there, and a memo record that two
// chains reach is copied for each.
//
// Memory: three 32-bit values per record, and the memo fields of the live
// records.

#include <cstdint>
#include <string>
#include <vector>

#include "repair/address_definition.h"

namespace adrfix::repair {

struct PurgePreview {
  std::int64_t address_kept = 0;     // live records
  std::int64_t address_dropped = 0;  // deleted records
  std::int64_t memo_kept = 0;        // memo records copied with their records
  std::int64_t memo_dropped = 0;     // memo records no live record's chain reaches
  std::int64_t bytes_freed = 0;      // the file's length less the purged file's
};

class DataSurvey {
 public:
  // The problems kept as text; beyond them only counted.
  static constexpr std::size_t kProblemsKept = 100;

  // A data file of `length` bytes holding `records` whole records, the
  // status record included (at least 1).
  DataSurvey(const DatabaseDefinition& definition, std::int64_t length, std::int32_t records);

  // The status record, then every other record in order (n = 1, 2, ..).
  void Status(const std::uint8_t* record);
  void Record(std::int32_t n, const std::uint8_t* record);
  // Walks the chains once every record has been seen.
  void Finish();

  std::int32_t Live() const { return live_; }
  const PurgePreview& Preview() const { return preview_; }
  const std::vector<std::string>& Problems() const { return problems_; }
  std::size_t ProblemCount() const { return problem_count_; }

 private:
  void Problem(std::string text);
  void WalkFreeChain();
  void WalkMemoChain(std::int32_t owner, std::int32_t first, std::int32_t chain);
  // "record N" when n lies in the file, else why it does not.
  std::string Outside(std::int32_t n) const;

  const DatabaseDefinition& definition_;
  std::int64_t length_;
  std::int32_t records_;
  std::int32_t first_free_ = -1, free_count_ = 0, stored_count_ = 0, record_size_ = 0;
  std::vector<std::int32_t> status_;  // the first four bytes of each record
  std::vector<std::int32_t> link_;    // the last four bytes (a memo record's link)
  std::vector<std::int32_t> seen_;    // the chain that last reached the record
  std::vector<std::int32_t> owner_;   // the live record whose chain reached it first
  std::vector<std::uint16_t> memo_offsets_;  // where the memo fields lie in a record
  // Each live record's memo fields: the record and the first memo record.
  std::vector<std::pair<std::int32_t, std::int32_t>> memos_;
  std::int32_t live_ = 0;
  std::int64_t memo_records_ = 0;
  PurgePreview preview_;
  std::vector<std::string> problems_;
  std::size_t problem_count_ = 0;
};

}  // namespace adrfix::repair
