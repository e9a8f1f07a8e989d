/*
 * Drives the progress reporter of the catalogue's upkeep with a clock set by hand, and compares
 * what reaches the window with what goes to standard error. The tests set the shared clock before
 * a report, so the time rules are checked without waiting. finish() comes last in both tests; it
 * sends an end notice only when something was shown before.
 */
#include "app/upkeep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/command_calls.h"

namespace {

using std::chrono::milliseconds;

struct Upkeep {
  std::shared_ptr<testing_support::RecordingWindow> window =
      std::make_shared<testing_support::RecordingWindow>();
  std::shared_ptr<milliseconds> now = std::make_shared<milliseconds>(0);
  // The clock function keeps its own shared pointer to the time, so a test changes the time
  // through now. Both window and now must stay declared before progress, which is built from them.
  app::UpkeepProgress progress{jobs::Events(window), [now = now] { return jobs::TimePoint(*now); }};

  // The payloads sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : window->events()) {
      EXPECT_EQ(name, "upkeep-progress");
      payloads.push_back(payload);
    }
    return payloads;
  }
};

// The total is fixed at 2. The number being worked on is not yet counted as done: index 2 gives
// done 1 while made is false and done 2 once it is true.
db::IndexProgress index(int number, std::string_view name, bool made) {
  return {.number = number, .missing = 2, .name = name, .made = made};
}

// The window hears of the work once it has taken a second, at most every half second, and of
// its end; standard error keeps its lines.
TEST(UpkeepProgress, ShowsTheWorkOnceItTakesASecond) {
  Upkeep upkeep;
  testing::internal::CaptureStderr();
  // (time in ms, report): indexes, then the search index's older photos
  const std::vector<std::pair<int, std::function<void(app::UpkeepProgress&)>>> steps = {
      {0, [](auto& p) { p.indexes(index(1, "idx_a", false)); }},
      {600, [](auto& p) { p.indexes(index(1, "idx_a", true)); }},
      {700, [](auto& p) { p.indexes(index(2, "idx_b", false)); }},
      {1100, [](auto& p) { p.indexes(index(2, "idx_b", false)); }},  // shown from here
      {1400, [](auto& p) { p.indexes(index(2, "idx_b", false)); }},  // within half a second
      {1700, [](auto& p) { p.indexes(index(2, "idx_b", true)); }},
      {1800, [](auto& p) { p.search_index(1000, 3000); }},
      {2300, [](auto& p) { p.search_index(2000, 3000); }},
      {2400, [](auto& p) { p.search_index(3000, 3000); }},
  };
  for (const auto& [at, step] : steps) {
    *upkeep.now = milliseconds(at);
    step(upkeep.progress);
  }
  upkeep.progress.finish();
  // The report at 0 starts the count, so 1100 is the first one shown. 1700 and 2300 each come 600
  // ms after the last one sent; 1400, 1800 and 2400 come too soon, even though 2400 completes the
  // work.
  EXPECT_EQ(upkeep.sent(),
            (std::vector<std::string>{
                R"({"step":"indexes","name":"idx_b","done":1,"total":2})",
                R"({"step":"indexes","name":"idx_b","done":2,"total":2})",
                R"({"step":"search","name":"search index","done":2000,"total":3000})",
                R"({"step":"done","name":"","done":0,"total":0})",
            }));
  // Standard error follows its own rule: idx_a, made at 600 ms, gets no line, and the search index
  // gets one only for its final count.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "catalogue indexes: idx_b made (2 of 2)\n"
            "search index: 3000 of 3000 older photos taken in\n");
}

TEST(UpkeepProgress, WorkWithinASecondIsNeverShown) {
  Upkeep upkeep;
  testing::internal::CaptureStderr();
  upkeep.progress.indexes(index(1, "idx_a", false));
  *upkeep.now = milliseconds(900);
  upkeep.progress.indexes(index(1, "idx_a", true));
  upkeep.progress.search_index(10, 10);
  upkeep.progress.finish();
  EXPECT_EQ(upkeep.sent(), std::vector<std::string>{});
  // The line for the search index is written however short the work was.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "search index: 10 of 10 older photos taken in\n");
}

}  // namespace
