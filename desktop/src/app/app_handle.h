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

#include "util/json.h"

namespace app {

// What the window behind the handle must offer. Implemented by the shell; tests record.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers the event to every listener of the page; `payload_json` is a JSON text.
  virtual void emit(std::string name, std::string payload_json) = 0;
  // Restarts the application (same executable, same arguments) after the delay.
  virtual void restart_after(std::chrono::milliseconds delay) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;  // a handle that reaches no window: events go nowhere
  explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // Serialises the payload and sends the event. Delivery failures are not reported: no
  // caller could do anything about them. Text that is not valid UTF-8 (a file name's bytes)
  // is sent with U+FFFD in its place, so an event never fails the job that sends it.
  void emit(std::string_view event, const util::OrderedJson& payload) const {
    if (sink_) {
      sink_->emit(std::string(event),
                  payload.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace));
    }
  }
  void restart_after(std::chrono::milliseconds delay) const {
    if (sink_) sink_->restart_after(delay);
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace app
