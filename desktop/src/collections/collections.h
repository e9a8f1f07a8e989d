// Collections: named groups of catalogue photos made by hand, with a cover and its framing.
//
// Threads: every operation may run on any thread; each takes the catalogue lock (`db::conn`)
// itself, for its one statement or its whole transaction, so the caller must not hold a guard.
// Name trimming, focus clamping and the empty-list test happen before the lock is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "util/error.h"
#include "util/json.h"

namespace collections {

// One collection. Written with keys in field order.
struct Collection {
  db::CollectionId id;
  std::string name;
  std::string kind;
  std::int64_t count = 0;  // memberships whose photo row exists
  std::optional<db::PhotoId> cover_photo_id;
  double cover_focus = 30;  // vertical framing of the cover, percent
  std::string created_at;

  // Read from "collections c"; `count` counts the memberships of photos that exist.
  static constexpr auto fields() {
    return std::tuple{
        db::field("id", &Collection::id, db::kGenerated),
        db::field("name", &Collection::name),
        db::field("kind", &Collection::kind),
        db::field("count", &Collection::count, db::kComputed,
                  "(SELECT COUNT(*) FROM collection_photos cp JOIN photos p ON p.id = cp.photo_id "
                  "WHERE cp.collection_id = c.id)"),
        db::field("cover_photo_id", &Collection::cover_photo_id),
        db::field("cover_focus", &Collection::cover_focus),
        db::field("created_at", &Collection::created_at, db::kGenerated)};
  }
};

// Every collection ordered by name ignoring ASCII case, or the database error.
util::Result<std::vector<Collection>> list_all();

// Creates a manual collection with the trimmed name. "Collection name required" when nothing
// is left after trimming (nothing written). Answers the new record (count 0).
util::Result<Collection> create(const std::string& name);

// Renames (trimmed name; "Collection name required" when blank). Unknown ids change nothing.
util::Status rename(db::CollectionId id, const std::string& name);

// Deletes the collection and its memberships, never its photos. Unknown ids are no error.
util::Status remove(db::CollectionId id);

// Sets or clears the cover. A photo id that names no photo fails with SQLite's foreign-key
// error and leaves the cover unchanged.
util::Status set_cover(db::CollectionId id, std::optional<db::PhotoId> photo_id);

// Stores the focus clamped to 0..100.
util::Status set_cover_focus(db::CollectionId id, double focus);

// Adds the photos not yet members in one transaction; answers how many were added. All or
// nothing: any failure (such as a photo id that names no photo) adds none of them.
util::Result<std::uint64_t> add_photos(db::CollectionId id,
                                       const std::vector<db::PhotoId>& photo_ids);

// Removes the listed memberships in one transaction; answers how many existed.
util::Result<std::uint64_t> remove_photos(db::CollectionId id,
                                          const std::vector<db::PhotoId>& photo_ids);

}  // namespace collections
