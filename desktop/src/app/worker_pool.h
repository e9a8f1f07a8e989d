// A pool of threads that grows on demand: a job never waits for another job to finish.
//
// A submitted job runs on an idle worker when there is one, else on a new thread. Workers that
// stay idle for a while end. Used for the command tasks and for the blocking work they hand
// off, so a long scan never delays a short command. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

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
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_ended_;
  // Guarded by mutex_.
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  size_t workers_ = 0;
  bool stopping_ = false;
};

}  // namespace app
