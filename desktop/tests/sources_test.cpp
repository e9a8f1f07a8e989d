#include "sources/sources.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

namespace fs = std::filesystem;

TEST(Sources, AddListAndRefuse) {
  testing_support::TestCatalogue catalogue;
  EXPECT_TRUE(sources::list_all().value().empty());

  fs::path beta = catalogue.root() / "beta";
  fs::path alpha = catalogue.root() / "Alpha";
  fs::path link = catalogue.root() / "link";
  fs::create_directories(beta);
  fs::create_directories(alpha);
  fs::create_directory_symlink(beta, link);

  auto added = sources::add("beta", beta.string(), "local");
  ASSERT_TRUE(added) << added.error().message();
  util::OrderedJson json = *added;
  EXPECT_EQ(json["photo_count"], 0);
  EXPECT_EQ(json["active"], true);
  EXPECT_EQ(json["last_seen_at"], nullptr);
  EXPECT_EQ(json["online_now"], true);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "root_path", "kind", "active", "last_seen_at",
                                      "created_at", "online_now", "photo_count"}));

  ASSERT_TRUE(sources::add("Alpha", alpha.string(), "nas"));
  ASSERT_TRUE(sources::add("alpha", link.string(), "weird kind"));
  ASSERT_TRUE(sources::add("beta again", beta.string() + "/", "usb"));  // another text: allowed

  auto twice = sources::add("dup", beta.string(), "local");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "insert source");
  EXPECT_FALSE(twice.error().causes().empty());

  for (const fs::path& bad : {catalogue.root() / "missing", catalogue.root() / "file.txt"}) {
    if (bad.filename() == "file.txt") testing_support::write_file(bad, "x");
    auto refused = sources::add("x", bad.string(), "local");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "path does not exist or is not a directory: " + bad.string());
  }

  auto listed = sources::list_all();
  ASSERT_TRUE(listed);
  std::vector<std::string> labels;
  for (const auto& source : *listed) labels.push_back(source.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "alpha", "beta", "beta again"}));
  EXPECT_EQ((*listed)[1].kind, "weird kind");
  EXPECT_EQ((*listed)[1].root_path, link.string());  // stored as the link's path

  // An unreachable folder stays listed, offline, and comes back online with its folder.
  fs::rename(alpha, catalogue.root() / "away");
  EXPECT_FALSE(sources::list_all().value()[0].online_now);
  fs::rename(catalogue.root() / "away", alpha);
  EXPECT_TRUE(sources::list_all().value()[0].online_now);
}

TEST(Sources, CountsVisiblePhotosAndRemovalCascades) {
  testing_support::TestCatalogue catalogue;
  fs::create_directories(catalogue.root() / "pics");
  auto source = sources::add("pics", (catalogue.root() / "pics").string(), "local");
  ASSERT_TRUE(source);
  {
    auto guard = db::conn();
    for (int i = 1; i <= 10; ++i) {
      ASSERT_TRUE(guard.execute(
          "INSERT INTO photos (id, sha256, source_id, relative_path, filename, hidden) "
          "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
          {i, "h" + std::to_string(i), source->id, "p" + std::to_string(i) + ".jpg", i <= 3}));
    }
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO collections (id, name, cover_photo_id) VALUES (1, 'c', 4);"
        "INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, 4), (1, 5);"
        "INSERT INTO tearsheets (id, title) VALUES (1, 't');"
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) VALUES (1, 4);"));
  }
  EXPECT_EQ(sources::list_all().value()[0].photo_count, 7);

  ASSERT_TRUE(sources::remove(source->id));
  ASSERT_TRUE(sources::remove(db::SourceId(12345)));  // unknown id: no error
  EXPECT_TRUE(sources::list_all().value().empty());
  auto guard = db::conn();
  auto state = guard.query_row(
      "SELECT (SELECT count(*) FROM photos), (SELECT count(*) FROM collection_photos),"
      " (SELECT count(*) FROM collections WHERE cover_photo_id IS NULL),"
      " (SELECT count(*) FROM tearsheet_photos WHERE photo_id IS NULL)",
      {}, [](db::Row& row) {
        return std::vector<std::int64_t>{row.integer(0), row.integer(1), row.integer(2),
                                         row.integer(3)};
      });
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_TRUE(fs::is_directory(catalogue.root() / "pics"));
}

// Every row of every table (the search index's own tables included), one line per row, sorted.
std::vector<std::string> catalogue_rows() {
  auto guard = db::conn();
  auto tables = guard.query(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND sql "
      "NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name",
      {}, [](db::Row& row) { return row.text(0); });
  EXPECT_TRUE(tables);
  std::vector<std::string> rows;
  for (const std::string& table : tables.value_or(std::vector<std::string>{})) {
    auto columns = guard.query_row(
        "SELECT group_concat('quote(\"' || name || '\")', ' || '','' || ') FROM "
        "pragma_table_info(?1)",
        {table}, [](db::Row& row) { return row.text(0); });
    EXPECT_TRUE(columns);
    auto lines = guard.query(
        fmt::format("SELECT '{}: ' || {} FROM \"{}\"", table, columns.value_or("''"), table), {},
        [](db::Row& row) { return row.text(0); });
    EXPECT_TRUE(lines) << table;
    rows.insert(rows.end(), lines->begin(), lines->end());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The connection's settings that a removal changes for its steps and must give back.
std::tuple<std::int64_t, std::int64_t, std::int64_t> removal_settings() {
  auto guard = db::conn();
  auto setting = [&](const char* pragma) {
    return guard.query_row(pragma, {}, [](db::Row& row) { return row.integer(0); }).value();
  };
  return {setting("PRAGMA foreign_keys"), setting("PRAGMA secure_delete"),
          setting("PRAGMA wal_autocheckpoint")};
}

// A source of four full removal steps and none left for a fifth, among photos of another source
// that share its collections and tearsheet: the removal in steps, also when a step fails
// part-way and the removal is run again, leaves the very catalogue that one plain DELETE of the
// source leaves through the schema's foreign keys.
TEST(Sources, RemovalInStepsLeavesWhatThePlainDeleteLeaves) {
  testing_support::TestCatalogue catalogue;
  const std::int64_t removed = testing_support::insert_source("/media/card", "card");
  const std::int64_t kept = testing_support::insert_source("/media/other", "other");
  std::vector<photos::Photo> rows;
  for (std::int64_t id = 1; id <= 40; ++id) {
    rows.push_back({.id = db::PhotoId(id),
                    .source_id = db::SourceId(id % 5 == 0 ? kept : removed),
                    .taken_at = fmt::format("2024-01-{:02} 10:00:00", 1 + id % 28),
                    .iptc_json = R"({"caption":"a match"})",
                    .hidden = id % 7 == 0});
  }
  testing_support::insert_photos(rows);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO collections (id, name, cover_photo_id) VALUES (1, 'all', 3), (2, 'some', "
        "10), (3, 'mixed', 33);"
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 1, id FROM photos;"
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 2, id FROM photos "
        "WHERE id % 3 = 0;"
        "INSERT INTO tearsheets (id, title) VALUES (1, 'spread');"
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id, image_url) SELECT 1, id, NULL "
        "FROM photos WHERE id % 4 = 1 OR id = 10;"
        "INSERT INTO tearsheet_photos (tearsheet_id, image_url) VALUES (1, 'https://x/y.jpg');"));
  }
  const auto settings_before = removal_settings();

  // The reference: a copy of the catalogue with the source deleted by one plain statement.
  const fs::path reference = catalogue.root() / "reference";
  fs::create_directories(reference);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("VACUUM INTO ?1", {(reference / "catalogue.db").string()}));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init_at(reference));
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("DELETE FROM sources WHERE id = ?1", {removed}));
  }
  const std::vector<std::string> expected = catalogue_rows();
  db::close_for_tests();
  ASSERT_TRUE(db::init());

  // A step that fails after the first: nothing of that step is lost, the source stays.
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.collection_photos WHEN "
        "OLD.photo_id = 21 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  constexpr std::int64_t kStep = 8;
  auto failed = sources::remove(db::SourceId(removed), kStep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(removal_settings(), settings_before);
  {
    auto guard = db::conn();
    auto left = guard.query_row(
        "SELECT (SELECT count(*) FROM photos WHERE source_id = ?1), (SELECT count(*) FROM "
        "collection_photos WHERE photo_id = 21), (SELECT count(*) FROM sources)",
        {removed},
        [](db::Row& row) { return std::tuple(row.integer(0), row.integer(1), row.integer(2)); });
    EXPECT_EQ(left.value(), std::tuple(32 - 2 * kStep, 2, 2));
    ASSERT_TRUE(guard.execute_batch("DROP TRIGGER temp.refuse"));
  }

  ASSERT_TRUE(sources::remove(db::SourceId(removed), kStep));
  EXPECT_EQ(removal_settings(), settings_before);
  EXPECT_EQ(catalogue_rows(), expected);
}

// Removing a source does by itself what the schema's foreign keys to photos would do: it must
// know each of them.
TEST(Sources, RemovalKnowsEveryForeignKeyToPhotos) {
  testing_support::TestCatalogue catalogue;
  auto guard = db::conn();
  auto keys = guard.query(
      "SELECT m.name || '.' || f.\"from\" || ' ' || f.on_delete FROM sqlite_schema m, "
      "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND f.\"table\" = 'photos' "
      "ORDER BY 1",
      {}, [](db::Row& row) { return row.text(0); });
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"collection_photos.photo_id CASCADE",
                                             "collections.cover_photo_id SET NULL",
                                             "tearsheet_photos.photo_id SET NULL"}));
}

}  // namespace

namespace {

TEST(Sources, FolderTestsRunWithoutTheCatalogueLock) {
  testing_support::TestCatalogue catalogue;
  fs::create_directories(catalogue.root() / "share");
  ASSERT_TRUE(sources::add("share", (catalogue.root() / "share").string(), "nas"));
  // A folder test that needs the catalogue itself, as any other user would while a dead
  // network share keeps the test waiting: it must get the lock.
  bool lock_was_free = true;  // at every folder test
  std::shared_future<void> other_user_done;
  auto listed = sources::list_all([&](const std::string&) {
    auto done = std::make_shared<std::promise<void>>();
    other_user_done = done->get_future().share();
    std::thread([done] {
      { auto guard = db::conn(); }
      done->set_value();
    }).detach();
    lock_was_free &=
        other_user_done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return false;
  });
  other_user_done.wait();  // the other user is finished with the catalogue either way
  EXPECT_TRUE(lock_was_free);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].online_now);
}

}  // namespace
