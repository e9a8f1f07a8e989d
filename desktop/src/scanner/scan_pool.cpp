/*
 * Spreads the indices of one job over a fixed set of threads that share their state under one
 * mutex. for_each_index publishes the job and sleeps; workers claim indices one by one, run them
 * unlocked, and the last to finish wakes the caller. Destruction sets the stop flag, then joins.
 */
#include "scanner/scan_pool.h"

#include <system_error>

namespace scanner {

util::Result<std::unique_ptr<ScanPool>> ScanPool::create(size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<ScanPool> pool(new ScanPool());
  try {
    for (size_t i = 0; i < workers; ++i)
      pool->threads_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error& error) {
    // Returning destroys the pool, whose destructor joins the threads already started.
    return util::fail(std::string("could not start the scan workers: ") + error.what());
  }
  return pool;
}

ScanPool::~ScanPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ScanPool::for_each_index(size_t count, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  // The bare address stays valid because this call waits for every index.
  job_ = &job;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  failure_ = nullptr;
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_ == count_; });
  job_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ScanPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (job_ && next_ < count_); });
    if (stopping_) return;
    // With a count of 3, workers claim 0, 1 and 2, then sleep.
    const size_t index = next_++;
    const auto* job = job_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    if (++finished_ == count_) done_.notify_all();
  }
}

}  // namespace scanner
