#include "driver/batch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>

#include "driver/fatal_reporters.h"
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

std::string Seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ms) / 1000.0);
  return text;
}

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
                     const platform::Clock& clock, ProgressStyle style, int passes, int columns)
    : err_(err),
      interrupts_(interrupts),
      clock_(clock),
      style_(style),
      passes_(passes),
      columns_(columns) {}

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
  const std::int64_t ms = clock_.Milliseconds() - pass_start_;
  passes_done_.push_back({i, count, ms});
  if (style_ == ProgressStyle::kNone) return;
  EndProgressLine();
  err_ << name_ << "  pass " << pass_ << "/" << passes_ << "  index " << i << "  " << count
       << " records  " << Seconds(ms) << " s\n";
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
  ReportFailure(err_, problem.file, problem.what, problem.reason);
}


namespace {

// The outcome of a batch run, for the text and JSON summaries.
struct BatchOutcome {
  int code = exit_code::kDone;
  const char* result = "done";
  std::string message;  // the failure line, without "adrfix: "
};

void WriteJson(std::ostream& out, const std::string& data_file, const Options& options,
               const BatchOutcome& outcome, const Recovery* recovery, const BatchView* view,
               std::int64_t milliseconds) {
  std::ostringstream json;
  json << "{\"mode\":\"batch\",\"data_file\":" << JsonString(data_file)
       << ",\"purge\":" << (options.purge ? "true" : "false") << ",\"result\":\"" << outcome.result
       << "\",\"exit_code\":" << outcome.code
       << ",\"message\":" << JsonString(outcome.message);
  if (recovery != nullptr && view != nullptr && !view->Passes().empty()) {
    const Recovery::Counts counted = recovery->Counted();
    const std::int32_t live_or_deleted = counted.total - counted.memo_count;
    json << ",\"records\":" << counted.total << ",\"memo_records\":" << counted.memo_count;
    if (options.purge) {
      json << ",\"copied\":" << counted.copied
           << ",\"purged\":" << live_or_deleted - counted.copied - counted.dup_deleted
           << ",\"duplicates_deleted\":" << counted.dup_deleted;
    }
    json << ",\"indexes\":[";
    bool first = true;
    for (const BatchView::PassTime& pass : view->Passes()) {
      json << (first ? "" : ",") << "{\"index\":" << pass.index
           << ",\"file\":" << JsonString(recovery->Names()[static_cast<std::size_t>(pass.index)])
           << ",\"verdict\":\"" << (outcome.code == exit_code::kDone ? "rebuilt" : "not replaced")
           << "\",\"records\":" << pass.records << ",\"seconds\":" << Seconds(pass.milliseconds)
           << "}";
      first = false;
    }
    json << "]";
  }
  json << ",\"seconds\":" << Seconds(milliseconds) << "}\n";
  out << json.str();
}

// What a run came to, as the batch says it: its failure line on `err` (a
// failed commit the view has reported), its result for the JSON summary
// and its exit code. `path` is the data file as given.
BatchOutcome Reported(const Recovery::FixOutcome& fixed, const std::string& path,
                      std::ostream& err) {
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
      {Result::Aborted, exit_code::kInterrupted, "interrupted"},
      {Result::CannotCreateTemporary, exit_code::kCannotOpen, "cannot_open"},
      {Result::RenameFailed, exit_code::kRenameFailed, "rename_failed"},
  };
  BatchOutcome outcome;
  for (const Row& row : kRows) {
    if (row.result == fixed.result) outcome = {row.code, row.name, ""};
  }
  if (fixed.result == Result::Completed) return outcome;
  if (fixed.result == Result::RenameFailed) {
    outcome.message = fixed.problem.Text();
    return outcome;
  }
  const FileFailure problem = fixed.result == Result::Aborted
                                  ? FileFailure{path, "interrupted", "the old files are unchanged"}
                                  : fixed.problem;
  outcome.message = ReportFailure(err, problem.file, problem.what, problem.reason).substr(8);
  return outcome;
}

int PassCount(const DatabaseDefinition& definition) {
  int passes = 0;
  for (int i = 1; i <= kIndexCount; ++i)
    if (definition.Indexes[static_cast<std::size_t>(i)].IndexKeyLength > 0) ++passes;
  return passes;
}

}  // namespace

int RunBatch(const Options& options, const PlatformOverrides& overrides, std::ostream& out,
             std::ostream& err) {
  platform::IgnoreBrokenPipe();
  std::unique_ptr<platform::Files> own_files;
  platform::Files* files = GivenOr<platform::PosixFiles>(overrides.files, own_files);
  std::unique_ptr<platform::Clock> own_clock;
  platform::Clock* clock = GivenOr<platform::RealClock>(overrides.clock, own_clock);
  const std::int64_t start = clock->Milliseconds();
  // A fatal engine error reports on `err` and ends with exit_code::kFatal.
  StreamFatalReporter fatal_reporter(err);

  const std::string path = files->ExpandPath(options.params.at(1));
  BatchOutcome outcome;
  std::unique_ptr<Recovery> recovery;
  std::unique_ptr<BatchView> view;
  if (const std::string problem = NotADataFile(*files, path); !problem.empty()) {
    outcome = {exit_code::kCannotOpen, "not_a_data_file",
               ReportFailure(err, path, problem).substr(8)};
  } else {
    std::string directory, name;
    SplitDirectory(path, directory, name);
    try {
      engine::Engine engine(*files, *clock, fatal_reporter);
      engine.AllowRecordSizeChange = true;
      util::Dates dates(*clock);
      dates.InitDates(overrides.country.value_or(util::CountryFromLocale()));

      // Interrupts are held back from here on, so that one that comes while
      // the files are opened is answered at the first record.
      platform::InterruptWatch interrupts;
      recovery = std::make_unique<Recovery>(AddressDefinition(), engine, *files, dates);
      recovery->SetDataDir(MakeDataDir(directory));
      engine.ErrorLogDirectory = MakeDataDir(directory);
      recovery->ChooseDataFile(name);
      recovery->SetPurge(options.purge);
      recovery->SetMemoryBudget(options.memory.value_or(DefaultMemoryBudget()));
      recovery->SetJobs(options.jobs.value_or(DefaultJobs()));
      const Recovery::FixOutcome opened = recovery->OpenAllFiles();
      if (!recovery->EarlierRunNote().empty())
        err << "adrfix: " << recovery->EarlierRunNote() << "\n";
      if (opened.result != Recovery::FixResult::Completed) {
        outcome = Reported(opened, path, err);
      } else {
        ProgressStyle style = ProgressStyle::kNone;
        int columns = 80;
        if (!options.quiet) {
          const bool terminal = overrides.err == nullptr && platform::StandardErrorIsTerminal();
          style = terminal ? ProgressStyle::kTerminal : ProgressStyle::kLines;
          if (terminal) columns = platform::TerminalColumns(2);
        }
        view = std::make_unique<BatchView>(err, interrupts.Active() ? &interrupts : nullptr,
                                           *clock, style, PassCount(recovery->Definition), columns);
        outcome = Reported(recovery->FixFile(*view), path, err);
      }
    } catch (const platform::ProgramEnd& end) {
      outcome.code = end.code;
      outcome.result = end.code == exit_code::kFatal ? "fatal" : "ended";
    } catch (const std::bad_alloc&) {
      // Unwinding has closed the files and let go of the lock.
      err << kNotEnoughMemory << '\n';
      err.flush();
      outcome.code = exit_code::kFatal;
      outcome.result = "not_enough_memory";
      outcome.message = kNotEnoughMemory + 8;
    }
  }

  // The summary comes after the new files have their names, so a reader
  // that has gone away can never keep a run from committing.
  if (options.json) {
    WriteJson(out, path, options, outcome, recovery.get(), view.get(), clock->Milliseconds() - start);
  } else if (outcome.code == exit_code::kDone) {
    if (view && !view->SummaryText().empty())
      out << recovery->Names()[0] << "  " << view->SummaryText() << '\n';
    out << "Process Completed\n";
  }
  return WithOutputChecked(outcome.code, out, err);
}

}  // namespace adrfix::driver
