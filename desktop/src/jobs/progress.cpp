/*
 * Sends a job's events through the sink and throttles the frequent ones. start() and a successful
 * offer() set last_, against which the next offer() measures the interval; the send functions
 * bypass it.
 */
#include "jobs/progress.h"

namespace jobs {

ProgressReporter::ProgressReporter(Events events, std::string event,
                                   std::chrono::milliseconds interval, Clock clock)
    : events_(std::move(events)),
      event_(std::move(event)),
      interval_(interval),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

TimePoint ProgressReporter::start() {
  const TimePoint now = clock_();
  util::MutexLock lock(mutex_);
  last_ = now;
  return now;
}

void ProgressReporter::send(const util::OrderedJson& payload) const {
  events_.emit(event_, payload);
}

bool ProgressReporter::offer(const std::function<util::OrderedJson()>& make) {
  if (!mutex_.try_lock()) return false;
  // Takes over the lock won by try_lock and holds it through make() and the emit, so make() must
  // not call start() on this reporter.
  util::MutexLock lock(mutex_, std::adopt_lock);
  const TimePoint now = clock_();
  // With a 100 ms interval, 99 ms is refused and 100 ms is sent.
  if (now - last_ < interval_) return false;
  last_ = now;
  events_.emit(event_, make());
  return true;
}

void ProgressReporter::send_also(std::string_view event, const util::OrderedJson& payload) const {
  events_.emit(event, payload);
}

}  // namespace jobs
