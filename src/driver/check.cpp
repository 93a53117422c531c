// The read-only check of an index file set against its data file.

#include "driver/check.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <climits>
#include <new>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run_report.h"
#include "engine/engine.h"
#include "engine/file_format.h"
#include "engine/index_checker.h"
#include "platform/clocks.h"
#include "platform/paths.h"
#include "repair/commit_journal.h"
#include "repair/directory_locks.h"
#include "repair/recovery.h"
#include "util/dates.h"

namespace adrfix::driver {

using repair::AddressDefinition;
using repair::BuildKey;
using repair::DatabaseDefinition;
using repair::DeriveFileNames;
using repair::DirectoryLocks;
using repair::FileNameSet;
using repair::GetLong;
using repair::IndexDefinition;
using repair::Journal;
using repair::JournalEntry;
using repair::SetDirectories;
using repair::JournalPresent;
using repair::kIndexCount;
using repair::ReadJournal;
using repair::SplitDirectory;
using repair::SplitPickedName;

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
  // Records in the file, the status record included.
  std::int32_t Records() const { return records_; }
  // The code of the read that ForEachRecord stopped at.
  int ReadError() const { return read_error_; }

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

// A key for a report line: printable ASCII as it is, anything else (code
// page 437 letters, control bytes) and the quote and backslash as \xNN.
std::string Shown(std::string_view key) {
  std::string text = "\"";
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text + "\"";
}

std::string Described(std::string_view key, RecordNumber record) {
  return "record " + std::to_string(record) + " " + Shown(key);
}

struct Difference {
  std::size_t missing = 0;
  std::size_t extra = 0;
  std::string first_missing;
  std::string first_extra;
};

// Merges the sorted expected entries with the index's entries (in tree
// order, which the walker has found ascending).
Difference Compare(const ExpectedEntries& expected, const std::vector<engine::IndexEntry>& actual) {
  Difference d;
  std::size_t e = 0, a = 0;
  auto missing = [&](std::size_t i) {
    if (d.missing++ == 0) d.first_missing = Described(expected.KeyAt(i), expected.RecordAt(i));
  };
  auto extra = [&](std::size_t i) {
    if (d.extra++ == 0) d.first_extra = Described(actual[i].Key, actual[i].Record);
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

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where the files of a set whose replacement is pending have their
// contents: a final name maps to the new file that still waits under its
// temporary name, or, when the old files are being put back, to the old
// file's second name.
struct PendingFiles {
  std::map<std::string, std::string> sources;
  std::string PathOf(platform::Files& files, const std::string& path) const {
    auto it = sources.find(path);
    if (it == sources.end()) it = sources.find(files.ResolveLinks(path));
    return it == sources.end() ? path : it->second;
  }
};

PendingFiles PendingReplacement(platform::Files& files, const std::string& directory,
                                std::ostream& out) {
  PendingFiles pending;
  if (!JournalPresent(files, directory)) return pending;
  Journal journal;
  bool whole = false;
  if (ReadJournal(files, directory, journal, whole) != 0 || !whole) return pending;
  for (const JournalEntry& e : journal.entries) {
    const std::string& source = journal.rolling_back ? e.backup : e.from;
    platform::FileHandle handle = platform::kNoHandle;
    if (source.empty() || files.OpenReadOnly(source, handle) != 0) continue;
    files.Close(handle);
    pending.sources[e.to] = source;
  }
  out << "replacement pending: an earlier run stopped while "
      << (journal.rolling_back ? "it put back the old files" : "its new files took their names")
      << "; the next run finishes it; checked as it will leave the set\n";
  return pending;
}

// What a check found, for its JSON summary.
struct CheckSummary {
  struct Index {
    int index;
    std::string file;
    const char* verdict;  // "ok", "damaged", "differs", "not compared"
    std::size_t entries = 0, missing = 0, extra = 0;
    std::string detail;
  };
  std::string data_file;
  std::int64_t records = -1, live = -1;
  std::vector<Index> indexes;
};

// The check of one set: RunCheck adds the end after a failed allocation and
// the JSON summary.
class SetCheck {
 public:
  SetCheck(platform::Files& files, const DatabaseDefinition& definition, const util::Dates& dates,
           std::ostream& out, std::ostream& err, CheckSummary& summary)
      : files_(files),
        definition_(definition),
        dates_(dates),
        out_(out),
        err_(err),
        summary_(summary),
        data_(files, definition.RecordLength) {}

  // The check's steps, in order; the exit code.
  int Run(const std::string& data_file_path);

 private:
  // What the check of one index file came to.
  enum class IndexVerdict { kSound, kDamaged, kReadFailed };

  // The exit code when a directory's lock is refused with `code`.
  std::optional<int> LockRefused(int code);
  // Opens the data file and counts its live records; the exit code when it
  // cannot be opened or read.
  std::optional<int> ReadDataFile(const PendingFiles& pending);
  // Checks index file i as a tree and, when the data file has its status
  // record, against the entries a rebuild gives.
  IndexVerdict CheckIndex(int i, const PendingFiles& pending);
  // The entries a rebuild inserts into index i, sorted; false when the data
  // file cannot be read.
  bool ExpectedFor(int i, std::uint8_t key_length, bool duplicates);
  void ReportDifference(const std::string& name, const Difference& d);
  // The last line and the exit code.
  int Verdict(int checked, int damaged_indexes);
  int DataReadFailed(RecordNumber failed_at);

  platform::Files& files_;
  const DatabaseDefinition& definition_;
  const util::Dates& dates_;
  std::ostream& out_;
  std::ostream& err_;
  CheckSummary& summary_;
  std::string directory_;
  FileNameSet names_;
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
};

}  // namespace

int RunCheck(platform::Files& files, const util::CountrySettings& country,
             const std::string& data_file_path, std::ostream& out, std::ostream& err, bool json) {
  // The century of six-digit dates comes from today's date, so the keys are
  // built with the real clock, as a rebuild run today builds them.
  platform::RealClock clock;
  util::Dates dates(clock);
  dates.InitDates(country);
  return RunCheck(files, AddressDefinition(), dates, data_file_path, out, err, json);
}

namespace {

int SetCheck::Run(const std::string& data_file_path) {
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
  if (const std::optional<int> code = LockRefused(locks_.Take(dirs, true))) return *code;

  // 3. A replacement that an earlier run left unfinished is no damage: the
  //    set is checked as the next run, which finishes it first, will leave
  //    it.
  const PendingFiles pending = PendingReplacement(files_, directory_, out_);

  // 4. The data file and its live records.
  if (const std::optional<int> code = ReadDataFile(pending)) return *code;

  // 5. Each index file.
  expected_.Reserve(static_cast<std::size_t>(live_));
  int checked = 0;
  int damaged_indexes = 0;
  for (int i = 1; i <= kIndexCount; ++i) {
    if (definition_.Indexes[static_cast<std::size_t>(i)].IndexKeyLength == 0) continue;
    ++checked;
    const IndexVerdict verdict = CheckIndex(i, pending);
    if (verdict == IndexVerdict::kReadFailed) return exit_code::kCannotOpen;
    if (verdict == IndexVerdict::kDamaged) ++damaged_indexes;
  }

  // 6. The verdict.
  return Verdict(checked, damaged_indexes);
}

std::optional<int> SetCheck::LockRefused(int code) {
  if (code == platform::dos::kOk) return std::nullopt;
  const std::string dir = platform::WithTrailingSlash(locks_.FailedDirectory());
  if (code == platform::dos::kLockViolation) {
    ReportFailure(err_, dir, "the file set is in use by another run", "its directory is locked");
    return exit_code::kInUse;
  }
  ReportFailure(err_, dir, "cannot be locked", LockFailureReason(files_, code));
  return exit_code::kCannotOpen;
}

std::optional<int> SetCheck::ReadDataFile(const PendingFiles& pending) {
  // The data file is always base + ".ADR", whatever extension was given, as
  // in a rebuild.
  summary_.data_file = directory_ + names_[0];
  if (const int rc = data_.Open(pending.PathOf(files_, directory_ + names_[0])); rc != 0) {
    ReportFailure(err_, directory_ + names_[0], "cannot open the data file",
                  FailureReason(files_, rc));
    return exit_code::kCannotOpen;
  }
  has_status_ = data_.Records() >= 1;
  if (!has_status_) {
    out_ << names_[0] << ": damaged: shorter than one record (" << data_.Length()
         << " bytes); the index files are checked as trees only\n";
    data_damaged_ = true;
    return std::nullopt;
  }
  const RecordNumber total = data_.Records() - 1;
  RecordNumber failed_at = 0;
  const bool read = data_.ForEachRecord(
      [&](RecordNumber, const std::uint8_t* record) { live_ += GetLong(record) == 0 ? 1 : 0; },
      failed_at);
  if (!read) return DataReadFailed(failed_at);
  summary_.records = total;
  summary_.live = live_;
  out_ << names_[0] << ": " << Plural(static_cast<std::size_t>(total), "record", "records")
       << " (" << live_ << " live)\n";
  return std::nullopt;
}

int SetCheck::DataReadFailed(RecordNumber failed_at) {
  ReportFailure(err_, directory_ + names_[0], "cannot read record " + std::to_string(failed_at),
                FailureReason(files_, data_.ReadError()));
  return exit_code::kCannotOpen;
}

SetCheck::IndexVerdict SetCheck::CheckIndex(int i, const PendingFiles& pending) {
  const IndexDefinition& index = definition_.Indexes[static_cast<std::size_t>(i)];
  const auto key_length = static_cast<std::uint8_t>(index.IndexKeyLength & 0xFF);
  const bool duplicates = (index.DupAllowed & 0xFF) != 0;
  const std::string& name = names_[static_cast<std::size_t>(i)];

  const engine::IndexReport report =
      engine::CheckIndexFile(files_, pending.PathOf(files_, directory_ + name),
                             engine::IndexLayout{key_length, duplicates, false});
  if (!report.Sound()) {
    summary_.indexes.push_back({i, name, "damaged", report.Entries.size(), 0, 0,
                                report.Problems.empty() ? "unreadable" : report.Problems.front()});
    out_ << name << ": damaged: "
         << (report.Problems.empty() ? std::string("unreadable") : report.Problems.front());
    if (report.Problems.size() > 1)
      out_ << " (and " << Plural(report.Problems.size() - 1, "more problem", "more problems")
           << ")";
    out_ << "\n";
    return IndexVerdict::kDamaged;
  }
  if (!has_status_) {
    summary_.indexes.push_back({i, name, "not compared", report.Entries.size(), 0, 0, ""});
    out_ << name << ": sound tree (" << Plural(report.Entries.size(), "entry", "entries")
         << "), not compared\n";
    return IndexVerdict::kSound;
  }

  if (!ExpectedFor(i, key_length, duplicates)) return IndexVerdict::kReadFailed;
  const Difference d = Compare(expected_, report.Entries);
  summary_.indexes.push_back({i, name, d.missing == 0 && d.extra == 0 ? "ok" : "differs",
                              report.Entries.size(), d.missing, d.extra,
                              d.missing > 0 ? "first missing: " + d.first_missing
                              : d.extra > 0 ? "first extra: " + d.first_extra
                                            : ""});
  if (d.missing == 0 && d.extra == 0) {
    out_ << name << ": ok (" << Plural(report.Entries.size(), "entry", "entries") << ")\n";
    return IndexVerdict::kSound;
  }
  ReportDifference(name, d);
  return IndexVerdict::kDamaged;
}

bool SetCheck::ExpectedFor(int i, std::uint8_t key_length, bool duplicates) {
  // Every live record under its own number, the key built from the record
  // as stored and cut to the key length.
  expected_.Clear();
  const std::size_t limit = std::min<std::size_t>(key_length, engine::kMaxKeyLength);
  RecordNumber failed_at = 0;
  const bool read = data_.ForEachRecord(
      [&](RecordNumber n, const std::uint8_t* record) {
        if (GetLong(record) != 0) return;
        BuildKey(definition_, record, i, dates_, key_);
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

void SetCheck::ReportDifference(const std::string& name, const Difference& d) {
  out_ << name << ": ";
  if (d.missing > 0) out_ << Plural(d.missing, "entry", "entries") << " missing";
  if (d.missing > 0 && d.extra > 0) out_ << ", ";
  if (d.extra > 0)
    out_ << (d.missing > 0 ? std::to_string(d.extra) + " extra"
                           : Plural(d.extra, "extra entry", "extra entries"));
  if (d.missing > 0) out_ << "; first missing: " << d.first_missing;
  if (d.extra > 0) out_ << "; first extra: " << d.first_extra;
  out_ << "\n";
}

int SetCheck::Verdict(int checked, int damaged_indexes) {
  if (damaged_indexes > 0) {
    out_ << "damage found: " << damaged_indexes << " of " << checked << " index files\n";
    return exit_code::kDamaged;
  }
  if (data_damaged_) {
    out_ << "damage found in the data file\n";
    return exit_code::kDamaged;
  }
  out_ << "consistent: " << Plural(static_cast<std::size_t>(checked), "index file", "index files")
       << " checked\n";
  return exit_code::kDone;
}


void WriteJson(std::ostream& out, const CheckSummary& summary, int code, std::int64_t ms) {
  std::ostringstream json;
  json << "{\"mode\":\"check\",\"data_file\":" << JsonString(summary.data_file)
       << ",\"exit_code\":" << code << ",\"result\":\""
       << (code == exit_code::kDone ? "consistent" : code == exit_code::kDamaged ? "damaged" : "failed")
       << "\"";
  if (summary.records >= 0) json << ",\"records\":" << summary.records << ",\"live\":" << summary.live;
  json << ",\"indexes\":[";
  for (std::size_t k = 0; k < summary.indexes.size(); ++k) {
    const CheckSummary::Index& x = summary.indexes[k];
    json << (k == 0 ? "" : ",") << "{\"index\":" << x.index << ",\"file\":" << JsonString(x.file)
         << ",\"verdict\":\"" << x.verdict << "\",\"entries\":" << x.entries
         << ",\"missing\":" << x.missing << ",\"extra\":" << x.extra
         << ",\"detail\":" << JsonString(x.detail) << "}";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(ms) / 1000.0);
  json << "],\"seconds\":" << seconds << "}\n";
  out << json.str();
}

}  // namespace

int RunCheck(platform::Files& files, const DatabaseDefinition& definition,
             const util::Dates& dates, const std::string& data_file_path, std::ostream& out,
             std::ostream& err, bool json) {
  CheckSummary summary;
  std::ostringstream text;
  const auto start = std::chrono::steady_clock::now();
  int code = exit_code::kDone;
  try {
    code = SetCheck(files, definition, dates, json ? text : out, err, summary).Run(data_file_path);
  } catch (const std::bad_alloc&) {
    // Unwinding has closed the files and let go of the lock.
    out.flush();
    err << kNotEnoughMemory << '\n';
    err.flush();
    return exit_code::kFatal;
  }
  if (json) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    WriteJson(out, summary, code, ms);
  }
  return code;
}

}  // namespace adrfix::driver
