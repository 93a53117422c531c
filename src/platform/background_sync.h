#pragma once
// A thread of its own that syncs files while the program goes on working,
// so that the disk writes them (and empties its own cache of them) during
// the run rather than all at the end. It makes nothing durable that the
// program relies on: a file is durable when its owner's own fsync returns.
// What it does keep is an error: a failed sync is remembered and handed to
// the file's next Settle, because the system reports a failed write-back
// only once, to whichever sync comes first.
//
// Descriptors are the caller's: Settle (before the owner's own sync) and
// Forget (before the close) wait until the thread no longer uses one, so
// that it never syncs a descriptor that was closed and reused.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace adrfix::platform {

class BackgroundSync {
 public:
  // Syncs the data of `fd`: 0, or the errno of the failure. The default is
  // fdatasync, the files' metadata left to the owner's own fsync.
  using SyncFunction = std::function<int(int fd)>;

  explicit BackgroundSync(SyncFunction sync = DataSync) : sync_(std::move(sync)) {}
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync();

  // Asks for a sync of `fd` soon; one already waiting covers this one too.
  // Nothing happens where no thread can be started.
  void Request(int fd);
  // Waits until no sync of `fd` is waiting or running; the errno of a
  // failed one since the last Settle, else 0.
  int Settle(int fd);
  // As Settle, the error dropped: `fd` is about to be closed.
  void Forget(int fd) { Settle(fd); }

 private:
  static int DataSync(int fd);
  void Run();

  SyncFunction sync_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<int> waiting_;
  std::map<int, int> errors_;
  int running_ = -1;
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace adrfix::platform
