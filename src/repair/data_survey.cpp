/*
 * Gathers facts in one pass and judges them afterwards. Status and Record only copy the values
 * that matter into memory, most of them indexed by record number, so Finish can follow the chains
 * without going back to the file. Finish must run last and only once: it walks the free chain,
 * then the memo chains, which add to preview_.memo_kept and mark owner_, and derives the preview
 * from both.
 */
#include "repair/data_survey.h"

#include <utility>

namespace adrfix::repair {

DataSurvey::DataSurvey(const DatabaseDefinition& definition, std::int64_t length,
                       std::int32_t records)
    : definition_(definition),
      length_(length),
      records_(records),
      status_(static_cast<std::size_t>(records), 0),
      link_(static_cast<std::size_t>(records), 0),
      seen_(static_cast<std::size_t>(records), 0),
      owner_(static_cast<std::size_t>(records), 0) {
  for (const FieldEntry& field : definition.FieldTable)
    if (field.Type == 'M') memo_offsets_.push_back(field.Offset);
}

void DataSurvey::Status(const std::uint8_t* record) {
  first_free_ = GetLong(record);
  free_count_ = GetLong(record + 4);
  stored_count_ = GetLong(record + 12);
  record_size_ = GetLong(record + 16);
}

void DataSurvey::Record(std::int32_t n, const std::uint8_t* record) {
  const auto k = static_cast<std::size_t>(n);
  status_[k] = GetLong(record);
  // Taken from each record, but followed only for memo records: WalkMemoChain returns at a record
  // of another kind before it uses the link.
  link_[k] = GetLong(record + definition_.RecordLength - 4);
  if (status_[k] == kMemoMarker) ++memo_records_;
  // Memo fields of deleted records are not collected, so memo records that only they lead to count
  // as dropped.
  if (status_[k] != 0) return;
  ++live_;
  for (const std::uint16_t offset : memo_offsets_) memos_.emplace_back(n, GetLong(record + offset));
}

void DataSurvey::Problem(std::string text) {
  if (problems_.size() < kProblemsKept) problems_.push_back(std::move(text));
  ++problem_count_;
}

std::string DataSurvey::Outside(std::int32_t n) const {
  if (n < 1) return "record " + std::to_string(n) + ", which is no record";
  return "record " + std::to_string(n) + ", beyond the last record " + std::to_string(records_ - 1);
}

void DataSurvey::Finish() {
  const std::int64_t size = definition_.RecordLength;
  if (const std::int64_t tail = length_ % size; tail != 0)
    Problem("a partial last record: the file ends " + std::to_string(tail) + " bytes into record " +
            std::to_string(length_ / size));
  if (record_size_ != size)
    Problem("the status record gives the record size " + std::to_string(record_size_) +
            ", not " + std::to_string(size));
  if (stored_count_ != records_)
    Problem("the status record counts " + std::to_string(stored_count_) +
            " records, the file holds " + std::to_string(records_));
  WalkFreeChain();
  std::int32_t chain = 0;
  // Each memo field gets its own number, even an empty one, so marks left in seen_ by earlier
  // chains never look like a loop and need no clearing.
  for (const auto& [owner, first] : memos_) WalkMemoChain(owner, first, ++chain);

  std::int64_t reached = 0;
  for (std::size_t k = 1; k < owner_.size(); ++k) reached += owner_[k] != 0 ? 1 : 0;
  preview_.address_kept = live_;
  preview_.address_dropped = records_ - 1 - live_ - memo_records_;
  preview_.memo_dropped = memo_records_ - reached;
  // With 10 records of 100 bytes, 4 live and 3 memo, 2 of these reached once each, 2 addresses and
  // 1 memo record are dropped and 1000 - (1 + 4 + 2) * 100 = 300 bytes freed. Shared memo records
  // can make this negative.
  preview_.bytes_freed = length_ - (1 + preview_.address_kept + preview_.memo_kept) * size;
}

void DataSurvey::WalkFreeChain() {
  // The chain's records are marked with chain number -1 in seen_, which
  // the memo chains (numbered from 1) never use.
  std::int32_t held = 0;
  for (std::int32_t n = first_free_; n != -1; n = status_[static_cast<std::size_t>(n)]) {
    if (n < 1 || n >= records_) {
      Problem("the free chain ends early: it points at " + Outside(n));
      return;
    }
    const auto k = static_cast<std::size_t>(n);
    if (seen_[k] == -1) {
      Problem("the free chain loops back to record " + std::to_string(n));
      return;
    }
    if (status_[k] == 0 || status_[k] == kMemoMarker) {
      Problem("the free chain runs into " + std::string(status_[k] == 0 ? "live" : "memo") +
              " record " + std::to_string(n));
      return;
    }
    seen_[k] = -1;
    ++held;
  }
  // Reached only when the chain ended at -1; a broken chain has returned above, so its partial
  // count is not compared.
  if (held != free_count_)
    Problem("the status record counts " + std::to_string(free_count_) +
            " free records, the free chain holds " + std::to_string(held));
}

void DataSurvey::WalkMemoChain(std::int32_t owner, std::int32_t first, std::int32_t chain) {
  // Made only for a problem: most chains have none, and most records no chain.
  const auto whose = [owner] { return "the memo chain of record " + std::to_string(owner); };
  bool shared = false;
  for (std::int32_t n = first; n != 0; n = link_[static_cast<std::size_t>(n)]) {
    if (n < 1 || n >= records_) {
      Problem(whose() + " ends early: it points at " + Outside(n));
      return;
    }
    const auto k = static_cast<std::size_t>(n);
    if (seen_[k] == chain) {
      Problem(whose() + " loops back to record " + std::to_string(n));
      return;
    }
    if (status_[k] != kMemoMarker) {
      Problem(whose() + " points at " + (status_[k] == 0 ? "live" : "deleted") + " record " +
              std::to_string(n));
      return;
    }
    seen_[k] = chain;
    ++preview_.memo_kept;
    // Owner 0 means not reached yet, as live records here start at 1. Two fields of one record may
    // share a chain without a problem. After a foreign record the walk goes on, because memo_kept
    // must count the rest.
    if (owner_[k] == 0) {
      owner_[k] = owner;
    } else if (owner_[k] != owner && !shared) {
      Problem(whose() + " runs into the chain of record " + std::to_string(owner_[k]) +
              " at record " + std::to_string(n));
      shared = true;
    }
  }
}

}  // namespace adrfix::repair
