// The scan: brings one source (an indexed folder) up to date in the catalogue.
//
// `scan_source_inner` walks the source's root (or takes an explicit list of files), reads once
// what the catalogue knows about the source, makes missing thumbnails of photos already
// catalogued, hands the candidates in batches of 500 to a worker pool of its own, commits each
// batch in one transaction, stamps the source as seen and answers a `ScanReport`. It never
// deletes or moves anything.
//
// Threads. The scan runs on its caller's thread (a blocking-pool thread for the command); the
// per-file work runs on the scan's own pool. Several scans of different sources may run at
// once. The catalogue lock is taken for single units of SQL work only (the source lookup, the
// one read of the source's rows, each batch commit, each refresh of a changed file, the
// stamp), never while a file is read, a thumbnail made or the pool waited for. Events are sent
// from the scan's thread while walking and from the workers while processing; they reach the
// page through the application handle's queue.
//
// Stopping. The scan is a job of kind scan whose subject is the source; `cancel_scan` asks the
// source's running scans to stop. The walk checks the job's token before every entry (the scan
// then fails with "scan cancelled" having written nothing); the batch loop checks it before
// every batch and each file before it starts, every 4 MiB while hashing and once more when its
// new photo is complete (the scan then answers a report of the work done, keeping every
// committed batch). Nothing interrupts a file in progress.
//
// Progress. "scan-progress" events go through two reporters: the walk's, at most one every
// 200 ms, and the processing's, looked at on every third file and at most one every 120 ms;
// "scan-sets-preview" goes with a walking event when the sets changed, and once after the walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "jobs/batch_pool.h"
#include "jobs/events.h"
#include "jobs/progress.h"
#include "photos/photos.h"
#include "util/error.h"
#include "util/json.h"

namespace scanner {

// The counters of one scan, answered to the page in this field order.
struct ScanReport {
  db::SourceId source_id;
  uint64_t total_candidates = 0;
  uint64_t scanned = 0;
  uint64_t added = 0;
  uint64_t duplicates = 0;
  uint64_t already_in = 0;
  uint64_t errors = 0;
  bool operator==(const ScanReport&) const = default;

  static constexpr auto fields() {
    return std::tuple{db::field("source_id", &ScanReport::source_id),
                      db::field("total_candidates", &ScanReport::total_candidates),
                      db::field("scanned", &ScanReport::scanned),
                      db::field("added", &ScanReport::added),
                      db::field("duplicates", &ScanReport::duplicates),
                      db::field("already_in", &ScanReport::already_in),
                      db::field("errors", &ScanReport::errors)};
  }
};

// The `cancel_scan` command's work: asks the source's running scans to stop. A source with
// no running scan is left alone (its next scan starts afresh). Never fails.
void cancel_scan(db::SourceId source_id);

// The clock the scan's throttling reads; tests inject one they move by hand.
using Clock = jobs::Clock;

// The most scan workers a caller may ask for.
inline constexpr size_t kMaxScanWorkers = jobs::BatchPool::kMaxWorkers;

// Seams for tests: the clock, and folders the walk must treat as unreadable (so the skip is
// testable when the tests run as root, who can read everything).
struct ScanHooks {
  Clock clock;
  std::function<bool(const std::filesystem::path&)> refuse_folder;
};

// Scans the source. `workers`: none or 0 means one per logical processor (at most 64).
// `files`: an explicit list (ingest) instead of the walk. Errors: "ioThreads must be at most
// 64, not {n}" (checked first), the catalogue's text ("Query returned no rows"
// for an unknown source), "source root offline: {}", "scan cancelled" (stopped while
// walking), a failed read of the source's rows, a failed batch commit (earlier batches stay),
// a failed stamp.
util::Result<ScanReport> scan_source_inner(const jobs::Events& events, db::SourceId source_id,
                                           std::optional<size_t> workers,
                                           std::optional<std::vector<std::filesystem::path>> files,
                                           const ScanHooks& hooks = {});

// ---- the row a new file becomes, and the other outcomes of the per-file step ----

using NewPhoto = photos::Photo;
using IptcFill = photos::IptcFill;
struct Skipped {};
struct Failed {};
using Outcome = std::variant<Skipped, Failed, NewPhoto, IptcFill>;

// Writes one batch's outcomes in one transaction through `photos::add_scanned` (new photos
// inserted, IPTC fills applied).
// An empty batch touches nothing. Error: the database's; the whole batch is then rolled back.
util::Status commit_batch(db::SourceId source_id, const std::vector<Outcome>& outcomes);

// The set of a relative path: its first folder ("\" read as "/"), none for root files.
std::optional<std::string> set_name_of(std::string_view relative_path);
// The first read of up to 4096 bytes returned bytes and all were zero.
bool looks_zeroed(const std::filesystem::path& path);
// File times as "%Y-%m-%d %H:%M:%S" UTC, links followed; none when unreadable. The creation
// time falls back to the modification time where the file system keeps none.
std::optional<std::string> file_mtime_iso(const std::filesystem::path& path);
std::optional<std::string> file_created_iso(const std::filesystem::path& path);

}  // namespace scanner
