/*
 * Reads and changes the collections table and its collection_photos links on the shared catalogue
 * connection. Changes to one collection row go through `single`; membership changes go through
 * `for_each_membership`, which runs one statement per photo inside a transaction. Reads build
 * records from `kSelect`, and database errors come back as results.
 */
#include "collections/collections.h"

#include <algorithm>

#include "db/db.h"
#include "util/text.h"

namespace collections {
namespace {

constexpr std::string_view kNameRequired = "Collection name required";

// The SQL must take the collection id as ?1 and the photo id as ?2. The total sums the rows each
// run changed, so repeats add 0: adding 7, 7, 9 when 9 is already a member answers 1.
util::Result<std::uint64_t> for_each_membership(db::CollectionId id,
                                                const std::vector<db::PhotoId>& photo_ids,
                                                std::string_view sql) {
  if (photo_ids.empty()) return 0;
  auto guard = db::conn();
  // Declared after the guard, so an early return destroys it first and the rollback happens while
  // the catalogue lock is still held.
  auto transaction = guard.begin();
  if (!transaction) return util::fail(transaction.error());
  std::uint64_t total = 0;
  {
    auto statement = guard.prepare(sql);
    if (!statement) return util::fail(statement.error());
    for (db::PhotoId photo_id : photo_ids) {
      auto changed = statement->run({id, photo_id});
      if (!changed) return util::fail(changed.error());  // the transaction rolls back
      total += static_cast<std::uint64_t>(*changed);
    }
  }
  if (auto committed = transaction->commit(); !committed) return util::fail(committed.error());
  return total;
}

// The changed-row count is dropped, so an id that matches nothing still succeeds.
util::Status single(std::string_view sql, const db::Params& params) {
  auto guard = db::conn();
  if (auto done = guard.execute(sql, params); !done) return util::fail(done.error());
  return {};
}

// The alias must stay `c`: the count subquery in `Collection::fields` refers to `c.id`.
const std::string kSelect = "SELECT " + db::select_list<Collection>("c.") + " FROM collections c";

}  // namespace

util::Result<std::vector<Collection>> list_all() {
  auto guard = db::conn();
  return guard.query(kSelect + " ORDER BY c.name COLLATE NOCASE", {}, db::read_record<Collection>);
}

util::Result<Collection> create(const std::string& name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return util::fail(std::string(kNameRequired));
  auto guard = db::conn();
  const Collection collection{.name = std::move(trimmed), .kind = "manual"};
  if (auto inserted = guard.execute(db::insert_statement<Collection>("collections"),
                                    db::insert_params(collection));
      !inserted) {
    return util::fail(inserted.error());
  }
  // Runs under the guard that did the insert, so no other thread's insert can change the last
  // rowid in between.
  return guard.query_row(kSelect + " WHERE c.id = ?1", {guard.last_insert_rowid()},
                         db::read_record<Collection>);
}

util::Status rename(db::CollectionId id, const std::string& name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return util::fail(std::string(kNameRequired));
  return single("UPDATE collections SET name = ?1 WHERE id = ?2", {trimmed, id});
}

util::Status remove(db::CollectionId id) {
  return single("DELETE FROM collections WHERE id = ?1", {id});
}

util::Status set_cover(db::CollectionId id, std::optional<db::PhotoId> photo_id) {
  return single("UPDATE collections SET cover_photo_id = ?1 WHERE id = ?2", {photo_id, id});
}

util::Status set_cover_focus(db::CollectionId id, double focus) {
  // A focus of 130 is stored as 100, and -5 as 0.
  return single("UPDATE collections SET cover_focus = ?1 WHERE id = ?2",
                {std::clamp(focus, 0.0, 100.0), id});
}

util::Result<std::uint64_t> add_photos(db::CollectionId id,
                                       const std::vector<db::PhotoId>& photo_ids) {
  return for_each_membership(
      id, photo_ids,
      "INSERT OR IGNORE INTO collection_photos (collection_id, photo_id) VALUES (?1, ?2)");
}

util::Result<std::uint64_t> remove_photos(db::CollectionId id,
                                          const std::vector<db::PhotoId>& photo_ids) {
  return for_each_membership(
      id, photo_ids, "DELETE FROM collection_photos WHERE collection_id = ?1 AND photo_id = ?2");
}

}  // namespace collections
