#include "sources/sources.h"

#include <fmt/format.h>

#include <filesystem>

#include "db/db.h"
#include "photos/photos.h"
#include "util/text.h"

namespace sources {
namespace {

// The visible photos of a source come from the counts the catalogue keeps (db/schema.h) rather
// than from counting its rows (see `Source::fields`).
const std::string kSelect = "SELECT " + db::select_list<Source>("s.") + " FROM sources s";

util::Result<Source> fetch_locked(db::Guard& guard, db::SourceId id) {
  return guard.query_row(kSelect + " WHERE s.id = ?1", {id}, db::read_record<Source>);
}

}  // namespace

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

util::Result<std::vector<Source>> list_all(const FolderTest& folder_test) {
  util::Result<std::vector<Source>> listed;
  {
    auto guard = db::conn();
    listed = guard.query(kSelect + " ORDER BY s.label", {}, db::read_record<Source>);
  }
  if (!listed) return listed;
  // Outside the lock: a network share that has gone away may take long to answer.
  for (Source& source : *listed) source.online_now = folder_test(source.root_path);
  return listed;
}

util::Result<Source> fetch_by_id(db::SourceId id) {
  util::Result<Source> source;
  {
    auto guard = db::conn();
    source = fetch_locked(guard, id);
  }
  if (source) source->online_now = is_folder(source->root_path);
  return source;
}

util::Result<Source> add(const std::string& label, const std::string& root_path,
                         const std::string& kind) {
  if (!is_folder(root_path)) {
    return util::fail(
        fmt::format("path does not exist or is not a directory: {}", util::excerpt(root_path)));
  }
  util::Result<Source> added;
  {
    auto guard = db::conn();
    const Source source{.label = label, .root_path = root_path, .kind = kind};
    auto inserted =
        guard.execute(db::insert_statement<Source>("sources"), db::insert_params(source));
    if (!inserted) return util::fail(inserted.error().context("insert source"));
    added = fetch_locked(guard, db::SourceId(guard.last_insert_rowid()));
  }
  if (added) added->online_now = is_folder(added->root_path);
  return added;
}

util::Status remove(db::SourceId id, std::int64_t step) {
  // With a worker to delete the photo rows afterwards, only what refers to them goes now; the
  // rows themselves are most of the work (every index of the photos). Without one, the photos go
  // first, as the source row would take them.
  auto cleared = photos::has_removal_runner() ? photos::detach_source_photos(id, step)
                                              : photos::remove_source_photos(id, step);
  if (!cleared) return cleared;
  auto left_over = photos::set_aside_source(id);
  if (!left_over) return util::fail(left_over.error());
  if (*left_over) return photos::start_finishing_removals();
  return {};
}

}  // namespace sources
