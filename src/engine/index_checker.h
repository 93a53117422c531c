#pragma once
// A read-only walker over the bytes of an index file, independent of the
// engine's page cache and tree code: it checks that the file is a sound
// B-tree and lists its entries in order. Used by the --check mode and by
// tests.
//
// Checked: the status record (record size = page size, stored record count
// = records in the file); every page reached from the root lies inside the
// file and is reached once; at most 36 items in every page, at least 1 in
// the root and 18 in every other page; every key within the key length;
// entries in strictly ascending order (equal keys ordered by record number
// when duplicates are allowed, not at all otherwise); a leaf has no
// children and an inner page a child for every item; all leaves at one
// depth; the free chain stays inside the file, apart from the tree, has no
// page twice and holds the stored free count; every page is in the tree or
// in the free chain.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_format.h"
#include "platform/files.h"

namespace adrfix::engine {

struct IndexLayout {
  std::uint8_t KeyLength = 0;
  bool AllowDuplicates = false;
  bool NulTerminatedKeys = false;
};

struct IndexEntry {
  std::string Key;
  RecordNumber Record = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexReport {
  bool Readable = false;               // the file could be opened and its status read
  std::vector<std::string> Problems;   // empty for a sound tree (at most 100 kept)
  std::vector<IndexEntry> Entries;     // in tree order
  RecordNumber Root = 0;
  int Height = 0;                      // levels; 0 for an empty tree
  std::int32_t TreePages = 0;
  std::int32_t FreePages = 0;

  bool Sound() const { return Readable && Problems.empty(); }
};

// Walks the index file at `path` without writing to it.
IndexReport CheckIndexFile(platform::Files& files, const std::string& path,
                           const IndexLayout& layout);

}  // namespace adrfix::engine
