// Page commands in tests: the real router over one module's handlers, and a window that
// records what the commands send it. Header-only: the tests that include it link cresk_app.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/router.h"
#include "util/json.h"

namespace testing_support {

// Records the events and restart requests commands send to the window. Thread-safe.
class RecordingWindow final : public app::EventSink {
 public:
  void emit(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(name), std::move(payload_json));
  }
  void restart_after(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    restarts_.push_back(delay);
  }
  // (event name, payload JSON) in the order sent.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::chrono::milliseconds> restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::chrono::milliseconds> restarts_;
};

struct CommandAnswer {
  bool ok = false;
  std::string payload;  // the answer's JSON, or the error text as a JSON string

  // The error text ("" for an answer).
  std::string error() const { return ok ? "" : util::Json::parse(payload).get<std::string>(); }
  // The answer's JSON, or "error: <text>".
  std::string text() const { return ok ? payload : "error: " + error(); }
};

// Routes commands through a router holding the handlers `bind` adds, and waits for each answer
// (synchronous, or from the router's pools).
class CommandCaller {
 public:
  explicit CommandCaller(void (*bind)(app::CommandTable&))
      : window_(std::make_shared<RecordingWindow>()),
        router_(table(bind), app::AppHandle(window_)) {}

  CommandAnswer call(const std::string& command, const std::string& args_json) {
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    const bool routed =
        router_.route({command, args_json, {[answered](bool ok, std::string payload) {
                         answered->set_value({ok, std::move(payload)});
                       }}});
    EXPECT_TRUE(routed) << command;
    if (!routed) return {false, util::Json("not routed").dump()};
    return future.get();
  }
  CommandAnswer call(const std::string& command, const util::Json& args = util::Json::object()) {
    return call(command, args.dump());
  }

  RecordingWindow& window() { return *window_; }
  app::Router& router() { return router_; }

 private:
  static app::CommandTable table(void (*bind)(app::CommandTable&)) {
    app::CommandTable table;
    bind(table);
    return table;
  }

  std::shared_ptr<RecordingWindow> window_;
  app::Router router_;
};

}  // namespace testing_support
