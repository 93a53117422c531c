// The reading of the read-only check of an index file set against its data
// file.

#include "repair/set_check.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/file_format.h"
#include "engine/index_checker.h"
#include "platform/paths.h"
#include "repair/commit_journal.h"
#include "repair/directory_locks.h"
#include "repair/failure_reason.h"
#include "repair/record_source.h"
#include "repair/recovery.h"
#include "repair/room.h"
#include "util/dates.h"

namespace adrfix::repair {

namespace {

using engine::CompareEntries;
using engine::RecordNumber;

// Records read from the data file at a time (768 KiB for 384-byte records).
constexpr std::size_t kChunkRecords = 2048;

// Reads the records of a data file in large sequential chunks, with a
// buffer allocated once. Record n lies at n x record size; the number of
// records is the file's length divided by the record size, as the engine
// counts them when it opens the file.
class DataReader {
 public:
  DataReader(platform::Files& files, std::uint16_t record_size)
      : files_(files), record_size_(record_size) {}
  ~DataReader() {
    if (handle_ != platform::kNoHandle) files_.Close(handle_);
  }
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  // 0, or the DOS error code of the open or of the length query.
  int Open(const std::string& path) {
    int rc = files_.OpenReadOnly(path, handle_);
    if (rc != 0) {
      handle_ = platform::kNoHandle;
      return rc;
    }
    std::int64_t length = 0;
    rc = files_.Length(handle_, length);
    if (rc != 0) return rc;
    length_ = length;
    records_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(length / record_size_, std::int64_t{INT32_MAX}));
    buffer_.resize(kChunkRecords * record_size_);
    return 0;
  }

  std::int64_t Length() const { return length_; }
  // The record count its status record gives; false when that cannot be
  // read (ReadError says why).
  bool ReadStoredCount(std::int32_t& count) {
    std::size_t done = 0;
    const int rc = files_.ReadAt(handle_, 0, buffer_.data(), record_size_, done);
    if (rc != 0 || done != record_size_) {
      read_error_ = rc != 0 ? rc : platform::dos::kReadFault;
      return false;
    }
    count = engine::GetInt32(buffer_.data() + engine::kStatusRecordCount);
    return true;
  }
  // Why the file's length cannot be real (room.h) for a status record that
  // counts `stored_count` records, or "".
  std::string Implausible(std::int32_t stored_count) {
    std::int64_t allocated = -1;
    if (files_.AllocatedSize(handle_, allocated) != platform::dos::kOk) allocated = -1;
    return ImplausibleLength(length_, allocated, stored_count, static_cast<int>(record_size_));
  }
  // Records in the file, the status record included.
  std::int32_t Records() const { return records_; }
  // The code of the read that ForEachRecord stopped at.
  int ReadError() const { return read_error_; }

  // Calls visit(bytes) with the status record (Records() is at least 1).
  template <class Visit>
  bool ReadStatus(Visit&& visit, RecordNumber& failed_at) {
    std::size_t done = 0;
    const int rc = files_.ReadAt(handle_, 0, buffer_.data(), record_size_, done);
    if (rc != 0 || done != record_size_) {
      read_error_ = rc != 0 ? rc : platform::dos::kReadFault;
      failed_at = 0;
      return false;
    }
    visit(buffer_.data());
    return true;
  }

  // Calls visit(n, bytes) for every record n = 1 .. Records() - 1 in order.
  // False when a read fails or comes back short; `failed_at` then names the
  // first record of the chunk.
  template <class Visit>
  bool ForEachRecord(Visit&& visit, RecordNumber& failed_at) {
    for (std::int64_t first = 1; first < records_;) {
      const auto count = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(kChunkRecords), records_ - first));
      const std::size_t bytes = count * record_size_;
      std::size_t done = 0;
      const int rc = files_.ReadAt(handle_, first * record_size_, buffer_.data(), bytes, done);
      if (rc != 0 || done != bytes) {
        read_error_ = rc != 0 ? rc : platform::dos::kReadFault;
        failed_at = static_cast<RecordNumber>(first);
        return false;
      }
      for (std::size_t k = 0; k < count; ++k)
        visit(static_cast<RecordNumber>(first + static_cast<std::int64_t>(k)),
              buffer_.data() + k * record_size_);
      first += static_cast<std::int64_t>(count);
    }
    return true;
  }

 private:
  platform::Files& files_;
  std::size_t record_size_;
  platform::FileHandle handle_ = platform::kNoHandle;
  std::int64_t length_ = 0;
  std::int32_t records_ = 0;
  int read_error_ = 0;
  std::vector<std::uint8_t> buffer_;
};


// The entries a rebuild gives for one index: the keys one after the other
// in one arena, so that a million records cost two allocations, not a
// million. Both vectors keep their capacity from one index to the next.
class ExpectedEntries {
 public:
  void Clear() {
    arena_.clear();
    entries_.clear();
  }
  void Reserve(std::size_t entries) { entries_.reserve(entries); }
  void Add(std::string_view key, RecordNumber record) {
    entries_.push_back({arena_.size(), static_cast<std::uint32_t>(key.size()), record});
    arena_.insert(arena_.end(), key.begin(), key.end());
  }
  // Sorts into index order; a unique index keeps only the first record of
  // each key (the one a rebuild inserts first; later ones are refused).
  void Sort(bool allow_duplicates) {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      return CompareEntries(Key(a), a.record, Key(b), b.record) < 0;
    });
    if (!allow_duplicates) {
      entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                 [this](const Entry& a, const Entry& b) { return Key(a) == Key(b); }),
                     entries_.end());
    }
  }
  std::size_t Size() const { return entries_.size(); }
  std::string_view KeyAt(std::size_t i) const { return Key(entries_[i]); }
  RecordNumber RecordAt(std::size_t i) const { return entries_[i].record; }

 private:
  struct Entry {
    std::size_t offset;
    std::uint32_t length;
    RecordNumber record;
  };
  std::string_view Key(const Entry& e) const { return {arena_.data() + e.offset, e.length}; }

  std::vector<char> arena_;
  std::vector<Entry> entries_;
};

// Merges the sorted expected entries with the index's entries (in tree
// order, which the walker has found ascending).
EntryDifference Compare(const ExpectedEntries& expected,
                        const std::vector<engine::IndexEntry>& actual) {
  EntryDifference d;
  std::size_t e = 0, a = 0;
  auto missing = [&](std::size_t i) {
    if (d.missing++ == 0) d.first_missing = {std::string(expected.KeyAt(i)), expected.RecordAt(i)};
  };
  auto extra = [&](std::size_t i) {
    if (d.extra++ == 0) d.first_extra = actual[i];
  };
  while (e < expected.Size() && a < actual.size()) {
    const int c =
        CompareEntries(expected.KeyAt(e), expected.RecordAt(e), actual[a].Key, actual[a].Record);
    if (c == 0) {
      ++e;
      ++a;
    } else if (c < 0) {
      missing(e++);
    } else {
      extra(a++);
    }
  }
  while (e < expected.Size()) missing(e++);
  while (a < actual.size()) extra(a++);
  return d;
}

// The check of one set.
class SetCheck {
 public:
  SetCheck(platform::Files& files, const DatabaseDefinition& definition, const util::Dates& dates,
           CheckFindings& findings)
      : files_(files),
        definition_(definition),
        dates_(dates),
        findings_(findings),
        data_(files, definition.RecordLength) {}

  // The check's steps, in order.
  SetCheckResult Run(const std::string& data_file_path);

 private:
  using Outcome = SetCheckResult::Outcome;
  // What the check of one index file came to.
  enum class IndexVerdict { kSound, kDamaged, kReadFailed };

  // The outcome when the directory's lock is refused.
  std::optional<Outcome> LockRefused(int code);
  // Opens the data file and counts its live records; the outcome when it
  // cannot be opened or read.
  std::optional<Outcome> ReadDataFile();
  // Checks index file i as a tree and, when the data file has its status
  // record, against the entries a rebuild gives.
  IndexVerdict CheckIndex(int i);
  // Where the set's files are read, as the next run will leave them when an
  // earlier run's replacement is pending: for that, the journal's own
  // interpreter. The outcome when the journal is refused.
  std::optional<Outcome> FindFiles(const std::string& file_name);
  // The entries a rebuild inserts into index i, sorted; false when the data
  // file cannot be read.
  bool ExpectedFor(int i, std::uint8_t key_length, bool duplicates, const util::Dates& dates);
  // For a date index that differs: the other date orders under which the
  // data file gives exactly its entries ("DMY", "DMY or YMD"), or "";
  // none when the data file cannot be read.
  std::optional<std::string> OrdersThatFit(int i, std::uint8_t key_length, bool duplicates,
                                           const std::vector<engine::IndexEntry>& entries);
  Outcome DataReadFailed(RecordNumber failed_at);

  platform::Files& files_;
  const DatabaseDefinition& definition_;
  const util::Dates& dates_;
  CheckFindings& findings_;
  std::string directory_;
  FileNameSet names_;
  // The file read for each file of the set (role 0 the data file); empty
  // where a pending putting back leaves none.
  std::array<std::string, kSetFiles> paths_;
  // Held while the data file is open: the locks go after the file.
  DirectoryLocks locks_{files_};
  DataReader data_;
  // A file without a whole status record cannot be rebuilt; its index
  // files are then only checked as trees.
  bool has_status_ = false;
  bool data_damaged_ = false;
  std::int32_t live_ = 0;
  ExpectedEntries expected_;
  std::string key_;
  int other_order_ = 0;
  std::string other_orders_;
};

SetCheckResult SetCheck::Run(const std::string& data_file_path) {
  SetCheckResult result;
  // 1. The set's names, from the data file's.
  std::string file_name;
  SplitDirectory(files_.ExpandPath(data_file_path), directory_, file_name);
  std::string base;
  bool lower_case = false;
  SplitPickedName(file_name, base, lower_case);
  names_ = DeriveFileNames(base, lower_case);

  // 2. The directory's lock, shared: checks may run side by side, but never
  //    while a rebuild or purge replaces the set (its half-renamed files
  //    would look like damage).
  //    Those of the data file's own directory too, where it is reached
  //    through a link: a purge replaces it there.
  const std::vector<std::string> dirs =
      SetDirectories(files_, directory_, files_.ResolveLinks(directory_ + names_[0]));
  if (const std::optional<Outcome> refused = LockRefused(locks_.Take(dirs, true))) {
    result.outcome = *refused;
    return result;
  }

  // 3. A replacement that an earlier run left unfinished is no damage: the
  //    set is checked as the next run, which finishes it first, will leave
  //    it.
  if (const std::optional<Outcome> refused = FindFiles(file_name)) {
    result.outcome = *refused;
    return result;
  }

  // 4. The data file and its live records.
  if (const std::optional<Outcome> failed = ReadDataFile()) {
    result.outcome = *failed;
    return result;
  }

  // 5. Each index file.
  expected_.Reserve(static_cast<std::size_t>(live_));
  for (int i = 1; i <= kIndexCount; ++i) {
    if (definition_.Indexes[static_cast<std::size_t>(i)].IndexKeyLength == 0) continue;
    ++result.checked;
    const IndexVerdict verdict = CheckIndex(i);
    if (verdict == IndexVerdict::kReadFailed) {
      result.outcome = Outcome::kCannotRead;
      return result;
    }
    if (verdict == IndexVerdict::kDamaged) ++result.damaged_indexes;
  }

  // 6. The verdict.
  result.data_damaged = data_damaged_;
  result.other_order = other_order_;
  result.other_orders = other_orders_;
  result.outcome = result.damaged_indexes > 0 || data_damaged_ ? Outcome::kDamaged
                                                               : Outcome::kConsistent;
  return result;
}

std::optional<SetCheckResult::Outcome> SetCheck::LockRefused(int code) {
  if (code == platform::dos::kOk) return std::nullopt;
  const std::string dir = platform::WithTrailingSlash(locks_.FailedDirectory());
  if (code == platform::dos::kLockViolation) {
    findings_.Failure({dir, "the file set is in use by another run", "its directory is locked"});
    return Outcome::kInUse;
  }
  findings_.Failure({dir, "cannot be locked", LockFailureReason(files_, code)});
  return Outcome::kCannotRead;
}

std::optional<SetCheckResult::Outcome> SetCheck::FindFiles(const std::string& file_name) {
  SetCommit set(files_, directory_, file_name);
  // A name that blocks a rebuild keeps no file of the set from being read.
  set.Resolve();
  SetCommit::Pending pending;
  if (const std::optional<CommitFailure> refused = set.Report(pending)) {
    findings_.Failure(refused->problem);
    return Outcome::kJournalRefused;
  }
  for (int role = 0; role < kSetFiles; ++role)
    paths_[static_cast<std::size_t>(role)] =
        pending.pending ? pending.source[static_cast<std::size_t>(role)] : set.FinalPath(role);
  if (pending.pending) findings_.ReplacementPending(pending.rolling_back);
  return std::nullopt;
}

std::optional<SetCheckResult::Outcome> SetCheck::ReadDataFile() {
  // The data file is always base + ".ADR", whatever extension was given, as
  // in a rebuild.
  findings_.DataFile(directory_ + names_[0]);
  if (const int rc = data_.Open(paths_[0]); rc != 0) {
    findings_.Failure(
        {directory_ + names_[0], "cannot open the data file", FailureReason(files_, rc)});
    return Outcome::kCannotRead;
  }
  has_status_ = data_.Records() >= 1;
  if (!has_status_) {
    findings_.DataFileShort(names_[0], data_.Length());
    data_damaged_ = true;
    return std::nullopt;
  }
  // Before any record is read, so that a sparse terabyte is never read
  // through.
  std::int32_t stored_count = 0;
  if (!data_.ReadStoredCount(stored_count)) return DataReadFailed(0);
  if (const std::string why = data_.Implausible(stored_count); !why.empty()) {
    findings_.Failure({directory_ + names_[0], why, ""});
    return Outcome::kCannotRead;
  }
  DataSurvey survey(definition_, data_.Length(), data_.Records());
  RecordNumber failed_at = 0;
  if (!data_.ReadStatus(
          [&](const std::uint8_t* record) { survey.Status(record); }, failed_at) ||
      !data_.ForEachRecord(
          [&](RecordNumber n, const std::uint8_t* record) { survey.Record(n, record); },
          failed_at))
    return DataReadFailed(failed_at);
  survey.Finish();
  live_ = survey.Live();
  findings_.DataFileRead(names_[0], data_.Records() - 1, live_);
  if (survey.ProblemCount() > 0) {
    findings_.DataFileDamaged(names_[0], survey.Problems(), survey.ProblemCount());
    data_damaged_ = true;
  }
  findings_.PurgePreviewed(survey.Preview());
  return std::nullopt;
}

SetCheckResult::Outcome SetCheck::DataReadFailed(RecordNumber failed_at) {
  findings_.Failure({directory_ + names_[0], "cannot read record " + std::to_string(failed_at),
                     FailureReason(files_, data_.ReadError())});
  return Outcome::kCannotRead;
}

SetCheck::IndexVerdict SetCheck::CheckIndex(int i) {
  const IndexDefinition& index = definition_.Indexes[static_cast<std::size_t>(i)];
  const auto key_length = static_cast<std::uint8_t>(index.IndexKeyLength & 0xFF);
  const bool duplicates = (index.DupAllowed & 0xFF) != 0;
  const std::string& name = names_[static_cast<std::size_t>(i)];

  const engine::IndexReport report =
      engine::CheckIndexFile(files_, paths_[static_cast<std::size_t>(i)],
                             engine::IndexLayout{key_length, duplicates, false});
  if (!report.Sound()) {
    findings_.IndexDamaged(i, name, report);
    return IndexVerdict::kDamaged;
  }
  if (!has_status_) {
    findings_.IndexSound(i, name, report.Entries.size(), nullptr);
    return IndexVerdict::kSound;
  }

  if (!ExpectedFor(i, key_length, duplicates, dates_)) return IndexVerdict::kReadFailed;
  const EntryDifference d = Compare(expected_, report.Entries);
  if ((d.missing > 0 || d.extra > 0) && index.DateKeyRange.First > 0) {
    const std::optional<std::string> fits =
        OrdersThatFit(i, key_length, duplicates, report.Entries);
    if (!fits) return IndexVerdict::kReadFailed;
    if (!fits->empty()) {
      ++other_order_;
      other_orders_ = *fits;
      findings_.IndexBuiltForOtherOrder(i, name, report.Entries.size(), d, *fits);
      return IndexVerdict::kDamaged;
    }
  }
  findings_.IndexSound(i, name, report.Entries.size(), &d);
  return d.missing == 0 && d.extra == 0 ? IndexVerdict::kSound : IndexVerdict::kDamaged;
}

std::optional<std::string> SetCheck::OrdersThatFit(
    int i, std::uint8_t key_length, bool duplicates,
    const std::vector<engine::IndexEntry>& entries) {
  std::string fits;
  for (std::uint8_t order = 0; order <= 2; ++order) {
    if (order == dates_.DateOrder) continue;
    util::Dates other(dates_);
    other.InitDates({order, dates_.DecimalChar, dates_.ThousandsChar, dates_.DateSeparator,
                     dates_.TimeSeparator});
    if (!ExpectedFor(i, key_length, duplicates, other)) return std::nullopt;
    const EntryDifference d = Compare(expected_, entries);
    if (d.missing == 0 && d.extra == 0)
      fits += (fits.empty() ? "" : " or ") + std::string(util::DateOrderLetters(order));
  }
  return fits;
}

bool SetCheck::ExpectedFor(int i, std::uint8_t key_length, bool duplicates,
                           const util::Dates& dates) {
  // Every live record under its own number, the key built from the record
  // as stored and cut to the key length.
  expected_.Clear();
  const std::size_t limit = std::min<std::size_t>(key_length, engine::kMaxKeyLength);
  RecordNumber failed_at = 0;
  const bool read = data_.ForEachRecord(
      [&](RecordNumber n, const std::uint8_t* record) {
        if (RecordSource::KindOf(record) != RecordSource::Kind::Live) return;
        BuildKey(definition_, record, i, dates, key_);
        if (key_.size() > limit) key_.resize(limit);
        expected_.Add(key_, n);
      },
      failed_at);
  if (!read) {
    DataReadFailed(failed_at);
    return false;
  }
  expected_.Sort(duplicates);
  return true;
}

}  // namespace

SetCheckResult CheckSet(platform::Files& files, const DatabaseDefinition& definition,
                        const util::Dates& dates, const std::string& data_file_path,
                        CheckFindings& findings) {
  return SetCheck(files, definition, dates, findings).Run(data_file_path);
}

}  // namespace adrfix::repair
