/*
 * Runs queued file jobs on one worker thread, in arrival order. Request adds a job and wakes Run,
 * which takes jobs from the front, does each outside the lock and records its outcome through
 * Note; Settle waits for that and takes the outcome away. The queue, the results and running_ are
 * shared under mutex_.
 */
#include "platform/background_jobs.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace adrfix::platform {

BackgroundJobs::~BackgroundJobs() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundJobs::Waiting(int fd) const {
  return std::any_of(queue_.begin(), queue_.end(), [fd](const Queued& q) { return q.fd == fd; });
}

void BackgroundJobs::Note(int fd, const Result& result) {
  Result& kept = results_[fd];
  // A later result replaces a success but not a failure: codes 0, 5, 0 leave 5 for Settle.
  if (kept.code == 0) kept = result;
}

bool BackgroundJobs::Ready() {
  std::lock_guard lock(mutex_);
  return StartLocked();
}

bool BackgroundJobs::StartLocked() {
  if (!started_) {
    // Set before the attempt and never reset, so a failed start is not retried; joinable() then
    // tells whether there is a worker.
    started_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on threads or on address space).
    }
  }
  return thread_.joinable();
}

void BackgroundJobs::Request(int fd, Job job, bool optional) {
  std::unique_lock lock(mutex_);
  if (!StartLocked()) {
    if (optional) return;
    lock.unlock();
    const Result result = job();
    lock.lock();
    Note(fd, result);
    return;
  }
  if (optional && std::any_of(queue_.begin(), queue_.end(),
                              [fd](const Queued& q) { return q.fd == fd && q.optional; }))
    return;
  queue_.push_back({fd, std::move(job), optional});
  lock.unlock();
  work_.notify_one();
}

BackgroundJobs::Result BackgroundJobs::Settle(int fd) {
  std::unique_lock lock(mutex_);
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [fd](const Queued& q) { return q.fd == fd && q.optional; }),
               queue_.end());
  done_.wait(lock, [&] { return running_ != fd && !Waiting(fd); });
  const auto it = results_.find(fd);
  if (it == results_.end()) return {};
  const Result result = it->second;
  results_.erase(it);
  return result;
}

void BackgroundJobs::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Jobs still queued at the end are done: a write must not be lost.
    if (queue_.empty()) return;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    // Popping and marking happen under one hold of the lock, so Settle sees the job either in
    // queue_ or in running_, with no gap between.
    running_ = next.fd;
    lock.unlock();
    const Result result = next.job();
    lock.lock();
    Note(next.fd, result);
    running_ = -1;
    done_.notify_all();
  }
}

}  // namespace adrfix::platform
