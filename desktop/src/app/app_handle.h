// The application handle that commands use to reach the window: events and restarts.
//
// Copyable and cheap; every member may be called from any thread. Events and command answers
// travel through one first-in first-out queue drained on the UI thread, so an event sent before
// a command answers reaches the page before that answer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/events.h"
#include "util/json.h"

namespace app {

// What the window behind the handle must offer: the features' event sink, and restarts.
// Implemented by the shell; tests record.
class EventSink : public jobs::EventSink {
 public:
  // Restarts the application (same executable, same arguments) after the delay.
  virtual void restart_after(std::chrono::milliseconds delay) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;  // a handle that reaches no window: events go nowhere
  explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // The events side alone, as the features take it.
  jobs::Events events() const { return jobs::Events(sink_); }

  // Sends the event as `jobs::Events::emit` does.
  void emit(std::string_view event, const util::OrderedJson& payload) const {
    events().emit(event, payload);
  }
  void restart_after(std::chrono::milliseconds delay) const {
    if (sink_) sink_->restart_after(delay);
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace app
