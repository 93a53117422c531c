#include "platform/background_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace adrfix::platform {

namespace {

using Result = BackgroundJobs::Result;

// Jobs that note what they did; the first of them waits until let go, so
// that what is queued behind it stays queued until then.
class Gate {
 public:
  BackgroundJobs::Job Job(int id, int code = 0) {
    return [this, id, code] {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return open_; });
      done_.push_back(id);
      return Result{code, static_cast<std::size_t>(id)};
    };
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<int> Done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<int> done_;
};

// The system tells a failed write-back once: the failure of a job done
// here must reach the descriptor's next Settle, and only that one; a
// later success does not hide it.
TEST(BackgroundJobsTest, AFailureIsKeptForTheNextSettleOnly) {
  Gate gate;
  gate.Open();
  BackgroundJobs jobs;
  jobs.Request(7, gate.Job(1, EIO), false);
  jobs.Request(7, gate.Job(2), false);
  jobs.Request(8, gate.Job(3), false);
  const Result first = jobs.Settle(7);
  EXPECT_EQ(first.code, EIO);
  EXPECT_EQ(first.done, 1u);
  EXPECT_EQ(jobs.Settle(7).code, 0);
  EXPECT_EQ(jobs.Settle(8).done, 3u) << "the result of its last job";
  EXPECT_EQ(jobs.Settle(9).done, 0u) << "never asked for";
  EXPECT_EQ(gate.Done(), (std::vector<int>{1, 2, 3}));
}

// Settle waits for every job of its descriptor that must be done, the one
// running included; optional ones waiting are merged and then dropped. The
// gate opens when Settle drops job 4 (the last copy of it goes), so that
// nothing held at the gate can run before Settle looked at the queue; the
// timeout only keeps a broken Settle from hanging the test.
TEST(BackgroundJobsTest, SettleWaitsForItsJobsAndDropsTheOptionalOnes) {
  Gate gate;
  std::promise<void> dropped;
  std::future<void> dropped_seen = dropped.get_future();
  auto on_drop = std::shared_ptr<void>(nullptr, [&](void*) { dropped.set_value(); });
  BackgroundJobs jobs;
  jobs.Request(3, gate.Job(1), false);   // held at the gate
  jobs.Request(4, gate.Job(2), true);
  jobs.Request(4, gate.Job(3), true);    // merged with the one waiting
  jobs.Request(3, [job = gate.Job(4), on_drop = std::move(on_drop)] { return job(); }, true);
  jobs.Request(3, gate.Job(5), false);
  std::thread opening([&] {
    dropped_seen.wait_for(std::chrono::seconds(10));
    gate.Open();
  });
  jobs.Settle(3);
  const std::vector<int> done = gate.Done();
  EXPECT_EQ(std::count(done.begin(), done.end(), 1), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), 5), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), 4), 0) << "dropped";
  jobs.Settle(4);
  opening.join();
  const std::vector<int> all = gate.Done();
  EXPECT_EQ(std::count(all.begin(), all.end(), 3), 0) << "merged";
}

// Jobs that must be done are done even when the jobs' owner goes first.
TEST(BackgroundJobsTest, GoingDoesTheJobsStillWaiting) {
  Gate gate;
  {
    BackgroundJobs jobs;
    jobs.Request(3, gate.Job(1), false);
    jobs.Request(4, gate.Job(2), false);
    gate.Open();
  }
  EXPECT_EQ(gate.Done(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace adrfix::platform
