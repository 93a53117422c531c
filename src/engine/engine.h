#pragma once
// The database engine: data files of fixed-size records with a LIFO chain of
// freed records, B-tree index files of order 18 over a shared page cache, the
// error codes with the fatal report and the log file MXIOERR.OR, and the
// retry loop that wraps every public operation. File formats: file_format.h.
//
// Error style. No operation throws or returns an error. Every file step
// stores its result in `EngineError` and calls CheckError; the first nonzero
// result is logged and latched in `ErrorLatch`, after which every engine step
// returns at once until the latch is cleared. Each public operation runs its
// worker in a retry loop that asks CheckRetry whether the attempt succeeded,
// should be repeated (shared mode, a lock) or was fatal; a fatal error hands
// the three-line report to the program's FatalReporter and ends the program
// through platform::EndProgram with the code the reporter gives.
// Expected outcomes (found, not found, duplicate, a file that cannot be
// opened) come back through `EngineOK`. The four fields of the outcome form
// one `EngineStatus`, which callers read through Status() and only the
// engine writes.
//
// Memory. InitEngine allocates the work buffer, the page cache, its LRU
// list and its page lookup once (ResizePageCache may size the cache once
// more before the first index file is used); opening or creating a data
// file allocates its read-ahead buffer once (and a created one with
// gathered appends its write-behind buffer). No operation allocates per
// record or per key, but the page lookup's table of an index file grows
// (doubling) as higher page numbers are cached, and StoreTree takes one
// block buffer per call.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_file.h"
#include "engine/file_format.h"
#include "engine/index_file.h"
#include "engine/page_cache.h"
#include "engine/rank_tree.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace adrfix::engine {

// Engine result codes of its own (file-layer and DOS codes share the table).
namespace code {
inline constexpr std::uint16_t kReadError = 100;
inline constexpr std::uint16_t kWriteError = 101;
inline constexpr std::uint16_t kRecordTooBig = 1000;
inline constexpr std::uint16_t kRecordTooSmall = 1001;
inline constexpr std::uint16_t kKeyTooLong = 1002;
inline constexpr std::uint16_t kRecordSizeDiffers = 1003;
inline constexpr std::uint16_t kIndexMismatch = 1004;
inline constexpr std::uint16_t kStatusRecordAltered = 2000;
}  // namespace code

inline constexpr const char* kErrorLogName = "MXIOERR.OR";
inline constexpr int kDefaultCacheSlots = 32;
// Bounds of the page cache's slot count: the tree operations need three
// pages at once, and slot numbers are 16-bit.
inline constexpr int kMinCacheSlots = 3;
inline constexpr int kMaxCacheSlots = 65535;
// What a long write (a copy's gathered appends, a tree's pages) puts out
// between two starts of its file's write-back: the disk writes while the
// rest is made, and the commit waits only for the last part.
inline constexpr std::int64_t kWriteBackBytes = 8 * 1024 * 1024;

// How a created data file writes the records appended at its end. Gathered,
// they go out a block at a time (DataFile::WriteBehind): a copy of a whole
// file costs one write per block, not one per record. Outside shared mode
// only. A block whose write fails is written again record by record, so
// that an error names the record that failed.
enum class Appends { kWritten, kGathered };

// What a flush leaves behind. kDurable: the file's bytes are on the disk
// (fsync). kStarted: they are written and their way to the disk has begun,
// but nothing is durable yet: a later durable flush (the commit's) still
// has to make them so, and finds less to wait for.
enum class Flush { kDurable, kStarted };

// One slot of the page cache: a page in its in-memory layout and what it is.
struct CacheSlot {
  std::uint8_t Page[kMemPageSize];
  IndexFile* Owner;          // nullptr when the slot is free
  std::int32_t PageNumber;
  bool Changed;              // differs from the copy on disk
};

// The text of an engine, file-layer or DOS result code.
std::string_view ErrorText(std::uint16_t code);

// The three lines of the fatal report: "Database I/O Fatal Error generated
// at   : <code>", the code's text, and "Press Any Key to Continue".
// For a report on a stream it also names the file and record of the step
// that failed, where the log was written (empty when it could not be), and
// the reason: the code's text and, when the files know it, the system's.
struct FatalReport {
  std::uint16_t code;
  std::string lines[3];
  std::string file = {};
  RecordNumber record = 0;
  std::string log_path = {};
  std::string reason = {};
};

// What the engine asks of the program that runs it when a file step fails
// for good: showing the fatal report, and the question whether a lock that
// outlasted its retries is tried again. The driver implements it for the
// screen and for the runs without one.
class FatalReporter {
 public:
  virtual ~FatalReporter() = default;
  // Shows the report; returns the exit code the program then ends with.
  virtual int ShowFatalReport(const FatalReport& report) = 0;
  // Shared mode, a lock held past the retry budget: true tries again for
  // another budget, false gives up (the fatal report follows).
  virtual bool RetryLockedIndex() = 0;
};

// The outcome of the engine's last operation.
struct EngineStatus {
  bool EngineOK = true;
  std::uint16_t EngineError = 0;   // the result of the last file step
  std::uint16_t ErrorLatch = 0;    // the first error not yet cleared
  bool RecordWasLocked = false;    // shared mode: the record read was locked
};

class Engine {
 public:
  // `cache_slots` is the number of page-cache slots (32 at start-up, until
  // a recovery run sizes the cache for its data file with ResizePageCache;
  // at least 3, which the tree operations need at once). `reporter` shows
  // the fatal report and answers the lock question. Runs InitEngine.
  Engine(platform::Files& files, platform::Clock& clock, FatalReporter& reporter,
         int cache_slots = kDefaultCacheSlots);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Switches (false at start) ----
  bool AllowRecordSizeChange = false;
  bool SharedMode = false;
  bool FlushDataAfterChange = false;
  bool FlushIndexAfterChange = false;
  bool NulTerminatedKeys = false;
  // Where MXIOERR.OR is written: empty for the current directory, else a
  // directory ending in "/" (a run without a screen writes it beside its
  // data file).
  std::string ErrorLogDirectory;
  // False for an engine whose failed steps another engine logs and reports
  // (one that builds a tree on a thread of its own): its errors are latched
  // and reported to its reporter, but MXIOERR.OR is not written.
  bool WritesErrorLog = true;
  // Retry budgets: data-file operations repeat a failed attempt RetryCount
  // times, key operations ask the lock question after KeyRetryCount.
  std::int16_t RetryCount = 0;
  std::int16_t KeyRetryCount = 1000;

  // ---- Outcome of the last operation (written by the engine alone) ----
  const EngineStatus& Status() const { return status_; }
  // Called once, before the first fatal report.
  std::function<void()> EngineAbortHook;
  // Ends the program as a failed step of this engine would: result `code`
  // of a step on `file` at `record` is logged, and the fatal report (after
  // the abort hook) shown. For an error that another engine met and did
  // not report itself.
  [[noreturn]] void EndWithErrorOf(std::uint16_t code, const DataFile& file, RecordNumber record);

  // Gives the page cache `slots` slots (clamped into kMinCacheSlots ..
  // kMaxCacheSlots), all empty, in the start-up order. Refused (false, and
  // nothing changes) while any slot holds a page, since an index file's
  // cached pages would be lost. The files written never depend on the slot
  // count, only the number of page reads and writes does.
  bool ResizePageCache(int slots);
  int CacheSlots() const { return cache_slots_; }
  void ClearError();

  // ---- Data files (record size clamped into 20..4096) ----
  void CreateDataFile(DataFile& file, std::string_view name, std::uint16_t record_size,
                      Appends appends = Appends::kWritten);
  void OpenDataFile(DataFile& file, std::string_view name, std::uint16_t record_size);
  void CloseDataFile(DataFile& file);
  void FlushDataFile(DataFile& file);
  void AddRecord(DataFile& file, RecordNumber& n, const void* bytes);
  void ReadRecord(DataFile& file, RecordNumber n, void* buffer);
  // Records first .. first + count - 1 into `buffer` (count records long),
  // as that many ReadRecord calls would give them: outside shared mode in
  // one read straight into the buffer; where that read fails or stops
  // short, the records from the first that did not arrive whole are read
  // one at a time, so that an error names the record that cannot be read.
  void ReadRecords(DataFile& file, RecordNumber first, std::int32_t count, void* buffer);
  // Writes out the records gathered at the end of `file`, so that its bytes
  // on disk are its records as ReadRecord gives them, and tells whether a
  // read of them elsewhere (another thread reading the file's handle) gives
  // the same: not in shared mode, where another program may change them and
  // a locked record is read around, nor with an error latched.
  bool ReadableOnDisk(DataFile& file);
  void WriteRecord(DataFile& file, RecordNumber n, const void* bytes);
  void DeleteRecord(DataFile& file, RecordNumber n);
  std::int32_t DataFileSize(DataFile& file);

  // ---- Index files (key length at most 41) ----
  void CreateIndexFile(IndexFile& index, std::string_view name, std::uint8_t key_length,
                       bool allow_duplicates);
  void CloseIndexFile(IndexFile& index);
  void FlushIndexFile(IndexFile& index, Flush flush = Flush::kDurable);
  // Writes the pages of `tree`, built from entries of this index's key
  // length, into an index file that was just created and holds no page
  // (so that page p of the tree is record p of the file), in large
  // sequential writes; its root and size follow with the status record at
  // the flush or close, as after the inserts. EngineOK false, and nothing
  // written, for a file that holds pages already. A page that cannot be
  // written is the engine error, as a write of the cache's would be.
  void StoreTree(IndexFile& index, const RankTree& tree);

  // Lets go of a file that is to be deleted, writing nothing: its handle is
  // closed, its gathered appends dropped and, for an index file, its cached
  // pages emptied unwritten, so that no slot is left owned by it.
  void DiscardFile(DataFile& file);

  // ---- Key operations; each first cuts `key` to the index's key length ----
  void FindKey(IndexFile& index, RecordNumber& n, std::string& key);
  void InsertKey(IndexFile& index, RecordNumber& n, std::string& key);
  void RemoveKey(IndexFile& index, RecordNumber& n, std::string& key);

 private:
  // The inner steps that tests reach directly (tests/common/engine_seam.h).
  friend class EngineTestSeam;

  EngineStatus status_;

  // ---- Core ----
  // Start-up: resets the state and allocates the buffers. Dropping every
  // cached page, it runs only while no index file is open.
  void InitEngine();
  // After every file step: logs and latches a nonzero `EngineError`.
  void CheckError(const DataFile& file, RecordNumber record);
  // True when the attempt just made succeeded; may ask the lock question,
  // or show the fatal report (which ends the program).
  bool CheckRetry(std::int16_t& counter);
  // Writes MXIOERR.OR (in ErrorLogDirectory); false when it cannot be
  // created or written whole (then it is deleted again). Remembers the file, the record and where the log went, for the
  // fatal report.
  bool WriteErrorLog(std::string_view name, RecordNumber record);
  // Writes out the gathered records and makes the file's data durable;
  // the caller runs CheckError afterwards.
  void CommitFile(DataFile& file);
  // The retry loops of the public operations.
  template <class Worker> void RunWithRetry(Worker&& worker);
  template <class Worker> void RunKeyWithRetry(Worker&& worker);
  [[noreturn]] void EndWithFatalReport(std::uint16_t code);

  // ---- Data-file steps ----
  void ReadSlot(DataFile& file, RecordNumber n, void* buffer);
  void WriteSlot(DataFile& file, RecordNumber n, const void* buffer);
  // WriteSlot for a file that gathers its appends: true when record `n`
  // went into the write-behind buffer (a gathered record, or the next one at
  // the end of the file).
  bool GatherSlot(DataFile& file, RecordNumber n, const void* buffer);
  // Writes the gathered records out: one write, or after a failed one each
  // record alone, so that the error is that of the first record that
  // cannot be written. Every step on a data file other than a gathered
  // write runs it first.
  void WriteBehindOut(DataFile& file);
  // Hands the gathered block to the files' own thread where they have one
  // (after the block before it is written), else writes it out.
  void PassBlockOn(DataFile& file);
  // Waits for the block on its way, if any, and settles its write.
  void AwaitBlock(DataFile& file);
  // After the write of a block of `count` records from `first`: on to the
  // write-back when it went whole, else each record written again alone,
  // so that the first that fails is the error.
  void BlockWritten(DataFile& file, const std::uint8_t* block, RecordNumber first,
                    std::int32_t count, bool whole);
  // After a long write's bytes up to byte `end` were written (gathered
  // records, a tree's pages): starts their write-back once enough of them
  // wait for it.
  void StartWriteBehind(DataFile& file, std::int64_t end);
  void ReadStatus(DataFile& file);
  void PutStatus(DataFile& file);
  void WriteStatus(DataFile& file);
  void InitStatus(DataFile& file);
  bool RefreshStatus(DataFile& file);
  void AllocateRecord(DataFile& file, RecordNumber& n);
  void ReadAroundLock(DataFile& file, RecordNumber n, void* buffer);

  // ---- Page-cache steps ----
  CacheSlot* GetPage(IndexFile& index, std::int32_t n);
  CacheSlot* NewPage(IndexFile& index, std::int32_t& n);
  void PageChanged(CacheSlot& slot);
  void FreePage(CacheSlot& slot);
  void FlushPages(IndexFile& index);
  static void PackPage(std::uint8_t* page, int key_length);
  static void UnpackPage(std::uint8_t* page, int key_length);
  void TouchSlot(int s);
  // Debug and sanitizer builds: asserts the invariants of every page of
  // `index` that the key operation just ended changed (1..36 items, at
  // least 18 but in the root; entries in ascending order; a leaf's items
  // without children, an inner page's all with one).
  void AssertChangedPagesSound(const IndexFile& index);
  bool PageSound(const IndexFile& index, const std::uint8_t* page, bool root) const;
  bool RefreshIndex(IndexFile& index);
  int SlotNumber(const CacheSlot& slot) const {
    return static_cast<int>(&slot - PageCache.data()) + 1;
  }

  // ---- Key steps ----
  void TruncateKey(const IndexFile& index, std::string& key) const;
  void SearchKey(IndexFile& index, RecordNumber& n, std::string& key);
  void NextKey(IndexFile& index, RecordNumber& n, std::string& key);

  // Workers.
  void CreateDataWorker(DataFile& file, std::string_view name, std::uint16_t size,
                        Appends appends);
  void OpenDataWorker(DataFile& file, std::string_view name, std::uint16_t size);
  void CloseDataWorker(DataFile& file);
  void FlushDataWorker(DataFile& file, Flush flush = Flush::kDurable);
  void DeleteRecordWorker(DataFile& file, RecordNumber n);
  void SizeChecks(DataFile& file, std::uint16_t size);
  void CreateIndexWorker(IndexFile& index, std::string_view name, std::uint8_t key_length,
                         bool allow_duplicates);

  // Page cache.
  void WriteBack(CacheSlot& slot);
  CacheSlot& LeastRecentlyUsed() { return PageCache[static_cast<std::size_t>(LruList.Front() - 1)]; }
  // Every change of a slot's Owner or PageNumber goes through these two, so
  // that the page lookup always agrees with the slots.
  void BindSlot(CacheSlot& slot, IndexFile& owner, std::int32_t page);
  void EmptySlot(CacheSlot& slot);
  void ResetPageCache();
  // ReadRecord outside shared mode: through the file's read-ahead buffer.
  void ReadAheadSlot(DataFile& file, RecordNumber n, void* buffer);
  bool CheckLoadedPage(IndexFile& index, CacheSlot& slot);
  void PageDamaged(IndexFile& index, std::int32_t page);

  // Tree algorithms.
  struct SearchResult {
    bool found;
    int k;   // the found item
    int r;   // the key lies between item r and item r + 1
  };
  SearchResult SearchPage(const IndexFile& index, const std::uint8_t* page, std::string_view key,
                          RecordNumber a) const;
  void FindWorker(IndexFile& index, RecordNumber& n, std::string& key);
  void InsertWorker(IndexFile& index, RecordNumber& n, std::string& key);
  void RemoveWorker(IndexFile& index, RecordNumber& n, std::string& key);
  // What one insertion carries up out of a page it descended into: whether
  // an entry must go into the page above (the new entry below a leaf, or
  // the middle entry of a split), and that entry.
  struct Carry {
    bool grown = false;
    std::uint8_t entry[kItemSize] = {};
  };
  void InsertInto(IndexFile& index, Carry& carry, std::int32_t a, RecordNumber n,
                  std::string_view key, int level);
  void PutCarry(IndexFile& index, Carry& carry, std::int32_t a, int r);
  // The removal steps set `shrunk` when the page they worked on has fallen
  // below 18 items, so that the page above must mend it.
  void RemoveFrom(IndexFile& index, std::int32_t a, RecordNumber& n, std::string_view key,
                  int level, bool& shrunk);
  void ReplaceByPredecessor(IndexFile& index, std::int32_t a, int k, std::int32_t b, int level,
                            bool& shrunk);
  void Underflow(IndexFile& index, std::int32_t c, std::int32_t a, int s, bool& shrunk);
  // The parts of Underflow: the short page (item `s` of the parent, or its
  // left child for 0) borrows from a neighbour that has items to spare, or
  // is merged with it.
  void BorrowFromRight(CacheSlot& parent, CacheSlot& page, CacheSlot& right, int s,
                       std::int32_t b, int k, bool& shrunk);
  void MergeWithRight(CacheSlot& parent, CacheSlot& page, CacheSlot& right, int s,
                      bool& shrunk);
  void BorrowFromLeft(CacheSlot& parent, CacheSlot& page, CacheSlot& left, int s,
                      std::int32_t a, int k, bool& shrunk);
  void MergeIntoLeft(CacheSlot& parent, CacheSlot& page, CacheSlot& left, int s, bool& shrunk);
  void EndMerge(CacheSlot& parent, CacheSlot& full, CacheSlot& freed, int parent_count,
                bool& shrunk);

  platform::Files& files_;
  platform::Clock& clock_;
  FatalReporter& reporter_;
  std::string logged_file_;
  RecordNumber logged_record_ = 0;
  std::string log_path_;
  bool AbortHookCalled = false;
  std::int16_t RetryCounter = 0;          // what is left of the running budget
  std::vector<std::uint8_t> WorkBuffer;   // 4096 bytes
  std::vector<CacheSlot> PageCache;       // slots 1..N are PageCache[0..N-1]
  LruOrder LruList;                       // slot numbers, least recently used first
  int cache_slots_;
  SlotIndex slot_index_;   // (owner, page number) -> slot
  // The slots PageChanged met during the running key operation (debug and
  // sanitizer builds only).
  std::vector<int> changed_slots_;
};

}  // namespace adrfix::engine

namespace adrfix::engine {

// Data-file operations: repeat while the attempt failed and budget is left.
template <class Worker>
void Engine::RunWithRetry(Worker&& worker) {
  RetryCounter = RetryCount;
  do {
    worker();
  } while (!CheckRetry(RetryCounter) && RetryCounter > 0);
}

// Key operations: repeat until the attempt succeeds (a fatal error ends the
// program inside CheckRetry).
template <class Worker>
void Engine::RunKeyWithRetry(Worker&& worker) {
  RetryCounter = KeyRetryCount;
  do {
    worker();
  } while (!CheckRetry(RetryCounter));
}

}  // namespace adrfix::engine
