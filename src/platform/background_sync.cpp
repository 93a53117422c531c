#include "platform/background_sync.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace adrfix::platform {

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_.clear();
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundSync::Request(int fd) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to be had: the owner's own syncs do all the work.
      }
    }
    if (!thread_.joinable()) return;
    if (std::find(waiting_.begin(), waiting_.end(), fd) == waiting_.end()) waiting_.push_back(fd);
  }
  work_.notify_one();
}

int BackgroundSync::Settle(int fd) {
  std::unique_lock lock(mutex_);
  if (!started_) return 0;
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), fd), waiting_.end());
  done_.wait(lock, [&] { return running_ != fd; });
  const auto it = errors_.find(fd);
  if (it == errors_.end()) return 0;
  const int error = it->second;
  errors_.erase(it);
  return error;
}

int BackgroundSync::DataSync(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be synced at all (a pipe, a read-only mount) has
    // nothing to lose, and its owner's sync says the same. EBADF: its
    // owner closed it unsettled, and what it held is not known here.
    if (errno == EINVAL || errno == EROFS || errno == EBADF) return 0;
    return errno;
  }
  return 0;
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    if (stop_) return;
    running_ = waiting_.front();
    waiting_.pop_front();
    const int fd = running_;
    lock.unlock();
    const int error = sync_(fd);
    lock.lock();
    if (error != 0) errors_.emplace(fd, error);
    running_ = -1;
    done_.notify_all();
  }
}

}  // namespace adrfix::platform
