// The one first-in first-out queue through which every thread reaches the UI thread.
//
// Command answers and application events are posted here from any thread and run on the UI
// thread in the order in which they were posted, so an event sent before an answer reaches the
// page before that answer. The queue knows nothing of GTK: the window gives it a `wake` hook
// that schedules one drain() on the main loop.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  using Task = std::function<void()>;

  // `wake` is called from the posting thread whenever the queue goes from empty (or drained)
  // to holding a task; it must arrange for drain() to run once on the UI thread and must not
  // call back into the queue.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Thread-safe. Queues the task behind everything posted before it.
  void post(Task task);

  // UI thread only. Runs every task queued so far, in order; tasks posted while it runs are
  // left for the next drain, which their post() has already scheduled.
  void drain();

 private:
  const std::function<void()> wake_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::deque<Task> tasks_;
  bool drain_scheduled_ = false;
};

}  // namespace shell
