#pragma once
// The recovery run of one data file set: the state of the whole run,
// opening the files, and the purge and rebuild pass.
//
// How a data file is recovered:
//   1. The old data file NAME.ADR is opened; seven new, empty index files
//      are created beside it as MXFIX.A-A .. MXFIX.A-G. The old index files
//      are never read.
//   2. When purging, a new data file MXFIX.A-_ is created.
//   3. Seven passes, one per index. Pass 1 reads the old data file; when
//      purging it copies every live record, its memo chains first, into the
//      new data file (deleted records stay behind) and resets TAG to "N".
//      Passes 2..7 read the new data file when purging, the old one
//      otherwise. Each live record's key goes into the pass's index.
//      Where the definition and the files allow it, the trees of all
//      passes are built from one read (side_by_side.cpp), on their keys'
//      ranks where the budget holds every key, on threads as --jobs allows:
//      the screen shows the same passes, and every file gets the same
//      bytes.
//   4. Between two records a stop request asks whether to abort; Esc
//      deletes every temporary file and leaves the old files untouched.
//   5. At completion every new file is flushed, synced and closed, and the
//      set's commit (SetCommit, commit_journal.h) replaces the set as a
//      whole through the journal MXFIX.JNL: the old set stays whole, or the
//      new one takes its place, whatever fails or stops the run, and a run
//      that finds a journal carries it out (or refuses it) before anything
//      else.
//   6. A fatal engine error, and any other end before the journal, closes and
//      deletes every temporary file; the old files stay as they were.
//   7. A data file reached through a symbolic link is replaced where it
//      lives: its new file is made beside it and renamed onto it, and the
//      link stays.
//
// A unique index that meets a key twice lets the user settle it (purge
// runs) or only reports it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/files.h"
#include "repair/address_definition.h"
#include "repair/commit_journal.h"
#include "repair/directory_locks.h"
#include "repair/room.h"
#include "repair/run_view.h"

namespace adrfix::util {
class Dates;
}

namespace adrfix::repair {
class TreeCrew;      // tree_builder.h
struct TreeStatus;   // tree_builder.h

// The data directory from a data path, byte for byte, with "/" appended
// when not empty and not already ending in one.
std::string MakeDataDir(const std::string& data_path);

// The memory budget of a run (the --memory option): by default half of the
// memory available to the process (platform::AvailableMemory), or
// kFallbackMemoryBudget when nothing tells.
inline constexpr std::int64_t kFallbackMemoryBudget = 256LL * 1024 * 1024;
std::int64_t DefaultMemoryBudget();
// What a run takes besides its page cache: the program itself, its work
// and read-ahead buffers, the page tables of the cache.
inline constexpr std::int64_t kMemoryReserve = 8LL * 1024 * 1024;

// The page cache's slot count for a run over a data file of `records`
// records (record 0 included) within `budget` bytes, so that the pages of
// the index being built stay in memory: one pass inserts at most one key
// per record, and every page but the root holds at least 18 keys, so
// records / 18 slots (plus a few for the root and the path) hold the whole
// index. At most what the budget leaves after kMemoryReserve, and never
// fewer than the engine's 32 nor more than its slot numbers reach.
int CacheSlotsFor(std::int32_t records, std::int64_t budget);
// The same for a cache of at most `cache_bytes` bytes (nothing reserved).
int CacheSlotsWithin(std::int32_t records, std::int64_t cache_bytes);

// What the entries of every index and the trees built on their ranks take
// at most, for a data file of `records` records, with `builds_at_once`
// trees built at the same time (0 counts as 1).
std::int64_t RankTreeMemory(const DatabaseDefinition& definition, std::int32_t records,
                            int builds_at_once);

// The trees built side by side (the --jobs option): by default the cores.
int DefaultJobs();
// The least page-cache memory a tree built beside others gets: below it,
// fewer trees are built at once.
inline constexpr std::int64_t kTreeMemory = 8LL * 1024 * 1024;
// What a group of trees built side by side takes besides their page
// caches: the blocks of records on their way to the trees, and the trees'
// engines' own buffers.
inline constexpr std::int64_t kSideBySideOverhead = 3LL * 1024 * 1024;
// Bytes per record slot for the positions of the live records that a read
// shared by several passes keeps (two lists in a purge).
inline constexpr std::int64_t kPositionBytes = 8;
// How many of `trees` trees are built at once with `jobs` threads within
// `budget` bytes: at most `jobs`, and as many as the budget gives each
// kTreeMemory after kMemoryReserve; at least 1.
int TreesAtOnce(int jobs, int trees, std::int64_t budget);

// The summary text of a completed purge: the records copied, purged (the
// deleted records of the old file) and deleted as duplicates.
std::string SummaryText(std::int32_t copied, std::int32_t purged, std::int32_t dup_deleted);

class Recovery {
 public:
  Recovery(DatabaseDefinition definition, engine::Engine& engine, platform::Files& files,
           const util::Dates& dates);
  ~Recovery();
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  // Derives FileNames from the name the picker returned (an empty name
  // gives ".ADR", ".A1" .. ".A7", which cannot be opened).
  void ChooseDataFile(const std::string& picked);

  // Closes and deletes every temporary file this run made, and lets the
  // directory go: for a way out of the program outside the pass (a signal
  // while the purge question is open).
  void DropTemporaries() {
    DiscardTemporaries();
    ReleaseLock();
  }

  // What opening the files, the pass or the commit came to: the one value
  // that each front-end turns into its box, its line and its exit code.
  enum class FixResult {
    Completed,
    // Opening:
    PendingUnfinished,  // an earlier run's replacement cannot be finished
    InUse,              // another run holds the data directory
    CannotLock,         // the data directory cannot be locked
    CannotOpen,         // the data file cannot be opened, or a new index file made
    ImplausibleLength,  // the data file's length cannot be real
    // The pass:
    Aborted,                // Esc at the abort question: the old files stay
    CannotCreateTemporary,  // the new data file could not be made
    NoRoom,                 // a disk has no room for the new files of a purge
    // The commit:
    RenameFailed,  // the new files could not all take their names
  };
  struct FixOutcome {
    FixResult result = FixResult::Completed;
    int code = 0;         // the DOS error code of the failure
    FileFailure problem;  // the file, what happened (and what the files are
                          // now), the system's reason; none for Aborted
  };

  // Takes the lock on the data directory, finishes an earlier run's
  // replacement, opens the data file and creates the new index files, each
  // with its old file's permissions and owner. A data file that cannot be
  // opened is deselected. Completed when the pass can run.
  FixOutcome OpenAllFiles();
  // The pass over the selected data file, with `view` showing it. A fatal
  // engine error ends the program from inside (its temporary files gone).
  FixOutcome FixFile(RunView& view);

  // The summary text of the completed purge.
  std::string SummaryText() const {
    return repair::SummaryText(Copied, Total - MemoCount - Copied - DupDeleted, DupDeleted);
  }

  // ---- Before OpenAllFiles ----
  // Every file name the run uses begins with the data directory.
  void SetDataDir(std::string dir) { DataDir = std::move(dir); }
  void SetPurge(bool purge) { PurgeDeleted = purge; }
  // Bytes the run may take.
  void SetMemoryBudget(std::int64_t bytes) { MemoryBudget = bytes; }
  std::int64_t Budget() const { return MemoryBudget; }
  // Trees built side by side at most.
  void SetJobs(int jobs) { Jobs = jobs; }
  void SetMemoMarker(std::int32_t marker) { MemoMarker = marker; }
  // Where the old files are kept before the set is replaced (--backup): a
  // directory, or an empty text for NAME.OLD beside the data file; none
  // keeps no backup (set_backup.h).
  void SetBackup(std::optional<std::string> directory) { BackupTo = std::move(directory); }

  const DatabaseDefinition Definition;

  // ---- What OpenAllFiles found ----
  const FileNameSet& Names() const { return FileNames; }
  // What opening did about an earlier run's unfinished replacement, for
  // the user, whatever it came to; empty when there was none.
  const std::string& EarlierRunNote() const { return PendingNote; }
  // Whether the data file is processed.
  bool IsSelected() const { return Selected; }
  // The bytes of a partial record at the end of the data file (0: none):
  // the pass leaves them out, a purge drops them.
  std::int64_t PartialRecordBytes() const { return PartialBytes; }

  // ---- What the pass counted ----
  struct Counts {
    std::int32_t total;        // records of the old data file
    std::int32_t memo_count;   // its memo records
    std::int32_t copied;       // live records copied by a purge
    std::int32_t dup_deleted;  // records deleted as duplicates
  };
  Counts Counted() const { return {Total, MemoCount, Copied, DupDeleted}; }
  // The directory the old files were kept in, ending in "/" (empty: none).
  const std::string& BackupDirectory() const { return BackupDir; }

 private:
  // ---- Set before OpenAllFiles ----
  std::string DataDir;
  bool PurgeDeleted = false;
  std::int64_t MemoryBudget = kFallbackMemoryBudget;   // bytes the run may take
  int Jobs = 1;                    // trees built side by side at most
  std::int32_t MemoMarker = kMemoMarker;
  std::optional<std::string> BackupTo;

  // ---- What OpenAllFiles found ----
  FileNameSet FileNames;
  bool Selected = true;
  bool AllFilesOpen = false;
  bool LockRefused = false;   // a directory's lock was not granted
  int LockError = 0;          // why: kLockViolation (another run holds it) or another DOS code
  std::string LockFailedDir;  // the directory whose lock was refused
  // The file that could not be opened or created, and the code of that
  // failure.
  std::string FailedFile;
  int FailedCode = 0;
  // Where the data file was refused for what it is, not for a failed
  // operation (a length that cannot be real): the whole failure.
  FileFailure OpenProblem;
  // Set when it finished (or undid) the replacement of an earlier run that
  // stopped in the middle: what it did, for the user.
  std::string PendingNote;
  std::int64_t PartialBytes = 0;
  // A replacement that an earlier run left and that cannot be finished, a
  // journal refused, or a name of the program's own that blocks the run:
  // the DOS code and what it is (the run is refused, nothing else is done).
  int PendingError = 0;
  FileFailure PendingProblem;

  // ---- What the pass counted ----
  std::int32_t Total = 0;       // records of the old data file
  std::int32_t MemoCount = 0;   // its memo records
  std::int32_t Copied = 0;      // live records copied by a purge
  std::int32_t DupDeleted = 0;  // records deleted as duplicates
  std::string BackupDir;

  // ---- The run's state ----
  int StatusRow = 1;
  std::uint16_t DataRecordSize = 0;
  std::vector<std::uint8_t> RecordBuffer;
  std::unique_ptr<engine::DataFile> OldData;
  std::array<std::unique_ptr<engine::IndexFile>, kIndexCount + 1> IndexFiles;
  engine::DataFile TempData;
  engine::RecordNumber CurRec = 0;
  engine::RecordNumber NewRec = 0;
  std::int32_t LastRec = 0;
  bool HasMemo = false;
  platform::KeyCode LastKey = 0;
  // The record that holds the key the current record's key met.
  engine::RecordNumber Found = 0;

  // ---- Parts of OpenAllFiles ----
  // The locks of the set's directories, directory_locks.h (LockRefused,
  // LockError, LockFailedDir).
  void TakeLock();
  // The old data file (AllFilesOpen false when it cannot be opened or is a
  // pipe, device or socket), the page cache sized for it.
  void OpenOldData();
  // A data file whose length cannot be real is not worked on (AllFilesOpen
  // false, OpenProblem says why).
  void RefuseImplausibleLength();
  // What the new files of a purge can take, per directory.
  std::vector<RoomNeeded> RoomNeededByPurge();
  // The new, empty index files (AllFilesOpen false when one cannot be made).
  void CreateIndexFiles();
  // What opening came to, from the flags its parts left.
  FixOutcome OpeningOutcome() const;

  // ---- Parts of the pass ----
  // The new data file of a purge; false (everything of this run gone) when
  // it cannot be made.
  bool CreateTemporaryData(RunView& view);
  void StartCounts();
  // The key of the live record in RecordBuffer goes into index i, a
  // duplicate settled or reported.
  void TakeRecord(int i, engine::IndexFile& index, RunView& view);
  // After a stop request: true when the user answered Esc.
  bool AbortAsked(RunView& view);
  void ResolveDuplicate(RunView& view, int i, std::string key);
  void RemoveRecord(engine::RecordNumber n);
  void DeleteMemoChains(engine::RecordNumber n);
  // The two lines of the duplicate dialog from field `start` on (memo
  // fields left out), each cut and padded to 75 characters. Reads the
  // current record, then the found one: RecordBuffer holds the found one.
  void PairLines(int start, std::string& current, std::string& found);
  // Releases the lock on the data directory (also done on destruction).
  void ReleaseLock();

  bool IndexExists(int i) const {
    return Definition.Indexes[static_cast<std::size_t>(i)].IndexKeyLength > 0;
  }
  const std::string& Key(int i);   // BuildKey of RecordBuffer into key_
  // How the trees of the pass are built, for a data file of `records`
  // records (record 0 included): the indexes in pass order, cut into the
  // groups whose trees are built from one read of the data file.
  //   - One pass after another, through this engine's cache, when a tree
  //     must be built alone: a unique index needs the duplicate dialog in
  //     record order; shared mode; an index flushed after every change.
  //   - Otherwise all trees from one read, on ranks, when their entries fit
  //     the budget (and keys are counted strings);
  //   - or else through page caches of their own, as many side by side as
  //     the jobs and the budget allow (groups of one run one pass after
  //     another through this engine's cache).
  // The trees of a group are built on `threads` threads (0: the reading
  // thread): the jobs, where the files may be used by several threads.
  struct TreePlan {
    std::vector<std::vector<int>> groups;
    bool ranks = false;
    int threads = 0;
    std::int64_t cache_bytes = 0;   // each tree's cache, through caches of their own
    // Whether the passes run one after another through this engine's cache.
    bool OneByOne() const { return !ranks && groups.size() > 0 && groups.front().size() == 1; }
  };
  TreePlan PlanTrees(std::int32_t records) const;
  // Pass i, one record after another; false when it was aborted.
  bool RunPass(RunView& view, int i);
  // The passes of `trees` from one read of the data file, as plan_ says
  // (side_by_side.cpp); false when it was aborted.
  bool BuildSideBySide(RunView& view, const std::vector<int>& trees);
  // The builders of `trees` over a file whose last record is `last`,
  // started; nullptr when a thread, an engine or memory cannot be had.
  std::unique_ptr<TreeCrew> StartCrew(const std::vector<int>& trees, std::int32_t last);
  // The one read of the data file that feeds a group's trees.
  struct SharedRead;
  // Reads on, handing the live records to every tree of the group; at the
  // end of the file the trees are told that no more come.
  void ReadSome(SharedRead& read);
  void ReadCopies(SharedRead& read);
  void ReadRun(SharedRead& read);
  // Pass i (tree t of the crew) on the screen, reading on as far as it
  // needs; false when the user aborted (the crew is to be ended then).
  bool ShowPass(RunView& view, SharedRead& read, TreeCrew& crew, std::size_t t, int i);
  // Ends the program as the failed tree t (index i) of `crew` would have
  // ended its pass; the other trees are cancelled first, so that none goes
  // on building a file that the end deletes while the report is shown.
  [[noreturn]] void ReportTreeFailure(TreeCrew& crew, std::size_t t, int i);
  // The notice of an entry that index i refused, outside the dialog.
  void ShowRefused(RunView& view, int i, const std::string& key);
  void Abort(RunView& view);
  FixOutcome Pass(RunView& view);
  FixOutcome Complete(RunView& view);
  void DuplicateNotice(RunView& view, int i, const std::string& key);
  // The new files onto the final names, through the set's commit.
  FixOutcome CommitSet(RunView& view);
  // Resolves the set's names and finishes or undoes the replacement a
  // journal in DataDir records; false (with PendingError) when that is
  // refused or fails.
  bool FinishEarlierRun();
  // Deletes the set's temporary names and second names that a run which
  // ended without cleaning up left in the set's directories (all locked by
  // this run). Where the data file's own directory holds a journal of a run
  // there, its files are that journal's: nothing is deleted, and false
  // (with PendingError and PendingProblem) refuses the run.
  bool RemoveStrayTemporaries();
  // Closes and deletes every temporary file this run made.
  void DiscardTemporaries();
  // Paths of file i of the set (0 the data file): the new file, its final
  // name (the set's commit owns them).
  std::string TempPath(int i) const;
  std::string FinalPath(int i) const;
  // The old files of `roles` kept in the backup directory, when one is
  // asked for: run by the commit right before its journal is written.
  std::optional<CommitFailure> KeepBackup(const std::vector<int>& roles);
  void NoteFailure(const std::string& file, int code) {
    FailedFile = file;
    // A create that fails leaves no code in the engine; the files know it.
    FailedCode = code != 0 ? code : files_.LastFailureCode();
  }
  void AppendFieldLine(std::string& line, int start) const;

  engine::Engine& engine_;
  platform::Files& files_;
  const util::Dates& dates_;
  // Gives the new file `handle` (index i, 0 the data file) its old file's
  // permissions and owner.
  void CopyAccessTo(platform::FileHandle handle, int i);

  // The set's names and its commit; made when the files are opened.
  std::unique_ptr<SetCommit> commit_;
  // Which temporary files this run has made and still owns (index 0 the
  // data file).
  std::array<bool, kIndexCount + 1> made_{};

  DirectoryLocks locks_{files_};
  // The directories whose locks this run holds (SetDirectories), taken
  // before the set's names are resolved.
  std::vector<std::string> locked_dirs_;

  // Buffers reused for every record and key.
  std::string key_;
  std::string insert_key_;
  std::vector<std::uint8_t> saved_record_;
  TreePlan plan_;
  // The result of the commit of the new data file made as soon as its copy
  // is complete (side by side, while the trees are still being built); a
  // failure is reported where the commit at the end reports its own.
  int early_commit_code_ = 0;
};

}  // namespace adrfix::repair
