#pragma once
// The one reader of a data file's records in order: it tells live records
// from memo records and deleted ones, resets TAG in a purge, and in the
// first pass of a purge copies each live record, its memo chains first,
// into the new data file. The pass one record after another, the trees
// built side by side and every later pass over a purged file read through
// it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "repair/address_definition.h"
#include "repair/tree_builder.h"
#include "engine/engine.h"

namespace adrfix::repair {

class RecordSource {
 public:
  enum class Kind { Live, Memo, Deleted };
  // What a record is, by the status in its first four bytes: live (0), a
  // memo continuation record (the memo marker) or deleted (anything else).
  // The check of a set, which reads the file on its own without writing,
  // tells its records apart by it too.
  static Kind KindOf(const std::uint8_t* record, std::int32_t memo_marker = kMemoMarker) {
    const std::int32_t status = GetLong(record);
    return status == 0 ? Kind::Live : status == memo_marker ? Kind::Memo : Kind::Deleted;
  }

  struct Setup {
    engine::DataFile* file;          // the file read
    bool reset_tag;                  // a purge: live records get TAG "N"
    // The new data file that live records are copied into (their memo
    // chains from `file`), or nullptr.
    engine::DataFile* copy_to;
    std::int32_t memo_marker;
  };

  // Reads into `buffer` (one record long), which the caller may use
  // between two reads.
  RecordSource(engine::Engine& engine, const DatabaseDefinition& definition, Setup setup,
               std::vector<std::uint8_t>& buffer);

  // Reads record r (r = 1 .. the file's last record). A live record has
  // its TAG reset in a purge and, when copying, is copied with its memo
  // chains; Number() then gives the number its keys go in under.
  Kind Read(std::int32_t r);
  // The number the live record just read is inserted under: its copy's in
  // the new data file, else its own.
  engine::RecordNumber Number() const { return number_; }

  // Whether live records are copied; where not, runs of records can be
  // read at once.
  bool Copies() const { return setup_.copy_to != nullptr; }
  // Reads records r .. r + count - 1 into `records` (count records long)
  // in one go, each as Read() leaves it in the buffer (TAG reset in the
  // live ones in a purge); their kinds are KindOf theirs, and a live one
  // goes in under its own number. The first `arrived` of them are there
  // already, read ahead (RunReadAhead). Only where nothing is copied.
  void ReadRun(std::int32_t r, std::int32_t count, std::uint8_t* records,
               std::int32_t arrived = 0);

 private:
  void CopyMemoChains();
  bool Visited(std::int32_t n) const {
    return (visited_[static_cast<std::size_t>(n) / 64] >> (static_cast<std::size_t>(n) % 64)) & 1U;
  }
  void MarkVisited(std::int32_t n);
  void ClearVisited();

  engine::Engine& engine_;
  const DatabaseDefinition& definition_;
  Setup setup_;
  std::vector<std::uint8_t>& buffer_;
  std::int32_t last_ = 0;   // the file's last record when it was taken
  bool has_memo_ = false;
  engine::RecordNumber number_ = 0;
  // The record read last: records are read in ascending order (asserted in
  // debug and sanitizer builds), so that copies and keys keep file order.
  std::int32_t read_ = 0;
  std::vector<std::uint8_t> saved_record_;
  std::vector<std::uint8_t> memo_record_;   // the next memo record of a chain
  // The records the memo chain being copied has visited, so that a chain
  // that comes back to a record ends there: one bit per record of the file
  // (taken only when copying records with memo fields), and the records
  // marked by the current chain, whose bits are cleared when it ends.
  std::vector<std::uint64_t> visited_;
  std::vector<std::int32_t> chain_records_;
};

// The runs of a file's records, read ahead of the thread that hands them
// to the trees, on a thread of their own, each run as one read straight into
// a block of the pool: the kernel's copy of the file's pages, most of the
// read's time, is then off the thread that also shows the passes. Run k
// holds the pool's capacity of records from record 1 + k * capacity (the
// last one up to the last record); the runs are taken in order, at most
// kAheadRuns of them read before the one taken. Only for a file whose
// bytes on disk are its records (Engine::ReadableOnDisk) and files that
// may be read from several threads (Files::ConcurrentUse).
class RunReadAhead {
 public:
  // Starts the reading thread; throws std::system_error where none can be had.
  RunReadAhead(platform::Files& files, const engine::DataFile& file, std::int32_t last,
               BlockPool& pool);
  ~RunReadAhead();
  RunReadAhead(const RunReadAhead&) = delete;
  RunReadAhead& operator=(const RunReadAhead&) = delete;

  // The block of the next run, its records in its first slots, and how many
  // of them arrived whole: where a read failed or stopped short, the taker
  // reads the rest through the engine, so that an error names its record.
  std::unique_ptr<RecordBlock> Next(std::int32_t& arrived);

 private:
  struct Run {
    std::unique_ptr<RecordBlock> block;
    std::int32_t arrived = 0;
    bool ready = false;
  };
  void ReadRuns();
  void Stop();

  platform::Files& files_;
  platform::FileHandle handle_;
  std::size_t record_size_;
  std::int32_t last_;
  std::int32_t per_run_;    // records per run
  std::int64_t runs_;
  BlockPool& pool_;
  std::mutex mutex_;
  std::condition_variable arrived_;   // the taker waits for its run
  std::condition_variable room_;      // a reader waits for room ahead
  std::vector<Run> ahead_;            // run k in ahead_[k % size]
  std::int64_t taken_ = 0;            // runs taken
  bool taker_waits_ = false;
  bool stopping_ = false;
  std::thread thread_;   // last: started once everything it uses is made
};
// Runs read ahead at most (blocks of kBlockBytes, within the memory the
// trees side by side are planned with).
inline constexpr std::size_t kAheadRuns = 3;

}  // namespace adrfix::repair
