// A named pool of threads that grows on demand, up to a limit.
//
// A submitted job runs on an idle worker when there is one, else on a new thread while the pool
// has fewer workers than its limit; past the limit it waits its turn. Jobs start in the order
// they were submitted, so a pool of one worker runs them one after another in that order.
// Workers that stay idle for a while end. Without a limit (the default) a job never waits for
// another to finish: the command tasks and the blocking work they hand off, so a long scan
// never delays a short command. Every worker carries the pool's name as its thread name (what
// `top -H`, a debugger and the tests see). Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <string>

#include "util/mutex.h"

namespace app {

class WorkerPool {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

  // `name`: the workers' thread name, at most 15 bytes (the system's limit; longer is cut).
  explicit WorkerPool(std::string name, size_t max_workers = kNoLimit,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10))
      : name_(std::move(name)), max_workers_(max_workers), idle_timeout_(idle_timeout) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job on a worker thread. The job must not throw; wrap it when it may.
  void submit(std::function<void()> job);

 private:
  void work();

  const std::string name_;
  const size_t max_workers_;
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
