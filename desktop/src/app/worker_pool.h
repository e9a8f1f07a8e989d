// A pool of threads that grows on demand: a job never waits for another job to finish.
//
// A submitted job runs on an idle worker when there is one, else on a new thread. Workers that
// stay idle for a while end. Used for the command tasks and for the blocking work they hand
// off, so a long scan never delays a short command. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "util/mutex.h"

namespace app {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10))
      : idle_timeout_(idle_timeout) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job on a worker thread. The job must not throw; wrap it when it may.
  void submit(std::function<void()> job);

 private:
  void work();

  const std::chrono::milliseconds idle_timeout_;
  util::Mutex mutex_;
  util::CondVar wake_;       // a job was queued, or the pool is stopping
  util::CondVar all_ended_;  // the last worker ended
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  size_t workers_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace app
