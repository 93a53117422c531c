// The commit journal's format, reading and writing.

#include "repair/commit_journal.h"

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"

namespace adrfix::repair {

namespace {

constexpr std::string_view kHead = "adrfix commit journal 1\n";
constexpr std::string_view kRollback = "rollback\n";

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string Relative(const std::string& path, const std::string& dir) {
  if (!dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
      path.find('/', dir.size()) == std::string::npos)
    return path.substr(dir.size());
  return path;
}

std::string Absolute(const std::string& name, const std::string& dir) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return dir + name;
}

void PutName(std::string& text, const std::string& name) {
  text += ' ';
  text += std::to_string(name.size());
  text += ' ';
  text += name;
}

// Reads " <n> <n bytes>" at `pos`.
bool TakeName(std::string_view text, std::size_t& pos, std::string& name) {
  if (pos >= text.size() || text[pos] != ' ') return false;
  ++pos;
  std::size_t n = 0;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6)
    n = n * 10 + static_cast<std::size_t>(text[pos++] - '0');
  if (pos == start || pos >= text.size() || text[pos] != ' ') return false;
  ++pos;
  if (text.size() - pos < n) return false;
  name.assign(text.substr(pos, n));
  pos += n;
  return true;
}

std::string Hex(std::uint32_t value) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", value);
  return hex;
}

std::string JournalPath(const std::string& dir) { return dir + kJournalName; }

}  // namespace

std::string FormatJournal(const Journal& journal, const std::string& dir) {
  std::string text(kHead);
  for (const JournalEntry& e : journal.entries) {
    text += "entry";
    PutName(text, Relative(e.from, dir));
    PutName(text, Relative(e.to, dir));
    PutName(text, Relative(e.backup, dir));
    text += '\n';
  }
  const std::uint32_t sum = Fnv1a(text);
  text += "end " + std::to_string(journal.entries.size()) + " " + Hex(sum) + "\n";
  if (journal.rolling_back) text += kRollback;
  return text;
}

bool ParseJournal(std::string_view text, const std::string& dir, Journal& journal) {
  journal = Journal{};
  if (text.substr(0, kHead.size()) != kHead) return false;
  std::size_t pos = kHead.size();
  while (text.substr(pos, 5) == "entry") {
    pos += 5;
    JournalEntry e;
    if (!TakeName(text, pos, e.from) || !TakeName(text, pos, e.to) ||
        !TakeName(text, pos, e.backup) || pos >= text.size() || text[pos] != '\n')
      return false;
    ++pos;
    if (e.from.empty() || e.to.empty()) return false;
    e.from = Absolute(e.from, dir);
    e.to = Absolute(e.to, dir);
    e.backup = Absolute(e.backup, dir);
    journal.entries.push_back(std::move(e));
  }
  const std::string end =
      "end " + std::to_string(journal.entries.size()) + " " + Hex(Fnv1a(text.substr(0, pos))) + "\n";
  if (journal.entries.empty() || text.substr(pos, end.size()) != end) return false;
  pos += end.size();
  journal.rolling_back = text.substr(pos, kRollback.size()) == kRollback;
  return true;
}

bool JournalPresent(platform::Files& files, const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  if (files.ListDirectory(dir.empty() ? "." : dir, entries) != 0) return false;
  for (const platform::DirEntry& e : entries)
    if (platform::MatchMask(kJournalName, e.name)) return true;
  return false;
}

int ReadJournal(platform::Files& files, const std::string& dir, Journal& journal, bool& whole) {
  whole = false;
  platform::FileHandle handle = platform::kNoHandle;
  int rc = files.OpenReadOnly(JournalPath(dir), handle);
  if (rc != 0) return rc;
  std::int64_t length = 0;
  rc = files.Length(handle, length);
  // A journal is a few hundred bytes; anything far longer is no journal.
  constexpr std::int64_t kMaxJournal = 64 * 1024;
  std::string text;
  if (rc == 0 && length <= kMaxJournal) {
    text.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    rc = files.ReadAt(handle, 0, text.data(), text.size(), done);
    text.resize(done);
  }
  files.Close(handle);
  if (rc != 0) return rc;
  whole = ParseJournal(text, dir, journal);
  return 0;
}

int WriteJournal(platform::Files& files, const std::string& dir, const Journal& journal) {
  const std::string text = FormatJournal(journal, dir);
  platform::FileHandle handle = platform::kNoHandle;
  int rc = files.Create(JournalPath(dir), handle);
  if (rc != 0) return rc;
  std::size_t done = 0;
  rc = files.WriteAt(handle, 0, text.data(), text.size(), done);
  if (rc == 0 && done != text.size()) rc = platform::dos::kWriteFault;
  if (rc == 0) rc = files.Commit(handle);
  files.Close(handle);
  if (rc == 0) rc = files.SyncDirectory(dir.empty() ? "." : dir);
  return rc;
}

int MarkRollback(platform::Files& files, const std::string& dir) {
  platform::FileHandle handle = platform::kNoHandle;
  int rc = files.Open(JournalPath(dir), handle);
  if (rc != 0) return rc;
  std::int64_t length = 0;
  rc = files.Length(handle, length);
  std::size_t done = 0;
  if (rc == 0) rc = files.WriteAt(handle, length, kRollback.data(), kRollback.size(), done);
  if (rc == 0 && done != kRollback.size()) rc = platform::dos::kWriteFault;
  if (rc == 0) rc = files.Commit(handle);
  files.Close(handle);
  return rc;
}

int FinishJournal(platform::Files& files, const std::string& dir, const Journal& journal,
                  int& renamed) {
  renamed = 0;
  int first = 0;
  // A name that is already gone is a step done before.
  auto note = [&first](int rc) {
    if (rc != 0 && rc != platform::dos::kFileNotFound && first == 0) first = rc;
  };
  std::vector<std::string> dirs = {dir.empty() ? std::string(".") : dir};
  for (const JournalEntry& e : journal.entries) {
    const std::string to_dir(platform::DirectoryPart(e.to));
    if (!to_dir.empty() && to_dir != dir && std::find(dirs.begin(), dirs.end(), to_dir) == dirs.end())
      dirs.push_back(to_dir);
    if (!journal.rolling_back) {
      const int rc = files.Replace(e.from, e.to);
      if (rc == 0) ++renamed;
      note(rc);
    } else {
      if (!e.backup.empty()) {
        const int rc = files.Replace(e.backup, e.to);
        if (rc == 0) ++renamed;
        note(rc);
      }
      note(files.Delete(e.from));
    }
  }
  if (first != 0) return first;
  for (const JournalEntry& e : journal.entries)
    if (!e.backup.empty()) note(files.Delete(e.backup));
  for (const std::string& d : dirs) note(files.SyncDirectory(d));
  if (first != 0) return first;
  note(files.Delete(JournalPath(dir)));
  note(files.SyncDirectory(dirs.front()));
  return first;
}

}  // namespace adrfix::repair
