/*
 * Gathers tasks under the mutex and runs them in batches outside it, with one wake for each batch.
 */
#include "shell/main_queue.h"

namespace shell {

void MainQueue::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) wake_();
}

void MainQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    drain_scheduled_ = false;
  }
  // No lock is held here, so a task may call post.
  for (Task& task : batch) task();
}

}  // namespace shell
