// The passes of a group of indexes built side by side from one read of the
// data file.
//
// How it goes:
//   1. Each tree gets a TreeWorker: an engine of its own (its own page cache
//      and state; it shares nothing mutable with the others) on a thread of
//      its own, fed through a bounded queue of (record number, key) items.
//      The index file's control block belongs to that worker until the
//      group is done.
//   2. This thread reads the records once, copies them in a purge (the
//      group that holds pass 1) and hands the live records, in blocks, to
//      every worker of the group; each worker builds its tree's key of each
//      record (key building is pure) and inserts it. Every tree thus gets
//      its keys in the order its own pass would insert them, so its file is
//      byte for byte the one the pass one record after another writes.
//   3. The screen shows the passes in their order, as the passes one after
//      another do, call for call: pass i's bar and counter follow tree i,
//      whose worker must have inserted a record before the record is shown
//      as processed; a key waiting after a record asks the abort question,
//      which holds every worker; Esc ends them and deletes every temporary
//      file. An engine error of a worker is reported when the screen reaches
//      the record of that pass, through this thread's engine, as the pass
//      would have reported it.
//   4. A worker that has inserted every key writes its tree's pages and
//      commits its file; when the group's passes are shown, a failed write
//      is reported in pass order, and the engines go.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "repair/recovery.h"

namespace adrfix::repair {

namespace {

// Live records handed to the workers: their bytes and the record number
// each is inserted under. One block is shared by every worker of a group.
struct RecordBlock {
  std::vector<std::uint8_t> bytes;
  std::vector<engine::RecordNumber> numbers;
  std::size_t count = 0;
};
using SharedBlock = std::shared_ptr<const RecordBlock>;

constexpr std::size_t kBlockBytes = 64 * 1024;   // record bytes per block, about
constexpr std::size_t kQueueBlocks = 24;         // blocks a worker's queue holds at most
constexpr std::int32_t kReadStep = 256;          // records read between two looks at the screen
static_assert((kQueueBlocks + 4) * (kBlockBytes + engine::kMaxRecordSize) < kSideBySideOverhead);

// The blocks go round: a block that every worker is done with comes back
// for the reader to fill again, so none is allocated per record.
class BlockPool {
 public:
  explicit BlockPool(std::size_t record_size)
      : record_size_(record_size),
        capacity_(std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(record_size, 1))) {}
  std::size_t Capacity() const { return capacity_; }
  std::unique_ptr<RecordBlock> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<RecordBlock> block = std::move(free_.back());
        free_.pop_back();
        block->count = 0;
        return block;
      }
    }
    auto block = std::make_unique<RecordBlock>();
    block->bytes.resize(capacity_ * record_size_);
    block->numbers.resize(capacity_);
    return block;
  }
  SharedBlock Share(std::unique_ptr<RecordBlock> block) {
    return SharedBlock(block.release(), [this](const RecordBlock* done) {
      std::lock_guard lock(mutex_);
      free_.emplace_back(const_cast<RecordBlock*>(done));
    });
  }

 private:
  std::size_t record_size_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RecordBlock>> free_;
};

// What a worker needs to build its tree's keys.
struct TreeJob {
  int tree;                          // the index number i
  engine::IndexFile* index;
  std::function<void(const std::uint8_t*, std::string&)> build_key;
  std::size_t record_size;
  int cache_slots;
  bool nul_terminated_keys;
};

// The end code a worker's own end carries. The reading thread never ends
// the program with it: it reports a kept error through its own engine and
// repeats a failed allocation on its own thread.
constexpr int kWorkerEndCode = 2;

// A worker engine's reporter: it keeps the report for the reading thread,
// whose engine logs and shows it when the screen reaches that pass.
class KeptReport final : public engine::FatalReporter {
 public:
  int ShowFatalReport(const engine::FatalReport& report) override {
    kept = report;
    return kWorkerEndCode;
  }
  bool RetryLockedIndex() override { return false; }   // no shared mode here
  std::optional<engine::FatalReport> kept;
};

class TreeWorker {
 public:
  // The engine is made on the worker's thread, so that the trees' page
  // caches are allocated and cleared side by side too.
  TreeWorker(TreeJob job, platform::Files& files)
      : job_(std::move(job)), thread_([this, &files] { Run(files); }) {}
  ~TreeWorker() {
    Cancel();
    if (thread_.joinable()) thread_.join();
  }
  TreeWorker(const TreeWorker&) = delete;
  TreeWorker& operator=(const TreeWorker&) = delete;

  // ---- The reading thread ----
  // Hands over a block; waits while the queue is full. A worker that has
  // failed or was cancelled drops it.
  void Push(const SharedBlock& block) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return queue_.size() < kQueueBlocks || Ended(); });
    if (Ended()) return;
    queue_.push_back(block);
    work_.notify_one();
  }
  // No more blocks: the worker writes its pages when its queue is empty.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    work_.notify_one();
  }
  void Pause() { paused_.store(true); }
  void Resume() {
    std::lock_guard lock(mutex_);
    paused_.store(false);
    work_.notify_one();
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    work_.notify_one();
    space_.notify_all();
  }

  // ---- What the screen follows ----
  std::int64_t Inserted() const { return inserted_.load(std::memory_order_acquire); }
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Waits a little for the count to reach `count` (or the worker to fail).
  void AwaitInserted(std::int64_t count) {
    std::unique_lock lock(mutex_);
    progress_.wait_for(lock, std::chrono::milliseconds(2),
                       [&] { return Inserted() >= count || Failed() || stopped_; });
  }
  // Waits until the worker's engine and cache are made; false when they
  // could not be (OutOfMemory tells whether memory was short).
  bool AwaitStarted() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return started_ || stopped_; });
    return started_;
  }
  // Waits until the worker has ended (its pages written, or failed).
  void AwaitEnd() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return stopped_; });
  }
  // The failed insert (the entry already present) of item `at`, if any.
  const std::string* DuplicateAt(std::int64_t at) {
    if (!any_duplicate_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& [item, key] : duplicates_)
      if (item == at) return &key;
    return nullptr;
  }
  // After Failed(): the engine error that ended the worker (code 0 when
  // something else ended it, with that exit code), and at which record.
  std::uint16_t ErrorCode() const { return error_code_; }
  engine::RecordNumber ErrorRecord() const { return error_record_; }
  int EndCode() const { return end_code_; }
  bool OutOfMemory() const { return out_of_memory_; }

 private:
  bool Ended() const { return cancelled_.load() || failed_.load(); }

  void Run(platform::Files& files) {
    try {
      engine_.emplace(files, clock_, reporter_, job_.cache_slots);
      engine_->WritesErrorLog = false;
      engine_->NulTerminatedKeys = job_.nul_terminated_keys;
      {
        std::lock_guard lock(mutex_);
        started_ = true;
        progress_.notify_all();
      }
      if (!Insert(*engine_)) return;
      // Every key is in: the tree's pages and status go to its file, which
      // is made durable here, side by side with the others, so that the
      // flush before its renaming finds nothing left to write.
      engine_->FlushIndexFile(*job_.index);
      // The cache goes on this thread too, side by side with the others.
      engine_.reset();
    } catch (const platform::ProgramEnd& end) {
      // The engine's fatal report (kept), or no memory for the cache, ended
      // this worker.
      if (reporter_.kept) {
        error_code_ = reporter_.kept->code;
        error_record_ = reporter_.kept->record;
      }
      return Fail(end.code);
    } catch (const std::bad_alloc&) {
      // No memory for the cache or a page: the reading thread reports it,
      // as a failed allocation of its own.
      out_of_memory_ = true;
      return Fail(kWorkerEndCode);
    }
    std::lock_guard lock(mutex_);
    stopped_ = true;
    progress_.notify_all();
  }

  // Inserts the keys of every block handed over; false when cancelled.
  bool Insert(engine::Engine& engine) {
    std::string key;
    key.reserve(kMaxKey + 1);
    std::int64_t done = 0;
    for (;;) {
      SharedBlock block;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] {
          return cancelled_.load() || (!paused_.load() && (!queue_.empty() || finished_));
        });
        if (cancelled_.load()) break;
        if (queue_.empty()) return true;
        block = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
      }
      for (std::size_t k = 0; k < block->count; ++k) {
        if (paused_.load(std::memory_order_relaxed)) {
          std::unique_lock lock(mutex_);
          work_.wait(lock, [this] { return cancelled_.load() || !paused_.load(); });
        }
        if (cancelled_.load(std::memory_order_relaxed)) break;
        job_.build_key(block->bytes.data() + k * job_.record_size, key);
        engine::RecordNumber n = block->numbers[k];
        engine.InsertKey(*job_.index, n, key);
        if (!engine.EngineOK) {
          std::lock_guard lock(mutex_);
          duplicates_.emplace_back(done, key);
          any_duplicate_.store(true, std::memory_order_release);
        }
        inserted_.store(++done, std::memory_order_release);
      }
      std::lock_guard lock(mutex_);
      progress_.notify_all();
    }
    std::lock_guard lock(mutex_);
    stopped_ = true;
    progress_.notify_all();
    return false;
  }

  void Fail(int end_code) {
    std::lock_guard lock(mutex_);
    end_code_ = end_code;
    failed_.store(true, std::memory_order_release);
    stopped_ = true;
    progress_.notify_all();
    space_.notify_all();
  }

  TreeJob job_;
  // The engine writes no log and shows no report (the reading thread's
  // engine does both), so its clock is never read.
  platform::VirtualClock clock_;
  KeptReport reporter_;
  std::optional<engine::Engine> engine_;   // made and used on the worker's thread

  std::mutex mutex_;
  std::condition_variable work_;      // the worker waits for blocks, resume, cancel
  std::condition_variable space_;     // the reader waits for room in the queue
  std::condition_variable progress_;  // the screen waits for inserts and the end
  std::deque<SharedBlock> queue_;
  bool finished_ = false;
  bool stopped_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> inserted_{0};
  std::vector<std::pair<std::int64_t, std::string>> duplicates_;   // item, key
  std::atomic<bool> any_duplicate_{false};
  std::uint16_t error_code_ = 0;
  engine::RecordNumber error_record_ = 0;
  int end_code_ = 0;
  bool out_of_memory_ = false;   // set before Fail, read after Failed()
  bool started_ = false;         // the engine and its cache are made

  std::thread thread_;   // last: starts when everything above is built
};

}  // namespace

bool Recovery::BuildSideBySide(RunView& view, const std::vector<int>& trees,
                               std::int64_t cache_bytes) {
  const bool first_pass = trees.front() == 1;       // reads the old file; copies in a purge
  const bool from_old = first_pass || !PurgeDeleted;
  const bool copies = first_pass && PurgeDeleted;
  engine::DataFile& source = from_old ? *OldData : TempData;
  const std::int32_t last = from_old ? Total : engine_.DataFileSize(TempData) - 1;
  const std::size_t record_size = DataRecordSize;

  BlockPool pool(record_size);   // outlives the workers, which hold its blocks
  std::vector<std::unique_ptr<TreeWorker>> workers;
  try {
    for (const int i : trees) {
      TreeJob job{i, IndexFiles[static_cast<std::size_t>(i)].get(),
                  [this, i](const std::uint8_t* record, std::string& key) {
                    BuildKey(Definition, record, i, dates_, key);
                  },
                  record_size, CacheSlotsWithin(last + 1, cache_bytes), engine_.NulTerminatedKeys};
      workers.push_back(std::make_unique<TreeWorker>(std::move(job), files_));
    }
  } catch (const std::system_error&) {
    workers.clear();   // no thread to be had: a limit on threads or their stacks
  }
  // A worker without memory for its cache fails before it is given a
  // record; so does a thread that could not start.
  bool all_started = !workers.empty();
  for (auto& worker : workers) all_started = worker->AwaitStarted() && all_started;
  if (!all_started) {
    // Nothing is read or written yet: the trees are built one after another
    // instead, with this engine's cache, to the same bytes.
    workers.clear();
    for (const int i : trees)
      if (!RunPass(view, i)) return false;
    return true;
  }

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
    const SharedBlock shared = pool.Share(std::move(block));
    for (auto& worker : workers) worker->Push(shared);
    block = pool.Take();
  };
  // Reads up to kReadStep records: the live ones are copied (purge, pass 1)
  // and handed to every tree of the group.
  auto read_some = [&] {
    const auto end =
        static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{next} + kReadStep - 1, last));
    for (; next <= end; ++next) {
      const std::int32_t r = next;
      CurRec = r;
      NewRec = r;
      engine_.ReadRecord(source, r, RecordBuffer.data());
      const std::int32_t status = GetLong(RecordBuffer.data());
      if (status != 0) {
        if (first_pass && status == MemoMarker) ++MemoCount;
        continue;
      }
      if (PurgeDeleted && Definition.TagField >= 0) {
        SetFieldText(Definition.FieldTable[static_cast<std::size_t>(Definition.TagField)],
                     RecordBuffer.data(), "N");
      }
      if (copies) {
        if (HasMemo) CopyMemoChains();
        CopyRecord();
        copy_positions.push_back(NewRec);
      }
      read_positions.push_back(r);
      std::copy(RecordBuffer.begin(), RecordBuffer.end(),
                block->bytes.begin() + static_cast<std::ptrdiff_t>(block->count * record_size));
      block->numbers[block->count] = PurgeDeleted ? NewRec : CurRec;
      if (++block->count == pool.Capacity()) hand_over();
    }
    if (next > last) {
      if (block->count > 0) hand_over();
      for (auto& worker : workers) worker->Finish();
      // The copy is complete: its records go to disk now, while the trees
      // are still being built, and the commit at the end has little left to
      // do (the status record, the last gathered records).
      if (copies) early_commit_code_ = files_.Commit(TempData.Handle);
    }
  };
  const auto read_all = [&] { return next > last; };
  if (last < 1) read_some();   // nothing to read: the workers end at once

  auto report_failure = [&](std::size_t t) {
    TreeWorker& worker = *workers[t];
    if (worker.OutOfMemory()) {
      // The failed allocation again, on this thread: the handler shows the
      // box where one is installed, else std::bad_alloc goes to the caller.
      if (const std::new_handler handler = std::get_new_handler()) handler();
      throw std::bad_alloc();
    }
    if (worker.ErrorCode() == 0) platform::EndProgram(worker.EndCode());
    // Logged and reported as this pass would have had it: through this
    // thread's engine, naming the tree's file.
    engine_.EndWithErrorOf(worker.ErrorCode(), *IndexFiles[static_cast<std::size_t>(trees[t])],
                           worker.ErrorRecord());
  };

  for (std::size_t t = 0; t < trees.size(); ++t) {
    const int i = trees[t];
    TreeWorker& worker = *workers[t];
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
      while (worker.Inserted() < count && !worker.Failed()) {
        if (!read_all()) {
          read_some();
        } else {
          worker.AwaitInserted(count);
        }
      }
      if (worker.Inserted() < count) report_failure(t);
      if (const std::string* key = worker.DuplicateAt(count - 1)) {
        // An index that keeps equal keys refuses only an entry it already
        // holds, which the pass never gives; shown as a run without purge
        // shows it, the record stays out of the index.
        if (view.OpenDuplicateNotice(i, *key)) {
          view.DuplicateNoticeWait();
          view.CloseDuplicateNotice();
        }
      }
      if (view.StopRequested()) {
        for (auto& w : workers) w->Pause();
        if (AbortAsked(view)) {
          workers.clear();   // cancelled and joined; their pages are dropped
          Abort(view);
          return false;
        }
        for (auto& w : workers) w->Resume();
      }
      view.Counter(r);
      ++at;
    }
    while (!read_all()) read_some();
    view.PassDone(i, Total - MemoCount);
  }

  // Every tree has its keys; a page write that failed is reported in pass
  // order.
  for (std::size_t t = 0; t < trees.size(); ++t) {
    workers[t]->AwaitEnd();
    if (workers[t]->Failed()) report_failure(t);
  }
  return true;
}

}  // namespace adrfix::repair
