#pragma once
// The locks of the directories a set's files live in.
//
// A set's index files live in its data directory; its data file may be
// reached there through a symbolic link into another directory, where the
// new data file of a purge is made and the old one replaced. A run locks
// every one of them, exclusively when it writes, shared when it only reads,
// always in the same order (by real path), so that a run in either
// directory keeps out a run that would work in both.

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace adrfix::repair {

// The directories of the set whose data directory is `dir` ("" for the
// current one, else ending in "/") and whose data file, links followed, is
// `data_target`: `dir` and the directory of `data_target` where that is
// another one. Each appears once as named here (two names of one
// directory count once), ordered by their real paths.
std::vector<std::string> SetDirectories(platform::Files& files, const std::string& dir,
                                        const std::string& data_target);

class DirectoryLocks {
 public:
  explicit DirectoryLocks(platform::Files& files) : files_(files) {}
  ~DirectoryLocks() { Release(); }
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  // Takes the lock of each of `directories` in their order: 0 when all are
  // held; else the DOS code of the first refused (FailedDirectory names it),
  // and none is held.
  int Take(const std::vector<std::string>& directories, bool shared);
  // Gives up every lock held.
  void Release();
  const std::string& FailedDirectory() const { return failed_; }

 private:
  platform::Files& files_;
  std::vector<std::pair<std::string, platform::FileHandle>> held_;
  std::string failed_;
};

}  // namespace adrfix::repair
