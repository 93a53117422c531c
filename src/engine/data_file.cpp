// Data files: the record steps, the status record, the chain of freed
// records, and the public data-file operations.

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace adrfix::engine {

namespace {

std::uint16_t ClampRecordSize(std::uint16_t size) {
  return static_cast<std::uint16_t>(
      std::clamp<int>(size, kMinRecordSize, kMaxRecordSize));
}

std::int64_t Offset(const DataFile& file, RecordNumber n) {
  return static_cast<std::int64_t>(n) * file.SlotSize;
}

// The read-ahead and the write-behind block: 128 KiB of whole records (341
// records of 384 bytes), at least one record. Larger blocks gained nothing
// measurable.
constexpr std::size_t kBlockBytes = 128 * 1024;

std::size_t BlockSize(std::int32_t record_size) {
  const auto size = static_cast<std::size_t>(record_size);
  return std::max<std::size_t>(kBlockBytes / size, 1) * size;
}

void NoteRead(DataFile::ReadAheadBuffer& ahead, RecordNumber n) {
  ahead.Recent[ahead.NextRecent] = n;
  ahead.NextRecent = static_cast<std::uint8_t>((ahead.NextRecent + 1) % ahead.Recent.size());
}

}  // namespace

// ---- Low-level steps ----

void Engine::ReadSlot(DataFile& file, RecordNumber n, void* buffer) {
  WriteBehindOut(file);
  if (status_.ErrorLatch != 0) return;
  // A negative record number lies before the file: no whole record arrives.
  std::size_t done = 0;
  const auto count = static_cast<std::size_t>(file.SlotSize);
  const int rc = n < 0 ? code::kReadError : files_.ReadAt(file.Handle, Offset(file, n), buffer,
                                                           count, done);
  status_.EngineError = (rc != 0 || done != count) ? code::kReadError : 0;
  CheckError(file, n);
}

void Engine::WriteSlot(DataFile& file, RecordNumber n, const void* buffer) {
  if (status_.ErrorLatch != 0) return;
  if (GatherSlot(file, n, buffer)) return;
  WriteBehindOut(file);
  if (status_.ErrorLatch != 0) return;
  std::size_t done = 0;
  const auto count = static_cast<std::size_t>(file.SlotSize);
  const int rc = n < 0 ? code::kWriteError : files_.WriteAt(file.Handle, Offset(file, n), buffer,
                                                            count, done);
  status_.EngineError = (rc != 0 || done != count) ? code::kWriteError : 0;
  // Keep the read-ahead copy of the record equal to the disk; after a failed
  // write the disk's bytes are unknown, so the copy goes.
  DataFile::ReadAheadBuffer& ahead = file.ReadAhead;
  if (ahead.Holds(n)) {
    if (status_.EngineError == 0) {
      std::memcpy(ahead.Bytes.data() + static_cast<std::size_t>(n - ahead.First) * count, buffer,
                  count);
    } else {
      ahead.Drop();
    }
  }
  CheckError(file, n);
}

// Outside shared mode, in a file that gathers its appends, a write of a
// gathered record changes the gathered copy, and a write of the last record
// of the file (the one just appended) joins the block when it follows the
// block's last record and there is room; otherwise the block is written
// out and the record starts a new one. Any other record is not gathered.
// A read-ahead copy of the record is kept equal to what was written (every
// read writes the gathered records out before it looks at the disk).
bool Engine::GatherSlot(DataFile& file, RecordNumber n, const void* buffer) {
  DataFile::WriteBehindBuffer& behind = file.WriteBehind;
  if (behind.Bytes.empty() || SharedMode) return false;
  const auto size = static_cast<std::size_t>(file.SlotSize);
  if (!behind.Holds(n)) {
    if (n < 1 || n != file.RecordCount - 1) return false;
    const bool joins = behind.Count > 0 &&
                       static_cast<std::int64_t>(n) ==
                           static_cast<std::int64_t>(behind.First) + behind.Count &&
                       static_cast<std::size_t>(behind.Count + 1) * size <= behind.Bytes.size();
    if (!joins) {
      PassBlockOn(file);
      if (status_.ErrorLatch != 0) return true;
      behind.First = n;
    }
    ++behind.Count;
  }
  std::memcpy(behind.Bytes.data() + static_cast<std::size_t>(n - behind.First) * size, buffer,
              size);
  DataFile::ReadAheadBuffer& ahead = file.ReadAhead;
  if (ahead.Holds(n))
    std::memcpy(ahead.Bytes.data() + static_cast<std::size_t>(n - ahead.First) * size, buffer,
                size);
  status_.EngineError = 0;
  return true;
}

// One write for the whole block. When it fails (or stores less), the block
// holds a record that cannot be written, not necessarily its first: the
// records are written again one at a time, from the first, and the first
// that fails is error 101 for that record, as its own write would have
// been. The gathered records are gone either way; after a failure the
// disk's bytes are unknown, so the read-ahead copy goes too.
void Engine::WriteBehindOut(DataFile& file) {
  AwaitBlock(file);
  DataFile::WriteBehindBuffer& behind = file.WriteBehind;
  if (behind.Count == 0 || status_.ErrorLatch != 0) return;
  const RecordNumber first = behind.First;
  const std::int32_t count = behind.Count;
  behind.Drop();
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(file.SlotSize);
  std::size_t done = 0;
  const int rc = files_.WriteAt(file.Handle, Offset(file, first), behind.Bytes.data(), bytes, done);
  BlockWritten(file, behind.Bytes.data(), first, count, rc == 0 && done == bytes);
}

void Engine::PassBlockOn(DataFile& file) {
  if (!files_.WritesLater()) {
    WriteBehindOut(file);
    return;
  }
  AwaitBlock(file);
  DataFile::WriteBehindBuffer& behind = file.WriteBehind;
  if (behind.Count == 0 || status_.ErrorLatch != 0) return;
  if (!behind.Passed) behind.Passed = std::make_shared<std::vector<std::uint8_t>>(behind.Bytes.size());
  std::swap(behind.Bytes, *behind.Passed);
  behind.PassedFirst = behind.First;
  behind.PassedCount = behind.Count;
  behind.Drop();
  const std::size_t bytes =
      static_cast<std::size_t>(behind.PassedCount) * static_cast<std::size_t>(file.SlotSize);
  files_.WriteLater(file.Handle, Offset(file, behind.PassedFirst),
                    std::shared_ptr<const std::uint8_t>(behind.Passed, behind.Passed->data()), bytes);
}

void Engine::AwaitBlock(DataFile& file) {
  DataFile::WriteBehindBuffer& behind = file.WriteBehind;
  if (behind.PassedCount == 0) return;
  const std::int32_t count = behind.PassedCount;
  behind.PassedCount = 0;
  std::size_t done = 0;
  const int rc = files_.AwaitWrite(file.Handle, done);
  if (status_.ErrorLatch != 0) return;
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(file.SlotSize);
  BlockWritten(file, behind.Passed->data(), behind.PassedFirst, count, rc == 0 && done == bytes);
}

void Engine::BlockWritten(DataFile& file, const std::uint8_t* block, RecordNumber first,
                          std::int32_t count, bool whole) {
  const auto size = static_cast<std::size_t>(file.SlotSize);
  if (whole) {
    StartWriteBehind(file, Offset(file, first) + static_cast<std::int64_t>(count) * file.SlotSize);
    return;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    std::size_t done = 0;
    const int rc = files_.WriteAt(file.Handle, Offset(file, first + k),
                                  block + static_cast<std::size_t>(k) * size, size, done);
    if (rc != 0 || done != size) {
      file.ReadAhead.Drop();
      status_.EngineError = code::kWriteError;
      CheckError(file, first + k);
      return;
    }
  }
}

// A long write (a copy's appends, a tree's pages) goes to the disk while it
// goes on, a few megabytes at a time, rather than all at its commit: the
// commit then waits only for the last of it. A disk with a cache of its own
// (a virtual one) writes what it was given only when a sync asks it to.
void Engine::StartWriteBehind(DataFile& file, std::int64_t end) {
  DataFile::WriteBehindBuffer& behind = file.WriteBehind;
  if (end - behind.Started < kWriteBackBytes) return;
  files_.StartWriteBack(file.Handle);
  behind.Started = end;
}

// A record read outside shared mode. A record in the read-ahead buffer is
// copied from it. A miss that continues a forward run (the record just
// after the buffer, or one after a record read recently) refills the buffer
// with one read from that record on; any other miss reads the record alone
// and leaves the buffer as it is, so that a jump (a memo chain) does not
// throw away the run. Errors are those of ReadSlot: a record that does not
// arrive whole is error 100 for that record.
void Engine::ReadAheadSlot(DataFile& file, RecordNumber n, void* buffer) {
  WriteBehindOut(file);
  if (status_.ErrorLatch != 0) return;
  DataFile::ReadAheadBuffer& ahead = file.ReadAhead;
  const auto size = static_cast<std::size_t>(file.SlotSize);
  if (!ahead.Holds(n)) {
    const bool after_buffer =
        ahead.Count > 0 && static_cast<std::int64_t>(n) ==
                               static_cast<std::int64_t>(ahead.First) + ahead.Count;
    const bool forward =
        n >= 1 && (after_buffer || std::find(ahead.Recent.begin(), ahead.Recent.end(), n - 1) !=
                                       ahead.Recent.end());
    if (!forward || n < ahead.SingleUntil) {
      ReadSlot(file, n, buffer);
      if (status_.ErrorLatch == 0) NoteRead(ahead, n);
      return;
    }
    ahead.Drop();
    std::size_t done = 0;
    const int rc = files_.ReadAt(file.Handle, Offset(file, n), ahead.Bytes.data(),
                                 ahead.Bytes.size(), done);
    if (rc != 0) {
      // The block holds a record that cannot be read, not necessarily this
      // one: the records of the block's span are read one at a time, so
      // that the error names the record that fails.
      const auto span = static_cast<std::int64_t>(ahead.Bytes.size() / size);
      ahead.SingleUntil = static_cast<std::int32_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(n) + span, INT32_MAX));
      ReadSlot(file, n, buffer);
      if (status_.ErrorLatch == 0) NoteRead(ahead, n);
      return;
    }
    ahead.First = n;
    ahead.Count = static_cast<std::int32_t>(done / size);
    if (!ahead.Holds(n)) {
      status_.EngineError = code::kReadError;
      CheckError(file, n);
      return;
    }
  }
  std::memcpy(buffer, ahead.Bytes.data() + static_cast<std::size_t>(n - ahead.First) * size, size);
  status_.EngineError = 0;
  NoteRead(ahead, n);
}

void Engine::ReadStatus(DataFile& file) {
  if (status_.ErrorLatch != 0) return;
  ReadSlot(file, 0, WorkBuffer.data());
  if (status_.ErrorLatch != 0) return;
  const std::uint8_t* status = WorkBuffer.data();
  file.FirstFree = GetInt32(status + kStatusFirstFree);
  file.FreeCount = GetInt32(status + kStatusFreeCount);
  file.Root = GetInt32(status + kStatusRoot);
  file.StoredCount = GetInt32(status + kStatusRecordCount);
  file.RecordSize = GetInt32(status + kStatusRecordSize);
  // A record size of 0 or less cannot describe any file: the status record
  // is damaged. Where another stored size is taken as the caller's
  // (AllowRecordSizeChange), so is this one, so that a zeroed status record
  // can be repaired like any other wrong size.
  if (file.RecordSize <= 0 && !AllowRecordSizeChange) {
    status_.EngineError = code::kRecordSizeDiffers;
    CheckError(file, 0);
    return;
  }
  std::int64_t length = 0;
  status_.EngineError = static_cast<std::uint16_t>(files_.Length(file.Handle, length));
  CheckError(file, 0);
  if (status_.ErrorLatch != 0) return;
  file.RecordCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(length / file.SlotSize, INT32_MAX));
}

// Writes the status fields of `file` as record 0, the rest of the record
// zeros.
void Engine::PutStatus(DataFile& file) {
  std::fill(WorkBuffer.begin(), WorkBuffer.end(), std::uint8_t{0});
  std::uint8_t* status = WorkBuffer.data();
  PutInt32(status + kStatusFirstFree, file.FirstFree);
  PutInt32(status + kStatusFreeCount, file.FreeCount);
  PutInt32(status + kStatusRoot, file.Root);
  PutInt32(status + kStatusRecordCount, file.StoredCount);
  PutInt32(status + kStatusRecordSize, file.RecordSize);
  WriteSlot(file, 0, status);
}

void Engine::WriteStatus(DataFile& file) {
  if (status_.ErrorLatch != 0) return;
  file.StoredCount = file.RecordCount;
  file.RecordSize = file.SlotSize;
  PutStatus(file);
}

void Engine::InitStatus(DataFile& file) {
  if (status_.ErrorLatch != 0) return;
  file.FirstFree = -1;
  file.RecordSize = file.SlotSize;
  PutStatus(file);
  CheckError(file, 0);
  if (status_.ErrorLatch != 0) return;
  file.RecordCount = 1;
  status_.EngineOK = true;
}

bool Engine::RefreshStatus(DataFile& file) {
  if (SharedMode && status_.ErrorLatch == 0) ReadStatus(file);
  return status_.ErrorLatch == 0;
}

void Engine::AllocateRecord(DataFile& file, RecordNumber& n) {
  if (status_.ErrorLatch != 0) return;
  if (file.FirstFree == -1) {
    n = file.RecordCount;
    ++file.RecordCount;
    return;
  }
  n = file.FirstFree;
  ReadSlot(file, n, WorkBuffer.data());
  if (status_.ErrorLatch != 0) return;
  file.FirstFree = GetInt32(WorkBuffer.data());
  --file.FreeCount;
}

// Reads a record that another program holds locked, all but its first four
// bytes, which get -100 so that the record cannot pass as one in use. The
// platform positions in bytes, so no reopening is needed. The read is bounded
// by the record size the file was opened with, the size of the caller's buffer.
void Engine::ReadAroundLock(DataFile& file, RecordNumber n, void* buffer) {
  WriteBehindOut(file);
  if (status_.ErrorLatch != 0) return;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  PutInt32(bytes, -100);
  const auto count = static_cast<std::size_t>(file.SlotSize - 4);
  std::size_t done = 0;
  const int rc = n < 0 ? code::kReadError
                       : files_.ReadAt(file.Handle, Offset(file, n) + 4, bytes + 4, count, done);
  status_.EngineError = static_cast<std::uint16_t>(rc);
  CheckError(file, n);
  if (status_.ErrorLatch != 0) return;
  status_.RecordWasLocked = true;
}

// ---- Workers ----

void Engine::SizeChecks(DataFile& file, std::uint16_t size) {
  if (size > kMaxRecordSize) status_.EngineError = code::kRecordTooBig;
  if (size < kMinRecordSize) status_.EngineError = code::kRecordTooSmall;
  CheckError(file, 0);
}

void Engine::CreateDataWorker(DataFile& file, std::string_view name, std::uint16_t size,
                              Appends appends) {
  if (status_.ErrorLatch != 0) return;
  status_.EngineError = 0;
  file.Clear();
  file.Name.assign(name);
  file.SlotSize = size;
  platform::FileHandle handle = platform::kNoHandle;
  status_.EngineOK = files_.Create(file.Name, handle) == 0;
  if (!status_.EngineOK) return;
  file.Handle = handle;
  file.ReadAhead.Bytes.resize(BlockSize(size));
  if (appends == Appends::kGathered) file.WriteBehind.Bytes.resize(BlockSize(size));
  SizeChecks(file, size);
  InitStatus(file);
}

void Engine::OpenDataWorker(DataFile& file, std::string_view name, std::uint16_t size) {
  if (status_.ErrorLatch != 0) return;
  file.Clear();
  file.Name.assign(name);
  file.SlotSize = size;
  platform::FileHandle handle = platform::kNoHandle;
  const int rc = files_.Open(file.Name, handle);
  status_.EngineError = static_cast<std::uint16_t>(rc);
  status_.EngineOK = rc == 0;
  if (!status_.EngineOK) return;
  file.Handle = handle;
  file.ReadAhead.Bytes.resize(BlockSize(size));
  SizeChecks(file, size);
  ReadStatus(file);
  if (status_.ErrorLatch != 0) return;
  if (file.RecordSize == size) return;
  if (AllowRecordSizeChange) {
    file.RecordSize = size;
  } else {
    status_.EngineError = code::kRecordSizeDiffers;
    CheckError(file, 0);
  }
}

void Engine::CloseDataWorker(DataFile& file) {
  if (!RefreshStatus(file)) return;
  WriteStatus(file);
  if (status_.ErrorLatch != 0) return;
  status_.EngineError = static_cast<std::uint16_t>(files_.Close(file.Handle));
  if (status_.EngineError == 0) file.Handle = platform::kNoHandle;
  file.ReadAhead.Drop();
  CheckError(file, 0);
}

void Engine::FlushDataWorker(DataFile& file, Flush flush) {
  if (!RefreshStatus(file)) return;
  WriteStatus(file);
  if (flush == Flush::kDurable) {
    CommitFile(file);
  } else {
    WriteBehindOut(file);
    if (status_.ErrorLatch == 0) files_.StartWriteBack(file.Handle);
  }
  CheckError(file, 0);
}

void Engine::DeleteRecordWorker(DataFile& file, RecordNumber n) {
  if (!RefreshStatus(file)) return;
  // The rest of a freed record is not meaningful; it is written as zeros.
  std::fill_n(WorkBuffer.begin(), file.SlotSize, std::uint8_t{0});
  PutInt32(WorkBuffer.data(), file.FirstFree);
  WriteSlot(file, n, WorkBuffer.data());
  if (status_.ErrorLatch != 0) return;
  file.FirstFree = n;
  ++file.FreeCount;
  if (SharedMode) WriteStatus(file);
}

// ---- Public operations ----

void Engine::CreateDataFile(DataFile& file, std::string_view name, std::uint16_t record_size,
                            Appends appends) {
  const std::uint16_t size = ClampRecordSize(record_size);
  RunWithRetry([&] { CreateDataWorker(file, name, size, appends); });
}

void Engine::OpenDataFile(DataFile& file, std::string_view name, std::uint16_t record_size) {
  const std::uint16_t size = ClampRecordSize(record_size);
  RunWithRetry([&] { OpenDataWorker(file, name, size); });
}

void Engine::CloseDataFile(DataFile& file) {
  RunWithRetry([&] { CloseDataWorker(file); });
}

void Engine::FlushDataFile(DataFile& file) {
  RunWithRetry([&] { FlushDataWorker(file); });
}

void Engine::AddRecord(DataFile& file, RecordNumber& n, const void* bytes) {
  RunWithRetry([&] {
    if (!RefreshStatus(file)) return;
    AllocateRecord(file, n);
    WriteSlot(file, n, bytes);
    if (status_.ErrorLatch == 0 && SharedMode) WriteStatus(file);
  });
  if (FlushDataAfterChange) FlushDataFile(file);
}

void Engine::ReadRecord(DataFile& file, RecordNumber n, void* buffer) {
  RunWithRetry([&] {
    if (SharedMode || file.ReadAhead.Bytes.empty()) {
      // Other programs may change the file between two reads: no copy.
      file.ReadAhead.Drop();
      ReadSlot(file, n, buffer);
    } else {
      ReadAheadSlot(file, n, buffer);
    }
    if (SharedMode && status_.ErrorLatch == code::kReadError) {
      ClearError();
      ReadAroundLock(file, n, buffer);
    } else {
      status_.RecordWasLocked = false;
    }
  });
}

void Engine::ReadRecords(DataFile& file, RecordNumber first, std::int32_t count, void* buffer) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const auto size = static_cast<std::size_t>(file.SlotSize);
  std::int32_t whole = 0;   // records that arrived with the one read
  if (!SharedMode && first >= 1 && count > 0) {
    RunWithRetry([&] {
      WriteBehindOut(file);
      if (status_.ErrorLatch != 0) return;
      std::size_t done = 0;
      const std::size_t wanted = static_cast<std::size_t>(count) * size;
      if (files_.ReadAt(file.Handle, Offset(file, first), bytes, wanted, done) == 0)
        whole = static_cast<std::int32_t>(done / size);
      status_.EngineError = 0;
      status_.RecordWasLocked = false;
    });
  }
  for (std::int32_t k = whole; k < count; ++k)
    ReadRecord(file, first + k, bytes + static_cast<std::size_t>(k) * size);
}

bool Engine::ReadableOnDisk(DataFile& file) {
  if (SharedMode) return false;
  RunWithRetry([&] { WriteBehindOut(file); });
  return status_.ErrorLatch == 0;
}

void Engine::WriteRecord(DataFile& file, RecordNumber n, const void* bytes) {
  if (n == 0) {
    status_.EngineError = code::kStatusRecordAltered;
    CheckError(file, 0);
  }
  RunWithRetry([&] { WriteSlot(file, n, bytes); });
  if (FlushDataAfterChange) FlushDataFile(file);
}

void Engine::DeleteRecord(DataFile& file, RecordNumber n) {
  if (n == 0) {
    status_.EngineError = code::kStatusRecordAltered;
    CheckError(file, 0);
  }
  RunWithRetry([&] { DeleteRecordWorker(file, n); });
  if (FlushDataAfterChange) FlushDataFile(file);
}

std::int32_t Engine::DataFileSize(DataFile& file) {
  std::int32_t result = 0;
  RunWithRetry([&] { result = RefreshStatus(file) ? file.RecordCount : 0; });
  return result;
}

}  // namespace adrfix::engine
