#pragma once
// The control block of an open index file: a data file whose records are
// B-tree pages, plus the tree's working state. Owned by the caller, filled by
// Engine::CreateIndexFile, valid until CloseIndexFile. Cached pages refer to
// it by address, so it must not move or die while it is open.

#include <array>
#include <cstdint>

#include "engine/data_file.h"
#include "engine/file_format.h"

namespace adrfix::engine {

struct PathEntry {
  std::int32_t Page = 0;
  std::int32_t Index = 0;   // item index in that page; 0 = before the first item
};

struct IndexFile : DataFile {
  bool AllowDuplicates = false;
  std::uint8_t KeyLength = 0;
  std::int32_t RootPage = 0;   // working root; `Root` is its status copy
  std::int32_t Depth = 0;      // valid entries of Path; 0 = no current position
  std::array<PathEntry, kMaxDepth + 1> Path{};   // 1-based: Path[1] .. Path[16]

  void Clear() {
    DataFile::Clear();
    AllowDuplicates = false;
    KeyLength = 0;
    RootPage = 0;
    Depth = 0;
    Path.fill(PathEntry{});
  }
};

}  // namespace adrfix::engine
