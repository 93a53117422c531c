// Engine core: state, error codes and texts, the check after every file
// step, the retry discipline, the fatal report and the log file.

#include "engine/engine.h"

#include <algorithm>
#include <string>

#include "platform/dos_errors.h"
#include "platform/exit_chain.h"
#include "platform/output.h"

namespace adrfix::engine {

namespace {

// Turns the numeric result of a file step into one of three ends: carry on, repeat the attempt, or
// end the program with a report. CheckError latches the first nonzero result and records the file
// and record it belongs to. CheckRetry then reads the latch once the attempt is over and either
// clears it for another try or goes to EndWithFatalReport, which builds its report from what
// CheckError recorded. The page cache is also set up here, with its slots, LRU list and lookup
// always reset together to one size.
struct CodeText {
  std::uint16_t code;
  const char* text;
};

// The engine's own codes: the run time's input/output and program errors
// and the toolbox's errors. The DOS codes are named in platform/dos_errors.h.
constexpr CodeText kErrorTexts[] = {
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {1000, "Record size is greater than max record size"},
    {1001, "Record size is too small"},
    {1002, "Key length is greater than max key length"},
    {1003, "Data File created with different record size"},
    {1004, "Index File created with different key or page size"},
    {1005, "Not enough memory for page stack"},
    {2000, "Illegal attempt to alter the STATUS record"},
};

// Serves two texts, so it ends in blanks: the log appends the time, the fatal report a colon and
// the code.
constexpr const char* kReportHead = "Database I/O Fatal Error generated at  ";

}  // namespace

std::string_view ErrorText(std::uint16_t code) {
  // The DOS table is asked first, so it wins for a code that both tables hold.
  if (const auto dos_text = platform::dos::ErrorText(code, platform::dos::ErrorReader::kEngine)) {
    return *dos_text;
  }
  for (const CodeText& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  return "ERROR UNRECOGNIZED ??";
}

Engine::Engine(platform::Files& files, platform::Clock& clock, FatalReporter& reporter,
               int cache_slots)
    : files_(files),
      clock_(clock),
      reporter_(reporter),
      cache_slots_(std::clamp(cache_slots, kMinCacheSlots, kMaxCacheSlots)) {
  // Needs cache_slots_ already clamped, since the cache is allocated from it: a request for 1 slot
  // gives 3.
  InitEngine();
}

void Engine::InitEngine() {
  status_.EngineOK = true;
  status_.EngineError = 0;
  status_.ErrorLatch = 0;
  status_.RecordWasLocked = false;
  AbortHookCalled = false;
  // A hook must therefore be set after construction.
  EngineAbortHook = nullptr;
  RetryCount = 0;
  KeyRetryCount = 1000;
  RetryCounter = 0;
  WorkBuffer.assign(kMaxRecordSize, 0);
  ResetPageCache();
}

void Engine::ResetPageCache() {
  PageCache.assign(static_cast<std::size_t>(cache_slots_), CacheSlot{});
  LruList.Reset(cache_slots_);
  slot_index_.Reset(cache_slots_);
}

bool Engine::ResizePageCache(int slots) {
  for (const CacheSlot& slot : PageCache)
    if (slot.Owner != nullptr) return false;
  // Clamped before the comparison, so asking for 1 slot of a 3-slot cache succeeds and changes
  // nothing.
  const int wanted = std::clamp(slots, kMinCacheSlots, kMaxCacheSlots);
  if (wanted == cache_slots_) return true;
  cache_slots_ = wanted;
  // Release the old block before the new one is taken, so that the peak is
  // the new size, not both.
  std::vector<CacheSlot>().swap(PageCache);
  ResetPageCache();
  return true;
}

void Engine::CheckError(const DataFile& file, RecordNumber record) {
  if (status_.ErrorLatch != 0 || status_.EngineError == 0) return;
  // A read error in shared mode may only be a lock, so it is latched for CheckRetry but not
  // logged.
  if (!(status_.EngineError == code::kReadError && SharedMode)) {
    if (WritesErrorLog) {
      WriteErrorLog(file.Name, record);
    } else {
      logged_file_.assign(file.Name);
      logged_record_ = record;
      log_path_.clear();
    }
  }
  status_.ErrorLatch = status_.EngineError;
}

void Engine::EndWithErrorOf(std::uint16_t code, const DataFile& file, RecordNumber record) {
  // CheckError ignores a new result while an older one is latched, so the latch is emptied first.
  ClearError();
  status_.EngineError = code;
  CheckError(file, record);
  EndWithFatalReport(code);
}

void Engine::ClearError() {
  status_.ErrorLatch = 0;
  status_.EngineError = 0;
}

bool Engine::CheckRetry(std::int16_t& counter) {
  if (status_.ErrorLatch == 0) return true;
  // Kept aside because ClearError below wipes the latch before the report needs the code.
  const std::uint16_t code = status_.ErrorLatch;
  bool fatal = true;
  --counter;
  if (code == code::kReadError && SharedMode) {
    fatal = false;
    // With a budget of 2, the first failure leaves 1 and is repeated; the second leaves 0 and asks
    // the question.
    if (counter == 0) {
      if (reporter_.RetryLockedIndex()) {
        counter = KeyRetryCount;
      } else {
        fatal = true;
      }
    }
  }
  // A budget of 0 has dropped to -1 here: a shared-mode read error then stays latched,
  // RunWithRetry stops, and the caller finds it in Status().
  if (counter >= 0) ClearError();
  if (fatal) EndWithFatalReport(code);
  return false;
}

void Engine::EndWithFatalReport(std::uint16_t code) {
  if (EngineAbortHook && !AbortHookCalled) {
    // Set before the call, so that a fatal error raised inside the hook does not run it again.
    AbortHookCalled = true;
    EngineAbortHook();
  }
  std::string reason(ErrorText(code));
  if (const int error = files_.SystemErrorFor(code); error != 0)
    reason += ": " + platform::SystemErrorText(error);
  const FatalReport report{code,
                           {std::string(kReportHead) + " : " + std::to_string(code),
                            std::string(ErrorText(code)), "Press Any Key to Continue"},
                           logged_file_,
                           logged_record_,
                           log_path_,
                           reason};
  platform::EndProgram(reporter_.ShowFatalReport(report));
}

bool Engine::WriteErrorLog(std::string_view name, RecordNumber record) {
  // Recorded before the log is created, so the fatal report can name them even if that fails.
  logged_file_.assign(name);
  logged_record_ = record;
  log_path_.clear();
  platform::FileHandle handle = platform::kNoHandle;
  const std::string path = ErrorLogDirectory + kErrorLogName;
  if (files_.Create(path, handle) != 0) return false;
  log_path_ = path;
  const platform::DateTime now = clock_.Now();
  std::string log = kReportHead;
  log += std::to_string(now.hour) + ":" + std::to_string(now.minute) + ":" +
         std::to_string(now.second) + " " + std::to_string(now.month) + "/" +
         std::to_string(now.day) + "/" + std::to_string(now.year) + "\r\n";
  log += "\r\n";
  // Reads EngineError because CheckError sets ErrorLatch only after this returns.
  log += "ERROR " + std::to_string(status_.EngineError);
  log += ErrorText(status_.EngineError);
  log += "\r\n\r\n";
  if (!name.empty()) {
    log += "File : ";
    log += name;
    log += "\r\nRecord : " + std::to_string(record) + "\r\n";
  }
  // A log that could not be written whole (a full disk) is no report: it
  // goes again, and the fatal report says that no log was written.
  std::size_t done = 0;
  const bool written = files_.WriteAt(handle, 0, log.data(), log.size(), done) == 0 &&
                       done == log.size();
  // Close comes first in the condition so that the handle is released even after a failed write,
  // before the delete.
  if (files_.Close(handle) == 0 && written) return true;
  files_.Delete(path);
  log_path_.clear();
  return false;
}

void Engine::CommitFile(DataFile& file) {
  WriteBehindOut(file);
  // Committing now would overwrite EngineError with its own result and hide the failed write.
  if (status_.ErrorLatch != 0) return;
  status_.EngineError = static_cast<std::uint16_t>(files_.Commit(file.Handle));
}

}  // namespace adrfix::engine
