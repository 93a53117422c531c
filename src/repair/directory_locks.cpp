/*
 * Works out which directories a run must lock, and holds those locks. SetDirectories yields one or
 * two names in the order in which Take is to lock them. Take keeps each handle in held_ beside its
 * directory, and Release, which the destructor also calls, empties that list.
 */
#include "repair/directory_locks.h"

#include <algorithm>

#include "platform/paths.h"

namespace adrfix::repair {

std::vector<std::string> SetDirectories(platform::Files& files, const std::string& dir,
                                        const std::string& data_target) {
  struct Named {
    std::string real;
    std::string name;
  };
  std::vector<Named> dirs;
  const std::string data_dir = dir.empty() ? std::string(".") : dir;
  dirs.push_back({files.RealPath(data_dir), data_dir});
  const std::string target_dir(platform::DirectoryPart(data_target));
  if (!target_dir.empty()) {
    const std::string real = files.RealPath(target_dir);
    // Real paths are compared because two spellings can mean one directory; the data directory's
    // own name is then the one kept.
    if (real != dirs.front().real) dirs.push_back({real, target_dir});
  }
  std::sort(dirs.begin(), dirs.end(), [](const Named& a, const Named& b) { return a.real < b.real; });
  std::vector<std::string> names;
  for (Named& d : dirs) names.push_back(std::move(d.name));
  return names;
}

int DirectoryLocks::Take(const std::vector<std::string>& directories, bool shared) {
  Release();
  failed_.clear();
  for (const std::string& dir : directories) {
    platform::FileHandle handle = platform::kNoHandle;
    const int rc = files_.LockDirectory(dir, shared, handle);
    if (rc != platform::dos::kOk) {
      // Release leaves failed_ alone, so the name outlasts the giving up of the locks taken before
      // it.
      failed_ = dir;
      Release();
      return rc;
    }
    held_.emplace_back(dir, handle);
  }
  return platform::dos::kOk;
}

void DirectoryLocks::Release() {
  // In the reverse order of taking.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) files_.UnlockDirectory(it->first, it->second);
  held_.clear();
}

}  // namespace adrfix::repair
