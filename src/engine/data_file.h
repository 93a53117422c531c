#pragma once
// The control block of an open data file. Owned by the caller, filled by
// Engine::CreateDataFile or Engine::OpenDataFile, valid until CloseDataFile.

#include <cstdint>
#include <string>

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

  // Resets every field (the name keeps its storage for reuse).
  void Clear() {
    Handle = platform::kNoHandle;
    SlotSize = 0;
    Name.clear();
    FirstFree = FreeCount = Root = StoredCount = RecordSize = RecordCount = 0;
  }
};

}  // namespace adrfix::engine
