// How a job, or any feature, reaches the page without knowing the window: an event sink.
//
// The shell implements the sink (the application hands it down); tests record. `Events` is the
// copyable handle the features hold. Every member may be called from any thread; the sink
// delivers events in the order they were sent from one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/json.h"

namespace jobs {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers the event to every listener of the page; `payload_json` is a JSON text.
  virtual void emit(std::string name, std::string payload_json) = 0;
};

class Events {
 public:
  Events() = default;  // reaches nothing: events go nowhere
  explicit Events(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // Serialises the payload and sends the event. Delivery failures are not reported: no
  // caller could do anything about them. Text that is not valid UTF-8 (a file name's bytes)
  // is sent with U+FFFD in its place, so an event never fails the job that sends it.
  void emit(std::string_view event, const util::OrderedJson& payload) const {
    if (sink_) {
      sink_->emit(std::string(event),
                  payload.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace));
    }
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace jobs
