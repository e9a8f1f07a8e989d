/*
 * Passes upkeep reports to standard error and, through a rate-limited reporter, to the window.
 * Both kinds of report end in show(), which drops window updates until the work has lasted
 * kShownAfter and remembers whether one was sent; finish() relies on that memory to decide whether
 * a closing event is due.
 */
#include "app/upkeep.h"

#include <cstdio>
#include <string>
#include <utility>

#include "util/json.h"

namespace app {

UpkeepProgress::UpkeepProgress(jobs::Events events, jobs::Clock clock)
    : reporter_(std::move(events), std::string(kUpkeepProgressEvent), kInterval, std::move(clock)),
      begun_(reporter_.start()) {}

void UpkeepProgress::indexes(const db::IndexProgress& progress) {
  if (progress.made && reporter_.now() - begun_ >= kShownAfter) {
    std::fprintf(stderr, "catalogue indexes: %.*s made (%d of %d)\n",
                 static_cast<int>(progress.name.size()), progress.name.data(), progress.number,
                 progress.missing);
  }
  // An index still being made does not count as done: the third of five reports 2 before it is
  // made and 3 after.
  show("indexes", progress.name, progress.made ? progress.number : progress.number - 1,
       progress.missing);
}

void UpkeepProgress::search_index(std::int64_t done, std::int64_t total) {
  const jobs::TimePoint now = reporter_.now();
  // The first report starts the one-second wait, so a short run prints just its closing line.
  if (!searching_) {
    searching_ = true;
    last_search_line_ = now;
  }
  if (done >= total || now - last_search_line_ >= std::chrono::seconds(1)) {
    last_search_line_ = now;
    std::fprintf(stderr, "search index: %lld of %lld older photos taken in\n",
                 static_cast<long long>(done), static_cast<long long>(total));
  }
  show("search", "search index", done, total);
}

void UpkeepProgress::finish() {
  if (shown_)
    reporter_.send(util::OrderedJson{{"step", "done"}, {"name", ""}, {"done", 0}, {"total", 0}});
}

void UpkeepProgress::show(std::string_view step, std::string_view name, std::int64_t done,
                          std::int64_t total) {
  if (reporter_.now() - begun_ < kShownAfter) return;
  const bool sent = reporter_.offer([&] {
    return util::OrderedJson{{"step", step}, {"name", name}, {"done", done}, {"total", total}};
  });
  // Stays true once set: an update held back later must not cancel the closing event.
  shown_ = shown_ || sent;
}

}  // namespace app
