/*
 * Rebuilds the index files of a data file and, when PurgeDeleted is set, also writes a new data
 * file without the deleted records. ChooseDataFile sets the names, then OpenAllFiles takes the
 * directory lock, opens the data and creates the indexes under temporary names. FixFile makes one
 * pass over the records for each index and ends in Complete, which renames the new files into
 * place, or in Abort, which deletes them. RecordBuffer and key_ are shared by most of these steps,
 * so a call that reads a record changes what Key builds next.
 */
#include "driver/recovery.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/memory_budget.h"
#include "platform/paths.h"
#include "util/dates.h"
#include "util/text.h"

namespace adrfix::driver {

namespace {

// The width in characters of one record line in the duplicate display; AppendFieldLine cuts or
// pads to it.
constexpr std::size_t kPairWidth = 75;

}  // namespace

// An empty or blank path stays empty and gets no slash, so names joined to it are relative to the
// current directory.
std::string MakeDataDir(const std::string& data_path) {
  const std::string dir(TrimBlanks(data_path));
  return dir.empty() ? dir : platform::WithTrailingSlash(dir);
}

std::int64_t DefaultMemoryBudget() {
  const std::optional<std::int64_t> available = platform::AvailableMemory();
  // Half of what is available, but at least 1; the fixed fallback applies when the amount cannot
  // be found out.
  return available ? std::max<std::int64_t>(*available / 2, 1) : kFallbackMemoryBudget;
}

// The wanted count assumes pages that are only half full, plus 16 slots; a file with no records
// therefore wants 16. The budget may lower this, but the clamp comes last: even a budget below the
// reserve, which affords 0 slots, yields kDefaultCacheSlots.
int CacheSlotsFor(std::int32_t records, std::int64_t budget) {
  constexpr auto kSlotBytes = static_cast<std::int64_t>(sizeof(engine::CacheSlot));
  constexpr std::int64_t kFewestKeysPerPage = engine::kPageItems / 2;
  const std::int64_t wanted = std::max<std::int64_t>(records, 0) / kFewestKeysPerPage + 16;
  const std::int64_t affordable = std::max<std::int64_t>(budget - kMemoryReserve, 0) / kSlotBytes;
  return static_cast<int>(std::clamp<std::int64_t>(std::min(wanted, affordable),
                                                   engine::kDefaultCacheSlots,
                                                   engine::kMaxCacheSlots));
}

std::string LockFailureText(int code) {
  if (code == platform::dos::kInvalidFunction)
    return "the file system gives no locks, so two runs could not be kept apart";
  return std::string(engine::ErrorText(static_cast<std::uint16_t>(code)));
}

Recovery::Recovery(DatabaseDefinition definition, engine::Engine& engine, platform::Files& files,
                   const util::Dates& dates)
    : Definition(std::move(definition)), engine_(engine), files_(files), dates_(dates) {
  // Read from the member, since the parameter of nearly the same name has been moved from.
  Selected = Definition.Selected;
  // Both keys are rebuilt over and over; the space reserved here lets keys up to kMaxKey be built
  // without allocating again.
  key_.reserve(kMaxKey + 1);
  insert_key_.reserve(kMaxKey + 1);
}

Recovery::~Recovery() { ReleaseLock(); }

// May be called any number of times: once `locked_` is false only the fields are reset. The
// destructor, Abort, Complete and OpenAllFiles all rely on this.
void Recovery::ReleaseLock() {
  if (locked_) files_.UnlockDirectory(lock_directory_, lock_);
  locked_ = false;
  lock_ = platform::kNoHandle;
}

void Recovery::CopyAccessTo(platform::FileHandle handle, int i) {
  // The new file takes the permissions and owner of the file it replaces,
  // or of the data file where that one does not exist yet.
  if (handle == platform::kNoHandle) return;
  // For i = 0 the data file itself has just been tried, so there is no second attempt. A failure
  // of the second copy is ignored.
  if (files_.CopyAccess(DataDir + FileNames[static_cast<std::size_t>(i)], handle) != 0 && i != 0)
    files_.CopyAccess(DataDir + FileNames[0], handle);
}

void Recovery::ChooseDataFile(const std::string& picked) {
  std::string base;
  bool lower_case = false;
  SplitPickedName(picked, base, lower_case);
  FileNames = DeriveFileNames(base, lower_case);
}

// The outcome is left in fields. A refused lock sets LockRefused and LockError; a refused lock or
// a data file that does not open clears Selected; AllFilesOpen is true only if the data file and
// every index that exists were opened.
void Recovery::OpenAllFiles() {
  AllFilesOpen = true;
  DataRecordSize = Definition.RecordLength;
  RecordBuffer.assign(DataRecordSize, 0);
  saved_record_.assign(DataRecordSize, 0);
  bool any_opened = false;
  if (Selected) {
    // The temporary names are the same for every data file of a
    // directory, so one run at a time may work in it.
    ReleaseLock();
    // The lock needs a directory name, so an empty DataDir becomes ".".
    lock_directory_ = DataDir.empty() ? "." : DataDir;
    LockError = files_.LockDirectory(lock_directory_, false, lock_);
    LockRefused = LockError != platform::dos::kOk;
    locked_ = !LockRefused;
    if (!LockRefused) {
      OldData = std::make_unique<engine::DataFile>();
      engine_.OpenDataFile(*OldData, DataDir + FileNames[0], DataRecordSize);
      AllFilesOpen = engine_.EngineOK;
      // The cache is sized for this file before any index page is cached.
      if (AllFilesOpen) engine_.ResizePageCache(CacheSlotsFor(OldData->RecordCount, MemoryBudget));
    }
    // After a refused lock AllFilesOpen still has its starting value of true, so both conditions
    // are needed.
    if (!LockRefused && AllFilesOpen) {
      any_opened = true;
      for (int i = 1; i <= kIndexCount && AllFilesOpen; ++i) {
        if (!IndexExists(i)) continue;
        const IndexDefinition& index = Definition.Indexes[static_cast<std::size_t>(i)];
        auto& file = IndexFiles[static_cast<std::size_t>(i)];
        file = std::make_unique<engine::IndexFile>();
        // Only the low byte of the key length and of DupAllowed counts.
        engine_.CreateIndexFile(*file, DataDir + TempName(1, i),
                                static_cast<std::uint8_t>(index.IndexKeyLength & 0xFF),
                                (index.DupAllowed & 0xFF) != 0);
        AllFilesOpen = AllFilesOpen && engine_.EngineOK;
        if (AllFilesOpen) CopyAccessTo(file->Handle, i);
      }
    } else {
      OldData.reset();
      AllFilesOpen = true;
      Selected = false;
    }
  }
  // Without `any_opened`, a run with nothing selected would keep the starting value of true and
  // pass for open.
  AllFilesOpen = AllFilesOpen && any_opened;
  if (!AllFilesOpen) ReleaseLock();
}

// The key comes from whatever RecordBuffer holds now, and the reference is to key_, which the next
// call overwrites.
const std::string& Recovery::Key(int i) {
  BuildKey(Definition, RecordBuffer.data(), i, dates_, key_);
  return key_;
}

// Needs a successful OpenAllFiles, because OldData and the index files are used without a test.
Recovery::FixResult Recovery::FixFile(RunView& view) {
  view_ = &view;
  HasMemo = HasMemoField(Definition.FieldTable);
  ++StatusRow;
  view.FileStarted(StatusRow, FileNames[0]);

  if (PurgeDeleted) {
    engine_.CreateDataFile(TempData, DataDir + TempName(1, 0), DataRecordSize);
    if (!engine_.EngineOK) {
      view.CannotCreateTemporary(TempName(1, 0));
      return FixResult::CannotCreateTemporary;
    }
    CopyAccessTo(TempData.Handle, 0);
  }

  NewRec = 0;
  CurRec = 0;
  // Records are numbered from 1, so a file size of 101 means records 1 to 100.
  Total = engine_.DataFileSize(*OldData) - 1;
  LastRec = Total;
  Copied = DupDeleted = MemoCount = 0;
  if (PurgeDeleted && HasMemo) {
    // One bit for each record number from 0 to Total: for 100 records, 100 / 64 + 1 = 2 words,
    // enough for numbers up to 127.
    visited_.assign(static_cast<std::size_t>(std::max<std::int32_t>(Total, 0)) / 64 + 1, 0);
    chain_records_.clear();
    chain_records_.reserve(64);
  }

  for (int i = 1; i <= kIndexCount; ++i) {
    if (!IndexExists(i)) continue;
    engine::IndexFile& index = *IndexFiles[static_cast<std::size_t>(i)];
    // From the second index on, a purge reads its own new file, which also holds the copied memo
    // records, so the end of the loop is taken again.
    if (i > 1 && PurgeDeleted) LastRec = engine_.DataFileSize(TempData) - 1;
    view.PassStarted(i);
    const bool from_old = i == 1 || !PurgeDeleted;
    for (std::int32_t r = 1; r <= LastRec; ++r) {
      view.Progress(r, LastRec);
      CurRec = r;
      NewRec = r;
      engine_.ReadRecord(from_old ? *OldData : TempData, r, RecordBuffer.data());
      const std::int32_t status = GetLong(RecordBuffer.data());
      // The first four bytes of a record are 0 for one in use. EngineOK is borrowed here as the
      // sign that the record is to be indexed.
      engine_.EngineOK = status == 0;
      if (engine_.EngineOK && PurgeDeleted && Definition.TagField >= 0) {
        // Done before the copy and the key, so the new record and its index entries agree on the
        // tag.
        SetFieldText(Definition.FieldTable[static_cast<std::size_t>(Definition.TagField)],
                     RecordBuffer.data(), "N");
      }
      if (!engine_.EngineOK) {
        // Counted in the first pass only, or each further index would add the same records again.
        if (i == 1 && status == MemoMarker) ++MemoCount;
        continue;
      }
      if (i == 1 && PurgeDeleted) {
        // The memo chains go first: they put the new chain numbers into RecordBuffer, which
        // CopyRecord then stores.
        if (HasMemo) CopyMemoChains();
        CopyRecord();
      }
      if (engine_.EngineOK) {
        Key(i);
        // In the first pass of a purge CopyRecord has set NewRec to the record's place in the new
        // file; in the other cases both numbers equal r.
        engine::RecordNumber n = PurgeDeleted ? NewRec : CurRec;
        engine_.InsertKey(index, n, key_);
        if (!engine_.EngineOK) DuplicateNotice(view, i, key_);
      }
      if (view.StopRequested()) {
        LastKey = view.AbortQuestion();
        // Only Esc aborts; after another key the pass goes on with the next record.
        if (LastKey == platform::key::kEsc) {
          Abort(view);
          return FixResult::Aborted;
        }
      }
      view.Counter(r);
    }
    view.PassDone(i, Total - MemoCount);
  }

  Complete(view);
  return FixResult::Completed;
}

// The old data file is closed before its name is taken over. The lock is released last, because
// until then temporary files of this run may still be in the directory.
void Recovery::Complete(RunView& view) {
  engine_.CloseDataFile(*OldData);
  OldData.reset();
  if (PurgeDeleted) {
    view.Summary(SummaryText());
    // The new data file is on the disk before it takes the old one's place.
    engine_.FlushDataFile(TempData);
    engine_.CloseDataFile(TempData);
    ReplaceOrEnd(view, DataDir + TempName(1, 0), DataDir + FileNames[0]);
  }
  for (int i = 1; i <= kIndexCount; ++i) {
    if (!IndexExists(i)) continue;
    auto& index = IndexFiles[static_cast<std::size_t>(i)];
    // Likewise each new index file.
    engine_.FlushIndexFile(*index);
    engine_.CloseIndexFile(*index);
    index.reset();
    ReplaceOrEnd(view, DataDir + TempName(1, i), DataDir + FileNames[static_cast<std::size_t>(i)]);
  }
  ReleaseLock();
}

// The new file takes the old one's name in one step (the old file is not
// deleted first), so a crash at any moment leaves the data under its name,
// old or new.
void Recovery::ReplaceOrEnd(RunView& view, const std::string& from, const std::string& to) {
  const int rc = files_.Replace(from, to);
  if (rc == platform::dos::kOk) return;
  view.RenameFailed(rc);
  platform::EndProgram(rc);
}

// Removes only the temporary files, each closed before it is deleted; the files under their own
// names are left as they were. The lock is held until the shared temporary names are free again.
void Recovery::Abort(RunView& view) {
  engine_.CloseDataFile(*OldData);
  OldData.reset();
  if (PurgeDeleted) {
    engine_.CloseDataFile(TempData);
    files_.Delete(DataDir + TempName(1, 0));
  }
  for (int i = 1; i <= kIndexCount; ++i) {
    auto& index = IndexFiles[static_cast<std::size_t>(i)];
    if (!IndexExists(i) || !index) continue;
    engine_.CloseIndexFile(*index);
    index.reset();
    files_.Delete(DataDir + TempName(1, i));
  }
  ReleaseLock();
  view.ClosingFiles();
}

// AddRecord gives the new record's number back in NewRec, which the key insertion and the
// duplicate handling use.
void Recovery::CopyRecord() {
  ++Copied;
  engine_.AddRecord(TempData, NewRec, RecordBuffer.data());
}

// Copies each memo chain of the current record into the new file and relinks it. The place for the
// next link is added before the current one is written, so its number is known. For an old chain
// 7, 9 with new places 20 and 21: record 7 is written to 20 with link 21, record 9 to 21 with link
// 0, and the field gets 20.
void Recovery::CopyMemoChains() {
  const std::size_t link_at = DataRecordSize - 4;
  // A link that leads outside the old file, or back to a record this chain
  // has already copied, ends the chain: damaged links never loop or fail.
  auto usable = [this](std::int32_t n) { return n >= 1 && n <= Total && !Visited(n); };
  for (const FieldEntry& field : Definition.FieldTable) {
    if (field.Type != 'M') continue;
    // The marks belong to one chain, so each field starts with none.
    ClearVisited();
    std::int32_t next = GetLong(RecordBuffer.data() + field.Offset);
    if (!usable(next)) next = 0;
    engine::RecordNumber first = 0;
    engine::RecordNumber cur = 0;
    // Reading the chain overwrites RecordBuffer, so the main record is kept aside and put back
    // after each field.
    std::copy(RecordBuffer.begin(), RecordBuffer.end(), saved_record_.begin());
    // The content is only a filler to obtain a record number; WriteRecord replaces it in the loop.
    if (next != 0) engine_.AddRecord(TempData, cur, RecordBuffer.data());
    while (next != 0) {
      if (first == 0) first = cur;
      MarkVisited(next);
      engine_.ReadRecord(*OldData, next, RecordBuffer.data());
      next = GetLong(RecordBuffer.data() + link_at);
      if (!usable(next)) next = 0;
      engine::RecordNumber following = 0;
      if (next != 0) engine_.AddRecord(TempData, following, RecordBuffer.data());
      PutLong(RecordBuffer.data() + link_at, following);
      engine_.WriteRecord(TempData, cur, RecordBuffer.data());
      cur = following;
    }
    std::copy(saved_record_.begin(), saved_record_.end(), RecordBuffer.begin());
    // An empty or unusable chain leaves `first` at 0, so the new record has no link into the old
    // file's numbering.
    PutLong(RecordBuffer.data() + field.Offset, first);
  }
  ClearVisited();
}

void Recovery::MarkVisited(std::int32_t n) {
  // Record 70 is bit 6 of word 1. The number must lie within 1 to Total, which the caller has
  // checked.
  visited_[static_cast<std::size_t>(n) / 64] |= std::uint64_t{1} << (static_cast<std::size_t>(n) % 64);
  chain_records_.push_back(n);
}

// Clears just the bits that were set, so the cost follows the length of the chain and not the size
// of the file.
void Recovery::ClearVisited() {
  for (const std::int32_t n : chain_records_)
    visited_[static_cast<std::size_t>(n) / 64] &= ~(std::uint64_t{1} << (static_cast<std::size_t>(n) % 64));
  chain_records_.clear();
}

void Recovery::DuplicateNotice(RunView& view, int i, const std::string& key) {
  // If the view declines, no record is removed and the current one has no entry in this index.
  if (!view.OpenDuplicateNotice(i, key)) return;
  if (PurgeDeleted) {
    ResolveDuplicate(i, key);
  } else {
    view.DuplicateNoticeWait();
  }
  view.CloseDuplicateNotice();
}

// The key is taken by value because callers pass key_, which RemoveRecord rebuilds for every
// index.
void Recovery::ResolveDuplicate(int i, std::string key) {
  Choice = 1;
  engine::RecordNumber found = 0;
  engine_.FindKey(*IndexFiles[static_cast<std::size_t>(i)], found, key);
  if (!engine_.EngineOK) return;
  Found = found;
  if (view_ == nullptr) return;
  const int choice = view_->DuplicateChoice(i, key);
  // A negative answer means no choice: both records stay in the new file.
  if (choice < 0) return;
  Choice = choice;
  switch (Choice) {
    case 0:
      RemoveRecord(Found);
      RemoveRecord(NewRec);
      break;
    case 1: {
      // Removing the found record also frees its key in this index, so the current record's key,
      // refused before, can now be inserted.
      RemoveRecord(Found);
      // RecordBuffer holds the found record, whose key for index i is the
      // current record's.
      BuildKey(Definition, RecordBuffer.data(), i, dates_, insert_key_);
      engine::RecordNumber n = NewRec;
      engine_.InsertKey(*IndexFiles[static_cast<std::size_t>(i)], n, insert_key_);
      if (!engine_.EngineOK) view_->SecondDuplicateNotice(i, insert_key_);
      break;
    }
    case 2:
      // The current record also leaves the indexes that earlier passes had already put it in.
      RemoveRecord(NewRec);
      break;
    default:
      break;
  }
}

// Moves one record from Copied to DupDeleted; their sum stays the same, so the purged count in
// SummaryText is not affected. Removing both of 10 copied records' duplicate pair gives 8 and 2.
void Recovery::RemoveRecord(engine::RecordNumber n) {
  --Copied;
  ++DupDeleted;
  if (HasMemo) {
    // Either branch leaves record n in RecordBuffer, which Key needs in the loop below.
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
      if (!engine_.EngineOK || m != n) continue;
      // key_ was handed to FindKey, so it is built again before the entry is removed.
      Key(j);
    }
    engine_.RemoveKey(index, m, key_);
  }
}

// Deletes the memo records that belong to record n but not the record itself, and leaves that
// record in RecordBuffer for the caller.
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
      // The link has to be taken before the record is deleted, or the rest of the chain would be
      // lost.
      const std::int32_t link = GetLong(RecordBuffer.data() + link_at);
      engine_.DeleteRecord(TempData, next);
      next = link;
    }
    std::copy(saved_record_.begin(), saved_record_.end(), RecordBuffer.begin());
  }
}

// Fields are counted from 1, and a smaller `start` is taken as 1. Memo fields are left out, as
// they hold only a link. A start past the last field gives a line of blanks.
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

// Shows the current record and the one already holding its key from the same field on. NewRec and
// Found must be set, and RecordBuffer is left with the found record.
void Recovery::PairLines(int start, std::string& current, std::string& found) {
  engine_.ReadRecord(TempData, NewRec, RecordBuffer.data());
  AppendFieldLine(current, start);
  engine_.ReadRecord(TempData, Found, RecordBuffer.data());
  AppendFieldLine(found, start);
}

std::string Recovery::SummaryText() const {
  // Three pieces from characters 1, 16 and 30 of a 55-character line. A
  // number too wide for its piece pushes the pieces after it along, with a
  // blank before each, so that every number shows whole and no piece runs
  // into the next.
  auto number = [](std::int32_t n) { return util::StripSpaces(util::IntToText(n, 6)); };
  // Purged is what remains: with 100 records, 10 of them memo, 80 copied and 2 deleted duplicates,
  // it is 8.
  const std::string pieces[] = {
      "Copied " + number(Copied) + ",",
      "Purged " + number(Total - MemoCount - Copied - DupDeleted) + ",",
      "Deleted " + number(DupDeleted) + " " + "duplicates.",
  };
  constexpr std::size_t kStarts[] = {0, 15, 29};
  constexpr int kLineWidth = 55;
  std::string line;
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    // "Copied 1234," has 12 characters, so 3 blanks bring the next piece to offset 15; a first
    // piece of 16 characters gets a single blank.
    if (i > 0) line.append(std::max(kStarts[i], line.size() + 1) - line.size(), ' ');
    line += pieces[i];
  }
  return util::PadText(line, kLineWidth, true);
}

}  // namespace adrfix::driver
