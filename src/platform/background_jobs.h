#pragma once
// A thread of its own that does file work while the program goes on: the
// writes of blocks a file gathered, the syncs that get the disk writing
// early. Jobs are done one at a time, in the order they came.
//
// Descriptors are the caller's: Settle (before a sync of the caller's own,
// before a read, before a close) waits until the thread is done with one,
// so that it never uses a descriptor that was closed and reused. A failed
// job's result is kept until the descriptor's next Settle: the system
// reports a failed write-back only once, to whichever sync comes first, so
// the failure of a sync done here must reach its owner.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace adrfix::platform {

class BackgroundJobs {
 public:
  struct Result {
    int code = 0;           // 0 success; the job's own failure code otherwise
    std::size_t done = 0;   // bytes, for a write
  };
  using Job = std::function<Result()>;

  BackgroundJobs() = default;
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;
  ~BackgroundJobs();

  // Queues `job` for `fd`. A job that may be left out (`optional`: a sync
  // the owner's own sync would do anyway) is not queued when one for `fd`
  // waits already, is dropped by Settle while it waits, and is not done at
  // all where no thread can be had; any other job is then done here, at
  // once.
  void Request(int fd, Job job, bool optional);
  // Starts the thread, once; false when it cannot be had (the jobs are
  // then done by Request, or left out).
  bool Ready();
  // Drops the optional jobs of `fd` that wait, waits for its others and
  // for the one running, and gives the result of its first failed job
  // since the last Settle, else of its last job (code 0 when none ran).
  Result Settle(int fd);

 private:
  struct Queued {
    int fd;
    Job job;
    bool optional;
  };
  bool StartLocked();
  void Run();
  bool Waiting(int fd) const;
  void Note(int fd, const Result& result);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Queued> queue_;
  std::map<int, Result> results_;
  int running_ = -1;
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace adrfix::platform
