// The worker pool a job builds for itself: a fixed number of threads that run one indexed
// task at a time over a range of indices (a batch of files). The pool's threads are the only
// threads a job uses; they end when the pool is destroyed.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/mutex.h"

namespace jobs {

class BatchPool {
 public:
  // The most workers a pool runs; more would only compete for the same disks.
  static constexpr size_t kMaxWorkers = 64;

  // `workers` 0 means one per logical processor (at most kMaxWorkers). Errors: "at most 64
  // workers" above the limit; the system's when a thread cannot be started (the threads
  // already started are stopped again).
  static util::Result<std::unique_ptr<BatchPool>> create(size_t workers);
  ~BatchPool();
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Runs task(i) for every i in [0, count) on the workers and returns when all are done. The
  // first exception a task throws is thrown again here once the others have finished. Called
  // from one thread at a time.
  void for_each_index(size_t count, const std::function<void(size_t)>& task);

  size_t size() const { return threads_.size(); }

 private:
  BatchPool() = default;
  void work();

  // Constant after `create`.
  std::vector<std::thread> threads_;

  util::Mutex mutex_;
  util::CondVar wake_;  // a batch was handed over, or the pool is stopping
  util::CondVar done_;  // the last task of the batch finished
  const std::function<void(size_t)>* task_ GUARDED_BY(mutex_) = nullptr;
  size_t count_ GUARDED_BY(mutex_) = 0;
  size_t next_ GUARDED_BY(mutex_) = 0;
  size_t finished_ GUARDED_BY(mutex_) = 0;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace jobs
