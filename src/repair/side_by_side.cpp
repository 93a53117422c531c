// The passes of a group of indexes built from one read of the data file.
//
// How it goes:
//   1. Each tree gets a TreeBuilder (tree_builder.h), on this thread or on
//      threads of their own as the plan says, on ranks or through a page
//      cache of its own. The index file's control block belongs to its
//      builder until the group is done.
//   2. This thread reads the records once through the record source, which
//      copies them in a purge (the group that holds pass 1), and hands the
//      live records, in blocks, to every builder; each builds its tree's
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

constexpr std::int32_t kReadStep = 256;   // records read between two looks at the screen
static_assert((kQueueBlocks + 4) * (kBlockBytes + engine::kMaxRecordSize) < kSideBySideOverhead);

}  // namespace

std::unique_ptr<TreeCrew> Recovery::StartCrew(const std::vector<int>& trees, std::int32_t last) {
  std::vector<TreeJob> jobs;
  for (const int i : trees) {
    jobs.push_back({i, IndexFiles[static_cast<std::size_t>(i)].get(),
                    [this, i](const std::uint8_t* record, std::string& key) {
                      BuildKey(Definition, record, i, dates_, key);
                    },
                    DataRecordSize, plan_.ranks, CacheSlotsWithin(last + 1, plan_.cache_bytes),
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

  RecordSource source(engine_, Definition, {&file, PurgeDeleted, copies ? &TempData : nullptr, MemoMarker},
                      RecordBuffer);
  // The live records in read order: their numbers in the file read, and in
  // a purge their copies' numbers in the new file (the positions of the
  // later passes).
  std::vector<std::int32_t> read_positions;
  std::vector<std::int32_t> copy_positions;
  read_positions.reserve(static_cast<std::size_t>(std::max(last, 0)));
  if (copies) copy_positions.reserve(static_cast<std::size_t>(std::max(last, 0)));
  std::unique_ptr<RecordBlock> block = pool.Take();
  std::int32_t next = 1;

  auto hand_over = [&] {
    crew->Push(pool.Share(std::move(block)));
    block = pool.Take();
  };
  // The record in slot `slot` of the block goes to every tree, under `n`.
  auto add_live = [&](engine::RecordNumber n, std::size_t slot) {
    block->numbers[block->count] = n;
    block->slots[block->count] = static_cast<std::uint32_t>(slot);
    ++block->count;
  };
  // Reads some records and hands the live ones to every tree of the group:
  // in a purge's first pass up to kReadStep records one at a time, each
  // live one copied and then put into the block; else the run that fills
  // the block, read straight into it.
  auto read_some = [&] {
    if (copies) {
      const auto end = static_cast<std::int32_t>(
          std::min<std::int64_t>(std::int64_t{next} + kReadStep - 1, last));
      for (; next <= end; ++next) {
        const std::int32_t r = next;
        CurRec = r;
        NewRec = r;
        const RecordSource::Kind kind = source.Read(r);
        if (kind == RecordSource::Kind::Memo) ++MemoCount;
        if (kind != RecordSource::Kind::Live) continue;
        NewRec = source.Number();
        ++Copied;
        copy_positions.push_back(NewRec);
        read_positions.push_back(r);
        std::copy(RecordBuffer.begin(), RecordBuffer.end(),
                  block->bytes.begin() + static_cast<std::ptrdiff_t>(block->filled * DataRecordSize));
        add_live(NewRec, block->filled++);
        if (block->filled == pool.Capacity()) hand_over();
      }
    } else if (next <= last) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(pool.Capacity() - block->filled), std::int64_t{last} - next + 1));
      std::uint8_t* run = block->bytes.data() + block->filled * DataRecordSize;
      source.ReadRun(next, count, run);
      for (std::int32_t k = 0; k < count; ++k) {
        const RecordSource::Kind kind =
            RecordSource::KindOf(run + static_cast<std::size_t>(k) * DataRecordSize, MemoMarker);
        if (kind == RecordSource::Kind::Memo && first_pass) ++MemoCount;
        if (kind != RecordSource::Kind::Live) continue;
        read_positions.push_back(next + k);
        add_live(next + k, block->filled + static_cast<std::size_t>(k));
      }
      block->filled += static_cast<std::size_t>(count);
      next += count;
      CurRec = NewRec = next - 1;
      if (block->filled == pool.Capacity()) hand_over();
    }
    if (next > last) {
      if (block->count > 0) hand_over();
      crew->Finish();
      // The copy is complete: its records go to disk now, while the trees
      // are still being built, and the commit at the end has little left to
      // do (the status record, the last gathered records).
      if (copies) early_commit_code_ = files_.Commit(TempData.Handle);
    }
  };
  const auto read_all = [&] { return next > last; };
  if (last < 1) read_some();   // nothing to read: the builders end at once

  for (std::size_t t = 0; t < trees.size(); ++t) {
    const int i = trees[t];
    // As the pass one record after another: a later pass of a purge walks
    // the new file, which the first pass has finished copying by now.
    if (i > 1 && PurgeDeleted) LastRec = engine_.DataFileSize(TempData) - 1;
    view.PassStarted(i);
    const std::vector<std::int32_t>& positions =
        copies && i != trees.front() ? copy_positions : read_positions;
    std::size_t at = 0;
    for (std::int32_t r = 1; r <= LastRec; ++r) {
      view.Progress(r, LastRec);
      while (at >= positions.size() && !read_all()) read_some();
      if (at >= positions.size() || positions[at] != r) continue;   // not a live record
      CurRec = r;
      NewRec = r;
      const auto count = static_cast<std::int64_t>(at) + 1;
      while (crew->Taken(t) < count && !crew->Failed(t)) {
        if (!read_all()) {
          read_some();
        } else {
          crew->AwaitTaken(t, count);
        }
      }
      if (crew->Taken(t) < count) ReportTreeFailure(*crew, t, i);
      if (const std::optional<std::string> key = crew->RefusedAt(t, count - 1)) ShowRefused(view, i, *key);
      if (view.StopRequested()) {
        crew->Pause();
        if (AbortAsked(view)) {
          crew.reset();   // cancelled and joined; their pages are dropped
          Abort(view);
          return false;
        }
        crew->Resume();
      }
      view.Counter(r);
      ++at;
    }
    while (!read_all()) read_some();
    view.PassDone(i, Total - MemoCount);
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
