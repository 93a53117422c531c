#include "driver/batch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/fatal_reporters.h"
#include "driver/json.h"
#include "driver/run_report.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/interrupts.h"
#include "platform/output.h"
#include "platform/posix_files.h"
#include "repair/address_definition.h"
#include "repair/recovery.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::driver {

using repair::AddressDefinition;
using repair::DatabaseDefinition;
using repair::DefaultJobs;
using repair::DefaultMemoryBudget;
using repair::DuplicateChoice;
using repair::FileFailure;
using repair::kIndexCount;
using repair::MakeDataDir;
using repair::PairLinesFn;
using repair::Recovery;
using repair::SplitDirectory;

namespace {

// The terminal's progress line is redrawn at most this often.
constexpr std::int64_t kRedrawMs = 100;

std::string Seconds(std::int64_t ms) { return SecondsText(ms, 2); }

std::string Duration(std::int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string ProgressLine(const std::string& name, int pass, int passes, std::int32_t done,
                         std::int32_t total, double per_second, int columns) {
  const std::string head = "pass " + std::to_string(pass) + "/" + std::to_string(passes);
  const std::string count = std::to_string(done) + "/" + std::to_string(total) + " records";
  std::string rate, left;
  if (per_second > 0) {
    rate = std::to_string(static_cast<long long>(per_second)) + "/s";
    const auto remaining = static_cast<std::int64_t>(static_cast<double>(total - done) / per_second);
    left = Duration(std::max<std::int64_t>(remaining, 0)) + " left";
  }
  const auto width = static_cast<std::size_t>(std::max(columns - 1, 1));
  // Parts in the order they are given up.
  for (int drop = 0; drop <= 3; ++drop) {
    std::string line = drop < 3 ? name + "  " : std::string();
    line += head + "  " + count;
    if (drop < 2 && !rate.empty()) line += "  " + rate;
    if (drop < 1 && !left.empty()) line += "  " + left;
    if (line.size() <= width || drop == 3) return line.substr(0, width);
  }
  return {};
}

BatchView::BatchView(std::ostream& err, platform::InterruptWatch* interrupts,
                     const platform::Clock& clock, ProgressStyle style, int passes, int columns,
                     ShownPaths shown)
    : err_(err),
      interrupts_(interrupts),
      clock_(clock),
      style_(style),
      passes_(passes),
      columns_(columns),
      shown_(std::move(shown)),
      start_(clock.Milliseconds()) {}

void BatchView::FileStarted(int, const std::string& name) { name_ = name; }

void BatchView::PassStarted(int i) {
  index_ = i;
  ++pass_;
  pass_start_ = clock_.Milliseconds();
  last_draw_ = pass_start_ - kRedrawMs;
}

void BatchView::Progress(std::int32_t r, std::int32_t last_rec) {
  if (style_ != ProgressStyle::kTerminal || last_rec < 1) return;
  if ((r & 255) != 1 && r != last_rec) return;  // the clock is asked every 256 records
  const std::int64_t now = clock_.Milliseconds();
  if (now - last_draw_ < kRedrawMs && r != last_rec) return;
  last_draw_ = now;
  const std::int64_t elapsed = now - pass_start_;
  const double rate = elapsed > 0 ? static_cast<double>(r) * 1000.0 / static_cast<double>(elapsed) : 0;
  const std::string line = ProgressLine(name_, pass_, passes_, r, last_rec, rate, columns_);
  err_ << '\r' << line;
  if (line.size() < drawn_) err_ << std::string(drawn_ - line.size(), ' ');
  drawn_ = line.size();
  err_.flush();
}

void BatchView::EndProgressLine() {
  if (drawn_ == 0) return;
  err_ << '\r' << std::string(drawn_, ' ') << '\r';
  drawn_ = 0;
}

void BatchView::PassDone(int i, std::int32_t count) {
  // The time from the start of the run: with trees built side by side a
  // pass's own time says nothing (the first one waits for all of them).
  const std::int64_t ms = clock_.Milliseconds() - start_;
  passes_done_.push_back({i, count, ms});
  if (style_ == ProgressStyle::kNone) return;
  EndProgressLine();
  // A terminal's line never wraps: the name goes first, then the index's
  // number, then the end.
  const std::string pass = "pass " + std::to_string(pass_) + "/" + std::to_string(passes_);
  const std::string done =
      std::to_string(count) + " records  done at " + Seconds(ms) + " s";
  const std::string index = "  index " + std::to_string(i) + "  ";
  std::string line = name_ + "  " + pass + index + done;
  const auto width = static_cast<std::size_t>(std::max(columns_ - 1, 1));
  if (style_ == ProgressStyle::kTerminal && line.size() > width) {
    line = pass + index + done;
    if (line.size() > width) line = (pass + "  " + done).substr(0, width);
  }
  err_ << line << '\n';
  err_.flush();
}

void BatchView::Summary(const std::string& text) { summary_ = util::TrimRight(text); }

void BatchView::CannotCreateTemporary(const std::string&) {
  // Reported by the run, which knows the directory and the reason.
}

bool BatchView::StopRequested() {
  if (stop_now) return true;
  if (interrupts_ == nullptr) return false;
  if (++polls_ < kInterruptPollRecords) return false;
  polls_ = 0;
  return interrupts_->Requested();
}

platform::KeyCode BatchView::AbortQuestion() { return platform::key::kEsc; }

void BatchView::ClosingFiles() {
  EndProgressLine();
  if (style_ != ProgressStyle::kNone) err_ << "*** Closing Files - Please Wait ***\n";
}

bool BatchView::OpenDuplicateNotice(int i, const std::string& key) {
  EndProgressLine();
  err_ << "adrfix: " << name_ << ": Duplicate key found for index number - "
       << util::IntToText(i, 2) << "  Key Value - " << util::CutText(key, 35) << '\n';
  return true;
}

std::optional<DuplicateChoice> BatchView::ChooseDuplicate(int, const std::string&, int,
                                                          const PairLinesFn&) {
  // Nobody to ask: both records stay, the current one without this entry.
  return DuplicateChoice::kBoth;
}

void BatchView::SecondDuplicateNotice(int i, const std::string& key) {
  OpenDuplicateNotice(i, key);
}

void BatchView::CommitProblem(const FileFailure& problem) {
  EndProgressLine();
  ReportFailure(err_, shown_(problem.file), problem.what, problem.reason);
}


namespace {

int PassCount(const DatabaseDefinition& definition) {
  int passes = 0;
  for (int i = 1; i <= kIndexCount; ++i)
    if (definition.Indexes[static_cast<std::size_t>(i)].IndexKeyLength > 0) ++passes;
  return passes;
}

// One batch run, step by step: the path, the files, the pass, the summary.
// Each step that ends the run leaves its outcome (exit code, JSON result,
// the failure line) and says so by returning false.
class BatchRun {
 public:
  BatchRun(const Options& options, const PlatformOverrides& overrides, std::ostream& err);

  // The steps up to the end of the pass; the outcome is then set.
  void Run();
  // The text or JSON summary on `out`, after the new files have their names.
  void WriteSummary(std::ostream& out) const;
  int Code() const { return code_; }

 private:
  // 1. A path that no run can take is refused before anything is opened.
  bool PathTaken();
  // 2. The lock, an earlier run's unfinished replacement, the old data file
  //    and the new files under their temporary names.
  bool FilesOpened(repair::Recovery& recovery);
  // 3. The pass and the commit of the new set.
  void Pass(repair::Recovery& recovery);
  // What opening, the pass or the commit came to; false when it ends the
  // run, with the outcome set and the failure reported.
  bool Ended(const repair::Recovery::FixOutcome& fixed);
  void Fail(int code, const char* result, const std::string& file, const std::string& what,
            const std::string& reason);
  std::string JsonSummary() const;

  const Options& options_;
  std::ostream& err_;
  std::unique_ptr<platform::Files> own_files_;
  platform::Files* files_;
  std::unique_ptr<platform::Clock> own_clock_;
  platform::Clock* clock_;
  util::CountrySettings country_;
  const std::string typed_;  // the data file as the user gave it
  const std::string path_;   // expanded
  const ShownPaths shown_;
  // A fatal engine error reports on `err` and ends with exit_code::kFatal.
  StreamFatalReporter fatal_reporter_;
  BatchView view_;
  // Interrupts are held back from the opening of the files on, so that one
  // that comes meanwhile is answered at the first record.
  std::optional<platform::InterruptWatch> interrupts_;
  // The engine and the dates outlive the run that uses them; all three go
  // at the end of Run(), the files closed and the lock let go before the
  // summary, with what the summary needs kept.
  std::optional<engine::Engine> engine_;
  std::optional<util::Dates> dates_;
  std::unique_ptr<Recovery> recovery_;
  std::optional<Recovery::Counts> counts_;
  repair::FileNameSet names_;
  std::string backup_directory_;

  int code_ = exit_code::kDone;
  const char* result_ = "done";
  std::string message_;  // the failure line, without "adrfix: "
};

ProgressStyle StyleFor(const Options& options, const PlatformOverrides& overrides, int& columns) {
  columns = 80;
  if (options.quiet) return ProgressStyle::kNone;
  if (overrides.err != nullptr || !platform::StandardErrorIsTerminal()) return ProgressStyle::kLines;
  columns = platform::TerminalColumns(2);
  return ProgressStyle::kTerminal;
}

BatchView MakeView(const Options& options, const PlatformOverrides& overrides, std::ostream& err,
                   const platform::Clock& clock, const ShownPaths& shown) {
  int columns = 0;
  const ProgressStyle style = StyleFor(options, overrides, columns);
  return BatchView(err, nullptr, clock, style, PassCount(AddressDefinition()), columns, shown);
}

BatchRun::BatchRun(const Options& options, const PlatformOverrides& overrides, std::ostream& err)
    : options_(options),
      err_(err),
      files_(GivenOr<platform::PosixFiles>(overrides.files, own_files_)),
      clock_(GivenOr<platform::RealClock>(overrides.clock, own_clock_)),
      country_(overrides.country.value_or(util::CountryFromLocale())),
      typed_(options.params.at(1)),
      path_(files_->ExpandPath(typed_)),
      shown_(typed_, path_),
      fatal_reporter_(err, shown_),
      view_(MakeView(options, overrides, err, *clock_, shown_)) {}

void BatchRun::Fail(int code, const char* result, const std::string& file, const std::string& what,
                    const std::string& reason) {
  code_ = code;
  result_ = result;
  message_ = ReportFailure(err_, shown_(file), what, reason);
}

void BatchRun::Run() {
  if (!PathTaken()) return;
  std::string directory, name;
  SplitDirectory(path_, directory, name);
  try {
    engine::Engine& engine = engine_.emplace(*files_, *clock_, fatal_reporter_);
    engine.AllowRecordSizeChange = true;
    util::Dates& dates = dates_.emplace(*clock_);
    dates.InitDates(country_);
    interrupts_.emplace();
    if (interrupts_->Active()) view_.WatchInterrupts(&*interrupts_);
    recovery_ = std::make_unique<Recovery>(AddressDefinition(), engine, *files_, dates);
    recovery_->SetDataDir(MakeDataDir(directory));
    engine.ErrorLogDirectory = MakeDataDir(directory);
    recovery_->ChooseDataFile(name);
    recovery_->SetPurge(options_.purge);
    recovery_->SetMemoryBudget(options_.memory.value_or(DefaultMemoryBudget()));
    recovery_->SetJobs(options_.jobs.value_or(DefaultJobs()));
    recovery_->SetBackup(options_.backup);
    if (FilesOpened(*recovery_)) Pass(*recovery_);
  } catch (const platform::ProgramEnd& end) {
    code_ = end.code;
    result_ = end.code == exit_code::kFatal ? "fatal" : "ended";
    message_ = fatal_reporter_.Reported();
  } catch (const std::bad_alloc&) {
    code_ = exit_code::kFatal;
    result_ = "not_enough_memory";
    message_ = kNotEnoughMemory;
  }
  if (recovery_ != nullptr && !view_.Passes().empty()) counts_ = recovery_->Counted();
  if (recovery_ != nullptr) {
    names_ = recovery_->Names();
    backup_directory_ = recovery_->BackupDirectory();
  }
  recovery_.reset();
  engine_.reset();
  dates_.reset();
  view_.WatchInterrupts(nullptr);
  interrupts_.reset();
  // Said once the files are closed and the lock let go.
  if (result_ == std::string_view("not_enough_memory")) {
    err_ << "adrfix: " << kNotEnoughMemory << '\n';
    err_.flush();
  }
}

bool BatchRun::PathTaken() {
  const std::optional<PathRefusal> refused = RefusedPath(*files_, path_);
  if (!refused) return true;
  Fail(exit_code::kCannotOpen, refused->result, path_, refused->what, "");
  return false;
}

bool BatchRun::FilesOpened(Recovery& recovery) {
  const Recovery::FixOutcome opened = recovery.OpenAllFiles();
  if (!recovery.EarlierRunNote().empty()) err_ << "adrfix: " << recovery.EarlierRunNote() << "\n";
  if (opened.result == Recovery::FixResult::Completed && recovery.PartialRecordBytes() > 0)
    err_ << "adrfix: " << typed_ << ": " << PartialRecordWarning(recovery.PartialRecordBytes())
         << "\n";
  return Ended(opened);
}

void BatchRun::Pass(Recovery& recovery) { Ended(recovery.FixFile(view_)); }

bool BatchRun::Ended(const Recovery::FixOutcome& fixed) {
  using Result = Recovery::FixResult;
  struct Row {
    Result result;
    int code;
    const char* name;
  };
  static constexpr Row kRows[] = {
      {Result::Completed, exit_code::kDone, "done"},
      {Result::PendingUnfinished, exit_code::kRenameFailed, "replacement_pending"},
      {Result::InUse, exit_code::kInUse, "in_use"},
      {Result::CannotLock, exit_code::kCannotOpen, "cannot_lock"},
      {Result::CannotOpen, exit_code::kCannotOpen, "cannot_open"},
      {Result::ImplausibleLength, exit_code::kCannotOpen, "cannot_open"},
      {Result::Aborted, exit_code::kInterrupted, "interrupted"},
      {Result::CannotCreateTemporary, exit_code::kCannotOpen, "cannot_open"},
      {Result::NoRoom, exit_code::kCannotOpen, "no_room"},
      {Result::RenameFailed, exit_code::kRenameFailed, "rename_failed"},
  };
  if (fixed.result == Result::Completed) return true;
  const Row* row = std::find_if(std::begin(kRows), std::end(kRows),
                                [&](const Row& r) { return r.result == fixed.result; });
  if (fixed.result == Result::RenameFailed) {
    // Reported by the view: the file, what happened, the cause.
    code_ = row->code;
    result_ = row->name;
    message_ = FileFailure{shown_(fixed.problem.file), fixed.problem.what, fixed.problem.reason}
                   .Text();
  } else if (fixed.result == Result::Aborted) {
    Fail(row->code, row->name, path_, "interrupted", "the old files are unchanged");
  } else {
    Fail(row->code, row->name, fixed.problem.file, fixed.problem.what, fixed.problem.reason);
  }
  return false;
}

std::string BatchRun::JsonSummary() const {
  JsonObject json;
  json.String("mode", "batch")
      .String("data_file", typed_)
      .Boolean("purge", options_.purge)
      .String("result", result_)
      .Integer("exit_code", code_)
      .String("message", message_);
  if (counts_) {
    const Recovery::Counts& r = *counts_;
    json.Integer("records", r.total).Integer("memo_records", r.memo_count);
    if (options_.purge) {
      json.Integer("copied", r.copied)
          .Integer("purged", r.total - r.memo_count - r.copied - r.dup_deleted)
          .Integer("duplicates_deleted", r.dup_deleted);
    }
    JsonArray indexes;
    for (const BatchView::PassTime& pass : view_.Passes()) {
      indexes.Add(JsonObject()
                      .Integer("index", pass.index)
                      .String("file", names_[static_cast<std::size_t>(pass.index)])
                      .String("verdict", code_ == exit_code::kDone ? "rebuilt" : "not replaced")
                      .Integer("records", pass.records)
                      .Seconds("seconds", pass.milliseconds)
                      .Text());
    }
    json.Raw("indexes", indexes.Text());
  }
  if (!backup_directory_.empty()) json.String("backup", backup_directory_);
  json.Seconds("seconds", view_.Elapsed());
  return json.Text();
}

void BatchRun::WriteSummary(std::ostream& out) const {
  if (options_.json) {
    out << JsonSummary() << '\n';
  } else if (code_ == exit_code::kDone && !options_.quiet) {
    if (!view_.SummaryText().empty())
      out << names_[0] << "  " << view_.SummaryText() << '\n';
    if (!backup_directory_.empty()) out << BackupLine(backup_directory_) << '\n';
    out << "Process Completed\n";
  }
}

}  // namespace

int RunBatch(const Options& options, const PlatformOverrides& overrides, std::ostream& out,
             std::ostream& err) {
  platform::IgnoreBrokenPipe();
  BatchRun run(options, overrides, err);
  run.Run();
  // The summary comes after the new files have their names, so a reader
  // that has gone away can never keep a run from committing.
  run.WriteSummary(out);
  return WithOutputChecked(run.Code(), out, err);
}

}  // namespace adrfix::driver
