#pragma once
// The control block of an open data file. Owned by the caller, filled by
// Engine::CreateDataFile or Engine::OpenDataFile, valid until CloseDataFile.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_format.h"
#include "platform/files.h"

namespace adrfix::engine {

struct DataFile {
  // The open file: its handle, the record size used to position in it, and
  // the name it was created or opened with.
  platform::FileHandle Handle = platform::kNoHandle;
  std::int32_t SlotSize = 0;
  std::string Name;

  // The 20 bytes of the status record, in this order.
  std::int32_t FirstFree = 0;
  std::int32_t FreeCount = 0;
  std::int32_t Root = 0;
  std::int32_t StoredCount = 0;
  std::int32_t RecordSize = 0;

  // Working number of records, record 0 included: the next appended record.
  std::int32_t RecordCount = 0;

  // Records read ahead by Engine::ReadRecord outside shared mode, so that a
  // pass over the records in order costs one read per block, not one per
  // record. Bytes holds records First .. First + Count - 1 exactly as they
  // are on disk: every write of the file through the engine updates the
  // copy of the record it writes (or drops the copy when the write fails).
  // The buffer is allocated when the file is created or opened (index files
  // have none) and kept for the life of the control block.
  struct ReadAheadBuffer {
    std::vector<std::uint8_t> Bytes;
    std::int32_t First = 0;
    std::int32_t Count = 0;
    // The last few record numbers read, to tell a forward run (the record
    // before the one asked for was read recently) from a jump. Starts at
    // zero, so a first read of record 1 starts a run.
    std::array<std::int32_t, 4> Recent{};
    std::uint8_t NextRecent = 0;
    // Records below this one are read one at a time: a block read that
    // spanned them failed (a bad sector somewhere in the block), so each is
    // read alone and only the record that cannot be read is the error.
    std::int32_t SingleUntil = 0;

    bool Holds(std::int32_t n) const { return Count > 0 && n >= First && n - First < Count; }
    void Drop() { Count = 0; }
    void Forget() {
      Count = First = SingleUntil = 0;
      Recent.fill(0);
      NextRecent = 0;
    }
  };
  ReadAheadBuffer ReadAhead;

  // Records written by the engine in sequence at the end of the file,
  // gathered so that they go out in one write per block instead of one per
  // record (Appends::kGathered; the new data file of a purge). Bytes
  // holds records First .. First + Count - 1 as the engine last wrote them,
  // not yet on disk; a write of one of them changes the gathered copy. Any
  // other step on the file (a read, a write elsewhere, the status record, a
  // commit, the close) writes them out first, so every read sees every
  // write. Bytes is empty for a file that gathers nothing. Where the files
  // write on a thread of their own, a full block is handed to it as Passed
  // (records PassedFirst .. PassedFirst + PassedCount - 1) while the next
  // one is gathered; the write shares in owning it, so that it outlives
  // this block if the program ends meanwhile.
  struct WriteBehindBuffer {
    std::vector<std::uint8_t> Bytes;
    std::int32_t First = 0;
    std::int32_t Count = 0;
    std::shared_ptr<std::vector<std::uint8_t>> Passed;
    std::int32_t PassedFirst = 0;
    std::int32_t PassedCount = 0;   // 0: no block on its way
    std::int64_t Started = 0;   // the offset up to which write-back was started

    bool Holds(std::int32_t n) const { return Count > 0 && n >= First && n - First < Count; }
    void Drop() { Count = 0; }
  };
  WriteBehindBuffer WriteBehind;

  // Resets every field (the name and the buffers keep their storage for
  // reuse; gathered records not yet written are dropped).
  void Clear() {
    Handle = platform::kNoHandle;
    SlotSize = 0;
    Name.clear();
    FirstFree = FreeCount = Root = StoredCount = RecordSize = RecordCount = 0;
    ReadAhead.Forget();
    WriteBehind.Bytes.clear();
    WriteBehind.Drop();
    WriteBehind.Passed.reset();
    WriteBehind.PassedCount = 0;
    WriteBehind.Started = 0;
  }
};

}  // namespace adrfix::engine
