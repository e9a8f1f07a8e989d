// Sources: the folders the user registered for cataloguing, with their live state.
//
// Threads: every operation may run on any thread; each takes the catalogue lock (`db::conn`)
// itself for its statements, so the caller must not hold a guard. Folder tests (is the root
// folder reachable now?) run without the lock, so a dead network mount delays only its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "photos/photos.h"
#include "util/error.h"
#include "util/json.h"

namespace sources {

// One source as the page and the website build see it. Written with keys in field order.
struct Source {
  db::SourceId id;
  std::string label;
  std::string root_path;
  std::string kind;
  bool active = true;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  bool online_now = false;       // the root folder is a folder right now (links followed)
  std::int64_t photo_count = 0;  // photos of the source that are not hidden

  // Read from "sources s".
  static constexpr auto fields() {
    return std::tuple{
        db::field("id", &Source::id, db::kGenerated),
        db::field("label", &Source::label),
        db::field("root_path", &Source::root_path),
        db::field("kind", &Source::kind),
        db::field("active", &Source::active),
        db::field("last_seen_at", &Source::last_seen_at),
        db::field("created_at", &Source::created_at, db::kGenerated),
        db::field("online_now", &Source::online_now, db::kJsonOnly),
        db::field("photo_count", &Source::photo_count, db::kComputed,
                  "COALESCE((SELECT c.visible FROM photo_counts c WHERE c.source_id = s.id), 0)")};
  }
};

// True when the path names a folder now (links followed); false on any failure to tell.
bool is_folder(const std::string& path);

// How `online_now` is found; tests pass their own to watch when it runs.
using FolderTest = std::function<bool(const std::string& path)>;

// Every source, ordered by label (byte order), or the database error. The folder tests run
// after the catalogue lock is released.
util::Result<std::vector<Source>> list_all(const FolderTest& folder_test = is_folder);

// One source by id, or the database error ("Query returned no rows" when there is none).
util::Result<Source> fetch_by_id(db::SourceId id);

// Registers a folder. Errors: "path does not exist or is not a directory: {root_path}" when the
// root is not a folder (nothing written); "insert source" with the database error as cause
// (for instance a root path registered already); the read-back's database error.
util::Result<Source> add(const std::string& label, const std::string& root_path,
                         const std::string& kind);

// Deletes the source; its photos, their memberships and links go with it. Files are not
// touched. An unknown id is no error. The work goes in steps of a few thousand photos, each its
// own transaction: the catalogue lock is never held for long, and a failure part-way keeps the
// source with what the failed step would have removed (removing it again finishes). With a
// removal runner (photos/photos.h) it returns once the photos are cleared of what refers to them
// and the source row is gone: every read leaves the photos out from then on, and the runner's
// worker deletes their rows. Without one, the photos go before the source row, and it returns
// when all are gone. `step` is the number of photos per step.
inline constexpr std::int64_t kRemovalStep = photos::kRemovalStep;
util::Status remove(db::SourceId id, std::int64_t step = kRemovalStep);

}  // namespace sources
