// The per-source counts the catalogue keeps: after every kind of write, and on a catalogue that
// had none, the counts they answer equal counting the rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/query.h"
#include "support/catalogue.h"

namespace {

using testing_support::photo_ids;

using photos::Filters;

// Odd ids go to source 2 and even ids to source 1, 20 photos each, and source 3 stays empty. Every
// seventh photo is hidden: 14 and 28 in source 1, and 7, 21 and 35 in source 2.
void insert_photos() {
  auto guard = db::conn();
  ASSERT_TRUE(guard.execute_batch(
      "INSERT INTO sources (id, label, root_path) VALUES (1, 'a', '/a'), (2, 'b', '/b'), "
      "(3, 'empty', '/c')"));
  for (int id = 1; id <= 40; ++id) {
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos (id, sha256, source_id, relative_path, filename, hidden) "
                      "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                      {id, fmt::format("{:064x}", id), 1 + id % 2, fmt::format("{}.jpg", id),
                       id % 7 == 0 ? 1 : 0}));
  }
}

// A failed query gives -1, which no real count equals, so an error shows up as a mismatch instead
// of passing for zero.
std::int64_t counted_rows(const Filters& filters) {
  auto guard = db::conn();
  const photos::Query plain = photos::plain_count_query(filters);
  return guard.query_row(plain.sql, plain.params, [](db::Row& row) { return row.integer(0); })
      .value_or(-1);
}

// Every filter set the kept counts answer, and a few they must leave to the rows.
void expect_counts_match_rows(const char* when) {
  std::vector<std::pair<const char*, Filters>> cases;
  auto add = [&](const char* name, auto set) {
    cases.emplace_back(name, testing_support::filters_with(set));
  };
  add("none", [](Filters&) {});
  add("include hidden", [](Filters& f) { f.hidden = photos::hidden_from_text("include"); });
  add("hidden only", [](Filters& f) { f.hidden = photos::hidden_from_text("only"); });
  // Differs from "include" only in its capital letter. Whatever filter that gives, both ways of
  // counting must read it alike.
  add("other hidden word", [](Filters& f) { f.hidden = photos::hidden_from_text("Include"); });
  // Source 3 begins without photos and 99 is never added, so sources with nothing to count are
  // compared too.
  for (std::int64_t source : {1, 2, 3, 99}) {
    add("source", [&](Filters& f) { f.source_id = db::SourceId(source); });
    add("source, include hidden", [&](Filters& f) {
      f.source_id = db::SourceId(source);
      f.hidden = photos::hidden_from_text("include");
    });
  }
  add("source and rating", [](Filters& f) {
    f.source_id = db::SourceId(1);
    f.min_rating = 1;
  });
  for (const auto& [name, filters] : cases) {
    EXPECT_EQ(photos::count(filters).value(), counted_rows(filters))
        << when << ": " << name << " source " << filters.source_id.value_or(db::SourceId()).value();
  }
}

TEST(PhotoCounts, FollowEveryWrite) {
  testing_support::TestCatalogue catalogue;
  insert_photos();
  expect_counts_match_rows("inserted");

  // Photo 7 is hidden already, so only three photos change, and a count that moved by four would
  // be wrong. The next call likewise shows photo 5, which was never hidden.
  ASSERT_TRUE(photos::set_hidden(photo_ids({1, 2, 3, 7}), true));
  expect_counts_match_rows("hidden");
  ASSERT_TRUE(photos::set_hidden(photo_ids({7, 14, 5}), false));
  expect_counts_match_rows("shown");
  {
    // The block releases this connection before the comparison takes its own.
    auto guard = db::conn();
    // A hidden value other than 0 and 1, which the kept counts must class as the row query does.
    ASSERT_TRUE(guard.execute("UPDATE photos SET hidden = 2 WHERE id = 9"));
    // Moves one shown photo, 4, and one hidden photo, 21, so both kinds must leave their old
    // source and arrive in source 3.
    ASSERT_TRUE(guard.execute("UPDATE photos SET source_id = 3 WHERE id IN (4, 21)"));
    // Gives the "source and rating" case a photo to find, as 6 is in source 1.
    ASSERT_TRUE(guard.execute("UPDATE photos SET rating = 3 WHERE id = 6"));
    ASSERT_TRUE(guard.execute("DELETE FROM photos WHERE id IN (10, 28)"));
  }
  expect_counts_match_rows("moved, rated and deleted");
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("DELETE FROM sources WHERE id = 2"));
  }
  expect_counts_match_rows("source removed");
  {
    auto guard = db::conn();
    // Reuses id 2, so any count left from the removed source would be added to the single new
    // photo and show up here.
    ASSERT_TRUE(guard.execute("INSERT INTO sources (id, label, root_path) VALUES (2, 'b', '/b')"));
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos (id, sha256, source_id, relative_path, filename) VALUES "
                      "(100, 'again', 2, 'x.jpg', 'x.jpg')"));
  }
  expect_counts_match_rows("source added again");
}

TEST(PhotoCounts, ACatalogueWithoutThemCountsItsRowsOnce) {
  testing_support::TestCatalogue catalogue;
  insert_photos();
  {
    auto guard = db::conn();
    // The triggers go before the update, so nothing records that photos 1 to 4 become hidden.
    // Hidden photos rise from 5 to 9 of 40, and only a fresh count of the rows can find that.
    ASSERT_TRUE(
        guard.execute_batch("DROP TRIGGER photos_count_insert; DROP TRIGGER photos_count_delete;"
                            "DROP TRIGGER photos_count_update; DROP TRIGGER sources_count_delete;"
                            "DROP TABLE photo_counts; UPDATE photos SET hidden = 1 WHERE id < 5;"));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  expect_counts_match_rows("reopened");
  db::close_for_tests();
  ASSERT_TRUE(db::init());  // the second opening finds them and counts nothing twice
  // Counting again on top of the existing figures would give 80 photos instead of 40.
  expect_counts_match_rows("reopened again");
}

}  // namespace
