/*
 * Runs the collections calls against the real database that a TestCatalogue sets up at the start
 * of each test. Photos are put in by plain SQL, since the collections code only refers to them,
 * and the results are read back partly through list_all and partly by counting table rows
 * directly. Within a test the steps build on each other: later expected counts and names depend on
 * what earlier calls added, renamed or removed.
 */
#include "collections/collections.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

using testing_support::photo_ids;

// The ids must be new, as only the source row is inserted with OR IGNORE, which lets the helper
// run more than once on a catalogue. For id 5 the text "p5" serves as hash, path and filename, so
// distinct ids never clash there. A failed ASSERT leaves this helper only; the calling test goes
// on.
void insert_photos(std::initializer_list<int> ids) {
  auto guard = db::conn();
  ASSERT_TRUE(
      guard.execute("INSERT OR IGNORE INTO sources (id, label, root_path) VALUES (1, 's', '/s')"));
  for (int id : ids) {
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos (id, sha256, source_id, relative_path, filename) VALUES "
                      "(?1, ?2, 1, ?2, ?2)",
                      {id, "p" + std::to_string(id)}));
  }
}

// Counts raw membership rows without looking at photos, so unlike the count of list_all it
// includes rows whose photo is gone. An aggregate query gives one row even when nothing matches,
// so a removed collection yields 0.
std::int64_t members(db::CollectionId collection) {
  auto guard = db::conn();
  return guard
      .query_row("SELECT count(*) FROM collection_photos WHERE collection_id = ?1", {collection},
                 [](db::Row& row) { return row.integer(0); })
      .value();
}

TEST(Collections, CreateRenameListAndOrder) {
  testing_support::TestCatalogue catalogue;
  EXPECT_TRUE(collections::list_all().value().empty());

  auto created = collections::create(" \t b \n");
  ASSERT_TRUE(created);
  util::OrderedJson json = *created;
  EXPECT_EQ(json["name"], "b");
  EXPECT_EQ(json["kind"], "manual");
  EXPECT_EQ(json["count"], 0);
  EXPECT_EQ(json["cover_photo_id"], nullptr);
  EXPECT_EQ(json["cover_focus"], 30.0);
  // OrderedJson keeps insertion order, so this comparison fixes the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "count", "cover_photo_id",
                                            "cover_focus", "created_at"}));

  // Names need not be unique: "A" and "a" live side by side, and a second "b" below gets an id of
  // its own.
  for (const char* name : {"A", "a", "Ärger", "z"}) ASSERT_TRUE(collections::create(name));
  auto same = collections::create("b");
  ASSERT_TRUE(same);
  EXPECT_NE(same->id, created->id);

  // The last case holds a non-breaking space, so trimming only ASCII blanks would let it through
  // as a name.
  for (const char* blank : {"", "   ", "\u00a0\t"}) {
    EXPECT_EQ(collections::create(blank).error().message(), "Collection name required");
    EXPECT_EQ(collections::rename(created->id, blank).error().message(),
              "Collection name required");
  }
  ASSERT_TRUE(collections::rename(created->id, "  bb "));
  ASSERT_TRUE(collections::rename(db::CollectionId(999), "ghost"));  // unknown id: nothing changes

  auto listed = collections::list_all();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& c : *listed) names.push_back(c.name);
  // One renamed to "bb", four from the loop and the second "b" make six; the blank names and the
  // rename of id 999 added none.
  ASSERT_EQ(names.size(), 6u);
  // "Ärger" comes after "z" because its first UTF-8 byte is above every ASCII letter; the order is
  // not a language-aware one.
  EXPECT_EQ((std::vector<std::string>(names.begin() + 2, names.end())),
            (std::vector<std::string>{"b", "bb", "z", "Ärger"}));
  // Either order passes, since a comparison that ignores case sees the two names as equal.
  EXPECT_TRUE((names[0] == "A" && names[1] == "a") || (names[0] == "a" && names[1] == "A"));
}

TEST(Collections, MembershipIsAllOrNothingAndCounts) {
  testing_support::TestCatalogue catalogue;
  insert_photos({5, 7, 8});
  auto c = collections::create("picks").value();

  EXPECT_EQ(collections::add_photos(c.id, {}).value(), 0u);
  // With no ids there is no row to insert, so even an unknown collection breaks no foreign key and
  // gives 0.
  EXPECT_EQ(collections::add_photos(db::CollectionId(12345), {}).value(), 0u);
  EXPECT_EQ(collections::add_photos(c.id, photo_ids({7})).value(), 1u);
  // The result counts rows really added: 7 is a member already and the repeated 5 counts once,
  // hence 1.
  EXPECT_EQ(collections::add_photos(c.id, photo_ids({5, 5, 7})).value(), 1u);

  // One unknown photo among known ones: the foreign-key error, and none of them added.
  auto failed = collections::add_photos(c.id, photo_ids({8, 404, 5}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "FOREIGN KEY constraint failed");
  // Still 5 and 7 from before. Photo 8 came ahead of the unknown 404 in the list and must not stay
  // behind.
  EXPECT_EQ(members(c.id), 2);
  auto unknown_collection = collections::add_photos(db::CollectionId(999), photo_ids({8}));
  ASSERT_FALSE(unknown_collection);

  // Removing is lenient where adding is strict: a photo outside the collection and an unknown id
  // are both passed over.
  EXPECT_EQ(collections::remove_photos(c.id, photo_ids({8, 404})).value(), 0u);
  EXPECT_EQ(collections::remove_photos(c.id, photo_ids({5})).value(), 1u);
  EXPECT_EQ(collections::add_photos(c.id, photo_ids({5, 8})).value(), 2u);

  // A membership whose photo row is gone (possible with foreign keys off) is not counted.
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, 999);"
        "UPDATE photos SET hidden = 1 WHERE id = 5;"
        "PRAGMA foreign_keys = ON;"));
  }
  EXPECT_EQ(collections::list_all().value()[0].count, 3);  // 5 (hidden), 7, 8
}

TEST(Collections, CoverAndFocus) {
  testing_support::TestCatalogue catalogue;
  insert_photos({1, 2});
  auto c = collections::create("cover").value();
  ASSERT_TRUE(collections::add_photos(c.id, photo_ids({1})));

  ASSERT_TRUE(collections::set_cover(c.id, db::PhotoId(2)));  // not a member: accepted
  auto bad = collections::set_cover(c.id, db::PhotoId(77));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "FOREIGN KEY constraint failed");
  // The refused photo 77 leaves the earlier cover in place.
  EXPECT_EQ(collections::list_all().value()[0].cover_photo_id, db::PhotoId(2));
  ASSERT_TRUE(collections::set_cover(c.id, std::nullopt));
  EXPECT_EQ(collections::list_all().value()[0].cover_photo_id, std::nullopt);

  // Focus is clamped to 0..100 instead of being refused, and a value within the range comes back
  // unrounded.
  for (auto [given, stored] :
       std::vector<std::pair<double, double>>{{142.5, 100}, {-3, 0}, {37.25, 37.25}}) {
    ASSERT_TRUE(collections::set_cover_focus(c.id, given));
    EXPECT_EQ(collections::list_all().value()[0].cover_focus, stored);
  }

  // The cover survives leaving the collection and goes with the photo's row.
  ASSERT_TRUE(collections::set_cover(c.id, db::PhotoId(1)));
  ASSERT_TRUE(collections::remove_photos(c.id, photo_ids({1})));
  EXPECT_EQ(collections::list_all().value()[0].cover_photo_id, db::PhotoId(1));
  {
    auto guard = db::conn();
    // Plain SQL deletes the row, so no collections call is told that its cover has gone.
    ASSERT_TRUE(guard.execute("DELETE FROM photos WHERE id = 1"));
  }
  EXPECT_EQ(collections::list_all().value()[0].cover_photo_id, std::nullopt);

  // Photo 2 joins first so that the membership count of 0 after the removal proves something.
  ASSERT_TRUE(collections::add_photos(c.id, photo_ids({2})));
  ASSERT_TRUE(collections::remove(c.id));
  EXPECT_TRUE(collections::list_all().value().empty());
  EXPECT_EQ(members(c.id), 0);
  // Photo 1 was deleted above, so the one row left is photo 2: removing a collection keeps its
  // photos.
  auto guard = db::conn();
  EXPECT_EQ(
      guard.query_row("SELECT count(*) FROM photos", {}, [](db::Row& r) { return r.integer(0); })
          .value(),
      1);
}

}  // namespace
