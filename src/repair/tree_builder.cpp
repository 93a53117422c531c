#include "repair/tree_builder.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/exit_chain.h"

namespace adrfix::repair {

namespace {
// The end code a builder's own end carries. The reading thread never ends
// the program with it: it reports a kept error through its own engine and
// repeats a failed allocation on its own thread.
constexpr int kBuilderEndCode = 2;
}  // namespace

// ---- BlockPool ----

BlockPool::BlockPool(std::size_t record_size)
    : record_size_(record_size),
      capacity_(std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(record_size, 1))) {}

std::unique_ptr<RecordBlock> BlockPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<RecordBlock> block = std::move(free_.back());
      free_.pop_back();
      block->count = 0;
      block->filled = 0;
      return block;
    }
  }
  auto block = std::make_unique<RecordBlock>();
  block->bytes.resize(capacity_ * record_size_);
  block->numbers.resize(capacity_);
  block->slots.resize(capacity_);
  return block;
}

SharedBlock BlockPool::Share(std::unique_ptr<RecordBlock> block) {
  return SharedBlock(block.release(), [this](const RecordBlock* done) {
    std::lock_guard lock(mutex_);
    free_.emplace_back(const_cast<RecordBlock*>(done));
  });
}

// ---- TreeBuilder ----

int TreeBuilder::KeptReport::ShowFatalReport(const engine::FatalReport& report) {
  kept = report;
  return kBuilderEndCode;
}

TreeBuilder::TreeBuilder(TreeJob job, platform::Files& files)
    : job_(std::move(job)), files_(files) {}

template <class Step>
void TreeBuilder::Guarded(Step&& step) {
  if (Failed()) return;
  try {
    step();
  } catch (const platform::ProgramEnd& end) {
    // The engine's fatal report (kept), or an end of the program inside it.
    if (reporter_.kept) {
      status_.error_code = reporter_.kept->code;
      status_.error_record = reporter_.kept->record;
    }
    Fail(end.code);
  } catch (const std::bad_alloc&) {
    // No memory for the cache, the entries or the pages: the reading thread
    // reports it, as a failed allocation of its own.
    status_.out_of_memory = true;
    Fail(kBuilderEndCode);
  }
}

void TreeBuilder::Fail(int end_code) {
  status_.end_code = end_code;
  status_.failed = true;
  // Whoever sees the failure sees how far the tree got.
  Publish();
  failed_.store(true, std::memory_order_release);
}

bool TreeBuilder::Start(bool sort_ahead) {
  Guarded([this, sort_ahead] {
    engine_.emplace(files_, clock_, reporter_,
                    job_.ranks ? engine::kDefaultCacheSlots : job_.cache_slots);
    engine_->WritesErrorLog = false;
    engine_->NulTerminatedKeys = job_.nul_terminated_keys;
    key_.reserve(engine::kMaxKeyLength + 1);
    if (job_.ranks) {
      entries_.emplace(job_.index->KeyLength);
      entries_->Reserve(job_.expected);
      if (sort_ahead) room_.Reserve(job_.expected);
    }
  });
  return !Failed();
}

void TreeBuilder::Take(const RecordBlock& block, std::size_t k) {
  Guarded([&] {
    job_.build_key(block.bytes.data() + std::size_t{block.slots[k]} * job_.record_size, key_);
    engine::RecordNumber n = block.numbers[k];
    if (entries_) {
      entries_->Add(n, key_);
    } else {
      engine_->InsertKey(*job_.index, n, key_);
      if (!engine_->Status().EngineOK) {
        std::lock_guard lock(refused_mutex_);
        status_.refused.emplace_back(next_, key_);
        any_refused_.store(true, std::memory_order_release);
      }
    }
  });
  if (!Failed()) ++next_;
}

void TreeBuilder::TouchRoom() {
  // Only the room of the entries taken, and a few pages ahead: the room is
  // made for the most records there could be, the live ones are fewer.
  constexpr std::size_t kAhead = 1024;
  room_.Touch(static_cast<std::size_t>(next_) + kAhead);
}

std::optional<std::string> TreeBuilder::RefusedAmong(std::int64_t at) {
  std::lock_guard lock(refused_mutex_);
  for (const auto& [item, key] : status_.refused)
    if (item == at) return key;
  return std::nullopt;
}

void TreeBuilder::Complete(engine::Flush flush) {
  Guarded([this, flush] {
    if (entries_) {
      engine::RankTree tree;
      tree.Build(*entries_, job_.index->AllowDuplicates, std::move(room_));
      std::lock_guard lock(refused_mutex_);
      for (const std::size_t e : tree.Refused()) {
        const std::uint8_t* area = entries_->Area(e);
        status_.refused.emplace_back(static_cast<std::int64_t>(e),
                                     std::string(reinterpret_cast<const char*>(area + 1), area[0]));
      }
      engine_->StoreTree(*job_.index, tree);
      tree.Clear();
      entries_.reset();
    }
    // The tree's pages (still cached, through the cache) and status go to
    // its file, so that the flush before its renaming finds little or
    // nothing left to wait for.
    engine_->FlushIndexFile(*job_.index, flush);
    engine_.reset();
  });
  Drop();
}

// ---- TreeCrew ----

struct TreeCrew::Crew {
  std::vector<std::size_t> trees;
  std::deque<SharedBlock> queue;
  bool finished = false;     // no more blocks
  bool idle = false;         // the thread waits for blocks
  bool started = false;      // its builders have started (or failed to)
  bool stopped = false;      // its builders are complete, failed or cancelled
  std::condition_variable work;    // the thread waits for blocks, resume, cancel
  std::condition_variable space;   // the reader waits for room in the queue
  std::thread thread;
};

TreeCrew::TreeCrew(std::vector<TreeJob> jobs, int threads, platform::Files& files) {
  for (TreeJob& job : jobs) builders_.push_back(std::make_unique<TreeBuilder>(std::move(job), files));
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 0)),
                                                  builders_.size());
  completed_.assign(builders_.size(), false);
  crew_of_.assign(builders_.size(), 0);
  for (std::size_t c = 0; c < count; ++c) crews_.push_back(std::make_unique<Crew>());
  for (std::size_t t = 0; t < builders_.size() && count > 0; ++t) {
    crew_of_[t] = t % count;
    crews_[t % count]->trees.push_back(t);
  }
  try {
    for (auto& crew : crews_) crew->thread = std::thread([this, &crew = *crew] { Run(crew); });
  } catch (...) {
    Cancel();
    for (auto& crew : crews_)
      if (crew->thread.joinable()) crew->thread.join();
    throw;
  }
}

TreeCrew::~TreeCrew() {
  Cancel();
  for (auto& crew : crews_)
    if (crew->thread.joinable()) crew->thread.join();
}

bool TreeCrew::AwaitStarted() {
  if (crews_.empty()) {
    bool all = true;
    for (auto& builder : builders_) all = builder->Start() && all;
    return all;
  }
  std::unique_lock lock(mutex_);
  for (auto& crew : crews_) progress_.wait(lock, [&] { return crew->started; });
  return std::none_of(builders_.begin(), builders_.end(), [](const auto& b) { return b->Failed(); });
}

void TreeCrew::Push(const SharedBlock& block) {
  if (crews_.empty()) {
    for (auto& builder : builders_) {
      for (std::size_t k = 0; k < block->count && !builder->Failed(); ++k) builder->Take(*block, k);
      builder->Publish();
    }
    return;
  }
  std::unique_lock lock(mutex_);
  for (auto& crew : crews_) {
    crew->space.wait(lock, [&] {
      return crew->queue.size() < kQueueBlocks || crew->stopped || cancelled_.load();
    });
    if (crew->stopped || cancelled_.load()) continue;
    crew->queue.push_back(block);
    if (crew->idle && crew->queue.size() >= kWakeBlocks) {
      crew->idle = false;
      crew->work.notify_one();
    }
  }
}

void TreeCrew::Finish() {
  std::lock_guard lock(mutex_);
  for (auto& crew : crews_) {
    crew->finished = true;
    crew->work.notify_one();
  }
}

void TreeCrew::Pause() { paused_.store(true); }

void TreeCrew::Resume() {
  std::lock_guard lock(mutex_);
  paused_.store(false);
  for (auto& crew : crews_) crew->work.notify_one();
}

void TreeCrew::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true);
  for (auto& crew : crews_) {
    crew->work.notify_one();
    crew->space.notify_all();
  }
}

bool TreeCrew::Failed(std::size_t t) const { return builders_[t]->Failed(); }

void TreeCrew::AwaitTaken(std::size_t t, std::int64_t count) {
  if (crews_.empty()) return;
  std::unique_lock lock(mutex_);
  const Crew& crew = *crews_[crew_of_[t]];
  awaiting_.store(true);
  progress_.wait_for(lock, std::chrono::milliseconds(2),
                     [&] { return Taken(t) >= count || Failed(t) || crew.stopped; });
  awaiting_.store(false);
}

const TreeStatus& TreeCrew::AwaitEnd(std::size_t t) {
  if (crews_.empty()) {
    if (!completed_[t]) builders_[t]->Complete(engine::Flush::kStarted);
    completed_[t] = true;
  } else {
    std::unique_lock lock(mutex_);
    const Crew& crew = *crews_[crew_of_[t]];
    progress_.wait(lock, [&] { return crew.stopped; });
  }
  return builders_[t]->Status();
}

bool TreeCrew::TakeBlock(Crew& crew, const RecordBlock& block) {
  for (const std::size_t t : crew.trees) {
    TreeBuilder& builder = *builders_[t];
    for (std::size_t k = 0; k < block.count && !builder.Failed(); ++k) {
      if (paused_.load(std::memory_order_relaxed)) {
        std::unique_lock lock(mutex_);
        crew.work.wait(lock, [this] { return cancelled_.load() || !paused_.load(); });
      }
      if (cancelled_.load(std::memory_order_relaxed)) return false;
      if (k + kPrefetchRecords < block.count) builder.Prefetch(block, k + kPrefetchRecords);
      builder.Take(block, k);
    }
    builder.Publish();
  }
  // Publish, the reader's store of awaiting_, its look at Taken() and this
  // look are all sequentially consistent: either it sees the records, or
  // this sees it waiting.
  if (awaiting_.load()) {
    std::lock_guard lock(mutex_);
    progress_.notify_all();
  }
  return true;
}

void TreeCrew::Run(Crew& crew) {
  // The engines and caches are made on the crew's thread, so that they are
  // allocated and cleared side by side too.
  for (const std::size_t t : crew.trees) builders_[t]->Start(t == crew.trees.front());
  {
    std::lock_guard lock(mutex_);
    crew.started = true;
    progress_.notify_all();
  }
  bool cancelled = false;
  for (;;) {
    SharedBlock block;
    {
      std::unique_lock lock(mutex_);
      if (crew.queue.empty() && !crew.finished) {
        // Waiting for the reader: the time the sort's room is touched in,
        // and not a moment that the reader would wait for.
        lock.unlock();
        for (const std::size_t t : crew.trees) builders_[t]->TouchRoom();
        lock.lock();
      }
      crew.idle = true;
      crew.work.wait(lock, [&] {
        return cancelled_.load() || (!paused_.load() && (!crew.queue.empty() || crew.finished));
      });
      crew.idle = false;
      cancelled = cancelled_.load();
      if (cancelled || crew.queue.empty()) break;
      block = std::move(crew.queue.front());
      crew.queue.pop_front();
      crew.space.notify_one();
    }
    if (!TakeBlock(crew, *block)) {
      cancelled = true;
      break;
    }
  }
  // Every record is in: the trees are built and written here, side by
  // side with the other crews'. Cancelled: their pages are dropped. Only
  // the crew's last tree waits for its sync here; the ones before it only
  // start theirs, and the next tree is built meanwhile.
  for (const std::size_t t : crew.trees) {
    if (cancelled) {
      builders_[t]->Drop();
    } else {
      builders_[t]->Complete(t == crew.trees.back() ? engine::Flush::kDurable
                                                    : engine::Flush::kStarted);
    }
  }
  std::lock_guard lock(mutex_);
  crew.stopped = true;
  progress_.notify_all();
  crew.space.notify_all();
}

}  // namespace adrfix::repair
