/*
 * Hands out a data file's records in file order, singly through a shared buffer or in runs. A live
 * record that is copied has its memo chains written first, because it must carry their new
 * numbers. A second thread can fetch runs ahead into a small ring guarded by one mutex; taking a
 * run frees room for the next read. ReadRun then completes a run from the count that arrived.
 */
#include "repair/record_source.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace adrfix::repair {

RecordSource::RecordSource(engine::Engine& engine, const DatabaseDefinition& definition,
                           Setup setup, std::vector<std::uint8_t>& buffer)
    : engine_(engine), definition_(definition), setup_(setup), buffer_(buffer) {
  // The size counts slot 0 too, so a size of 101 gives a last record of 100.
  last_ = engine_.DataFileSize(*setup_.file) - 1;
  has_memo_ = HasMemoField(definition_.FieldTable);
  if (setup_.copy_to != nullptr && has_memo_) {
    // Bit n stands for record n itself: with last_ at 64, bit 64 falls in word 1, so two words are
    // needed.
    visited_.assign(static_cast<std::size_t>(std::max<std::int32_t>(last_, 0)) / 64 + 1, 0);
    chain_records_.reserve(64);
    saved_record_.resize(buffer_.size());
    memo_record_.resize(buffer_.size());
  }
}

RecordSource::Kind RecordSource::Read(std::int32_t r) {
  assert(r > read_ && "records are read in ascending order");
  read_ = r;
  engine_.ReadRecord(*setup_.file, r, buffer_.data());
  const Kind kind = KindOf(buffer_.data(), setup_.memo_marker);
  if (kind != Kind::Live) return kind;
  if (setup_.reset_tag && definition_.TagField >= 0) {
    SetFieldText(definition_.FieldTable[static_cast<std::size_t>(definition_.TagField)],
                 buffer_.data(), "N");
  }
  number_ = r;
  if (setup_.copy_to != nullptr) {
    // Must come before AddRecord: it changes the memo links in the buffer to the numbers of the
    // copied chains.
    if (has_memo_) CopyMemoChains();
    engine_.AddRecord(*setup_.copy_to, number_, buffer_.data());
  }
  return Kind::Live;
}

void RecordSource::ReadRun(std::int32_t r, std::int32_t count, std::uint8_t* records,
                           std::int32_t arrived) {
  assert(!Copies() && "a run is read only where nothing is copied");
  assert(r > read_ && "records are read in ascending order");
  assert(static_cast<std::size_t>(setup_.file->SlotSize) == buffer_.size());
  if (count < 1) return;
  read_ = r + count - 1;
  const std::size_t size = buffer_.size();
  // With r = 101, count = 100 and arrived = 60, records 161 to 200 are read into slots 60 to 99.
  if (arrived < count)
    engine_.ReadRecords(*setup_.file, r + arrived, count - arrived,
                        records + static_cast<std::size_t>(arrived) * size);
  if (!setup_.reset_tag || definition_.TagField < 0) return;
  const FieldEntry& tag = definition_.FieldTable[static_cast<std::size_t>(definition_.TagField)];
  for (std::int32_t k = 0; k < count; ++k) {
    std::uint8_t* record = records + static_cast<std::size_t>(k) * size;
    if (KindOf(record, setup_.memo_marker) == Kind::Live) SetFieldText(tag, record, "N");
  }
}

void RecordSource::CopyMemoChains() {
  const std::size_t link_at = buffer_.size() - 4;
  // A link that leads outside the file, back to a record this chain has
  // already copied, or to a record that is no memo record (a live or a
  // deleted one) ends the chain: damaged links never loop, fail, or copy a
  // live record as a memo.
  auto usable = [this](std::int32_t n) { return n >= 1 && n <= last_ && !Visited(n); };
  auto read_memo = [this](std::int32_t n, std::uint8_t* bytes) {
    engine_.ReadRecord(*setup_.file, n, bytes);
    return KindOf(bytes, setup_.memo_marker) == Kind::Memo;
  };
  for (const FieldEntry& field : definition_.FieldTable) {
    if (field.Type != 'M') continue;
    ClearVisited();
    std::int32_t next = GetLong(buffer_.data() + field.Offset);
    if (!usable(next)) {   // no memo, or a link that leads nowhere: nothing to copy
      PutLong(buffer_.data() + field.Offset, 0);
      continue;
    }
    // The buffer is lent to the memo records from here on; the live record waits in saved_record_,
    // with the links of earlier fields already changed.
    std::copy(buffer_.begin(), buffer_.end(), saved_record_.begin());
    if (!read_memo(next, buffer_.data())) next = 0;
    engine::RecordNumber first = 0;
    engine::RecordNumber cur = 0;
    // The buffer holds memo record `next` while it is copied.
    if (next != 0) engine_.AddRecord(*setup_.copy_to, cur, buffer_.data());
    // The next memo record is added before the current one is rewritten, since its new number is
    // known only then. Take a chain 7, 9 whose copies get numbers 20 and 21: 20 is written again
    // with link 21, then 21 with link 0, and the field gets 20.
    while (next != 0) {
      if (first == 0) first = cur;
      MarkVisited(next);
      std::int32_t link = GetLong(buffer_.data() + link_at);
      if (!usable(link) || !read_memo(link, memo_record_.data())) link = 0;
      engine::RecordNumber following = 0;
      if (link != 0) engine_.AddRecord(*setup_.copy_to, following, memo_record_.data());
      PutLong(buffer_.data() + link_at, following);
      engine_.WriteRecord(*setup_.copy_to, cur, buffer_.data());
      std::copy(memo_record_.begin(), memo_record_.end(), buffer_.begin());
      cur = following;
      next = link;
    }
    std::copy(saved_record_.begin(), saved_record_.end(), buffer_.begin());
    PutLong(buffer_.data() + field.Offset, first);
  }
  ClearVisited();
}

void RecordSource::MarkVisited(std::int32_t n) {
  visited_[static_cast<std::size_t>(n) / 64] |= std::uint64_t{1} << (static_cast<std::size_t>(n) % 64);
  chain_records_.push_back(n);
}

void RecordSource::ClearVisited() {
  // Clears just the marked bits, so the cost follows the chain's length and not the file's size.
  for (const std::int32_t n : chain_records_)
    visited_[static_cast<std::size_t>(n) / 64] &= ~(std::uint64_t{1} << (static_cast<std::size_t>(n) % 64));
  chain_records_.clear();
}

// The run count is rounded up, in 64 bits so that the sum cannot overflow: 250 records at 100 a
// run give 349 / 100 = 3 runs.
RunReadAhead::RunReadAhead(platform::Files& files, const engine::DataFile& file,
                           std::int32_t last, BlockPool& pool)
    : files_(files),
      handle_(file.Handle),
      record_size_(static_cast<std::size_t>(file.SlotSize)),
      last_(std::max(last, 0)),
      per_run_(static_cast<std::int32_t>(pool.Capacity())),
      runs_((std::int64_t{last_} + per_run_ - 1) / per_run_),
      pool_(pool),
      ahead_(kAheadRuns),
      thread_([this] { ReadRuns(); }) {
  static_assert(kAheadRuns >= 2);
}

RunReadAhead::~RunReadAhead() { Stop(); }

void RunReadAhead::Stop() {
  {
    // Set under the mutex, so that the reader cannot miss the flag between testing its condition
    // and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RunReadAhead::ReadRuns() {
  for (std::int64_t k = 0; k < runs_; ++k) {
    {
      std::unique_lock lock(mutex_);
      // Run k may fill its slot only once run k - 3 is taken: with taken_ at 0, run 3 shares slot
      // 0 with run 0 and waits.
      room_.wait(lock, [&] {
        return stopping_ || k < taken_ + static_cast<std::int64_t>(ahead_.size());
      });
      if (stopping_) return;
    }
    std::unique_ptr<RecordBlock> block;
    std::int32_t arrived = 0;
    try {
      block = pool_.Take();
    } catch (const std::bad_alloc&) {
      // No block: the taker reads this run itself, where a failed
      // allocation is the program's to handle.
    }
    if (block) {
      const std::int64_t first = 1 + k * per_run_;
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(per_run_, last_ - first + 1));
      std::size_t done = 0;
      // Read without the mutex, so the taker is not held up meanwhile. The division drops a record
      // that arrived only in part; a failed read leaves arrived at 0.
      if (files_.ReadAt(handle_, first * static_cast<std::int64_t>(record_size_), block->bytes.data(),
                        count * record_size_, done) == 0)
        arrived = static_cast<std::int32_t>(done / record_size_);
    }
    std::lock_guard lock(mutex_);
    Run& run = ahead_[static_cast<std::size_t>(k) % ahead_.size()];
    run.block = std::move(block);
    run.arrived = arrived;
    run.ready = true;
    if (taker_waits_) arrived_.notify_one();
  }
}

std::unique_ptr<RecordBlock> RunReadAhead::Next(std::int32_t& arrived) {
  assert(taken_ < runs_ && "no run is taken past the last record");
  std::unique_lock lock(mutex_);
  Run& run = ahead_[static_cast<std::size_t>(taken_) % ahead_.size()];
  if (!run.ready) {
    taker_waits_ = true;
    arrived_.wait(lock, [&] { return run.ready; });
    taker_waits_ = false;
  }
  std::unique_ptr<RecordBlock> block = std::move(run.block);
  arrived = run.arrived;
  // Cleared under the same lock that raises taken_, so the reader finds the slot empty when it may
  // refill it.
  run.ready = false;
  ++taken_;
  room_.notify_all();
  lock.unlock();
  // Here arrived is 0. Taking the block on this thread lets a failed allocation reach the caller.
  if (!block) block = pool_.Take();
  return block;
}

}  // namespace adrfix::repair
