#pragma once
// The commit of a data file set: the one owner of the set's names (its own
// names, the temporary names its new files are built under, the second
// names its old files carry while they are replaced) and of the journal
// MXFIX.JNL that makes the replacement recoverable; and the one interpreter
// of a journal, whether it is carried forward or rolled back by the next
// run, rolled back by the failing run itself, or read for `--check`'s report.
//
// The replacement (Commit):
//   1. Every name was resolved before (Resolve), with one read of each
//      directory: the exact name first, else its one letter-case variant,
//      but no variant at all where the directory holds a second data file
//      whose name differs from this one's only in letter case (that file's
//      index files would be taken for this set's).
//   2. BeforeJournal, when set: a step that must come before any old file
//      is touched.
//   3. The journal is written, synced, and its directory synced.
//   4. Each old file gets a second name, a hard link (MXOLD.A-_ beside the
//      data file, MXOLD.A-A .. in the data directory), so that it can be
//      put back.
//   5. Each new file takes its final name (rename), the data file first,
//      back to back with no sync between them: the journal already makes
//      the step recoverable.
//   6. Each directory is synced once; the second names and the journal go,
//      and the journal's directory is synced again.
// A failure in 2 or 3 leaves the old set as it was; one in 4 or 5 marks the
// journal "rollback" and puts the old files back. Without hard links step 4
// is left out and a failed rename leaves the replacement to the next run.
//
// The journal holds no paths. Text, one item a line:
//
//   adrfix commit journal 2
//   set <n> <name>            the data file's bare name, <n> its length in bytes
//   file <role> old|none      one per file that takes part: role 0 the data
//                             file, 1..7 index file i; whether an old file
//                             of that name existed
//   end <count> <checksum>    count of file lines; FNV-1a 32-bit of every
//                             byte before this line, 8 lower-case hex digits
//   rollback                  only once the old files are being put back
//
// Every path is derived here from the journal's directory and the set's
// name, as the run that wrote it derived them, so that carrying a journal
// out can touch nothing but that set's own names. A journal without a whole
// end line was being written when its run stopped (no old file had been
// touched) and is discarded. Anything else that is not such a journal (a
// link, a directory, a pipe, a file with more than one name or of another
// user, another format, a bad checksum, a name that is no data file's, a
// role out of place, bytes after the end) is refused: nothing is changed,
// and the failure names the file to inspect or remove. So is a file to be
// renamed into the set that is no plain file of this user's or the set's
// owner's.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "repair/address_definition.h"
#include "repair/run_view.h"

namespace adrfix::repair {

inline constexpr const char* kJournalName = "MXFIX.JNL";
// The files of a set: role 0 the data file, role i index file i.
inline constexpr int kSetFiles = kIndexCount + 1;

// What a journal records.
struct Journal {
  std::string data_file;                  // the set's data file, a bare name
  std::array<bool, kSetFiles> part{};     // the file of that role takes part
  std::array<bool, kSetFiles> had_old{};  // an old file of that name existed
  bool rolling_back = false;
};

// The journal's text, and its reading: nullopt when the text is a journal
// cut short while it was written; else the journal, or `refusal` saying
// what makes it none.
std::string FormatJournal(const Journal& journal);
std::optional<Journal> ParseJournal(std::string_view text, std::string& refusal);

// A step of a commit that failed, or a journal refused: the DOS code, and
// the file, what happened and what the set is now, the system's reason
// (taken when the step failed, before putting the old files back can
// change it).
struct CommitFailure {
  int code = 0;
  FileFailure problem;
};

class SetCommit {
 public:
  // The set of the data file `data_name` (a bare name, as the picker or the
  // command line gave it) in `dir` ("" or ending in "/").
  SetCommit(platform::Files& files, std::string dir, std::string_view data_name);

  // Derives and resolves every name of the set (step 1), and looks at what
  // carries the program's own names: the refusal when one of them is a
  // directory, a pipe or anything else that no run of this program leaves
  // there, which must be removed by hand (the names are resolved even so).
  std::optional<CommitFailure> Resolve();

  // Paths of file `role`: its new file, its final name, its old file's
  // second name; whether an old file was there when the names were
  // resolved.
  const std::string& TempPath(int role) const { return temp_[Index(role)]; }
  const std::string& FinalPath(int role) const { return final_[Index(role)]; }
  const std::string& SecondPath(int role) const { return second_[Index(role)]; }
  bool HadOld(int role) const { return had_old_[Index(role)]; }
  const std::string& JournalPath() const { return journal_path_; }
  // The names the data directory held when the names were resolved (empty
  // when it could not be read).
  const std::vector<std::string>& ListedNames() const { return listing_; }
  // The directory of the data file's own name (another than the data
  // directory where the data file is reached through a symbolic link).
  std::string DataFileDirectory() const;

  // Step 2: run right before the journal is written, once every new file is
  // complete; a failure it returns ends the commit with the old set as it
  // was and the new files deleted.
  std::function<std::optional<CommitFailure>(const SetCommit&)> BeforeJournal;

  // Steps 2 to 6 for the new files of `roles` (each complete, synced and
  // closed): nothing when the new set is in place, else what failed and
  // what the set is now.
  std::optional<CommitFailure> Commit(const std::vector<int>& roles);

  // What a journal in the data directory comes to for the next run.
  enum class Earlier {
    kNone,       // no journal
    kDiscarded,  // one cut short while it was written, deleted
    kFinished,   // the new files of its set took their names
    kPutBack,    // the old files of its set were put back
    kRefused,    // no journal of this program, or not to be carried out: nothing changed
    kFailed,     // carrying it out failed: it stays for the next run
  };
  // Carries out the journal that an earlier run left (which may be another
  // set's of the same directory); `set` gets that set's data file, `failure`
  // what was refused or failed.
  Earlier FinishEarlierRun(std::string& set, CommitFailure& failure);

  // For a report that reads only: where the contents of each file of this
  // set are as the next run will leave them (the file to read; empty when
  // it will not exist), when a journal of this set is pending.
  struct Pending {
    bool pending = false;
    bool rolling_back = false;
    std::array<std::string, kSetFiles> source;
  };
  // The pending replacement, or a refused journal (the next run would
  // refuse it too).
  std::optional<CommitFailure> Report(Pending& pending);

 private:
  static std::size_t Index(int role) { return static_cast<std::size_t>(role); }
  // Reads the journal, judging the file before its contents: nullopt with
  // `present` false when there is none, nullopt with `present` true when it
  // was cut short, else the journal; `failure` set when it is refused.
  std::optional<Journal> ReadJournal(bool& present, std::optional<CommitFailure>& failure);
  // A file about to be renamed into the set as file `role`: nothing when
  // it is missing (a step done before) or a plain file with at most `links`
  // names, owned by this user, root, the set's owner or the owner of the
  // file it replaces; else the refusal.
  std::optional<CommitFailure> Acceptable(int role, const std::string& path, std::uint64_t links);
  // Checks every file the journal would rename into the set.
  std::optional<CommitFailure> CheckSources(const Journal& journal);
  // Carries out `journal` for this set: forward or back, then the second
  // names and the journal go. 0 or the DOS code of the first step that
  // failed (the journal then stays).
  int Carry(const Journal& journal);
  int WriteJournal(const Journal& journal);
  int MarkRollback();
  // Putting the old files back after step 4 or 5 failed; the text to add
  // to what failed.
  std::string Undo(Journal& journal);
  // Steps 4 and 5; 6.
  std::optional<CommitFailure> Replace(Journal& journal);
  std::optional<CommitFailure> EndCommit(const Journal& journal);
  CommitFailure Failure(int code, const std::string& file, const std::string& what) const;
  CommitFailure Refusal(const std::string& file, const std::string& what) const;
  // OpenEntry without keeping the file open: 0 with `status`, or the code.
  int Look(const std::string& path, platform::EntryStatus& status);
  bool Present(const std::string& path);
  // The directories the set's names live in, the data directory first.
  std::vector<std::string> Directories() const;

  platform::Files& files_;
  std::string dir_;
  std::string data_name_;
  std::string journal_path_;
  std::array<std::string, kSetFiles> temp_, final_, second_;
  std::array<bool, kSetFiles> had_old_{};
  // The names the data directory held when the names were resolved.
  std::vector<std::string> listing_;
  bool listed_ = false;
  // The owner of the data file: files it owns may be carried into its set.
  std::optional<std::uint32_t> set_owner_;
};

}  // namespace adrfix::repair
