#include "jobs/batch_pool.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace jobs {

util::Result<std::unique_ptr<BatchPool>> BatchPool::create(size_t workers) {
  if (workers > kMaxWorkers) return util::fail(fmt::format("at most {} workers", kMaxWorkers));
  if (workers == 0) {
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
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BatchPool::for_each_index(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  failure_ = nullptr;
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_ == count_; });
  task_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BatchPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (task_ && next_ < count_); });
    if (stopping_) return;
    const size_t index = next_++;
    const auto* task = task_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*task)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    if (++finished_ == count_) done_.notify_all();
  }
}

}  // namespace jobs
