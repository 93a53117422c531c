#include "driver/batch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>

#include "driver/fatal_reporters.h"
#include "driver/run_failure.h"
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
    const std::int32_t live_or_deleted = recovery->Total - recovery->MemoCount;
    json << ",\"records\":" << recovery->Total << ",\"memo_records\":" << recovery->MemoCount;
    if (options.purge) {
      json << ",\"copied\":" << recovery->Copied
           << ",\"purged\":" << live_or_deleted - recovery->Copied - recovery->DupDeleted
           << ",\"duplicates_deleted\":" << recovery->DupDeleted;
    }
    json << ",\"indexes\":[";
    bool first = true;
    for (const BatchView::PassTime& pass : view->Passes()) {
      json << (first ? "" : ",") << "{\"index\":" << pass.index << ",\"file\":"
           << JsonString(recovery->FileNames[static_cast<std::size_t>(pass.index)])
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
  auto fail = [&](const RunFailure& failure) {
    outcome.code = failure.code;
    outcome.result = failure.result;
    outcome.message =
        ReportFailure(err, failure.line.file, failure.line.what, failure.line.reason).substr(8);
  };

  if (const std::string problem = NotADataFile(*files, path); !problem.empty()) {
    fail({exit_code::kCannotOpen, "not_a_data_file", {path, problem, ""}});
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
      recovery->DataDir = MakeDataDir(directory);
      engine.ErrorLogDirectory = recovery->DataDir;
      recovery->ChooseDataFile(name);
      recovery->PurgeDeleted = options.purge;
      recovery->MemoryBudget = options.memory.value_or(DefaultMemoryBudget());
      recovery->Jobs = options.jobs.value_or(DefaultJobs());
      recovery->OpenAllFiles();
      if (!recovery->PendingNote.empty()) err << "adrfix: " << recovery->PendingNote << "\n";
      if (const std::optional<RunFailure> failure = OpeningFailure(*recovery, *files)) {
        fail(*failure);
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
        const Recovery::FixOutcome fixed = recovery->FixFile(*view);
        switch (fixed.result) {
          case Recovery::FixResult::Completed:
            break;
          case Recovery::FixResult::Aborted:
            fail({exit_code::kInterrupted, "interrupted",
                  {path, "interrupted", "the old files are unchanged"}});
            break;
          case Recovery::FixResult::CannotCreateTemporary:
            fail(TemporaryFailure(*recovery, *files));
            break;
          case Recovery::FixResult::RenameFailed:
            // Reported by the view: the file, what happened, the cause.
            outcome.code = exit_code::kRenameFailed;
            outcome.result = "rename_failed";
            outcome.message = fixed.problem.Text();
            break;
        }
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
    if (view && !view->SummaryText().empty()) out << recovery->FileNames[0] << "  " << view->SummaryText() << '\n';
    out << "Process Completed\n";
  }
  return WithOutputChecked(outcome.code, out, err);
}

}  // namespace adrfix::driver
