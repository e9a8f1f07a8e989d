/*
 * Runs a batch of indexed calls on a fixed set of threads. for_each_index publishes the task and
 * its counters under mutex_ and sleeps on done_, while the threads in work() claim indices under
 * that mutex, run the task unlocked and count it as finished.
 */
#include "jobs/batch_pool.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace jobs {

util::Result<std::unique_ptr<BatchPool>> BatchPool::create(size_t workers) {
  if (workers > kMaxWorkers) return util::fail(fmt::format("at most {} workers", kMaxWorkers));
  if (workers == 0) {
    // hardware_concurrency() may answer 0 when the number is unknown; the lower bound keeps one
    // worker, without which for_each_index would wait forever.
    workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
  }
  std::unique_ptr<BatchPool> pool(new BatchPool());
  try {
    for (size_t i = 0; i < workers; ++i)
      pool->threads_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error& error) {
    return util::fail(std::string("could not start the scan workers: ") + error.what());
  }
  return pool;
}

BatchPool::~BatchPool() {
  {
    util::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BatchPool::for_each_index(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  util::MutexLock lock(mutex_);
  // Storing a bare pointer is enough because the caller's function outlives the batch: this call
  // stays here until finished_ reaches count_.
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  failure_ = nullptr;
  wake_.notify_all();
  while (finished_ != count_) done_.wait(mutex_);
  task_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BatchPool::work() {
  for (;;) {
    size_t index = 0;
    const std::function<void(size_t)>* task = nullptr;
    {
      util::MutexLock lock(mutex_);
      while (!stopping_ && !(task_ && next_ < count_)) wake_.wait(mutex_);
      if (stopping_) return;
      index = next_++;
      task = task_;
    }
    std::exception_ptr failure;
    try {
      (*task)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    util::MutexLock lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    // A task that threw counts too, or the caller would never wake.
    if (++finished_ == count_) done_.notify_all();
  }
}

}  // namespace jobs
