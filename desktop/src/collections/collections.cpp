#include "collections/collections.h"

#include <algorithm>

#include "db/db.h"
#include "util/text.h"

namespace collections {
namespace {

constexpr std::string_view kNameRequired = "Collection name required";

util::Result<std::uint64_t> for_each_membership(std::int64_t id,
                                                const std::vector<std::int64_t>& photo_ids,
                                                std::string_view sql) {
  if (photo_ids.empty()) return 0;
  auto guard = db::conn();
  auto transaction = guard.begin();
  if (!transaction) return util::fail(transaction.error());
  std::uint64_t total = 0;
  {
    auto statement = guard.prepare(sql);
    if (!statement) return util::fail(statement.error());
    for (std::int64_t photo_id : photo_ids) {
      auto changed = statement->run({id, photo_id});
      if (!changed) return util::fail(changed.error());  // the transaction rolls back
      total += static_cast<std::uint64_t>(*changed);
    }
  }
  if (auto committed = transaction->commit(); !committed) return util::fail(committed.error());
  return total;
}

util::Status single(std::string_view sql, const db::Params& params) {
  auto guard = db::conn();
  if (auto done = guard.execute(sql, params); !done) return util::fail(done.error());
  return {};
}

// The columns id, name, kind, cover_photo_id, cover_focus, created_at, in that order.
Collection read_collection(db::Row& row) {
  Collection collection;
  collection.id = row.integer(0);
  collection.name = row.text(1);
  collection.kind = row.text(2);
  collection.cover_photo_id = row.optional_integer(3);
  collection.cover_focus = row.real(4);
  collection.created_at = row.text(5);
  return collection;
}

}  // namespace

void to_json(util::OrderedJson& json, const Collection& collection) {
  json = util::OrderedJson::object();
  json["id"] = collection.id;
  json["name"] = collection.name;
  json["kind"] = collection.kind;
  json["count"] = collection.count;
  json["cover_photo_id"] = collection.cover_photo_id;
  json["cover_focus"] = collection.cover_focus;
  json["created_at"] = collection.created_at;
}

util::Result<std::vector<Collection>> list_all() {
  auto guard = db::conn();
  return guard.query(
      "SELECT c.id, c.name, c.kind, c.cover_photo_id, c.cover_focus, c.created_at, "
      "(SELECT COUNT(*) FROM collection_photos cp JOIN photos p ON p.id = cp.photo_id "
      "WHERE cp.collection_id = c.id) AS n "
      "FROM collections c ORDER BY c.name COLLATE NOCASE",
      {}, [](db::Row& row) {
        Collection collection = read_collection(row);
        collection.count = row.integer(6);
        return collection;
      });
}

util::Result<Collection> create(const std::string& name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return util::fail(std::string(kNameRequired));
  auto guard = db::conn();
  if (auto inserted =
          guard.execute("INSERT INTO collections (name, kind) VALUES (?1, 'manual')", {trimmed});
      !inserted) {
    return util::fail(inserted.error());
  }
  return guard.query_row(
      "SELECT id, name, kind, cover_photo_id, cover_focus, created_at FROM collections "
      "WHERE id = ?1",
      {guard.last_insert_rowid()}, read_collection);
}

util::Status rename(std::int64_t id, const std::string& name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return util::fail(std::string(kNameRequired));
  return single("UPDATE collections SET name = ?1 WHERE id = ?2", {trimmed, id});
}

util::Status remove(std::int64_t id) {
  return single("DELETE FROM collections WHERE id = ?1", {id});
}

util::Status set_cover(std::int64_t id, std::optional<std::int64_t> photo_id) {
  return single("UPDATE collections SET cover_photo_id = ?1 WHERE id = ?2", {photo_id, id});
}

util::Status set_cover_focus(std::int64_t id, double focus) {
  return single("UPDATE collections SET cover_focus = ?1 WHERE id = ?2",
                {std::clamp(focus, 0.0, 100.0), id});
}

util::Result<std::uint64_t> add_photos(std::int64_t id,
                                       const std::vector<std::int64_t>& photo_ids) {
  return for_each_membership(
      id, photo_ids,
      "INSERT OR IGNORE INTO collection_photos (collection_id, photo_id) VALUES (?1, ?2)");
}

util::Result<std::uint64_t> remove_photos(std::int64_t id,
                                          const std::vector<std::int64_t>& photo_ids) {
  return for_each_membership(
      id, photo_ids, "DELETE FROM collection_photos WHERE collection_id = ?1 AND photo_id = ?2");
}

}  // namespace collections
