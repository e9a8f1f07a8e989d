// The worker pool a scan builds for itself: a fixed number of threads that run one indexed
// job at a time over a range of indices. Internal to the scanner.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/error.h"

namespace scanner {

class ScanPool {
 public:
  // `workers` 0 means one per logical processor. Error: the system's when a thread cannot be
  // started (the threads already started are stopped again).
  static util::Result<std::unique_ptr<ScanPool>> create(size_t workers);
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Runs job(i) for every i in [0, count) on the workers and returns when all are done. The
  // first exception a job throws is thrown again here once the others have finished. Called
  // from one thread at a time.
  void for_each_index(size_t count, const std::function<void(size_t)>& job);

  size_t size() const { return threads_.size(); }

 private:
  ScanPool() = default;
  void work();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Guarded by mutex_.
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  size_t finished_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
};

}  // namespace scanner
