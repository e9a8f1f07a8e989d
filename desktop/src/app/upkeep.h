// The progress of the catalogue's upkeep after opening (the query indexes a large catalogue
// lacked, then the photos catalogued before the search index existed taken into it), told on
// standard error and, once the work has taken a second, to the window.
//
// The window's event, "upkeep-progress", carries {step, name, done, total}:
//   step "indexes"  name the index being made, done the indexes made so far, total the missing
//   step "search"   name "search index", done and total the older photos taken in so far and
//                   in all
//   step "done"     the work has ended (name "", done and total 0); sent only when an event
//                   was sent before it
// Updates go out at most every half second; the page keeps the last.
//
// Threads: one upkeep is reported from one thread (the upkeep worker). The index builds report
// from inside SQLite's work (db::make_missing_indexes), so nothing here touches the catalogue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "db/db.h"
#include "jobs/events.h"
#include "jobs/progress.h"

namespace app {

inline constexpr std::string_view kUpkeepProgressEvent = "upkeep-progress";

class UpkeepProgress {
 public:
  // Work that ends within this time is never shown in the window.
  static constexpr std::chrono::seconds kShownAfter{1};
  static constexpr std::chrono::milliseconds kInterval{500};

  // The work begins now. `clock` empty means the steady clock (tests pass their own).
  explicit UpkeepProgress(jobs::Events events, jobs::Clock clock = {});

  // A report of `db::make_missing_indexes`. Standard error gets "catalogue indexes: NAME made
  // (n of m)" for each index made once the work has taken a second.
  void indexes(const db::IndexProgress& progress);
  // A report of `photos::tend_search_index`. Standard error gets "search index: n of m older
  // photos taken in" at most every second, and for the last step.
  void search_index(std::int64_t done, std::int64_t total);
  // The work has ended: the window is told when it was shown anything.
  void finish();

 private:
  void show(std::string_view step, std::string_view name, std::int64_t done, std::int64_t total);

  jobs::ProgressReporter reporter_;
  const jobs::TimePoint begun_;
  bool shown_ = false;
  bool searching_ = false;
  jobs::TimePoint last_search_line_{};
};

}  // namespace app
