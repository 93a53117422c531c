// The report of the read-only check: its lines, its JSON summary and its
// exit code, from what repair/set_check.h finds.

#include "driver/check_report.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/run_report.h"
#include "platform/clocks.h"
#include "repair/set_check.h"
#include "util/dates.h"

namespace adrfix::driver {

namespace {

using engine::RecordNumber;

// A key for a report line: printable ASCII as it is, anything else (code
// page 437 letters, control bytes) and the quote and backslash as \xNN.
std::string Shown(std::string_view key) {
  // Shows a key holding AB, a quote and the byte 0x84 as "AB\x22\x84". Because the quote and
  // backslash are escaped too, an unescaped quote can only be the one that opens or closes the
  // key.
  std::string text = "\"";
  for (const char c : key) {
    // Where plain char is signed, 0x84 would be negative and reach the format below as FFFFFF84,
    // so the byte is made unsigned first.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      // Four characters, as in \x84, and the terminating zero fill this exactly.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text + "\"";
}

std::string Described(const engine::IndexEntry& entry) {
  return "record " + std::to_string(entry.Record) + " " + Shown(entry.Key);
}

// Only exactly 1 takes the singular, so 0 gives "0 entries".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a check found, for its JSON summary.
struct CheckSummary {
  struct Index {
    int index;
    std::string file;
    // Points at a string literal given by the callback that adds the entry, so nothing here owns
    // or frees it.
    const char* verdict;  // "ok", "damaged", "differs", "not compared"
    // Missing and extra stay 0 for an index that was not compared with the expected entries; the
    // verdict tells that apart from a comparison that found no difference.
    std::size_t entries = 0, missing = 0, extra = 0;
    std::string detail;
    std::string date_order = {};  // "other date order": the order it fits
  };
  std::string data_file;
  std::string date_order;  // the run's
  // -1 means the data file's records were never counted, because the check ended earlier or the
  // file is shorter than one record. The JSON then leaves out the record counts and the data
  // problems, and tests only `records` for it, since DataFileRead sets both.
  std::int64_t records = -1, live = -1;
  std::vector<std::string> data_problems;  // the first ones
  // The full number found, which can be larger than the size of the list above.
  std::size_t data_problem_count = 0;
  std::optional<repair::PurgePreview> purge;
  std::vector<Index> indexes;
};

// The data file's problems written out one line each, the rest counted.
constexpr std::size_t kProblemLines = 5;

// Writes each finding as its line on `out` (a failure on `err`) and keeps
// it for the JSON summary. With `quiet` only the damage found and the
// failures are written.
class CheckReport final : public repair::CheckFindings {
 public:
  // `out_` takes what must be seen even with `quiet`; `info_` takes the rest and is the same
  // stream as `out_` unless `quiet` points it at the stream that drops everything. The streams and
  // `shown` are held by reference and must outlive the report.
  CheckReport(std::ostream& out, std::ostream& err, const ShownPaths& shown, bool quiet)
      : out_(out), info_(quiet ? null_ : out), err_(err), shown_(shown) {}

  // Replaces the name RunCheck put there before the check started.
  void DataFile(const std::string& path) override { summary.data_file = shown_(path); }
  void ReplacementPending(bool rolling_back) override {
    info_ << "replacement pending: an earlier run stopped while "
         << (rolling_back ? "it put back the old files" : "its new files took their names")
         << "; the next run finishes it; checked as it will leave the set\n";
  }
  void DataFileShort(const std::string& name, std::int64_t length) override {
    out_ << name << ": damaged: shorter than one record (" << length
         << " bytes); the index files are checked as trees only\n";
  }
  void DataFileRead(const std::string& name, std::int32_t records, std::int32_t live) override {
    summary.records = records;
    summary.live = live;
    info_ << name << ": " << Plural(static_cast<std::size_t>(records), "record", "records") << " ("
         << live << " live)\n";
  }
  void DataFileDamaged(const std::string& name, const std::vector<std::string>& problems,
                       std::size_t count) override {
    // The summary keeps the whole list it is given; the limit of five applies to the text lines
    // only.
    summary.data_problems = problems;
    summary.data_problem_count = count;
    // With 8 problems listed and a count of 12, five lines are written and then "and 7 more
    // problems". The remainder is taken from the count, not from the length of the list.
    for (std::size_t k = 0; k < problems.size() && k < kProblemLines; ++k)
      out_ << name << ": damaged: " << problems[k] << "\n";
    if (count > kProblemLines)
      out_ << name << ": and " << Plural(count - kProblemLines, "more problem", "more problems")
           << "\n";
  }
  void PurgePreviewed(const repair::PurgePreview& p) override {
    summary.purge = p;
    // A negative `bytes_freed` means that the file would grow: -512 reads "grows the file by 512
    // bytes". The JSON keeps the signed number.
    info_ << "a purge keeps " << p.address_kept << " address and " << p.memo_kept
          << " memo records, drops " << p.address_dropped << " deleted and " << p.memo_dropped
          << " memo records, and "
          << (p.bytes_freed >= 0 ? "frees " + std::to_string(p.bytes_freed)
                                 : "grows the file by " + std::to_string(-p.bytes_freed))
          << " bytes\n";
  }
  void IndexBuiltForOtherOrder(int i, const std::string& name, std::size_t entries,
                               const repair::EntryDifference& d,
                               const std::string& orders) override {
    // `orders` goes in twice: inside the sentence for readers, and alone as the field that
    // WriteJson writes only when it is not empty.
    summary.indexes.push_back({i, name, "other date order", entries, d.missing, d.extra,
                               "built for the date order " + orders, orders});
    // The text may name more than one order, while the option takes a single one of three letters,
    // so the first three characters are used for the suggested command.
    out_ << name << ": built for the date order " << orders << ", not " << summary.date_order
         << " (" << Plural(entries, "entry", "entries") << "): check it with --date-order="
         << orders.substr(0, 3) << ", or rebuild the set with --date-order=" << summary.date_order
         << "\n";
  }
  void IndexDamaged(int i, const std::string& name, const engine::IndexReport& report) override {
    // An index without any listed problem still needs a reason on its line, hence "unreadable".
    // With three problems the line shows the first and adds "(and 2 more problems)".
    const std::string first = report.Problems.empty() ? "unreadable" : report.Problems.front();
    summary.indexes.push_back({i, name, "damaged", report.Entries.size(), 0, 0, first});
    out_ << name << ": damaged: " << first;
    if (report.Problems.size() > 1)
      out_ << " (and " << Plural(report.Problems.size() - 1, "more problem", "more problems")
           << ")";
    out_ << "\n";
  }
  void IndexSound(int i, const std::string& name, std::size_t entries,
                  const repair::EntryDifference* d) override {
    // A null `d` means there was nothing to compare the entries with, so only the tree itself is
    // vouched for. This must come before any use of `d` below.
    if (d == nullptr) {
      summary.indexes.push_back({i, name, "not compared", entries, 0, 0, ""});
      info_ << name << ": sound tree (" << Plural(entries, "entry", "entries")
           << "), not compared\n";
      return;
    }
    // The detail has room for one example, and a missing entry goes before an extra one; the text
    // line gives both. `first_missing` and `first_extra` are read only when their count is above
    // 0.
    summary.indexes.push_back({i, name, d->missing == 0 && d->extra == 0 ? "ok" : "differs",
                               entries, d->missing, d->extra,
                               d->missing > 0 ? "first missing: " + Described(d->first_missing)
                               : d->extra > 0 ? "first extra: " + Described(d->first_extra)
                                              : ""});
    if (d->missing == 0 && d->extra == 0) {
      info_ << name << ": ok (" << Plural(entries, "entry", "entries") << ")\n";
      return;
    }
    ReportDifference(name, *d);
  }
  void Failure(const repair::FileFailure& failure) override {
    // The line goes to `err_`, so neither `quiet` nor --json silences it, and its text is kept as
    // the message of the JSON object.
    message = ReportFailure(err_, shown_(failure.file), failure.what, failure.reason);
  }

  // The last line of a check that went through, and the exit code.
  int Verdict(const repair::SetCheckResult& result) {
    using Outcome = repair::SetCheckResult::Outcome;
    // The first three outcomes end here without touching `message`, so the text stored by Failure
    // stays in place, and no closing line is written.
    switch (result.outcome) {
      case Outcome::kInUse: return exit_code::kInUse;
      case Outcome::kCannotRead: return exit_code::kCannotOpen;
      case Outcome::kJournalRefused: return exit_code::kRenameFailed;
      case Outcome::kDamaged:
      case Outcome::kConsistent: break;
    }
    const std::string in_data =
        summary.data_problem_count == 0
            ? std::string()
            : Plural(summary.data_problem_count, "problem", "problems");
    // Index damage is tested first because its message can also carry the data file's problems.
    // Two bad files of five, one of them built for another order, and three data problems give
    // "damage found: 2 of 5 index files (1 built for the date order DMY), and 3 problems in the
    // data file".
    if (result.damaged_indexes > 0) {
      message = "damage found: " + std::to_string(result.damaged_indexes) + " of " +
                std::to_string(result.checked) + " index files";
      if (result.other_order > 0)
        message += " (" + std::to_string(result.other_order) + " built for the date order " +
                   result.other_orders + ")";
      if (!in_data.empty()) message += ", and " + in_data + " in the data file";
      out_ << message << "\n";
      return exit_code::kDamaged;
    }
    if (result.data_damaged) {
      // The count is absent when the file is too short for one record: DataFileShort reports that
      // without adding to the problem count.
      message = "damage found in the data file" + (in_data.empty() ? "" : ": " + in_data);
      out_ << message << "\n";
      return exit_code::kDamaged;
    }
    message = "consistent: " +
              Plural(static_cast<std::size_t>(result.checked), "index file", "index files") +
              " checked";
    // Goes to `info_`, so a quiet check of a consistent set prints nothing; the message is still
    // set for the JSON.
    info_ << message << "\n";
    return exit_code::kDone;
  }

  CheckSummary summary;
  // The last line of the check, or its failure line without "adrfix: ".
  std::string message;

 private:
  // Expects at least one count above 0. Three missing and one extra begin "3 entries missing, 1
  // extra"; with none missing the noun has to be spelled out, as in "1 extra entry".
  void ReportDifference(const std::string& name, const repair::EntryDifference& d) {
    out_ << name << ": ";
    if (d.missing > 0) out_ << Plural(d.missing, "entry", "entries") << " missing";
    if (d.missing > 0 && d.extra > 0) out_ << ", ";
    if (d.extra > 0)
      out_ << (d.missing > 0 ? std::to_string(d.extra) + " extra"
                             : Plural(d.extra, "extra entry", "extra entries"));
    if (d.missing > 0) out_ << "; first missing: " << Described(d.first_missing);
    if (d.extra > 0) out_ << "; first extra: " << Described(d.first_extra);
    out_ << "\n";
  }

  // Has no buffer, so whatever is written to it is dropped. It stands before `info_` so that it is
  // constructed by the time that reference is bound to it.
  std::ostream null_{nullptr};
  std::ostream& out_;
  std::ostream& info_;
  std::ostream& err_;
  const ShownPaths& shown_;
};

void WriteJson(std::ostream& out, const CheckSummary& summary, int code,
               const std::string& message, std::int64_t ms) {
  JsonObject json;
  // Every code other than done and damaged gives "failed"; `exit_code` tells those cases apart.
  json.String("mode", "check")
      .String("data_file", summary.data_file)
      .Integer("exit_code", code)
      .String("result", code == exit_code::kDone      ? "consistent"
                        : code == exit_code::kDamaged ? "damaged"
                                                      : "failed")
      .String("message", message);
  if (summary.records >= 0) json.Integer("records", summary.records).Integer("live", summary.live);
  json.String("date_order", summary.date_order);
  if (summary.records >= 0) {
    JsonArray problems;
    for (const std::string& problem : summary.data_problems) problems.Add(JsonString(problem));
    // An empty array here means that the records were read and no problem was reported, which
    // differs from the field being absent.
    json.Raw("data_problems", problems.Text())
        .Integer("data_problem_count", static_cast<std::int64_t>(summary.data_problem_count));
  }
  if (summary.purge) {
    const repair::PurgePreview& p = *summary.purge;
    json.Raw("purge", JsonObject()
                          .Integer("address_kept", p.address_kept)
                          .Integer("address_dropped", p.address_dropped)
                          .Integer("memo_kept", p.memo_kept)
                          .Integer("memo_dropped", p.memo_dropped)
                          .Integer("bytes_freed", p.bytes_freed)
                          .Text());
  }
  JsonArray indexes;
  for (const CheckSummary::Index& x : summary.indexes) {
    JsonObject index;
    index.Integer("index", x.index)
        .String("file", x.file)
        .String("verdict", x.verdict)
        .Integer("entries", static_cast<std::int64_t>(x.entries))
        .Integer("missing", static_cast<std::int64_t>(x.missing))
        .Integer("extra", static_cast<std::int64_t>(x.extra))
        .String("detail", x.detail);
    if (!x.date_order.empty()) index.String("date_order", x.date_order);
    indexes.Add(index.Text());
  }
  json.Raw("indexes", indexes.Text()).Seconds("seconds", ms, 3);
  out << json.Text() << "\n";
}

}  // namespace

int RunCheck(platform::Files& files, const util::CountrySettings& country,
             const std::string& data_file_path, std::ostream& out, std::ostream& err, bool json,
             bool quiet) {
  // The century of six-digit dates comes from today's date, so the keys are
  // built with the real clock, as a rebuild run today builds them.
  platform::RealClock clock;
  util::Dates dates(clock);
  dates.InitDates(country);
  return RunCheck(files, repair::AddressDefinition(), dates, data_file_path, out, err, json, quiet);
}

int RunCheck(platform::Files& files, const repair::DatabaseDefinition& definition,
             const util::Dates& dates, const std::string& data_file_path, std::ostream& out,
             std::ostream& err, bool json, bool quiet) {
  // Taken before the path is expanded so that the reported time covers the whole check; a steady
  // clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const std::string path = files.ExpandPath(data_file_path);
  const ShownPaths shown(data_file_path, path);
  // With --json the text lines go nowhere: a stream without a buffer.
  std::ostream discard(nullptr);
  // Only the text for `out` is discarded; `err` is passed on unchanged. `discard` is declared
  // first because the report keeps a reference to it.
  CheckReport report(json ? discard : out, err, shown, quiet);
  // Has to be set before CheckSet runs, since the line about an index built for another order
  // quotes it.
  report.summary.date_order = util::DateOrderLetters(dates.DateOrder);
  // Named as given until the check reaches the data file itself, so that a
  // check refused before it (the set in use, a lock refused, an earlier
  // run's journal) still says which set it was.
  report.summary.data_file = data_file_path;
  int code = exit_code::kDone;
  if (const std::optional<PathRefusal> refused = RefusedPath(files, path)) {
    // Reported through the same callback as a failure inside the check, so the line on `err` and
    // the JSON message come out the same way.
    report.Failure({path, refused->what, ""});
    code = exit_code::kCannotOpen;
  } else {
    try {
      // CheckSet is an argument, so it finishes, calling back into `report` as it goes, before
      // Verdict starts. Verdict can therefore rely on the problem count in the summary.
      code = report.Verdict(repair::CheckSet(files, definition, dates, path, report));
    } catch (const std::bad_alloc&) {
      // Unwinding has closed the files and let go of the lock.
      out.flush();
      err << "adrfix: " << kNotEnoughMemory << '\n';
      err.flush();
      report.message = kNotEnoughMemory;
      code = exit_code::kFatal;
    }
  }
  // Reached after a refused path and after running out of memory as well, with the summary holding
  // whatever was gathered up to then.
  if (json) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    WriteJson(out, report.summary, code, report.message, ms);
  }
  return code;
}

}  // namespace adrfix::driver
