// The read-only index walker: reads pages straight from the file in their
// packed layout and checks the tree without the engine's cache.

#include "engine/index_checker.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace adrfix::engine {

namespace {

// The cap limits only what the report keeps. Walking goes on after it is reached, so Entries and
// the page counts stay complete for the pages that can still be followed.
constexpr std::size_t kMaxProblems = 100;

// Holds the state of one check. WalkTree must run before WalkFreeChain: both mark pages in seen_,
// the free chain is tested against the tree's marks, and the search for unreached pages at its end
// needs both sets. The Files object and the report are held by reference and must outlive the
// walker.
class Walker {
 public:
  Walker(platform::Files& files, platform::FileHandle handle, const IndexLayout& layout,
         std::int32_t records, IndexReport& report)
      : files_(files),
        handle_(handle),
        layout_(layout),
        k_(std::min<int>(layout.KeyLength, kMaxKeyLength)),
        page_size_(PageSize(k_)),
        records_(records),
        report_(report),
        buffers_(static_cast<std::size_t>(kMaxDepth + 1) * static_cast<std::size_t>(page_size_)),
        seen_() {}

  // Levels count from 1 at the root. Height is the depth of the first leaf reached, so it stays 0
  // if damage keeps the walk from reaching any leaf.
  void WalkTree(RecordNumber root) {
    if (root == 0) return;
    Visit(root, 1, true);
    report_.Height = leaf_depth_;
  }

  // Follows the links from first_free until -1. Each page is marked before its link is followed,
  // so a cycle ends: for 5, 7, 5 the third step finds page 5 already marked and the count stays 2.
  // A chain cut short still has its count compared with the stored one, so one fault can give two
  // problems.
  void WalkFreeChain(std::int32_t first_free, std::int32_t free_count) {
    std::uint8_t link[4];
    std::int32_t n = first_free;
    std::int32_t count = 0;
    while (n != -1) {
      if (n < 1 || n >= records_) {
        Problem("free chain leads to page " + std::to_string(n) + ", outside the file");
        break;
      }
      const std::uint8_t state = StateOf(n);
      if (state == kInTree) {
        Problem("free page " + std::to_string(n) + " is also in the tree");
        break;
      }
      if (state == kFree) {
        Problem("free chain comes back to page " + std::to_string(n));
        break;
      }
      // Marked and counted before the link is read, so a page whose link cannot be read still
      // counts as free and is not reported as unreached.
      seen_[n] = kFree;
      ++count;
      if (!Read(n, 0, link, sizeof link)) break;
      n = GetInt32(link);
    }
    report_.FreePages = count;
    if (count != free_count)
      Problem("free chain holds " + std::to_string(count) + " pages, status record says " +
              std::to_string(free_count));
    ReportUnseenPages();
  }

  void Problem(std::string text) {
    if (report_.Problems.size() < kMaxProblems) report_.Problems.push_back(std::move(text));
  }

 private:
  enum : std::uint8_t { kUnseen, kInTree, kFree };

  std::uint8_t StateOf(std::int32_t page) const {
    const auto it = seen_.find(page);
    return it == seen_.end() ? static_cast<std::uint8_t>(kUnseen) : it->second;
  }

  // Every page of the file must be in the tree or free. The pages that are
  // neither are found from the sorted pages reached, in ascending order, as
  // many as the report keeps (the rest are only counted), so the work is
  // bounded by the pages reached, not by the file's length.
  void ReportUnseenPages() {
    const std::int64_t pages = std::max<std::int64_t>(records_ - 1, 0);
    // seen_ holds only page numbers from 1 to records_ - 1, since both walks test the range before
    // marking. Its size can therefore be compared directly with the number of pages.
    if (static_cast<std::int64_t>(seen_.size()) >= pages) return;
    std::vector<std::int32_t> reached;
    reached.reserve(seen_.size());
    for (const auto& [page, state] : seen_) reached.push_back(page);
    std::sort(reached.begin(), reached.end());
    const std::int64_t unseen = pages - static_cast<std::int64_t>(reached.size());
    std::int64_t named = 0;
    std::int32_t p = 1;
    std::size_t next = 0;
    // Stops one short of the cap to leave room for the summary line. With 60 problems already kept
    // and 1000 unreached pages, 39 are named and the last line reports 961 more.
    while (p < records_ && report_.Problems.size() < kMaxProblems - 1) {
      if (next < reached.size() && reached[next] == p) {
        ++next;
        ++p;
        continue;
      }
      Problem("page " + std::to_string(p) + " is neither in the tree nor free");
      ++named;
      ++p;
    }
    if (named < unseen)
      Problem(std::to_string(unseen - named) + " more pages are neither in the tree nor free");
  }

  bool Read(std::int32_t page, std::int64_t at, std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    const int rc = files_.ReadAt(handle_, static_cast<std::int64_t>(page) * page_size_ + at, to,
                                 count, done);
    // A short read counts as a failure too, so callers never interpret bytes left over from an
    // earlier page. The 64-bit product above keeps offsets right in files beyond 2 GB.
    if (rc != 0 || done != count) {
      Problem("page " + std::to_string(page) + " cannot be read");
      return false;
    }
    return true;
  }

  // Key of packed item i (1-based) of `page`.
  std::string_view KeyOf(const std::uint8_t* page, int i, bool& sound) const {
    // The view returned points into the page buffer and is clamped to k_ bytes even when the key
    // is unsound. With k_ = 10, a length byte of 200 clears `sound` and yields 10 characters, so a
    // damaged key can still be listed without reading past its area.
    const std::uint8_t* area = page + kPageHeaderSize + (i - 1) * PackedItemSize(k_) + kItemKey;
    if (layout_.NulTerminatedKeys) {
      const void* nul = std::memchr(area, 0, static_cast<std::size_t>(k_) + 1);
      sound = nul != nullptr;
      const auto length = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - area)
                              : static_cast<std::size_t>(k_);
      return {reinterpret_cast<const char*>(area), length};
    }
    sound = area[0] <= k_;
    return {reinterpret_cast<const char*>(area + 1), std::min<std::size_t>(area[0], k_)};
  }

  static std::int32_t Field(const std::uint8_t* page, int i, int offset, int item_size) {
    return GetInt32(page + kPageHeaderSize + (i - 1) * item_size + offset);
  }

  // Compares each entry only with the one before it, which is enough because Visit delivers them
  // in tree order. An entry out of order is still appended and becomes the next reference: keys 5,
  // 3, 4 give one problem, at 3.
  void Emit(std::string_view key, RecordNumber record, std::int32_t page) {
    if (!report_.Entries.empty()) {
      const IndexEntry& last = report_.Entries.back();
      const bool ascending =
          CompareEntries(last.Key, last.Record, key, record, layout_.AllowDuplicates) < 0;
      if (!ascending) Problem("entries out of order in page " + std::to_string(page));
    }
    report_.Entries.push_back({std::string(key), record});
  }

  // Walks in order: the leftmost subtree, then each item followed by its child's subtree. The
  // tests for range, repeat and depth come before anything is read, so bad links cannot cause
  // endless recursion or a write past buffers_.
  void Visit(std::int32_t page, int depth, bool is_root) {
    const std::string where = "page " + std::to_string(page);
    if (page < 1 || page >= records_) return Problem(where + " lies outside the file");
    if (StateOf(page) != kUnseen) return Problem(where + " is reached twice");
    if (depth > kMaxDepth) return Problem("the tree is deeper than 16 levels");
    // Marked before the read and before descending, so a link back to an ancestor is caught as a
    // second visit.
    seen_[page] = kInTree;
    ++report_.TreePages;
    // Each level has its own page buffer, so this page's items and key views stay valid while the
    // recursion reads deeper pages.
    std::uint8_t* bytes = buffers_.data() + static_cast<std::size_t>(depth) * page_size_;
    if (!Read(page, 0, bytes, static_cast<std::size_t>(page_size_))) return;
    const int m = bytes[0];
    // Too many items ends the visit, because item offsets would run past the page. Too few is only
    // reported, as the items present can still be walked.
    if (m > kPageItems) return Problem(where + " holds " + std::to_string(m) + " items");
    if (is_root ? m < 1 : m < kOrder)
      Problem(where + " holds only " + std::to_string(m) + " items");
    const int item_size = PackedItemSize(k_);
    const std::int32_t leftmost = GetInt32(bytes + 1);
    // The leftmost child decides the kind of page; every item's child must then agree with it. A
    // link that disagrees is reported and not followed.
    const bool leaf = leftmost == 0;
    if (leaf) {
      if (leaf_depth_ == 0) leaf_depth_ = depth;
      else if (leaf_depth_ != depth) Problem(where + ": leaves at different depths");
    } else {
      Visit(leftmost, depth + 1, false);
    }
    for (int i = 1; i <= m; ++i) {
      bool sound = true;
      const std::string_view key = KeyOf(bytes, i, sound);
      if (!sound) Problem(where + ": key of item " + std::to_string(i) + " is too long");
      Emit(key, Field(bytes, i, kItemRecord, item_size), page);
      const std::int32_t child = Field(bytes, i, kItemChild, item_size);
      if (leaf != (child == 0)) {
        Problem(where + ": item " + std::to_string(i) + (leaf ? " has a child in a leaf" : " has no child"));
      } else if (!leaf) {
        Visit(child, depth + 1, false);
      }
    }
  }

  platform::Files& files_;
  platform::FileHandle handle_;
  IndexLayout layout_;
  int k_;
  int page_size_;
  std::int32_t records_;
  IndexReport& report_;
  std::vector<std::uint8_t> buffers_;   // one page per level
  // The pages reached so far, by the tree or the free chain. Kept by page
  // number for the pages reached only, never for every page the file's
  // length implies: a sparse file of a terabyte implies two thousand million
  // pages but holds none, and costs no more than the pages its links reach.
  std::unordered_map<std::int32_t, std::uint8_t> seen_;
  // 0 until the first leaf is reached; real depths start at 1, so 0 cannot be mistaken for one.
  int leaf_depth_ = 0;
};

}  // namespace

// Problems found before the walker exists are pushed directly and end the check with Readable
// still false. Once the file is open, every return closes it.
IndexReport CheckIndexFile(platform::Files& files, const std::string& path,
                           const IndexLayout& layout) {
  IndexReport report;
  platform::FileHandle handle = platform::kNoHandle;
  if (files.OpenReadOnly(path, handle) != 0) {
    report.Problems.push_back("cannot open " + path);
    return report;
  }
  // The page size comes from the caller's layout, not from the status record, so a wrong stored
  // size is reported without misleading the walk.
  const int page_size = PageSize(std::min<int>(layout.KeyLength, kMaxKeyLength));
  std::int64_t length = 0;
  std::uint8_t status[kStatusSize];
  std::size_t done = 0;
  if (files.Length(handle, length) != 0 ||
      files.ReadAt(handle, 0, status, sizeof status, done) != 0 || done != sizeof status ||
      length < page_size) {
    report.Problems.push_back(path + " has no status record");
    files.Close(handle);
    return report;
  }
  report.Readable = true;
  // Record 0 is the status record, so tree and free pages run from 1 to records - 1. A partial
  // page at the end is not counted: 1000 bytes with 300-byte pages make 3 records.
  const auto records = static_cast<std::int32_t>(std::min<std::int64_t>(length / page_size, INT32_MAX));
  Walker walker(files, handle, layout, records, report);
  if (GetInt32(status + kStatusRecordSize) != page_size)
    walker.Problem("status record gives record size " +
                   std::to_string(GetInt32(status + kStatusRecordSize)) + ", pages are " +
                   std::to_string(page_size) + " bytes");
  if (GetInt32(status + kStatusRecordCount) != records)
    walker.Problem("status record counts " + std::to_string(GetInt32(status + kStatusRecordCount)) +
                   " records, the file holds " + std::to_string(records));
  report.Root = GetInt32(status + kStatusRoot);
  walker.WalkTree(report.Root);
  walker.WalkFreeChain(GetInt32(status + kStatusFirstFree), GetInt32(status + kStatusFreeCount));
  files.Close(handle);
  return report;
}

}  // namespace adrfix::engine
