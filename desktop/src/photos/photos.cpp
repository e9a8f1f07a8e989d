#include "photos/photos.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "db/db.h"
#include "photos/query.h"
#include "util/mutex.h"
#include "util/text.h"

namespace photos {
Photo read_photo(db::Row& row) {
  return db::read_record<Photo>(row);
}

std::string search_pattern(const std::string& trimmed_query) {
  std::string escaped;
  for (char c : trimmed_query) {
    if (c == '%') escaped += '\\';
    escaped += c;
  }
  std::string pattern = "%";
  for (char c : escaped) {
    if (c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

FileType file_type_from_text(std::string_view text) {
  if (text == "image") return FileType::Image;
  if (text == "video") return FileType::Video;
  return FileType::Any;
}

Has360 has_360_from_text(std::string_view text) {
  if (text == "yes") return Has360::Yes;
  if (text == "no") return Has360::No;
  return Has360::Any;
}

HiddenPhotos hidden_from_text(std::string_view text) {
  if (text == "only") return HiddenPhotos::Only;
  if (text == "include") return HiddenPhotos::Included;
  return HiddenPhotos::Excluded;
}

SortOrder sort_from_text(std::string_view text) {
  static constexpr std::pair<std::string_view, SortOrder> kOrders[] = {
      {"date-desc", SortOrder::DateDesc},   {"date-asc", SortOrder::DateAsc},
      {"name-asc", SortOrder::NameAsc},     {"name-desc", SortOrder::NameDesc},
      {"size-asc", SortOrder::SizeAsc},     {"size-desc", SortOrder::SizeDesc},
      {"rating-asc", SortOrder::RatingAsc}, {"rating-desc", SortOrder::RatingDesc}};
  for (const auto& [name, order] : kOrders) {
    if (text == name) return order;
  }
  return SortOrder::DateDesc;
}

util::Result<std::vector<Photo>> list(const Filters& filters, SortOrder sort, std::int64_t limit,
                                      std::int64_t offset) {
  auto guard = db::conn();
  if (auto page = deep_page(guard, filters, sort, limit, offset)) return std::move(*page);
  Query query = list_query(filters, sort, limit, offset, search_index_state(guard));
  return guard.query(query.sql, query.params, read_photo);
}

util::Result<std::int64_t> count(const Filters& filters) {
  auto guard = db::conn();
  std::optional<Query> kept = kept_count_query(filters);
  Query query = kept ? std::move(*kept) : count_query(filters, search_index_state(guard));
  return guard.query_row(query.sql, query.params, [](db::Row& row) { return row.integer(0); });
}

util::Result<Photo> by_id(db::PhotoId id) {
  auto guard = db::conn();
  return guard.query_row("SELECT " + db::select_list<Photo>() + " FROM photos WHERE id = ?1" +
                             db::without_removed_sources("source_id"),
                         {id}, read_photo);
}

util::Result<Location> location(db::PhotoId photo_id) {
  auto guard = db::conn();
  return guard.query_row(
      "SELECT s.root_path, p.relative_path, p.sha256, p.mime, p.is_video FROM photos p "
      "JOIN sources s ON s.id = p.source_id WHERE p.id = ?1",
      {photo_id}, [](db::Row& row) {
        Location found;
        std::string root = row.text(0);
        found.path = std::filesystem::path(root) / row.text(1);
        found.sha256 = row.text(2);
        found.mime = row.optional_text(3);
        found.is_video = row.flag(4);
        return found;
      });
}

util::Result<std::filesystem::path> original_path(db::PhotoId photo_id) {
  auto found = location(photo_id);
  if (!found) return util::fail(found.error());
  return std::move(found->path);
}

util::Status add_scanned(const std::vector<Photo>& added, const std::vector<IptcFill>& fills) {
  if (added.empty() && fills.empty()) return {};
  // A left-over photo of a removed source still holds its content's hash, which no other photo
  // may hold: the removal is finished before anything is added.
  if (!added.empty()) {
    if (auto finished = finish_removals(); !finished) return finished;
  }
  auto guard = db::conn();
  auto tx = guard.begin();
  if (!tx) return util::fail(tx.error());
  auto insert = guard.prepare(db::insert_statement<Photo>("photos", " OR IGNORE"));
  if (!insert) return util::fail(insert.error());
  for (const Photo& photo : added) {
    if (auto done = insert->run(db::insert_params(photo)); !done) return util::fail(done.error());
  }
  auto fill = guard.prepare("UPDATE photos SET iptc_json = ?1 WHERE id = ?2 AND iptc_json IS NULL");
  if (!fill) return util::fail(fill.error());
  for (const IptcFill& iptc : fills) {
    if (auto done = fill->run({iptc.iptc_json, iptc.photo_id}); !done) {
      return util::fail(done.error());
    }
  }
  return tx->commit();
}

namespace {

// One statement under the catalogue lock; its database error on failure.
util::Status run_statement(std::string_view sql, const db::Params& params) {
  auto guard = db::conn();
  if (auto done = guard.execute(sql, params); !done) return util::fail(done.error());
  return {};
}

}  // namespace

util::Status refresh_file_dates(db::SourceId source_id, const std::string& relative_path,
                                const Refresh& refresh) {
  return run_statement(
      "UPDATE photos SET file_created = COALESCE(file_created, ?1), file_mtime = "
      "COALESCE(?2, file_mtime) WHERE source_id = ?3 AND relative_path = ?4",
      {refresh.file_created, refresh.file_mtime, source_id, relative_path});
}

util::Status refresh_file(db::SourceId source_id, const std::string& relative_path,
                          const Refresh& refresh) {
  return run_statement(
      "UPDATE photos SET rating = COALESCE(NULLIF(?1, 0), rating), color_label = "
      "COALESCE(?2, color_label), lat = COALESCE(lat, ?3), lon = COALESCE(lon, ?4), is_360 "
      "= MAX(is_360, ?5), file_created = COALESCE(file_created, ?6), file_mtime = "
      "COALESCE(?7, file_mtime) WHERE source_id = ?8 AND relative_path = ?9",
      {refresh.rating, refresh.color_label, refresh.lat, refresh.lon, refresh.is_360 ? 1 : 0,
       refresh.file_created, refresh.file_mtime, source_id, relative_path});
}

util::Status set_thumb_ready(db::PhotoId photo_id, bool ready) {
  return run_statement("UPDATE photos SET thumb_ready = ?1 WHERE id = ?2",
                       {ready ? 1 : 0, photo_id});
}

util::Status set_thumb_ready_for_content(const std::string& sha256) {
  return run_statement("UPDATE photos SET thumb_ready = 1 WHERE sha256 = ?1", {sha256});
}

util::Status set_thumbs_ready(const std::vector<db::PhotoId>& photo_ids) {
  if (photo_ids.empty()) return {};
  auto guard = db::conn();
  auto update = guard.prepare("UPDATE photos SET thumb_ready = 1 WHERE id = ?1");
  if (!update) return util::fail(update.error());
  for (const db::PhotoId id : photo_ids) {
    if (auto done = update->run({id}); !done) return util::fail(done.error());
  }
  return {};
}

util::Status set_corrupt(db::PhotoId photo_id, bool corrupt) {
  // A damaged original has no thumbnail: both flags change in one statement.
  return run_statement(
      "UPDATE photos SET corrupt = ?1, thumb_ready = CASE WHEN ?1 THEN 0 ELSE thumb_ready END "
      "WHERE id = ?2",
      {corrupt ? 1 : 0, photo_id});
}

namespace {

// What the schema's foreign keys to photos do when photos are deleted (db/schema.h), for the
// photos whose ids the statement "{}" reads: memberships go, covers and tearsheet links clear.
constexpr std::string_view kReferencesToPhotos[] = {
    "DELETE FROM collection_photos WHERE photo_id IN ({})",
    "UPDATE collections SET cover_photo_id = NULL WHERE cover_photo_id IN ({})",
    "UPDATE tearsheet_photos SET photo_id = NULL WHERE photo_id IN ({})",
};

// The connection's settings for removing many photos, restored when it ends (after the
// transaction: declare it before). Foreign keys are left to the statements of the step, which
// do their work one set at a time where SQLite would look up every child table once per
// deleted photo (and read every collection, whose covers have no index). Deleted cells are
// cleared only where that costs no extra page write ("FAST"): the b-tree pages hold nothing of
// the removed rows, the pages freed by the removal may. The connection does not copy its
// write-ahead log into the database at the commit (the copy and its disk syncs would hold the
// catalogue lock): the size of the log is noted instead, and the caller has it copied outside
// the lock (`db::checkpoint`).
class BulkRemovalSettings {
 public:
  explicit BulkRemovalSettings(db::Guard& guard) : guard_(guard) {
    auto setting = [&](const char* pragma, std::int64_t fallback) {
      return guard.query_row(pragma, {}, [](db::Row& row) { return row.integer(0); })
          .value_or(fallback);
    };
    secure_delete_ = setting("PRAGMA secure_delete", 1);
    autocheckpoint_ = setting("PRAGMA wal_autocheckpoint", 1000);
    (void)guard.execute_batch("PRAGMA foreign_keys = OFF; PRAGMA secure_delete = FAST");
    sqlite3_wal_hook(guard.raw(), &BulkRemovalSettings::note_log_pages, &log_pages_);
  }
  ~BulkRemovalSettings() {
    constexpr const char* kSecureDelete[] = {"OFF", "ON", "FAST"};
    const char* secure_delete =
        kSecureDelete[secure_delete_ >= 0 && secure_delete_ <= 2 ? secure_delete_ : 1];
    (void)guard_.execute_batch(std::string("PRAGMA foreign_keys = ON; PRAGMA secure_delete = ") +
                               secure_delete);
    // Puts SQLite's own checkpoint after each commit back in place of the note.
    sqlite3_wal_autocheckpoint(guard_.raw(), static_cast<int>(autocheckpoint_));
  }
  BulkRemovalSettings(const BulkRemovalSettings&) = delete;
  BulkRemovalSettings& operator=(const BulkRemovalSettings&) = delete;

  // The pages the write-ahead log held after the last commit.
  std::int64_t log_pages() const { return log_pages_; }

 private:
  static int note_log_pages(void* log_pages, sqlite3*, const char*, int pages) {
    *static_cast<std::int64_t*>(log_pages) = pages;
    return SQLITE_OK;
  }

  db::Guard& guard_;
  std::int64_t secure_delete_ = 1;
  std::int64_t autocheckpoint_ = 1000;
  std::int64_t log_pages_ = 0;
};

}  // namespace

util::Result<RemovalStep> remove_from_source(db::SourceId source_id, std::int64_t at_most) {
  // The rows every foreign key to photos names, in the schema's own actions (db/schema.h), then
  // the photos themselves. Each statement reads the same ids: nothing removes photos before the
  // last one.
  constexpr std::string_view kBatch =
      "SELECT id FROM photos WHERE source_id = ?1 ORDER BY id LIMIT ?2";
  auto guard = db::conn();
  const BulkRemovalSettings settings(guard);
  auto tx = guard.begin(db::TransactionKind::Immediate);
  if (!tx) return util::fail(tx.error());
  RemovalStep step;
  for (std::string_view statement : kReferencesToPhotos) {
    auto done = guard.execute(fmt::format(fmt::runtime(statement), kBatch), {source_id, at_most});
    if (!done) return util::fail(done.error());
  }
  auto removed = guard.execute(fmt::format("DELETE FROM photos WHERE id IN ({})", kBatch),
                               {source_id, at_most});
  if (!removed) return util::fail(removed.error());
  step.removed = *removed;
  if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
  step.log_pages = settings.log_pages();
  return step;
}

namespace {

// The foreign keys' part of `remove_from_source` for the source's photos after `after_id`, up to
// `at_most` of them; `after_id` moves to the last one. The photos stay.
util::Result<RemovalStep> detach_step(db::SourceId source_id, std::int64_t& after_id,
                                      std::int64_t at_most) {
  constexpr std::string_view kBatch =
      "SELECT id FROM photos WHERE source_id = ?1 AND id > ?2 ORDER BY id LIMIT ?3";
  const db::Params params{source_id, after_id, at_most};
  auto guard = db::conn();
  const BulkRemovalSettings settings(guard);
  auto tx = guard.begin(db::TransactionKind::Immediate);
  if (!tx) return util::fail(tx.error());
  auto batch =
      guard.query_row(fmt::format("SELECT COUNT(*), COALESCE(MAX(id), ?2) FROM ({})", kBatch),
                      params, [](db::Row& row) {
                        return std::pair{row.integer(0), row.integer(1)};
                      });
  if (!batch) return util::fail(batch.error());
  for (std::string_view statement : kReferencesToPhotos) {
    auto done = guard.execute(fmt::format(fmt::runtime(statement), kBatch), params);
    if (!done) return util::fail(done.error());
  }
  if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
  after_id = batch->second;
  return RemovalStep{.removed = batch->first, .log_pages = settings.log_pages()};
}

// Runs `one_step` until it handles fewer than `step` photos. The window's queries get the lock
// between steps. The steps leave their pages in the write-ahead log; it is copied into the
// database outside the lock each time it has grown to kLogPagesToCopy, and once more after the
// last step, so that the copy of pages written again by later steps is made once and no query
// waits for it.
util::Status in_steps(std::int64_t step,
                      const std::function<util::Result<RemovalStep>(std::int64_t)>& one_step) {
  constexpr std::int64_t kLogPagesToCopy = 16'384;  // 64 MiB of 4 KiB pages
  bool written = false;
  for (;;) {
    auto done = one_step(step);
    if (!done) {
      if (written) (void)db::checkpoint();  // what the steps before wrote; SQLite's later
      return util::fail(done.error());      // commits copy it otherwise
    }
    written = written || done->removed > 0;
    const bool last = done->removed < step;
    if (written && (last || done->log_pages >= kLogPagesToCopy)) {
      // A copy that cannot be made now (another one running) is left to SQLite's own
      // checkpoint at a later commit.
      (void)db::checkpoint();
    }
    if (last) return {};
    // The lock does not queue its waiters: without a pause the next step would take it again
    // before a waiting query has woken, and the window would wait for the whole removal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

util::Mutex g_finishing;  // one `finish_removals` at a time

util::Mutex g_runner_mutex;
std::function<void()> g_runner GUARDED_BY(g_runner_mutex);

}  // namespace

util::Status remove_source_photos(db::SourceId source_id, std::int64_t step) {
  return in_steps(step,
                  [&](std::int64_t at_most) { return remove_from_source(source_id, at_most); });
}

util::Status detach_source_photos(db::SourceId source_id, std::int64_t step) {
  std::int64_t after_id = 0;
  return in_steps(step,
                  [&](std::int64_t at_most) { return detach_step(source_id, after_id, at_most); });
}

util::Result<bool> set_aside_source(db::SourceId source_id) {
  auto guard = db::conn();
  // Without the foreign keys' cascade, which would delete every photo in this transaction.
  const BulkRemovalSettings settings(guard);
  auto tx = guard.begin(db::TransactionKind::Immediate);
  if (!tx) return util::fail(tx.error());
  auto recorded = guard.execute(
      "INSERT OR IGNORE INTO removed_sources (source_id) SELECT id FROM sources WHERE id = ?1 "
      "AND EXISTS (SELECT 1 FROM photos WHERE source_id = ?1)",
      {source_id});
  if (!recorded) return util::fail(recorded.error());
  // Before the commit, under the lock: no read sees the source gone and its photos in.
  if (*recorded > 0) db::set_removals_pending(true);
  if (auto removed = guard.execute("DELETE FROM sources WHERE id = ?1", {source_id}); !removed) {
    return util::fail(removed.error());
  }
  if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
  return *recorded > 0;
}

util::Status finish_removals(std::int64_t step) {
  util::MutexLock finishing(g_finishing);
  for (;;) {
    if (!db::removals_pending()) return {};
    util::Result<std::vector<std::int64_t>> recorded;
    {
      auto guard = db::conn();
      recorded = guard.query("SELECT source_id FROM removed_sources ORDER BY source_id", {},
                             [](db::Row& row) { return row.integer(0); });
      // Cleared under the lock that every recording holds: none is missed.
      if (recorded && recorded->empty()) db::set_removals_pending(false);
    }
    if (!recorded) return util::fail(recorded.error());
    if (recorded->empty()) return {};
    std::int64_t finished = 0;
    for (std::int64_t id : *recorded) {
      const db::SourceId source_id(id);
      if (auto removed = remove_source_photos(source_id, step); !removed) return removed;
      auto guard = db::conn();
      auto done = guard.execute(
          "DELETE FROM removed_sources WHERE source_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
          "photos WHERE source_id = ?1)",
          {source_id});
      if (!done) return util::fail(done.error());
      finished += *done;
    }
    // Nothing can add photos to a source without its row; should some stay all the same, they
    // stay left out rather than be tried again for ever.
    if (finished == 0) return util::fail("photos of a removed source remain");
  }
}

void set_removal_runner(std::function<void()> start) {
  util::MutexLock lock(g_runner_mutex);
  g_runner = std::move(start);
}

bool has_removal_runner() {
  util::MutexLock lock(g_runner_mutex);
  return static_cast<bool>(g_runner);
}

util::Status start_finishing_removals() {
  if (!db::removals_pending()) return {};
  {
    util::MutexLock lock(g_runner_mutex);
    if (g_runner) {
      g_runner();
      return {};
    }
  }
  return finish_removals();
}

}  // namespace photos
