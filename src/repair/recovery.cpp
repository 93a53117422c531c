#include "repair/recovery.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/exit_chain.h"
#include "platform/memory_budget.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "repair/commit_journal.h"
#include "repair/record_source.h"
#include "repair/failure_reason.h"
#include "repair/set_backup.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::repair {

namespace {

constexpr std::size_t kPairWidth = 75;

}  // namespace

std::string MakeDataDir(const std::string& data_path) {
  return data_path.empty() ? data_path : platform::WithTrailingSlash(data_path);
}

std::int64_t DefaultMemoryBudget() {
  const std::optional<std::int64_t> available = platform::AvailableMemory();
  return available ? std::max<std::int64_t>(*available / 2, 1) : kFallbackMemoryBudget;
}

int CacheSlotsFor(std::int32_t records, std::int64_t budget) {
  return CacheSlotsWithin(records, budget - kMemoryReserve);
}

int CacheSlotsWithin(std::int32_t records, std::int64_t cache_bytes) {
  constexpr auto kSlotBytes = static_cast<std::int64_t>(sizeof(engine::CacheSlot));
  constexpr std::int64_t kFewestKeysPerPage = engine::kPageItems / 2;
  const std::int64_t wanted = std::max<std::int64_t>(records, 0) / kFewestKeysPerPage + 16;
  const std::int64_t affordable = std::max<std::int64_t>(cache_bytes, 0) / kSlotBytes;
  return static_cast<int>(std::clamp<std::int64_t>(std::min(wanted, affordable),
                                                   engine::kDefaultCacheSlots,
                                                   engine::kMaxCacheSlots));
}

std::int64_t RankTreeMemory(const DatabaseDefinition& definition, std::int32_t records,
                            int builds_at_once) {
  std::int64_t per_record = 0;
  int trees = 0;
  for (int i = 1; i <= kIndexCount; ++i) {
    const int k = definition.Indexes[static_cast<std::size_t>(i)].IndexKeyLength & 0xFF;
    if (k == 0) continue;
    per_record += engine::EntryList::BytesPerEntry(k);
    ++trees;
  }
  per_record += std::clamp(builds_at_once, 1, std::max(trees, 1)) *
                engine::EntryList::BuildBytesPerEntry();
  return per_record * std::max<std::int64_t>(records, 0);
}

int DefaultJobs() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

int TreesAtOnce(int jobs, int trees, std::int64_t budget) {
  const std::int64_t by_memory = std::max<std::int64_t>(budget - kMemoryReserve, 0) / kTreeMemory;
  return static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>({jobs, trees, by_memory})));
}

Recovery::Recovery(DatabaseDefinition definition, engine::Engine& engine, platform::Files& files,
                   const util::Dates& dates)
    : Definition(std::move(definition)), engine_(engine), files_(files), dates_(dates) {
  Selected = Definition.Selected;
  key_.reserve(kMaxKey + 1);
  insert_key_.reserve(kMaxKey + 1);
}

Recovery::~Recovery() { ReleaseLock(); }

void Recovery::ReleaseLock() { locks_.Release(); }

void Recovery::CopyAccessTo(platform::FileHandle handle, int i) {
  // The new file takes the permissions and owner of the file it replaces,
  // or of the data file where that one does not exist yet.
  if (handle == platform::kNoHandle) return;
  const bool own_model = i == 0 || commit_->HadOld(i);
  if (!own_model || files_.CopyAccess(FinalPath(i), handle) != 0) files_.CopyAccess(FinalPath(0), handle);
}

void Recovery::ChooseDataFile(const std::string& picked) {
  std::string base;
  bool lower_case = false;
  SplitPickedName(picked, base, lower_case);
  FileNames = DeriveFileNames(base, lower_case);
}

Recovery::FixOutcome Recovery::OpenAllFiles() {
  AllFilesOpen = true;
  DataRecordSize = Definition.RecordLength;
  RecordBuffer.assign(DataRecordSize, 0);
  saved_record_.assign(DataRecordSize, 0);
  bool any_opened = false;
  if (Selected) {
    TakeLock();
    if (!LockRefused && !(FinishEarlierRun() && RemoveStrayTemporaries())) {
      ReleaseLock();
      AllFilesOpen = false;
      return OpeningOutcome();
    }
    if (!LockRefused) OpenOldData();
    if (!LockRefused && AllFilesOpen) {
      any_opened = true;
      CreateIndexFiles();
    } else {
      OldData.reset();
      AllFilesOpen = true;
      Selected = false;
    }
  }
  AllFilesOpen = AllFilesOpen && any_opened;
  if (!AllFilesOpen) {
    DiscardTemporaries();
    ReleaseLock();
  }
  return OpeningOutcome();
}

Recovery::FixOutcome Recovery::OpeningOutcome() const {
  FixOutcome outcome;
  if (PendingError != 0) {
    outcome.result = FixResult::PendingUnfinished;
    outcome.code = PendingError;
    outcome.problem = PendingProblem;
  } else if (LockRefused) {
    // The directory as the run names it: the data directory as given.
    const std::string dir = LockFailedDir == (DataDir.empty() ? "." : DataDir)
                                ? DataDir
                                : platform::WithTrailingSlash(LockFailedDir);
    outcome.code = LockError;
    if (LockError == platform::dos::kLockViolation) {
      outcome.result = FixResult::InUse;
      outcome.problem = {dir, "the file set is in use by another run", "its directory is locked"};
    } else {
      outcome.result = FixResult::CannotLock;
      outcome.problem = {dir, "cannot be locked; nothing was changed",
                         LockFailureReason(files_, LockError)};
    }
  } else if (!AllFilesOpen && !OpenProblem.file.empty()) {
    outcome.result = FixResult::ImplausibleLength;
    outcome.code = platform::dos::kAccessDenied;
    outcome.problem = OpenProblem;
  } else if (!AllFilesOpen) {
    outcome.result = FixResult::CannotOpen;
    outcome.code = FailedCode;
    outcome.problem = {FailedFile,
                       FailedFile == DataDir + FileNames[0] ? "cannot open the data file"
                                                            : "cannot create a temporary file",
                       FailureReason(files_, FailedCode)};
  }
  return outcome;
}

void Recovery::TakeLock() {
  // The temporary names are the same for every data file of a directory,
  // so one run at a time may work in it; a data file reached through a
  // link is replaced in its own directory, which is locked too.
  locked_dirs_ = SetDirectories(files_, DataDir, files_.ResolveLinks(DataDir + FileNames[0]));
  LockError = locks_.Take(locked_dirs_, false);
  LockRefused = LockError != platform::dos::kOk;
  LockFailedDir = locks_.FailedDirectory();
}

void Recovery::OpenOldData() {
  // A pipe, device or socket under the name is not opened (a read from it
  // could wait for ever): the data file cannot be opened.
  if (platform::IsSpecialFile(files_.KindOf(DataDir + FileNames[0]))) {
    AllFilesOpen = false;
    NoteFailure(DataDir + FileNames[0], platform::dos::kAccessDenied);
    return;
  }
  OldData = std::make_unique<engine::DataFile>();
  engine_.OpenDataFile(*OldData, DataDir + FileNames[0], DataRecordSize);
  AllFilesOpen = engine_.Status().EngineOK;
  if (!AllFilesOpen) NoteFailure(DataDir + FileNames[0], engine_.Status().EngineError);
  // Bytes after the last whole record are no record: the pass leaves them
  // out (a purge drops them), and the caller warns of them.
  std::int64_t length = 0;
  PartialBytes = AllFilesOpen && files_.Length(OldData->Handle, length) == 0
                     ? length % DataRecordSize
                     : 0;
  if (AllFilesOpen) RefuseImplausibleLength();
  // The cache is sized for this file before any index page is cached;
  // trees built side by side bring caches of their own.
  if (!AllFilesOpen) return;
  plan_ = PlanTrees(OldData->RecordCount);
  if (plan_.OneByOne()) engine_.ResizePageCache(CacheSlotsFor(OldData->RecordCount, MemoryBudget));
}

void Recovery::RefuseImplausibleLength() {
  std::int64_t length = 0;
  std::int64_t allocated = -1;
  files_.Length(OldData->Handle, length);
  if (files_.AllocatedSize(OldData->Handle, allocated) != platform::dos::kOk) allocated = -1;
  const std::string why = ImplausibleLength(length, allocated, OldData->StoredCount, DataRecordSize);
  if (why.empty()) return;
  AllFilesOpen = false;
  NoteFailure(DataDir + FileNames[0], platform::dos::kAccessDenied);
  OpenProblem = {DataDir + FileNames[0], why + "; nothing was changed", ""};
}

std::vector<RoomNeeded> Recovery::RoomNeededByPurge() {
  // The new data file holds at most every record of the old one; each new
  // index file is taken to need what its old one takes, less what the new
  // one, made already, has on the disk.
  const std::string data_dir = DataDir.empty() ? std::string(".") : DataDir;
  const std::string temp_dir(platform::DirectoryPart(TempPath(0)));
  std::vector<RoomNeeded> needs = {
      {temp_dir.empty() ? data_dir : temp_dir,
       std::int64_t{engine_.DataFileSize(*OldData)} * DataRecordSize}};
  for (int i = 1; i <= kIndexCount; ++i) {
    platform::FileHandle handle = platform::kNoHandle;
    if (!IndexExists(i) || files_.OpenReadOnly(FinalPath(i), handle) != platform::dos::kOk) continue;
    std::int64_t length = 0;
    files_.Length(handle, length);
    files_.Close(handle);
    std::int64_t made = 0;
    const auto& index = IndexFiles[static_cast<std::size_t>(i)];
    if (index && files_.AllocatedSize(index->Handle, made) != platform::dos::kOk) made = 0;
    needs.push_back({data_dir, std::max<std::int64_t>(length - made, 0)});
  }
  return needs;
}

void Recovery::CreateIndexFiles() {
  try {
    for (int i = 1; i <= kIndexCount && AllFilesOpen; ++i) {
      if (!IndexExists(i)) continue;
      const IndexDefinition& index = Definition.Indexes[static_cast<std::size_t>(i)];
      auto& file = IndexFiles[static_cast<std::size_t>(i)];
      file = std::make_unique<engine::IndexFile>();
      // Owned from before the creation: a fatal error inside it (the
      // first status write) leaves the file made.
      made_[static_cast<std::size_t>(i)] = true;
      engine_.CreateIndexFile(*file, TempPath(i),
                              static_cast<std::uint8_t>(index.IndexKeyLength & 0xFF),
                              (index.DupAllowed & 0xFF) != 0);
      AllFilesOpen = AllFilesOpen && engine_.Status().EngineOK;
      if (AllFilesOpen) CopyAccessTo(file->Handle, i);
      if (!AllFilesOpen) NoteFailure(TempPath(i), engine_.Status().EngineError);
    }
  } catch (const platform::ProgramEnd&) {
    DiscardTemporaries();
    throw;
  }
}

std::string Recovery::TempPath(int i) const { return commit_->TempPath(i); }

std::string Recovery::FinalPath(int i) const { return commit_->FinalPath(i); }

bool Recovery::FinishEarlierRun() {
  PendingNote.clear();
  PendingError = 0;
  PendingProblem = {};
  commit_ = std::make_unique<SetCommit>(files_, DataDir, FileNames[0]);
  std::optional<CommitFailure> blocked = commit_->Resolve();
  std::string set;
  CommitFailure failure;
  SetCommit::Earlier earlier = SetCommit::Earlier::kRefused;
  if (blocked) {
    failure = *blocked;
  } else {
    earlier = commit_->FinishEarlierRun(set, failure);
  }
  switch (earlier) {
    case SetCommit::Earlier::kNone:
    case SetCommit::Earlier::kDiscarded:
      return true;
    case SetCommit::Earlier::kFinished:
      PendingNote = "Finished the replacement of " + set + " an earlier run began";
      return true;
    case SetCommit::Earlier::kPutBack:
      PendingNote = "Put back the old files of " + set + ", as an earlier run began to";
      return true;
    case SetCommit::Earlier::kRefused:
    case SetCommit::Earlier::kFailed:
      break;
  }
  PendingError = failure.code;
  PendingProblem = failure.problem;
  return false;
}

bool Recovery::RemoveStrayTemporaries() {
  // The set's names were resolved after the locks were taken: a link that
  // was changed meanwhile may lead where this run holds no lock.
  const std::vector<std::string> dirs = SetDirectories(files_, DataDir, commit_->FinalPath(0));
  if (dirs != locked_dirs_) {
    PendingError = platform::dos::kAccessDenied;
    PendingProblem = {DataDir + FileNames[0],
                      "led to another directory while the run started; nothing was changed", ""};
    return false;
  }
  auto journal_in = [this](const std::string& dir) {
    platform::FileHandle handle = platform::kNoHandle;
    platform::EntryStatus status;
    const int rc = files_.OpenEntry(platform::WithTrailingSlash(dir) + kJournalName, handle, status);
    if (handle != platform::kNoHandle) files_.Close(handle);
    return rc != platform::dos::kFileNotFound && rc != platform::dos::kPathNotFound;
  };
  const std::string data_dir = DataDir.empty() ? std::string(".") : DataDir;
  for (const std::string& dir : dirs) {
    // The data directory's own journal has been carried out by now; one in
    // the data file's directory is a run's there, whose files these are.
    if (dir == data_dir || !journal_in(dir)) continue;
    PendingError = platform::dos::kAccessDenied;
    PendingProblem = {platform::WithTrailingSlash(dir) + kJournalName,
                      "an earlier run left a replacement unfinished in the directory " +
                          FileNames[0] +
                          " lives in; a run on that directory's data file finishes it; nothing "
                          "was changed",
                      ""};
    return false;
  }
  for (const std::string& dir : dirs) {
    // The data directory's names as the set's commit read them: a directory
    // of many files is read once per run.
    std::vector<std::string> names;
    if (dir == data_dir) {
      names = commit_->ListedNames();
    } else if (files_.ListNames(dir, names) != 0) {
      continue;
    }
    for (const std::string& name : names) {
      for (int i = 0; i <= kIndexCount; ++i) {
        if (!platform::MatchMask(TempName(1, i), name) &&
            !platform::MatchMask(std::string(platform::NamePart(commit_->SecondPath(i))), name))
          continue;
        const std::string path = platform::WithTrailingSlash(dir) + name;
        if (files_.KindOf(path) != platform::FileKind::kDirectory) files_.Delete(path);
        break;
      }
    }
  }
  return true;
}

void Recovery::DiscardTemporaries() {
  if (OldData) engine_.DiscardFile(*OldData);
  OldData.reset();
  if (made_[0]) engine_.DiscardFile(TempData);
  for (int i = 0; i <= kIndexCount; ++i) {
    auto& index = IndexFiles[static_cast<std::size_t>(i)];
    if (index) engine_.DiscardFile(*index);
    index.reset();
    if (made_[static_cast<std::size_t>(i)]) files_.Delete(TempPath(i));
    made_[static_cast<std::size_t>(i)] = false;
  }
}

const std::string& Recovery::Key(int i) {
  BuildKey(Definition, RecordBuffer.data(), i, dates_, key_);
  return key_;
}

Recovery::FixOutcome Recovery::FixFile(RunView& view) {
  HasMemo = HasMemoField(Definition.FieldTable);
  ++StatusRow;
  view.FileStarted(StatusRow, FileNames[0]);

  try {
    return Pass(view);
  } catch (const platform::ProgramEnd&) {
    // A fatal engine error: the new files go, the old ones stay as they were.
    DropTemporaries();
    throw;
  } catch (const std::bad_alloc&) {
    // No memory, where no handler ended the program (a run without a
    // screen): the same.
    DropTemporaries();
    throw;
  }
}

Recovery::FixOutcome Recovery::Pass(RunView& view) {
  if (PurgeDeleted) {
    // Before anything is written: a purge needs room for a second data file.
    if (std::optional<FileFailure> shortage =
            RoomShortage(files_, RoomNeededByPurge(), DataDir + FileNames[0])) {
      DiscardTemporaries();
      ReleaseLock();
      view.CannotCreateTemporary(TempName(1, 0));
      return {FixResult::NoRoom, platform::dos::kWriteFault, std::move(*shortage)};
    }
    if (!CreateTemporaryData(view)) {
      return {FixResult::CannotCreateTemporary,
              FailedCode,
              {FailedFile, "cannot create a temporary file", FailureReason(files_, FailedCode)}};
    }
  }
  StartCounts();

  for (const std::vector<int>& group : plan_.groups) {
    const bool done = plan_.OneByOne() ? RunPass(view, group.front()) : BuildSideBySide(view, group);
    if (!done) return {FixResult::Aborted, 0, {}};
  }

  return Complete(view);
}

bool Recovery::CreateTemporaryData(RunView& view) {
  made_[0] = true;
  // The new data file is written in order from its first record to its
  // last: its records go out a block at a time.
  engine_.CreateDataFile(TempData, TempPath(0), DataRecordSize, engine::Appends::kGathered);
  if (!engine_.Status().EngineOK) {
    NoteFailure(TempPath(0), engine_.Status().EngineError);
    // The new index files go too: nothing of this run stays behind.
    DiscardTemporaries();
    ReleaseLock();
    view.CannotCreateTemporary(TempName(1, 0));
    return false;
  }
  CopyAccessTo(TempData.Handle, 0);
  return true;
}

void Recovery::StartCounts() {
  NewRec = 0;
  CurRec = 0;
  Total = engine_.DataFileSize(*OldData) - 1;
  LastRec = Total;
  Copied = DupDeleted = MemoCount = 0;
  early_commit_code_ = 0;
}

Recovery::TreePlan Recovery::PlanTrees(std::int32_t records) const {
  std::vector<int> trees;
  bool unique = false;
  for (int i = 1; i <= kIndexCount; ++i) {
    if (!IndexExists(i)) continue;
    trees.push_back(i);
    unique = unique || (Definition.Indexes[static_cast<std::size_t>(i)].DupAllowed & 0xFF) == 0;
  }
  TreePlan plan;
  const bool threads = files_.ConcurrentUse();
  const std::int64_t positions = kPositionBytes * std::max<std::int64_t>(records, 0);
  const std::int64_t left = MemoryBudget - kMemoryReserve - kSideBySideOverhead - positions;
  const bool alone = unique || engine_.SharedMode || engine_.FlushIndexAfterChange;
  // On ranks every tree's entries are kept until the end, and each thread
  // builds one tree at a time: fewer threads when the budget holds the
  // entries but not every thread's build at once.
  int builders = threads && Jobs > 1 ? std::min<int>(Jobs, static_cast<int>(trees.size())) : 0;
  while (builders > 1 && RankTreeMemory(Definition, records, builders) > left) --builders;
  plan.ranks = !alone && !engine_.NulTerminatedKeys && !trees.empty() &&
               RankTreeMemory(Definition, records, builders) <= left;
  int at_once = 1;
  if (plan.ranks) {
    at_once = static_cast<int>(trees.size());
    plan.threads = builders;
  } else if (!alone && threads) {
    at_once = TreesAtOnce(Jobs, static_cast<int>(trees.size()), MemoryBudget);
    plan.threads = at_once;
    // The trees' own engines hold their pages (this one keeps its start-up
    // cache): the budget less what a group takes besides its caches is
    // shared out among the trees built at once.
    plan.cache_bytes = left / at_once;
  }
  for (std::size_t t = 0; t < trees.size(); ++t) {
    if (t % static_cast<std::size_t>(at_once) == 0) plan.groups.emplace_back();
    plan.groups.back().push_back(trees[t]);
  }
  return plan;
}

bool Recovery::RunPass(RunView& view, int i) {
  engine::IndexFile& index = *IndexFiles[static_cast<std::size_t>(i)];
  if (i > 1 && PurgeDeleted) LastRec = engine_.DataFileSize(TempData) - 1;
  view.PassStarted(i);
  const bool from_old = i == 1 || !PurgeDeleted;
  const bool copies = i == 1 && PurgeDeleted;
  RecordSource source(engine_, Definition,
                      {from_old ? OldData.get() : &TempData, PurgeDeleted,
                       copies ? &TempData : nullptr, MemoMarker},
                      RecordBuffer);
  for (std::int32_t r = 1; r <= LastRec; ++r) {
    view.Progress(r, LastRec);
    CurRec = r;
    NewRec = r;
    const RecordSource::Kind kind = source.Read(r);
    if (kind == RecordSource::Kind::Memo && i == 1) ++MemoCount;
    if (kind != RecordSource::Kind::Live) continue;
    NewRec = source.Number();
    if (copies) ++Copied;
    TakeRecord(i, index, view);
    if (view.StopRequested() && AbortAsked(view)) {
      Abort(view);
      return false;
    }
    view.Counter(r);
  }
  view.PassDone(i, Total - MemoCount);
  return true;
}

void Recovery::TakeRecord(int i, engine::IndexFile& index, RunView& view) {
  Key(i);
  engine::RecordNumber n = PurgeDeleted ? NewRec : CurRec;
  engine_.InsertKey(index, n, key_);
  if (!engine_.Status().EngineOK) DuplicateNotice(view, i, key_);
}

bool Recovery::AbortAsked(RunView& view) {
  LastKey = view.AbortQuestion();
  return LastKey == platform::key::kEsc;
}

Recovery::FixOutcome Recovery::Complete(RunView& view) {
  engine_.CloseDataFile(*OldData);
  OldData.reset();
  if (PurgeDeleted) {
    view.Summary(SummaryText());
    if (early_commit_code_ != 0)
      engine_.EndWithErrorOf(static_cast<std::uint16_t>(early_commit_code_), TempData, 0);
    engine_.FlushDataFile(TempData);
    engine_.CloseDataFile(TempData);
  }
  for (int i = 1; i <= kIndexCount; ++i) {
    if (!IndexExists(i)) continue;
    auto& index = IndexFiles[static_cast<std::size_t>(i)];
    engine_.FlushIndexFile(*index);
    engine_.CloseIndexFile(*index);
    index.reset();
  }
  // Every new file is on the disk and closed: the set can be replaced.
  FixOutcome outcome = CommitSet(view);
  ReleaseLock();
  return outcome;
}

Recovery::FixOutcome Recovery::CommitSet(RunView& view) {
  std::vector<int> roles;
  for (int i = PurgeDeleted ? 0 : 1; i <= kIndexCount; ++i)
    if (i == 0 || IndexExists(i)) roles.push_back(i);
  // The set's commit owns the new files from here on, and deletes them
  // where it cannot go on.
  for (bool& made : made_) made = false;
  commit_->BeforeJournal = [this, &roles](const SetCommit&) { return KeepBackup(roles); };
  if (const std::optional<CommitFailure> failure = commit_->Commit(roles)) {
    ReleaseLock();
    view.CommitProblem(failure->problem);
    return {FixResult::RenameFailed, failure->code, failure->problem};
  }
  return {FixResult::Completed, 0, {}};
}

std::optional<CommitFailure> Recovery::KeepBackup(const std::vector<int>& roles) {
  if (!BackupTo) return std::nullopt;
  // The default sits beside the data file's name, its extension's case
  // followed: ADDRESS.OLD, address.old.
  std::string wanted = *BackupTo;
  if (wanted.empty()) {
    const std::string& data = FileNames[0];
    const bool lower = data.size() >= 4 && data.compare(data.size() - 4, 4, ".adr") == 0;
    wanted = DataDir + data.substr(0, data.size() >= 4 ? data.size() - 4 : 0) +
             (lower ? ".old" : ".OLD");
  }
  wanted = files_.ExpandPath(wanted);
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  std::vector<KeptFile> set;
  for (const int i : roles)
    if (commit_->HadOld(i))
      set.push_back({FinalPath(i), FileNames[static_cast<std::size_t>(i)]});
  const BackupOutcome kept = KeepOldFiles(files_, wanted, set);
  if (kept.code != 0)
    return CommitFailure{kept.code,
                         {kept.failed, kept.what + "; the old files are unchanged",
                          FailureReason(files_, kept.code)}};
  BackupDir = kept.directory;
  return std::nullopt;
}

void Recovery::Abort(RunView& view) {
  engine_.CloseDataFile(*OldData);
  OldData.reset();
  if (PurgeDeleted) {
    engine_.CloseDataFile(TempData);
    files_.Delete(TempPath(0));
    made_[0] = false;
  }
  for (int i = 1; i <= kIndexCount; ++i) {
    auto& index = IndexFiles[static_cast<std::size_t>(i)];
    if (!IndexExists(i) || !index) continue;
    engine_.CloseIndexFile(*index);
    index.reset();
    files_.Delete(TempPath(i));
    made_[static_cast<std::size_t>(i)] = false;
  }
  ReleaseLock();
  view.ClosingFiles();
}

void Recovery::DuplicateNotice(RunView& view, int i, const std::string& key) {
  if (!view.OpenDuplicateNotice(i, key)) return;
  if (PurgeDeleted) {
    ResolveDuplicate(view, i, key);
  } else {
    view.DuplicateNoticeWait();
  }
  view.CloseDuplicateNotice();
}

void Recovery::ResolveDuplicate(RunView& view, int i, std::string key) {
  engine::RecordNumber found = 0;
  engine_.FindKey(*IndexFiles[static_cast<std::size_t>(i)], found, key);
  if (!engine_.Status().EngineOK) return;
  Found = found;
  const std::optional<DuplicateChoice> choice = view.ChooseDuplicate(
      i, key, Definition.FieldCount(),
      [this](int start, std::string& current, std::string& found_line) {
        PairLines(start, current, found_line);
      });
  if (!choice) return;
  switch (*choice) {
    case DuplicateChoice::kNeither:
      RemoveRecord(Found);
      RemoveRecord(NewRec);
      break;
    case DuplicateChoice::kCurrent: {
      RemoveRecord(Found);
      // RecordBuffer holds the found record, whose key for index i is the
      // current record's.
      BuildKey(Definition, RecordBuffer.data(), i, dates_, insert_key_);
      engine::RecordNumber n = NewRec;
      engine_.InsertKey(*IndexFiles[static_cast<std::size_t>(i)], n, insert_key_);
      if (!engine_.Status().EngineOK) view.SecondDuplicateNotice(i, insert_key_);
      break;
    }
    case DuplicateChoice::kFound:
      RemoveRecord(NewRec);
      break;
    case DuplicateChoice::kBoth:
      break;
  }
}

void Recovery::RemoveRecord(engine::RecordNumber n) {
  --Copied;
  ++DupDeleted;
  if (HasMemo) {
    DeleteMemoChains(n);
  } else {
    // The keys to remove are built from the record itself.
    engine_.ReadRecord(TempData, n, RecordBuffer.data());
  }
  engine_.DeleteRecord(TempData, n);
  for (int j = 1; j <= kIndexCount; ++j) {
    if (!IndexExists(j)) continue;
    Key(j);
    engine::IndexFile& index = *IndexFiles[static_cast<std::size_t>(j)];
    engine::RecordNumber m = n;
    if ((Definition.Indexes[static_cast<std::size_t>(j)].DupAllowed & 0xFF) == 0) {
      // A unique index finds its entry by the key alone: the entry that
      // holds this key may be the other record's (index i for the current
      // record), which keeps it.
      engine_.FindKey(index, m, key_);
      if (!engine_.Status().EngineOK || m != n) continue;
      Key(j);
    }
    engine_.RemoveKey(index, m, key_);
  }
}

void Recovery::DeleteMemoChains(engine::RecordNumber n) {
  const std::size_t link_at = DataRecordSize - 4;
  engine_.ReadRecord(TempData, n, RecordBuffer.data());
  std::copy(RecordBuffer.begin(), RecordBuffer.end(), saved_record_.begin());
  const std::int32_t size = engine_.DataFileSize(TempData);
  for (const FieldEntry& field : Definition.FieldTable) {
    if (field.Type != 'M') continue;
    std::int32_t next = GetLong(saved_record_.data() + field.Offset);
    // The chains of the new file are this run's own copies; the bound only
    // guards against a link the engine's file could never hold.
    for (std::int32_t steps = 0; next > 0 && next < size && steps < size; ++steps) {
      engine_.ReadRecord(TempData, next, RecordBuffer.data());
      const std::int32_t link = GetLong(RecordBuffer.data() + link_at);
      engine_.DeleteRecord(TempData, next);
      next = link;
    }
    std::copy(saved_record_.begin(), saved_record_.end(), RecordBuffer.begin());
  }
}

void Recovery::AppendFieldLine(std::string& line, int start) const {
  line.clear();
  const int count = Definition.FieldCount();
  for (int f = std::max(start, 1); f <= count && line.size() < kPairWidth; ++f) {
    const FieldEntry& field = Definition.FieldTable[static_cast<std::size_t>(f - 1)];
    if (field.Type == 'M') continue;
    line += " \xB3 ";
    line += FieldText(field, RecordBuffer.data());
  }
  if (line.size() > kPairWidth) line.resize(kPairWidth);
  line = util::PadText(line, static_cast<int>(kPairWidth), true);
}

void Recovery::PairLines(int start, std::string& current, std::string& found) {
  engine_.ReadRecord(TempData, NewRec, RecordBuffer.data());
  AppendFieldLine(current, start);
  engine_.ReadRecord(TempData, Found, RecordBuffer.data());
  AppendFieldLine(found, start);
}

std::string SummaryText(std::int32_t copied, std::int32_t purged, std::int32_t dup_deleted) {
  // Three pieces from characters 1, 16 and 30 of a 55-character line. A
  // number too wide for its piece pushes the pieces after it along, with a
  // blank before each, so that every number shows whole and no piece runs
  // into the next.
  auto number = [](std::int32_t n) { return util::StripSpaces(util::IntToText(n, 6)); };
  const std::string pieces[] = {
      "Copied " + number(copied) + ",",
      "Purged " + number(purged) + ",",
      "Deleted " + number(dup_deleted) + " " + "duplicates.",
  };
  constexpr std::size_t kStarts[] = {0, 15, 29};
  constexpr int kLineWidth = 55;
  std::string line;
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    if (i > 0) line.append(std::max(kStarts[i], line.size() + 1) - line.size(), ' ');
    line += pieces[i];
  }
  return util::PadText(line, kLineWidth, true);
}

}  // namespace adrfix::repair
