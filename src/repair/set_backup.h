#pragma once
// Keeping the old files of a set before a run replaces them (--backup).
//
// The backup directory is made new by the run, readable by its owner only:
// the one asked for, or, when something already carries that name (in any
// letter case, a link included), the same name with ".1", ".2" .. ".99"
// appended, the first that is free. A directory that exists is never
// written into, so nothing planted there (a link out of it) is followed.
//
// Each old file gets a second name in it, a hard link: the new files take
// the final names by rename and never write the old ones, so the linked
// bytes stay as they were. Where no link can be had (another file system,
// one without links) the file is copied instead, with its permission bits,
// owner and group as far as the user may give them. Copies and the
// directory are synced before the run goes on to replace the set, so the
// backup is on the disk before any old file loses its name. A backup that
// cannot be made whole is removed again, and the caller replaces nothing.

#include <string>
#include <vector>

#include "platform/files.h"

namespace adrfix::repair {

// An old file of the set and the name it gets in the backup directory.
struct KeptFile {
  std::string path;
  std::string name;
};

struct BackupOutcome {
  int code = 0;            // 0, or the DOS code of the step that failed
  std::string directory;   // the directory made, ending in "/"
  std::string failed;      // the path that step met
  std::string what;        // what went wrong, for the failure line
};

// The highest number appended to a backup directory's name that is taken.
inline constexpr int kBackupNumbers = 99;

// Makes the backup directory from `wanted` (a full path, no trailing "/")
// and keeps every file of `set` in it.
BackupOutcome KeepOldFiles(platform::Files& files, const std::string& wanted,
                           const std::vector<KeptFile>& set);

}  // namespace adrfix::repair
