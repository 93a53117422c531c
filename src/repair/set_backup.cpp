#include "repair/set_backup.h"

#include <cstdint>
#include <optional>

#include "platform/paths.h"

namespace adrfix::repair {

namespace {

// Bytes copied at a time where a file cannot be linked.
constexpr std::size_t kCopyChunk = 1 << 20;

// Makes the first free one of `wanted`, `wanted`.1 .. .kBackupNumbers;
// the name taken, or none with `code` set.
std::optional<std::string> MakeBackupDirectory(platform::Files& files, const std::string& wanted,
                                               int& code) {
  for (int n = 0; n <= kBackupNumbers; ++n) {
    const std::string candidate = n == 0 ? wanted : wanted + "." + std::to_string(n);
    // A name taken in another letter case counts as taken: a restore by
    // name must find one directory only.
    if (files.KindOf(candidate) != platform::FileKind::kMissing) continue;
    code = files.MakeDirectory(candidate);
    if (code == platform::dos::kOk) return candidate;
    if (code != platform::dos::kFileExists) return std::nullopt;
  }
  code = platform::dos::kFileExists;
  return std::nullopt;
}

// Copies `from` into the new file `to` with its access; 0 or the DOS code,
// `failed` naming the file it met.
int CopyFile(platform::Files& files, const std::string& from, const std::string& to,
             std::string& failed) {
  failed = from;
  if (files.KindOf(from) != platform::FileKind::kRegular) return platform::dos::kAccessDenied;
  platform::FileHandle in = platform::kNoHandle;
  int rc = files.OpenReadOnly(from, in);
  if (rc != 0) return rc;
  platform::FileHandle out = platform::kNoHandle;
  rc = files.Create(to, out);
  if (rc != 0) {
    files.Close(in);
    failed = to;
    return rc;
  }
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (std::int64_t offset = 0; rc == 0;) {
    std::size_t got = 0;
    rc = files.ReadAt(in, offset, buffer.data(), buffer.size(), got);
    if (rc != 0 || got == 0) break;
    std::size_t put = 0;
    rc = files.WriteAt(out, offset, buffer.data(), got, put);
    if (rc == 0 && put != got) rc = platform::dos::kWriteFault;
    if (rc != 0) failed = to;
    offset += static_cast<std::int64_t>(got);
  }
  if (rc == 0 && (rc = files.CopyAccess(from, out)) != 0) failed = to;
  if (rc == 0 && (rc = files.Commit(out)) != 0) failed = to;
  files.Close(out);
  files.Close(in);
  return rc;
}

}  // namespace

BackupOutcome KeepOldFiles(platform::Files& files, const std::string& wanted,
                           const std::vector<KeptFile>& set) {
  BackupOutcome outcome;
  const std::optional<std::string> directory = MakeBackupDirectory(files, wanted, outcome.code);
  if (!directory) {
    outcome.failed = wanted;
    outcome.what = outcome.code == platform::dos::kFileExists
                       ? "cannot keep the old files there: it and " + wanted + ".1 .. " + wanted +
                             "." + std::to_string(kBackupNumbers) + " exist"
                       : "cannot make the directory for the old files";
    return outcome;
  }
  outcome.directory = *directory + "/";

  std::vector<std::string> made;
  for (const KeptFile& file : set) {
    const std::string to = outcome.directory + file.name;
    int rc = files.Link(file.path, to);
    if (rc == platform::dos::kInvalidFunction) {
      rc = CopyFile(files, file.path, to, outcome.failed);
      if (rc != 0) files.Delete(to);
    } else if (rc != 0) {
      outcome.failed = file.path;
    }
    if (rc != 0) {
      outcome.code = rc;
      outcome.what = "cannot be kept in " + outcome.directory;
      break;
    }
    made.push_back(to);
  }
  if (outcome.code == 0 && (outcome.code = files.SyncDirectory(*directory)) != 0) {
    outcome.failed = outcome.directory;
    outcome.what = "cannot be synced";
  }
  const std::string parent(platform::DirectoryPart(*directory));
  if (outcome.code == 0 &&
      (outcome.code = files.SyncDirectory(parent.empty() ? "." : parent)) != 0) {
    outcome.failed = parent;
    outcome.what = "cannot be synced after the backup directory was made in it";
  }
  if (outcome.code != 0) {
    // Only what this run made goes: the directory is its own.
    for (const std::string& path : made) files.Delete(path);
    files.RemoveDirectory(*directory);
    outcome.directory.clear();
  }
  return outcome;
}

}  // namespace adrfix::repair
