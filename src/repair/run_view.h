#pragma once
// What the purge and rebuild pass shows and asks while it works. The
// dialogue on the screen (screen_view.h) and the run without a screen
// (batch.h) are the two kinds; the pass itself (recovery.h) is the same for
// both, so both leave the same files for the same input.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/key_codes.h"

namespace adrfix::repair {

// What becomes of two records that share the key of a unique index.
enum class DuplicateChoice {
  kNeither,  // both go
  kCurrent,  // the current record stays, the found one goes
  kFound,    // the found record stays, the current one goes
  kBoth,     // both stay, the current one without this entry
};

// A failure that met a file: the file, what happened (and what the files
// are now), and the system's reason ("Permission denied"; empty when none
// is known).
struct FileFailure {
  std::string file;
  std::string what;
  std::string reason;
  // "FILE: what (reason)", without the parentheses when there is no reason:
  // the form of every failure line of the runs without a screen.
  std::string Text() const {
    std::string text = file + ": " + what;
    if (!reason.empty()) text += " (" + reason + ")";
    return text;
  }
};

// The two lines the duplicate dialog shows for the fields from `start` on:
// the current record's and the found record's.
using PairLinesFn = std::function<void(int start, std::string& current, std::string& found)>;

// A view shows what the pass tells it and answers its questions; it never
// ends the program. What the pass came to goes back to the caller.
class RunView {
 public:
  virtual ~RunView() = default;

  // A data file starts: the abort hint, and its name on its status row.
  virtual void FileStarted(int status_row, const std::string& name) = 0;
  // Index `i` starts: the empty progress bar.
  virtual void PassStarted(int i) = 0;
  // After record r of last_rec: the bar.
  virtual void Progress(std::int32_t r, std::int32_t last_rec) = 0;
  // The record counter: the last live record processed, and after each
  // pass the number of records in the file.
  virtual void Counter(std::int32_t n) = 0;
  virtual void PassDone(int i, std::int32_t count) = 0;
  // The purge summary, in place of the bar.
  virtual void Summary(const std::string& text) = 0;

  // The temporary data file could not be created.
  virtual void CannotCreateTemporary(const std::string& temp_name) = 0;

  // Never waits: true when the user (or the system) asks to stop.
  virtual bool StopRequested() = 0;
  // Views that watch for Ctrl+C and SIGTERM ask the watch every this many
  // records (each asking is a system call).
  static constexpr int kInterruptPollRecords = 256;
  // The abort question after a stop request; returns the answering key:
  // Esc (27) aborts, anything else goes on.
  virtual platform::KeyCode AbortQuestion() = 0;
  // Said while the files of an aborted run are closed.
  virtual void ClosingFiles() = 0;

  // The duplicate notice of index i (open while the duplicate is settled);
  // false when it cannot be shown, and nothing more is done about the
  // record then.
  virtual bool OpenDuplicateNotice(int i, const std::string& key) = 0;
  // In a run without purge: the notice waits for a key.
  virtual void DuplicateNoticeWait() = 0;
  virtual void CloseDuplicateNotice() = 0;
  // The choice between the two records that share a key (purge runs); the
  // dialog pans over `field_count` fields, each pair of lines from `lines`.
  // None when the dialog cannot be shown (nothing changes then).
  virtual std::optional<DuplicateChoice> ChooseDuplicate(int i, const std::string& key,
                                                         int field_count,
                                                         const PairLinesFn& lines) = 0;
  // The current record's key still cannot be inserted.
  virtual void SecondDuplicateNotice(int i, const std::string& key) = 0;

  // What went wrong while the new files took their names, and what the
  // files are now (the pass then ends with its RenameFailed outcome).
  virtual void CommitProblem(const FileFailure& problem) = 0;
};

}  // namespace adrfix::repair
