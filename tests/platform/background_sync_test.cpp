#include "platform/background_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace adrfix::platform {
namespace {

// A sync that fails for one descriptor and counts its calls; a call for
// `held` waits until it is let go.
class FakeSync {
 public:
  int Sync(int fd) {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return fd != held_ || let_go_; });
    finished_ = fd == held_;
    return fd == failing_ ? EIO : 0;
  }
  void AwaitCalls(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= n; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  bool Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  static constexpr int failing_ = 7;
  static constexpr int held_ = 3;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool let_go_ = false;
  bool finished_ = false;
};

// The system reports a failed write-back once, to the first sync: the
// background's failure must reach the owner's next Settle, and only that.
TEST(BackgroundSyncTest, AFailedSyncIsTheNextSettlesFailureOnce) {
  FakeSync fake;
  BackgroundSync sync([&](int fd) { return fake.Sync(fd); });
  sync.Request(FakeSync::failing_);
  fake.AwaitCalls(1);
  EXPECT_EQ(sync.Settle(FakeSync::failing_), EIO);
  EXPECT_EQ(sync.Settle(FakeSync::failing_), 0);
  sync.Request(FakeSync::failing_);
  fake.AwaitCalls(2);
  sync.Forget(FakeSync::failing_);
  EXPECT_EQ(sync.Settle(FakeSync::failing_), 0) << "forgotten with its descriptor";
  sync.Request(8);
  fake.AwaitCalls(3);
  EXPECT_EQ(sync.Settle(8), 0);
  EXPECT_EQ(sync.Settle(9), 0) << "never asked for";
}

// Settle (and Forget, before a close) returns only when the thread no
// longer uses the descriptor.
TEST(BackgroundSyncTest, SettleWaitsForTheSyncThatIsRunning) {
  FakeSync fake;
  BackgroundSync sync([&](int fd) { return fake.Sync(fd); });
  sync.Request(FakeSync::held_);
  fake.AwaitCalls(1);
  std::thread letting_go([&] { fake.LetGo(); });
  EXPECT_EQ(sync.Settle(FakeSync::held_), 0);
  EXPECT_TRUE(fake.Finished());
  letting_go.join();
}

// Requests left waiting when it goes are dropped, and one that is held
// up does not keep it from going once let go.
TEST(BackgroundSyncTest, GoesWithRequestsWaiting) {
  FakeSync fake;
  {
    BackgroundSync sync([&](int fd) { return fake.Sync(fd); });
    sync.Request(FakeSync::held_);
    fake.AwaitCalls(1);
    sync.Request(4);
    sync.Request(5);
    fake.LetGo();
  }
  EXPECT_TRUE(fake.Finished());
}

}  // namespace
}  // namespace adrfix::platform
