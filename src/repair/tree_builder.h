#pragma once
// Building the index files of a pass from the live records, in the order
// the pass reads them.
//
// A TreeBuilder builds one index file from the keys of the records handed
// to it, with an engine of its own (its own page cache and error state; it
// shares nothing mutable with the others), in one of two ways that give
// the same bytes:
//   - on ranks: each (record number, key) entry is kept; when every record
//     is in, the entries are sorted once and the tree is built on their
//     ranks (engine/rank_tree.h) and written in large sequential writes;
//   - through its page cache: each key is inserted as it comes, as a pass
//     one record after another inserts it (a budget too small for the
//     entries of ranks).
// It ends with its file's pages and status written and the file synced,
// and reports a TreeStatus.
//
// A TreeCrew runs the builders of a pass: on the calling thread, or spread
// over threads of their own, each fed through a bounded queue of record
// blocks. What the caller sees is the same either way: blocks go in, each
// tree's count of records taken and its status come back, in pass order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/rank_tree.h"
#include "platform/clocks.h"
#include "platform/files.h"

namespace adrfix::repair {

// Live records on their way to the trees: their bytes and the record
// number each is inserted under. One block is shared by every tree. The
// bytes are record slots: a run of the file read straight into them (the
// memo and deleted records of the run stay where they are), or the
// purge's copies one after another.
struct RecordBlock {
  std::vector<std::uint8_t> bytes;
  std::vector<engine::RecordNumber> numbers;   // of the live records
  std::vector<std::uint32_t> slots;            // where each live record stands
  std::size_t count = 0;                       // live records
  std::size_t filled = 0;                      // slots filled
};
using SharedBlock = std::shared_ptr<const RecordBlock>;

// The blocks go round: a block that every tree is done with comes back for
// the reader to fill again, so none is allocated per record.
class BlockPool {
 public:
  explicit BlockPool(std::size_t record_size);
  std::size_t Capacity() const { return capacity_; }
  std::unique_ptr<RecordBlock> Take();
  SharedBlock Share(std::unique_ptr<RecordBlock> block);

 private:
  std::size_t record_size_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RecordBlock>> free_;
};
// Record bytes per block, about (a read of a run of records, as large as
// the engine's read-ahead); blocks a thread's queue holds at most.
inline constexpr std::size_t kBlockBytes = 128 * 1024;
inline constexpr std::size_t kQueueBlocks = 16;
// Records a builder fetches the key bytes of ahead of the one it takes.
inline constexpr std::size_t kPrefetchRecords = 8;
inline constexpr std::size_t kCacheLine = 64;
// A builder thread with nothing to do sleeps until its queue holds this
// many blocks (or the blocks end, or the abort question is answered), so
// that a wake-up, which costs the reading thread a system call, is paid
// once for several blocks.
inline constexpr std::size_t kWakeBlocks = 4;
static_assert(kWakeBlocks <= kQueueBlocks);

// What one tree needs.
struct TreeJob {
  int tree;                          // the index number i
  engine::IndexFile* index;          // created, empty; the builder's until it ends
  std::function<void(const std::uint8_t*, std::string&)> build_key;
  std::size_t record_size;
  // The bytes of a record that build_key reads (from, up to not including
  // to): fetched into the cache a few records ahead of the key.
  std::size_t key_from;
  std::size_t key_to;
  bool ranks;                        // on ranks, else through a page cache
  int cache_slots;                   // the page cache's slots (through the cache)
  std::size_t expected;              // records to come, at most (on ranks)
  bool nul_terminated_keys;
};

// What became of a tree.
struct TreeStatus {
  bool failed = false;
  // A failed tree: the engine error that ended it (0 when something else
  // did, with exit code `end_code`), at which record of its file; or no
  // memory for its entries, cache or pages.
  std::uint16_t error_code = 0;
  engine::RecordNumber error_record = 0;
  int end_code = 0;
  bool out_of_memory = false;
  // Entries the index refused (already present): the position among the
  // records taken, and the key.
  std::vector<std::pair<std::int64_t, std::string>> refused;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(TreeJob job, platform::Files& files);
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  int Tree() const { return job_.tree; }
  // Makes the engine and its cache, or room for the entries; false (the
  // status says why) when they cannot be had. `sort_ahead`: the tree is
  // its thread's first to be built, and the memory its sort takes is
  // made now and touched as its entries come (on ranks; TouchRoom).
  bool Start(bool sort_ahead = false);
  // Takes record k of `block`: its key goes in (cache) or is kept (ranks).
  void Take(const RecordBlock& block, std::size_t k);
  // On the builder's thread while it waits for records: touches the room of
  // a sort ahead for the entries taken so far.
  void TouchRoom();
  // Asks for the bytes record k's key is built from, to be in the cache by
  // the time it is taken: the reading thread wrote them on another core, and
  // waiting for them was most of a key's time.
  void Prefetch(const RecordBlock& block, std::size_t k) const {
    if (job_.key_to <= job_.key_from) return;
    const std::uint8_t* record = block.bytes.data() + std::size_t{block.slots[k]} * job_.record_size;
    for (std::size_t at = job_.key_from; at < job_.key_to; at += kCacheLine)
      __builtin_prefetch(record + at);
    __builtin_prefetch(record + job_.key_to - 1);
  }
  // Lets other threads see the records taken so far (Taken()); a builder
  // that fails shows them at once. Sequentially consistent, as Taken() and
  // the crew's flag of a waiting reader, so that a reader that starts to
  // wait either sees the records or is seen waiting.
  void Publish() { taken_.store(next_); }
  // Every record is in: the tree is built (ranks), its pages and status
  // written and the file synced (kDurable, where the wait holds nothing
  // else up) or its write-back started (kStarted, where the thread has
  // another tree to build; the commit syncs it); the engine goes.
  void Complete(engine::Flush flush);
  // Lets everything go without writing.
  void Drop() { engine_.reset(); entries_.reset(); room_ = engine::RankRoom(); }

  // Read by other threads; the status is whole once Failed() is true or
  // the builder has ended.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  const TreeStatus& Status() const { return status_; }
  // Records taken as of the last Publish(); read by other threads.
  std::int64_t Taken() const { return taken_.load(); }
  // Whether the record at `at` was refused (only through the cache, where
  // a refusal is known as it happens). Read by other threads.
  std::optional<std::string> RefusedAt(std::int64_t at) {
    if (!any_refused_.load(std::memory_order_acquire)) return std::nullopt;
    return RefusedAmong(at);
  }

 private:
  // Runs `step`, turning the ways an engine or an allocation ends it into
  // the status.
  template <class Step> void Guarded(Step&& step);
  void Fail(int end_code);
  std::optional<std::string> RefusedAmong(std::int64_t at);

  // The engine writes no log and shows no report (the reading thread's
  // engine does both, when the screen reaches this tree), so its clock is
  // never read.
  class KeptReport final : public engine::FatalReporter {
   public:
    int ShowFatalReport(const engine::FatalReport& report) override;
    bool RetryLockedIndex() override { return false; }   // no shared mode here
    std::optional<engine::FatalReport> kept;
  };

  TreeJob job_;
  platform::Files& files_;
  platform::VirtualClock clock_;
  KeptReport reporter_;
  std::optional<engine::Engine> engine_;
  std::optional<engine::EntryList> entries_;
  engine::RankRoom room_;
  std::string key_;
  TreeStatus status_;
  std::atomic<bool> failed_{false};
  std::int64_t next_ = 0;   // records taken, on the builder's thread
  // What the reading thread looks at for every record, on a cache line
  // of its own that the builder writes once per block (the count taken as
  // others see it) or not at all, so that the line does not go back and
  // forth between the two threads at every record.
  alignas(64) std::atomic<std::int64_t> taken_{0};
  std::atomic<bool> any_refused_{false};
  std::mutex refused_mutex_;
};

class TreeCrew {
 public:
  // The builders of `jobs`, on `threads` threads (0: the calling thread;
  // at most one per tree, the trees dealt out in turn).
  TreeCrew(std::vector<TreeJob> jobs, int threads, platform::Files& files);
  ~TreeCrew();
  TreeCrew(const TreeCrew&) = delete;
  TreeCrew& operator=(const TreeCrew&) = delete;

  // Waits until every builder has started; false when one could not (no
  // thread, engine or memory): nothing has been read then.
  bool AwaitStarted();
  // Hands a block to every tree (on the calling thread: every tree takes it
  // now); waits while a queue is full.
  void Push(const SharedBlock& block);
  // No more blocks.
  void Finish();
  // The abort question holds every tree; Cancel ends them, nothing written.
  void Pause();
  void Resume();
  void Cancel();

  std::size_t Size() const { return builders_.size(); }
  std::int64_t Taken(std::size_t t) const { return builders_[t]->Taken(); }
  bool Failed(std::size_t t) const;
  // Tree t's status, whole once Failed(t) is true.
  const TreeStatus& StatusOf(std::size_t t) const { return builders_[t]->Status(); }
  // Waits a little for tree t to have taken `count` records (or to fail).
  void AwaitTaken(std::size_t t, std::int64_t count);
  std::optional<std::string> RefusedAt(std::size_t t, std::int64_t at) {
    return builders_[t]->RefusedAt(at);
  }
  // Waits until tree t is complete (on the calling thread: completes it);
  // its status.
  const TreeStatus& AwaitEnd(std::size_t t);

 private:
  struct Crew;   // one thread and the builders it runs
  void Run(Crew& crew);
  // The builders' part of a block on the thread that runs them; false when
  // cancelled.
  bool TakeBlock(Crew& crew, const RecordBlock& block);

  std::vector<std::unique_ptr<TreeBuilder>> builders_;
  std::vector<std::unique_ptr<Crew>> crews_;   // empty: the calling thread
  std::vector<std::size_t> crew_of_;           // tree -> its crew
  std::vector<bool> completed_;                // on the calling thread
  std::vector<bool> started_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable progress_;   // the reader waits for taken records and ends
  // The reader waits on progress_ for taken records: only then does a
  // builder thread that has taken a block take the mutex to wake it.
  std::atomic<bool> awaiting_{false};
};

}  // namespace adrfix::repair
