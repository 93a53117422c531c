#pragma once
// The reading of the read-only consistency check: what `--check` finds in
// a data file set, without a word of its report (driver/check_report.h
// writes that, as text lines or JSON, and turns the outcome into an exit
// code).
//
// For each index file NAME.A1 .. NAME.A7 of the data file's set:
//   1. the index walker reads the file and checks that it is a sound B-tree
//      (status record, fill of every page, key order, one depth for all
//      leaves, no page reached twice, a sound free chain);
//   2. the entries a rebuild would give are built from the data file: every
//      live record (status 0) under its own record number, its key built
//      from the record as stored (TAG included, nothing reset); a unique
//      index keeps the first record of each key;
//   3. both lists are compared; an entry the index lacks is "missing", one
//      the rebuild would not give is "extra" (a wrong record number counts
//      as one of each);
//   4. a date index that differs is compared again under the two other
//      date orders: one that fits says the index was built for it.
// The data file itself is surveyed in the same read that counts its live
// records (data_survey.h): its own damage, and a purge's preview.
// The data directory's lock is held shared for the whole check, so that a
// set a rebuild or purge is replacing is never reported as damaged. Every
// file is opened for reading only (read-only files, another user's files
// and read-only mounts can be checked), and nothing of the set is written:
// the data file is read in large chunks straight through the file
// services, never through the engine (whose close would rewrite the status
// record), and the index files through the walker.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index_checker.h"
#include "platform/files.h"
#include "repair/address_definition.h"
#include "repair/data_survey.h"
#include "repair/run_view.h"

namespace adrfix::util {
class Dates;
}

namespace adrfix::repair {

// How the entries of an index file differ from those a rebuild gives; the
// first entry of each kind is kept for the report.
struct EntryDifference {
  std::size_t missing = 0;
  std::size_t extra = 0;
  engine::IndexEntry first_missing;
  engine::IndexEntry first_extra;
};

// What the check finds, in the order it finds it.
class CheckFindings {
 public:
  virtual ~CheckFindings() = default;
  // The data file the check reads (always base + ".ADR"), before it is opened.
  virtual void DataFile(const std::string& path) = 0;
  // An earlier run's replacement is unfinished; the set is read as the next
  // run, which finishes it first, will leave it.
  virtual void ReplacementPending(bool rolling_back) = 0;
  // The data file is shorter than its status record: its index files are
  // then only checked as trees.
  virtual void DataFileShort(const std::string& name, std::int64_t length) = 0;
  // The data file's records (the status record not counted) and live ones.
  virtual void DataFileRead(const std::string& name, std::int32_t records, std::int32_t live) = 0;
  // The data file's own damage (data_survey.h): the first problems as
  // text, and how many there are.
  virtual void DataFileDamaged(const std::string& name, const std::vector<std::string>& problems,
                               std::size_t count) = 0;
  // What a purge of the data file would keep, drop and free.
  virtual void PurgePreviewed(const PurgePreview& preview) = 0;
  // Index file i is no sound tree (or cannot be read: no problems listed).
  virtual void IndexDamaged(int i, const std::string& name, const engine::IndexReport& report) = 0;
  // Index file i is a sound tree; without a status record it is not
  // compared (`difference` null).
  virtual void IndexSound(int i, const std::string& name, std::size_t entries,
                          const EntryDifference* difference) = 0;
  // Index file i is a sound tree that differs from a rebuild under the
  // run's date order but holds exactly its entries under `orders` ("DMY",
  // or "DMY or YMD"): a date index built for another order.
  virtual void IndexBuiltForOtherOrder(int i, const std::string& name, std::size_t entries,
                                       const EntryDifference& difference,
                                       const std::string& orders) = 0;
  // The check cannot go on: the directory or the data file.
  virtual void Failure(const FileFailure& failure) = 0;
};

// What a check came to.
struct SetCheckResult {
  // kJournalRefused: the directory holds a journal that no run carries out
  // (Failure says which file to inspect or remove).
  enum class Outcome { kConsistent, kDamaged, kCannotRead, kInUse, kJournalRefused };
  Outcome outcome = Outcome::kConsistent;
  int checked = 0;  // index files that exist in the definition
  int damaged_indexes = 0;
  bool data_damaged = false;
  // Date indexes built for another date order, and the last such order.
  int other_order = 0;
  std::string other_orders;
};

// Reads the set of `data_file_path` for `definition`, with the date
// settings the keys are built with, and tells `findings` what it finds.
SetCheckResult CheckSet(platform::Files& files, const DatabaseDefinition& definition,
                        const util::Dates& dates, const std::string& data_file_path,
                        CheckFindings& findings);

}  // namespace adrfix::repair
