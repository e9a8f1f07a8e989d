/*
 * Runs queued jobs on detached threads that are counted, not joined: submit() queues a job and may
 * start a thread, work() drains the queue, and the destructor waits until the count is zero.
 */
#include "app/worker_pool.h"

#include <pthread.h>

#include <thread>

namespace app {

WorkerPool::~WorkerPool() {
  util::MutexLock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  while (workers_ != 0) all_ended_.wait(mutex_);
}

void WorkerPool::submit(std::function<void()> job) {
  util::MutexLock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Compared with the whole queue, since a woken worker still counts as idle: one idle worker and
  // two queued jobs start another thread.
  if (idle_ >= jobs_.size() || workers_ >= max_workers_) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  std::thread([this] { work(); }).detach();
}

void WorkerPool::work() {
  ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
  mutex_.lock();
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      mutex_.unlock();
      job();
      mutex_.lock();
      continue;
    }
    // Looked at once the queue is empty, so jobs already queued still run.
    if (stopping_) break;
    ++idle_;
    const auto deadline = std::chrono::steady_clock::now() + idle_timeout_;
    while (jobs_.empty() && !stopping_ && wake_.wait_until(mutex_, deadline)) {
    }
    --idle_;
    if (jobs_.empty() && !stopping_) break;  // idle for the whole timeout
  }
  --workers_;
  all_ended_.notify_all();
  mutex_.unlock();
}

}  // namespace app
