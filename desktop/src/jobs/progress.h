// The progress reporter: the one place a job's events leave through, with the throttling of
// its frequent updates.
//
// A reporter sends one event name at a fixed least interval. `offer` is for the frequent
// updates (every file): it sends when the interval has passed since the last sent update and
// builds the payload only then. `send` is for milestones (first, last, cancelled) and always
// sends, without touching the interval. A job's fixed event names and payloads ("scan-progress",
// "scan-sets-preview", "ingest-progress", "site-progress") are thin functions over it that
// build the payload.
//
// Threads: `offer` may be called from many workers at once: a caller that finds another one
// deciding skips its update instead of waiting (the next one goes out a moment later).
// `send` and `send_also` may be called from any thread. The clock is read once by `start` and
// once by every `offer` that is not skipped, never elsewhere, so a test clock that moves on
// each read sees a fixed pattern.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "jobs/events.h"
#include "util/json.h"
#include "util/mutex.h"

namespace jobs {

using TimePoint = std::chrono::steady_clock::time_point;
// The clock the throttling reads; tests inject one they move by hand.
using Clock = std::function<TimePoint()>;

class ProgressReporter {
 public:
  // `clock` empty means the steady clock.
  ProgressReporter(Events events, std::string event, std::chrono::milliseconds interval,
                   Clock clock = {});

  // Starts the interval now and answers the time read.
  TimePoint start();
  // Sends the payload now; the interval is left as it is.
  void send(const util::OrderedJson& payload) const;
  // Sends `make()` when the interval has passed since the last update sent (or the start);
  // answers whether it sent.
  bool offer(const std::function<util::OrderedJson()>& make);
  // Sends a companion event of the same job (a preview beside the progress), unthrottled.
  void send_also(std::string_view event, const util::OrderedJson& payload) const;
  // Reads the reporter's clock.
  TimePoint now() const { return clock_(); }

 private:
  const Events events_;
  const std::string event_;
  const std::chrono::milliseconds interval_;
  const Clock clock_;

  util::Mutex mutex_;
  TimePoint last_ GUARDED_BY(mutex_);
};

}  // namespace jobs
