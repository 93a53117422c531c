#include "driver/batch.h"

#include <memory>
#include <new>

#include "driver/address_definition.h"
#include "driver/fatal_reporters.h"
#include "driver/recovery.h"
#include "engine/engine.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/interrupts.h"
#include "platform/posix_files.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::driver {

namespace {

constexpr int kKeepBoth = 3;
constexpr int kBarWidth = 40;

}  // namespace

BatchView::BatchView(std::ostream& out, std::ostream& err, platform::InterruptWatch* interrupts,
                     bool terminal)
    : out_(out), err_(err), interrupts_(interrupts), terminal_(terminal) {}

void BatchView::FileStarted(int, const std::string& name) { name_ = name; }

void BatchView::PassStarted(int i) {
  index_ = i;
  percent_ = -1;
}

void BatchView::Progress(std::int32_t r, std::int32_t last_rec) {
  if (!terminal_ || last_rec < 1) return;
  const int percent = static_cast<int>(static_cast<std::int64_t>(r) * 100 / last_rec);
  if (percent == percent_) return;
  percent_ = percent;
  const int filled = percent * kBarWidth / 100;
  err_ << '\r' << name_ << "  index " << index_ << "  [" << std::string(filled, '#')
       << std::string(kBarWidth - filled, '.') << "] " << percent << "%";
  err_.flush();
}

void BatchView::PassDone(int i, std::int32_t count) {
  if (terminal_) err_ << '\r';
  err_ << name_ << "  index " << i << "  " << count << " records";
  if (terminal_) err_ << std::string(kBarWidth, ' ');
  err_ << '\n';
  err_.flush();
}

void BatchView::Summary(const std::string& text) {
  out_ << name_ << "  " << util::TrimRight(text) << '\n';
  out_.flush();
}

void BatchView::CannotCreateTemporary(const std::string& temp_name) {
  err_ << "ERROR: Cannot Create Temporary File " << temp_name << '\n';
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
  if (terminal_ && percent_ >= 0) err_ << '\n';
  err_ << "*** Closing Files - Please Wait ***\n";
}

bool BatchView::OpenDuplicateNotice(int i, const std::string& key) {
  err_ << "Duplicate key found for index number - " << util::IntToText(i, 2)
       << "  Key Value - " << util::CutText(key, 35) << '\n';
  return true;
}

int BatchView::DuplicateChoice(int, const std::string&) {
  // Nobody to ask: both records stay, the current one without this entry.
  return kKeepBoth;
}

void BatchView::SecondDuplicateNotice(int i, const std::string& key) {
  OpenDuplicateNotice(i, key);
}

void BatchView::CommitProblem(const std::string& text) {
  err_ << "adrfix: " << text << '\n';
}

void BatchView::RenameFailed(int code) {
  err_ << "adrfix: " << RunTimeErrorLine(code) << '\n';
  err_.flush();
  platform::EndProgram(exit_code::kRenameFailed);
}

int RunBatch(const Options& options, const PlatformOverrides& overrides, std::ostream& out,
             std::ostream& err) {
  std::unique_ptr<platform::Files> own_files;
  platform::Files* files = GivenOr<platform::PosixFiles>(overrides.files, own_files);
  std::unique_ptr<platform::Clock> own_clock;
  platform::Clock* clock = GivenOr<platform::RealClock>(overrides.clock, own_clock);
  // A fatal engine error reports on `err` and ends with exit_code::kFatal.
  StreamFatalReporter fatal_reporter(err);

  std::string directory, name;
  SplitDirectory(files->ExpandPath(options.params.at(1)), directory, name);

  try {
    engine::Engine engine(*files, *clock, fatal_reporter);
    engine.AllowRecordSizeChange = true;
    util::Dates dates(*clock);
    dates.InitDates(overrides.country.value_or(util::CountryFromLocale()));

    // Interrupts are held back from here on, so that one that comes while
    // the files are opened is answered at the first record.
    platform::InterruptWatch interrupts;
    Recovery recovery(AddressDefinition(), engine, *files, dates);
    recovery.DataDir = MakeDataDir(directory);
    recovery.ChooseDataFile(name);
    recovery.PurgeDeleted = options.purge;
    recovery.MemoryBudget = options.memory.value_or(DefaultMemoryBudget());
    recovery.OpenAllFiles();
    if (!recovery.PendingNote.empty()) err << "adrfix: " << recovery.PendingNote << "\n";
    if (recovery.PendingError != 0) {
      err << "adrfix: an earlier run left the replacement of " << recovery.FileNames[0]
          << " unfinished, and it cannot be finished: "
          << engine::ErrorText(static_cast<std::uint16_t>(recovery.PendingError))
          << "; nothing else was done\n";
      return exit_code::kRenameFailed;
    }
    if (recovery.LockRefused) {
      if (recovery.LockError == platform::dos::kLockViolation) {
        err << "adrfix: " << recovery.DataDir << " is in use by another run\n";
        return exit_code::kInUse;
      }
      err << "adrfix: cannot lock " << recovery.DataDir << ": " << LockFailureText(recovery.LockError)
          << "; nothing was changed\n";
      return exit_code::kCannotOpen;
    }
    if (!recovery.AllFilesOpen) {
      err << "* ERROR - Cannot Open or Create All Files Needed By The System *\n"
          << "* Check if Any Files Are Missing and That The Disk Is not Full *\n";
      return exit_code::kCannotOpen;
    }

    BatchView view(out, err, interrupts.Active() ? &interrupts : nullptr,
                   overrides.err == nullptr && platform::StandardErrorIsTerminal());
    switch (recovery.FixFile(view)) {
      case Recovery::FixResult::Completed:
        out << "Process Completed\n";
        return exit_code::kDone;
      case Recovery::FixResult::Aborted:
        err << "adrfix: interrupted; the old files are unchanged\n";
        return exit_code::kInterrupted;
      case Recovery::FixResult::CannotCreateTemporary:
        return exit_code::kCannotOpen;
    }
  } catch (const platform::ProgramEnd& end) {
    return end.code;
  } catch (const std::bad_alloc&) {
    // Unwinding has closed the files and let go of the lock.
    err << kNotEnoughMemory << '\n';
    err.flush();
    return exit_code::kFatal;
  }
  return exit_code::kDone;
}

}  // namespace adrfix::driver
