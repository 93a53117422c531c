#pragma once
// On-disk formats of the data files and the index files.
//
// BYTE ORDER: every multi-byte number in both formats is LITTLE-ENDIAN.
// "int32" is a signed 32-bit two's-complement integer. The helpers below
// encode and decode explicitly, so the files are the same on any host.
//
// ---------------------------------------------------------------------------
// DATA FILE (also the container of an index file)
// ---------------------------------------------------------------------------
// A sequence of records of R bytes (20 <= R <= 4096). Record n occupies bytes
// n*R .. n*R+R-1 (64-bit offsets). There is no other header or trailer.
//
// Record 0, the status record:
//
//   Offset  Size    Meaning
//   ------  ------  ---------------------------------------------------------
//        0  int32   first free: head of the chain of freed records, -1 = none
//        4  int32   free count: records in that chain
//        8  int32   root: index files: root page number, 0 = empty tree;
//                   data files: 0
//       12  int32   record count, record 0 included, as of the last status
//                   write (0 in a new file until its first status write)
//       16  int32   record size R
//       20  R-20    zero
//
// A freed record:
//
//   Offset  Size    Meaning
//   ------  ------  ---------------------------------------------------------
//        0  int32   next freed record, -1 at the end of the chain
//        4  R-4     zero (not meaningful)
//
// The chain is last-in first-out: the record freed last is its head and is
// reused first. A record in use is not interpreted by the engine.
// The file may be longer than the stored record count says; the working
// count is the file length divided by R, rounded down.
//
// ---------------------------------------------------------------------------
// INDEX FILE: a B-tree of order 18 stored as a data file whose records are
// pages. K = key length (0..41), fixed at creation and NOT stored in the
// file (nor is the duplicates flag). Page size P = 36 * (K + 9) + 5 is the
// record size (689 for K = 10, 1805 for K = 41).
// ---------------------------------------------------------------------------
// Record 0 is the status record above (root page at offset 8). Records 1 and
// up are pages or freed pages (chained as above). A page on disk:
//
//   Offset                Size   Meaning
//   --------------------  -----  ---------------------------------------------
//   0                     uint8  item count m (0..36)
//   1                     int32  leftmost child: subtree below item 1; 0 in a leaf
//   5  + (i-1)*(K+9)      int32  item i: record number
//   9  + (i-1)*(K+9)      int32  item i: child page, keys between item i and
//                                item i+1; 0 in a leaf
//   13 + (i-1)*(K+9)      K+1    item i: key area
//
// for i = 1..36. All 36 item areas are written; areas beyond m are zero.
// Key area: a length byte followed by K character positions, of which the
// first (length) count and the rest are zero; with NUL-terminated keys the
// characters followed by a NUL byte.
//
// Items of a page are in ascending key order (unsigned bytes, a prefix sorts
// first; with duplicates equal keys by unsigned record number). Every page
// but the root holds 18..36 items; all leaves are at one depth.
//
// In memory (a page-cache slot) every item takes 50 bytes: record number,
// child, and a 42-byte key area; item i starts at 5 + (i-1)*50 and the page
// takes 1805 bytes. For K = 41 the two layouts are identical.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace adrfix::engine {

using RecordNumber = std::int32_t;

// The order of two runs of `n` unsigned bytes: -1, 0 or 1. Eight bytes at a
// time as big-endian words, so that the short keys of an index need no
// library call.
constexpr int CompareBytes(const char* a, const char* b, std::size_t n) {
  if (!std::is_constant_evaluated()) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x == y) continue;
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; n > 0; ++a, ++b, --n) {
    const auto x = static_cast<unsigned char>(*a);
    const auto y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The order of an index's entries: keys as unsigned bytes (a prefix before
// the longer key), then, where the index keeps equal keys
// (`by_record`), the record number read as unsigned. -1, 0 or 1.
constexpr int CompareEntries(std::string_view a_key, RecordNumber a, std::string_view b_key,
                             RecordNumber b, bool by_record = true) {
  const int c = CompareBytes(a_key.data(), b_key.data(), std::min(a_key.size(), b_key.size()));
  if (c != 0) return c;
  if (a_key.size() != b_key.size()) return a_key.size() < b_key.size() ? -1 : 1;
  if (!by_record) return 0;
  const auto ua = static_cast<std::uint32_t>(a);
  const auto ub = static_cast<std::uint32_t>(b);
  return ua == ub ? 0 : (ua < ub ? -1 : 1);
}

inline constexpr int kMinRecordSize = 20;
inline constexpr int kMaxRecordSize = 4096;
inline constexpr int kStatusSize = 20;          // meaningful bytes of a status record
inline constexpr int kMaxKeyLength = 41;
inline constexpr int kOrder = 18;               // minimum fill of a page but the root
inline constexpr int kPageItems = 36;           // 2 x order
inline constexpr int kItemSize = 50;            // an item in memory
inline constexpr int kKeyAreaSize = 42;         // a key area in memory
inline constexpr int kPageHeaderSize = 5;       // count byte + leftmost child
inline constexpr int kMemPageSize = kPageHeaderSize + kPageItems * kItemSize;   // 1805
inline constexpr int kMaxDepth = 16;            // entries of an index file's path

// Offsets inside the status record.
inline constexpr int kStatusFirstFree = 0;
inline constexpr int kStatusFreeCount = 4;
inline constexpr int kStatusRoot = 8;
inline constexpr int kStatusRecordCount = 12;
inline constexpr int kStatusRecordSize = 16;

// Offsets inside an item (either layout).
inline constexpr int kItemRecord = 0;
inline constexpr int kItemChild = 4;
inline constexpr int kItemKey = 8;

// The on-disk size of one item and of a page for key length k.
constexpr int PackedItemSize(int k) { return k + 9; }
constexpr int PageSize(int k) { return kPageItems * PackedItemSize(k) + kPageHeaderSize; }
static_assert(PageSize(10) == 689 && PageSize(kMaxKeyLength) == kMemPageSize);

inline std::int32_t GetInt32(const std::uint8_t* p) {
  std::uint32_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
  } else {
    v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
        std::uint32_t{p[3]} << 24;
  }
  return static_cast<std::int32_t>(v);
}

inline void PutInt32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }
}

// Item i (1-based) of an in-memory page.
inline std::uint8_t* Item(std::uint8_t* page, int i) {
  return page + kPageHeaderSize + (i - 1) * kItemSize;
}
inline const std::uint8_t* Item(const std::uint8_t* page, int i) {
  return page + kPageHeaderSize + (i - 1) * kItemSize;
}

inline int ItemCount(const std::uint8_t* page) { return page[0]; }
inline void SetItemCount(std::uint8_t* page, int m) { page[0] = static_cast<std::uint8_t>(m); }
inline std::int32_t LeftChild(const std::uint8_t* page) { return GetInt32(page + 1); }
inline void SetLeftChild(std::uint8_t* page, std::int32_t child) { PutInt32(page + 1, child); }

inline std::int32_t ItemRecord(const std::uint8_t* item) { return GetInt32(item + kItemRecord); }
inline void SetItemRecord(std::uint8_t* item, std::int32_t n) { PutInt32(item + kItemRecord, n); }
inline std::int32_t ItemChild(const std::uint8_t* item) { return GetInt32(item + kItemChild); }
inline void SetItemChild(std::uint8_t* item, std::int32_t child) { PutInt32(item + kItemChild, child); }

// The child of item r of an in-memory page; r = 0 is the leftmost child.
inline std::int32_t ChildOf(const std::uint8_t* page, int r) {
  return r == 0 ? LeftChild(page) : ItemChild(Item(page, r));
}

// The characters of a stored key area: a counted string, or a NUL-terminated
// run (at most `limit` characters).
struct KeyView {
  const std::uint8_t* chars;
  int length;
};
inline KeyView StoredKey(const std::uint8_t* key_area, bool nul_terminated, int limit) {
  if (nul_terminated) {
    const void* nul = std::memchr(key_area, 0, static_cast<std::size_t>(limit));
    const int length = nul ? static_cast<int>(static_cast<const std::uint8_t*>(nul) - key_area)
                           : limit;
    return {key_area, length};
  }
  return {key_area + 1, key_area[0]};
}

}  // namespace adrfix::engine
