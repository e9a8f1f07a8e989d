#include "sources/sources.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
  // A large source goes in steps of one short transaction each, so that the window's queries
  // get the lock in between; the source row goes last and takes with it whatever the steps
  // left (photos a scan added meanwhile) through the schema's foreign keys. The steps leave
  // their pages in the write-ahead log; it is copied into the database outside the lock each
  // time it has grown to kLogPagesToCopy, and once more after the last step, so that the copy
  // of pages written again by later steps is made once and no query waits for it.
  constexpr std::int64_t kLogPagesToCopy = 16'384;  // 64 MiB of 4 KiB pages
  bool written = false;
  for (;;) {
    auto removed = photos::remove_from_source(id, step);
    if (!removed) {
      if (written) (void)db::checkpoint();  // what the steps before wrote; SQLite's later
      return util::fail(removed.error());   // commits copy it otherwise
    }
    written = written || removed->removed > 0;
    const bool last = removed->removed < step;
    if (written && (last || removed->log_pages >= kLogPagesToCopy)) {
      // A copy that cannot be made now (another one running) is left to SQLite's own
      // checkpoint at a later commit.
      (void)db::checkpoint();
    }
    if (last) break;
    // The lock does not queue its waiters: without a pause the next step would take it again
    // before a waiting query has woken, and the window would wait for the whole removal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto guard = db::conn();
  auto removed = guard.execute("DELETE FROM sources WHERE id = ?1", {id});
  if (!removed) return util::fail(removed.error());
  return {};
}

}  // namespace sources
