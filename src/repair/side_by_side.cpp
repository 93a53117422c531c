// The passes of a group of indexes built from one read of the data file.
//
// How it goes:
//   1. Each tree gets a TreeBuilder (tree_builder.h), on this thread or on
//      threads of their own as the plan says, on ranks or through a page
//      cache of its own. The index file's control block belongs to its
//      builder until the group is done.
//   2. This thread reads the records once through the record source, which
//      copies them in a purge (the group that holds pass 1; elsewhere runs
//      of records are read straight into the blocks), and hands the live
//      records, in blocks, to every builder; each builds its tree's
//      key of each record (key building is pure) and takes it. Every tree
//      thus gets its keys in the order its own pass would insert them, so
//      its file is byte for byte the one the pass one record after another
//      writes.
//   3. The screen shows the passes in their order, as the passes one after
//      another do, call for call: pass i's bar and counter follow tree i,
//      which must have taken a record before the record is shown as
//      processed; a key waiting after a record asks the abort question,
//      which holds every builder; Esc ends them and deletes every temporary
//      file. An engine error of a builder is reported when the screen
//      reaches the record of that pass, through this thread's engine, as
//      the pass would have reported it.
//   4. A builder that has taken every record builds its tree and writes its
//      pages and commits its file; when the group's passes are shown, a
//      failure is reported in pass order, and the engines go.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/exit_chain.h"
#include "repair/record_source.h"
#include "repair/recovery.h"
#include "repair/tree_builder.h"

namespace adrfix::repair {

namespace {

constexpr std::int32_t kReadStep = 256;   // records copied between two looks at the screen
static_assert((kQueueBlocks + kAheadRuns + 4) * (kBlockBytes + engine::kMaxRecordSize) < kSideBySideOverhead);

}  // namespace

std::unique_ptr<TreeCrew> Recovery::StartCrew(const std::vector<int>& trees, std::int32_t last) {
  std::vector<TreeJob> jobs;
  for (const int i : trees) {
    const ByteSpan key_bytes = KeyBytes(Definition, i);
    jobs.push_back({i, IndexFiles[static_cast<std::size_t>(i)].get(),
                    [this, i](const std::uint8_t* record, std::string& key) {
                      BuildKey(Definition, record, i, dates_, key);
                    },
                    DataRecordSize, std::min<std::size_t>(key_bytes.first, DataRecordSize),
                    std::min<std::size_t>(key_bytes.end, DataRecordSize), plan_.ranks, CacheSlotsWithin(last + 1, plan_.cache_bytes),
                    static_cast<std::size_t>(std::max(last, 0)), engine_.NulTerminatedKeys});
  }
  std::unique_ptr<TreeCrew> crew;
  try {
    crew = std::make_unique<TreeCrew>(std::move(jobs), plan_.threads, files_);
  } catch (const std::system_error&) {
    return nullptr;   // no thread to be had: a limit on threads or their stacks
  }
  // A builder without memory for its cache or entries fails before it is
  // given a record; so does a thread that could not start.
  if (!crew->AwaitStarted()) return nullptr;
  return crew;
}

void Recovery::ReportTreeFailure(TreeCrew& crew, std::size_t t, int i) {
  crew.Cancel();
  const TreeStatus& status = crew.StatusOf(t);
  if (status.out_of_memory) {
    // The failed allocation again, on this thread: the handler shows the
    // box where one is installed, else std::bad_alloc goes to the caller.
    if (const std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  if (status.error_code == 0) platform::EndProgram(status.end_code);
  // Logged and reported as this pass would have had it: through this
  // thread's engine, naming the tree's file.
  engine_.EndWithErrorOf(status.error_code, *IndexFiles[static_cast<std::size_t>(i)],
                         status.error_record);
}

// What the read has reached: the records read, the block being filled and
// the live records so far.
struct Recovery::SharedRead {
  SharedRead(RecordSource::Setup setup, Recovery& recovery, TreeCrew& crew_, BlockPool& pool_,
             std::int32_t last_, bool first_pass_)
      : source(recovery.engine_, recovery.Definition, setup, recovery.RecordBuffer),
        crew(crew_),
        pool(pool_),
        last(last_),
        first_pass(first_pass_) {
    const auto slots = static_cast<std::size_t>(std::max(last, 0));
    read_positions.reserve(slots);
    if (source.Copies()) copy_positions.reserve(slots);
    // Where the trees have threads of their own, the runs are read ahead on
    // another one.
    if (!source.Copies() && last >= 1 && recovery.plan_.threads > 0 &&
        recovery.files_.ConcurrentUse() && recovery.engine_.ReadableOnDisk(*setup.file)) {
      try {
        ahead = std::make_unique<RunReadAhead>(recovery.files_, *setup.file, last, pool);
      } catch (const std::system_error&) {
        // No thread to be had: this one reads every run.
      }
    }
    if (!ahead) block = pool.Take();
  }
  bool Done() const { return next > last; }
  void HandOver() {
    crew.Push(pool.Share(std::move(block)));
    if (!ahead) block = pool.Take();   // else the next run comes with its block
  }
  // The record in slot `slot` of the block goes to every tree, under `n`.
  void AddLive(engine::RecordNumber n, std::size_t slot) {
    block->numbers[block->count] = n;
    block->slots[block->count] = static_cast<std::uint32_t>(slot);
    ++block->count;
  }

  RecordSource source;
  TreeCrew& crew;
  BlockPool& pool;
  std::unique_ptr<RecordBlock> block;
  std::int32_t last;
  bool first_pass;
  std::int32_t next = 1;
  // The live records in read order: their numbers in the file read, and in
  // a purge their copies' numbers in the new file (the positions of the
  // later passes).
  std::vector<std::int32_t> read_positions;
  std::vector<std::int32_t> copy_positions;
  std::unique_ptr<RunReadAhead> ahead;   // or nullptr: this thread reads the runs
};

// In a purge's first pass, up to kReadStep records one at a time: each live
// one is copied and then put into the block.
void Recovery::ReadCopies(SharedRead& read) {
  const auto end = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{read.next} + kReadStep - 1, read.last));
  for (; read.next <= end; ++read.next) {
    const std::int32_t r = read.next;
    CurRec = r;
    NewRec = r;
    const RecordSource::Kind kind = read.source.Read(r);
    if (kind == RecordSource::Kind::Memo) ++MemoCount;
    if (kind != RecordSource::Kind::Live) continue;
    NewRec = read.source.Number();
    ++Copied;
    read.copy_positions.push_back(NewRec);
    read.read_positions.push_back(r);
    RecordBlock& block = *read.block;
    std::copy(RecordBuffer.begin(), RecordBuffer.end(),
              block.bytes.begin() + static_cast<std::ptrdiff_t>(block.filled * DataRecordSize));
    read.AddLive(NewRec, block.filled++);
    if (block.filled == read.pool.Capacity()) read.HandOver();
  }
}

// Where nothing is copied: the run that fills the block, read straight
// into it; its memo and deleted records stay in their slots, unused.
void Recovery::ReadRun(SharedRead& read) {
  std::int32_t arrived = 0;
  if (read.ahead) read.block = read.ahead->Next(arrived);
  RecordBlock& block = *read.block;
  const auto count = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(read.pool.Capacity() - block.filled),
                             std::int64_t{read.last} - read.next + 1));
  assert(arrived <= count && "a run read ahead is the block's run");
  std::uint8_t* run = block.bytes.data() + block.filled * DataRecordSize;
  read.source.ReadRun(read.next, count, run, arrived);
  for (std::int32_t k = 0; k < count; ++k) {
    const RecordSource::Kind kind =
        RecordSource::KindOf(run + static_cast<std::size_t>(k) * DataRecordSize, MemoMarker);
    if (kind == RecordSource::Kind::Memo && read.first_pass) ++MemoCount;
    if (kind != RecordSource::Kind::Live) continue;
    read.read_positions.push_back(read.next + k);
    read.AddLive(read.next + k, block.filled + static_cast<std::size_t>(k));
  }
  block.filled += static_cast<std::size_t>(count);
  read.next += count;
  CurRec = NewRec = read.next - 1;
  if (block.filled == read.pool.Capacity()) read.HandOver();
}

void Recovery::ReadSome(SharedRead& read) {
  if (read.source.Copies()) {
    ReadCopies(read);
  } else if (!read.Done()) {
    ReadRun(read);
  }
  if (!read.Done()) return;
  if (read.block && read.block->count > 0) read.HandOver();
  read.ahead.reset();   // its threads have read every run
  read.crew.Finish();
  // The copy is complete: its records go to disk now, while the trees
  // are still being built, and the commit at the end has little left to
  // do (the status record, the last gathered records).
  if (read.source.Copies()) early_commit_code_ = files_.Commit(TempData.Handle);
}

bool Recovery::ShowPass(RunView& view, SharedRead& read, TreeCrew& crew, std::size_t t, int i) {
  // As the pass one record after another: a later pass of a purge walks
  // the new file, which the first pass has finished copying by now.
  if (i > 1 && PurgeDeleted) LastRec = engine_.DataFileSize(TempData) - 1;
  view.PassStarted(i);
  const std::vector<std::int32_t>& positions =
      read.source.Copies() && t != 0 ? read.copy_positions : read.read_positions;
  std::size_t at = 0;
  for (std::int32_t r = 1; r <= LastRec; ++r) {
    view.Progress(r, LastRec);
    while (at >= positions.size() && !read.Done()) ReadSome(read);
    if (at >= positions.size() || positions[at] != r) continue;   // not a live record
    CurRec = r;
    NewRec = r;
    const auto count = static_cast<std::int64_t>(at) + 1;
    while (crew.Taken(t) < count && !crew.Failed(t)) {
      if (!read.Done()) {
        ReadSome(read);
      } else {
        crew.AwaitTaken(t, count);
      }
    }
    if (crew.Taken(t) < count) ReportTreeFailure(crew, t, i);
    if (const std::optional<std::string> key = crew.RefusedAt(t, count - 1)) ShowRefused(view, i, *key);
    if (view.StopRequested()) {
      crew.Pause();
      if (AbortAsked(view)) return false;
      crew.Resume();
    }
    view.Counter(r);
    ++at;
  }
  while (!read.Done()) ReadSome(read);
  view.PassDone(i, Total - MemoCount);
  return true;
}

bool Recovery::BuildSideBySide(RunView& view, const std::vector<int>& trees) {
  const bool first_pass = trees.front() == 1;       // reads the old file; copies in a purge
  const bool from_old = first_pass || !PurgeDeleted;
  const bool copies = first_pass && PurgeDeleted;
  engine::DataFile& file = from_old ? *OldData : TempData;
  const std::int32_t last = from_old ? Total : engine_.DataFileSize(TempData) - 1;

  BlockPool pool(DataRecordSize);   // outlives the builders, which hold its blocks
  std::unique_ptr<TreeCrew> crew = StartCrew(trees, last);
  if (!crew) {
    // Nothing is read or written yet: the trees are built one after another
    // instead, with this engine's cache, to the same bytes.
    for (const int i : trees)
      if (!RunPass(view, i)) return false;
    return true;
  }

  SharedRead read({&file, PurgeDeleted, copies ? &TempData : nullptr, MemoMarker}, *this, *crew, pool,
                  last, first_pass);
  if (last < 1) ReadSome(read);   // nothing to read: the builders end at once
  for (std::size_t t = 0; t < trees.size(); ++t) {
    if (!ShowPass(view, read, *crew, t, trees[t])) {
      crew.reset();   // cancelled and joined; their pages are dropped
      read.ahead.reset();   // no run is read on while the files close
      Abort(view);
      return false;
    }
  }

  // Every tree has its keys; a failure is reported in pass order. A tree on
  // ranks knows the entries it refused only now.
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const TreeStatus& status = crew->AwaitEnd(t);
    if (status.failed) ReportTreeFailure(*crew, t, trees[t]);
    if (plan_.ranks)
      for (const auto& refused : status.refused) ShowRefused(view, trees[t], refused.second);
  }
  return true;
}

void Recovery::ShowRefused(RunView& view, int i, const std::string& key) {
  // An index that keeps equal keys refuses only an entry it already holds,
  // which the pass never gives; shown as a run without purge shows it, the
  // record stays out of the index.
  if (view.OpenDuplicateNotice(i, key)) {
    view.DuplicateNoticeWait();
    view.CloseDuplicateNotice();
  }
}

}  // namespace adrfix::repair
