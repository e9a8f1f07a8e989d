#include "sources/sources.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "collections/collections.h"
#include "db/db.h"
#include "photos/photos.h"
#include "support/catalogue.h"
#include "tearsheets/tearsheets.h"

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

// Runs `read` on a copy of the open catalogue from which the source was deleted by one plain
// statement (the schema's foreign keys doing the rest), then opens the default catalogue again.
void read_after_plain_removal(const fs::path& folder, db::SourceId removed,
                              const std::function<void()>& read) {
  fs::create_directories(folder);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("VACUUM INTO ?1", {(folder / "catalogue.db").string()}));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init_at(folder));
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("DELETE FROM sources WHERE id = ?1", {removed}));
  }
  read();
  db::close_for_tests();
  ASSERT_TRUE(db::init());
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
  std::vector<std::string> expected;
  ASSERT_NO_FATAL_FAILURE(read_after_plain_removal(
      catalogue.root() / "reference", db::SourceId(removed), [&] { expected = catalogue_rows(); }));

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

// What the window reads, one line each: the answer as JSON, or the error.
template <class T>
std::string answer_text(const util::Result<T>& answer) {
  if (!answer) return "error: " + answer.error().message();
  if constexpr (std::is_same_v<T, util::JsonText>) {
    return answer->text;
  } else {
    return util::OrderedJson(*answer).dump();
  }
}

std::vector<std::string> reads(db::SourceId kept, db::SourceId removed) {
  using photos::Filters;
  using testing_support::filters_with;
  const std::pair<std::string, Filters> lists[] = {
      {"all", Filters{}},
      {"kept source", filters_with([&](Filters& f) { f.source_id = kept; })},
      {"removed source", filters_with([&](Filters& f) { f.source_id = removed; })},
      {"set", filters_with([](Filters& f) { f.set_name = "s1"; })},
      {"dates", filters_with([](Filters& f) {
         f.date_from = "2024-01-05";
         f.date_to = "2024-01-20";
       })},
      {"search", filters_with([](Filters& f) { f.query = "match"; })},
      {"collection", filters_with([](Filters& f) { f.collection_id = db::CollectionId(1); })},
      {"hidden too", filters_with([](Filters& f) { f.hidden = photos::HiddenPhotos::Included; })},
      {"rating", filters_with([](Filters& f) { f.min_rating = 3; })},
      {"video", filters_with([](Filters& f) { f.file_type = photos::FileType::Video; })},
  };
  std::vector<std::string> lines;
  for (const auto& [name, filters] : lists) {
    lines.push_back(name + " list " +
                    answer_text(photos::list(filters, photos::SortOrder::NameAsc, -1, 0)));
    lines.push_back(name + " count " + answer_text(photos::count(filters)));
  }
  // A page far into the list, read from the order's index.
  lines.push_back("deep page " +
                  answer_text(photos::list({}, photos::SortOrder::DateDesc, 20, 270)));
  lines.push_back("facets " + answer_text(photos::search_facets("match")));
  lines.push_back("pins " + answer_text(photos::gps_pins_json({}, {})));
  lines.push_back("source pins " + answer_text(photos::gps_pins_json(removed, {})));
  lines.push_back("collection pins " + answer_text(photos::list_gps({}, db::CollectionId(1))));
  lines.push_back("pin count " + answer_text(photos::count_gps()));
  lines.push_back("kept sets " + answer_text(photos::sets_for_source(kept)));
  lines.push_back("removed sets " + answer_text(photos::sets_for_source(removed)));
  lines.push_back("collections " + answer_text(collections::list_all()));
  lines.push_back("sources " + answer_text(sources::list_all()));
  lines.push_back("tearsheet " + answer_text(tearsheets::items(db::TearsheetId(1))));
  lines.push_back("photo " + answer_text(photos::by_id(db::PhotoId(1))));
  lines.push_back("hide " +
                  answer_text(photos::set_hidden(testing_support::photo_ids({1, 21}), true)));
  return lines;
}

// Each read answers as expected; a difference names the read.
void expect_reads(const std::vector<std::string>& read, const std::vector<std::string>& expected) {
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_TRUE(read[i] == expected[i]) << expected[i].substr(0, expected[i].find(' ', 6)) << "\n"
                                        << read[i].substr(0, 400) << "\n"
                                        << expected[i].substr(0, 400);
  }
}

// A source's removal with a worker to finish it: from the moment it returns every read answers
// as the catalogue without the source's photos does, and the worker's deletion leaves the very
// catalogue one plain DELETE of the source leaves. A step that fails loses nothing.
TEST(Sources, RemovalLeavesThePhotosOutOfEveryReadUntilTheyAreDeleted) {
  testing_support::TestCatalogue catalogue;
  const db::SourceId removed(testing_support::insert_source("/media/card", "card"));
  const db::SourceId kept(testing_support::insert_source("/media/other", "other"));
  std::vector<photos::Photo> rows;
  for (std::int64_t id = 1; id <= 900; ++id) {
    photos::Photo photo{.id = db::PhotoId(id),
                        .source_id = id % 3 == 0 ? kept : removed,
                        .set_name = fmt::format("s{}", id % 4),
                        .taken_at = fmt::format("2024-01-{:02} 10:00:00", 1 + id % 28),
                        .is_video = id % 11 == 0,
                        .rating = id % 6,
                        .hidden = id % 7 == 0};
    if (id % 5 == 0) photo.iptc_json = R"({"caption":"a match"})";
    if (id % 2 == 0) {
      photo.lat = 50.0 + static_cast<double>(id) / 1000;
      photo.lon = 8.0;
    }
    rows.push_back(photo);
  }
  testing_support::insert_photos(rows);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO collections (id, name, cover_photo_id) VALUES (1, 'all', 1), (2, 'kept', 3);"
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 1, id FROM photos;"
        "INSERT INTO collection_photos (collection_id, photo_id) SELECT 2, id FROM photos "
        "WHERE id % 4 = 0;"
        "INSERT INTO tearsheets (id, title) VALUES (1, 'spread');"
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) SELECT 1, id FROM photos "
        "WHERE id < 10;"));
  }

  // The reference: a copy with the source deleted by one plain statement.
  std::vector<std::string> expected;
  std::vector<std::string> expected_rows;
  ASSERT_NO_FATAL_FAILURE(read_after_plain_removal(catalogue.root() / "reference", removed, [&] {
    expected = reads(kept, removed);
    expected_rows = catalogue_rows();
  }));

  testing_support::LaterRemovals later;
  const auto settings_before = removal_settings();
  auto count = [](const std::string& sql) {
    auto guard = db::conn();
    return guard.query_row(sql, {}, [](db::Row& row) { return row.integer(0); }).value();
  };
  // A step that fails: the steps before it stay done, nothing of it is lost, the source stays.
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.collection_photos WHEN "
        "OLD.photo_id = 22 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto failed = sources::remove(removed, 8);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(removal_settings(), settings_before);
  EXPECT_FALSE(db::removals_pending());
  EXPECT_EQ(count("SELECT count(*) FROM collection_photos WHERE photo_id < 13"), 4 + 1);
  EXPECT_EQ(count("SELECT count(*) FROM collection_photos WHERE photo_id BETWEEN 13 AND 23"),
            11 + 2);
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 900);
  EXPECT_EQ(count("SELECT count(*) FROM sources"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM removed_sources"), 0);
  EXPECT_EQ(later.started(), 0);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch("DROP TRIGGER temp.refuse"));
  }

  ASSERT_TRUE(sources::remove(removed, 8));
  EXPECT_EQ(later.started(), 1);
  EXPECT_EQ(removal_settings(), settings_before);
  EXPECT_TRUE(db::removals_pending());
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 900);  // left for the worker
  expect_reads(reads(kept, removed), expected);

  ASSERT_TRUE(photos::finish_removals(64));
  EXPECT_FALSE(db::removals_pending());
  EXPECT_EQ(removal_settings(), settings_before);
  expect_reads(reads(kept, removed), expected);
  EXPECT_EQ(catalogue_rows(), expected_rows);
  ASSERT_TRUE(photos::finish_removals());  // nothing left: nothing to do
}

// A catalogue closed before the worker was done leaves the photos out again when it opens, and
// the deletion finishes there.
TEST(Sources, ARemovalLeftUnfinishedFinishesAfterReopening) {
  testing_support::TestCatalogue catalogue;
  const db::SourceId removed(testing_support::insert_source("/media/card", "card"));
  const db::SourceId kept(testing_support::insert_source("/media/other", "other"));
  std::vector<photos::Photo> rows;
  for (std::int64_t id = 1; id <= 30; ++id) {
    rows.push_back({.id = db::PhotoId(id), .source_id = id % 3 == 0 ? kept : removed});
  }
  testing_support::insert_photos(rows);
  {
    testing_support::LaterRemovals later;
    ASSERT_TRUE(sources::remove(removed, 4));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  EXPECT_TRUE(db::removals_pending());
  EXPECT_EQ(photos::list({}, photos::SortOrder::DateDesc, -1, 0).value().size(), 10u);
  EXPECT_EQ(photos::count(testing_support::filters_with([](photos::Filters& f) {
              f.query = "photo";
            })).value(),
            10);

  ASSERT_TRUE(photos::start_finishing_removals());  // without a worker: at once
  EXPECT_FALSE(db::removals_pending());
  auto guard = db::conn();
  auto left = guard.query("SELECT DISTINCT source_id FROM photos", {},
                          [](db::Row& row) { return row.integer(0); });
  EXPECT_EQ(left.value(), std::vector<std::int64_t>{kept.value()});
  EXPECT_EQ(guard
                .query_row("SELECT count(*) FROM removed_sources", {},
                           [](db::Row& row) { return row.integer(0); })
                .value(),
            0);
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
