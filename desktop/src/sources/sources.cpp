#include "sources/sources.h"

#include <fmt/format.h>

#include <filesystem>

#include "db/db.h"
#include "util/text.h"

namespace sources {
namespace {

// The visible photos of a source come from the counts the catalogue keeps (db/schema.h) rather
// than from counting its rows.
constexpr std::string_view kSelect =
    "SELECT s.id, s.label, s.root_path, s.kind, s.active, s.last_seen_at, s.created_at, "
    "COALESCE((SELECT c.visible FROM photo_counts c WHERE c.source_id = s.id), 0) ";

Source read_source(db::Row& row) {
  Source source;
  source.root_path = row.text(2);
  source.id = row.integer(0);
  source.label = row.text(1);
  source.kind = row.text(3);
  source.active = row.integer(4) != 0;
  source.last_seen_at = row.optional_text(5);
  source.created_at = row.text(6);
  source.photo_count = row.integer(7);
  return source;
}

util::Result<Source> fetch_locked(db::Guard& guard, std::int64_t id) {
  return guard.query_row(std::string(kSelect) + "FROM sources s WHERE s.id = ?1", {id},
                         read_source);
}

}  // namespace

void to_json(util::OrderedJson& json, const Source& source) {
  json = util::OrderedJson::object();
  json["id"] = source.id;
  json["label"] = source.label;
  json["root_path"] = source.root_path;
  json["kind"] = source.kind;
  json["active"] = source.active;
  json["last_seen_at"] = source.last_seen_at;
  json["created_at"] = source.created_at;
  json["online_now"] = source.online_now;
  json["photo_count"] = source.photo_count;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

util::Result<std::vector<Source>> list_all(const FolderTest& folder_test) {
  util::Result<std::vector<Source>> listed;
  {
    auto guard = db::conn();
    listed = guard.query(std::string(kSelect) + "FROM sources s ORDER BY s.label", {}, read_source);
  }
  if (!listed) return listed;
  // Outside the lock: a network share that has gone away may take long to answer.
  for (Source& source : *listed) source.online_now = folder_test(source.root_path);
  return listed;
}

util::Result<Source> fetch_by_id(std::int64_t id) {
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
    auto inserted =
        guard.execute("INSERT INTO sources (label, root_path, kind) VALUES (?1, ?2, ?3)",
                      {label, root_path, kind});
    if (!inserted) return util::fail(inserted.error().context("insert source"));
    added = fetch_locked(guard, guard.last_insert_rowid());
  }
  if (added) added->online_now = is_folder(added->root_path);
  return added;
}

util::Status remove(std::int64_t id) {
  // A large source goes in steps of one short transaction each, so that the window's queries
  // get the lock in between; the source row goes last and takes with it whatever the steps
  // left (photos a scan added meanwhile). The foreign keys remove the memberships and clear the
  // covers and tearsheet links of every photo.
  constexpr std::int64_t kStep = 5'000;
  for (;;) {
    auto guard = db::conn();
    auto tx = guard.begin();
    if (!tx) return util::fail(tx.error());
    auto removed = guard.execute(
        "DELETE FROM photos WHERE id IN (SELECT id FROM photos WHERE source_id = ?1 LIMIT ?2)",
        {id, kStep});
    if (!removed) return util::fail(removed.error());
    if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
    if (*removed < kStep) break;
  }
  auto guard = db::conn();
  auto removed = guard.execute("DELETE FROM sources WHERE id = ?1", {id});
  if (!removed) return util::fail(removed.error());
  return {};
}

}  // namespace sources
