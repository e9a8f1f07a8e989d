// The photo queries steer SQLite's choice of index (see photos/query.cpp). Whatever the plan,
// the answer must be the one of the plain statement with every index refused: compared here on
// a generated catalogue full of ties, NULLs and hidden rows, for filter sets that take each plan.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/query.h"
#include "support/catalogue.h"

namespace {

using photos::Filters;

// Fills an empty catalogue with photos 1 to count. The fixed seed gives repeated runs of one build
// the same rows, so a failure can be reproduced; adding or moving a draw changes the rows after
// it. A failed ASSERT leaves this function only, and the calling test goes on.
void generate(int count) {
  std::mt19937 random(7);
  // Gives a number from 0 to n - 1; n must be positive.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  auto guard = db::conn();
  auto tx = guard.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(guard.execute_batch(
      "INSERT INTO sources (id, label, root_path) VALUES (1, 'a', '/a'), (2, 'b', '/b');"
      "INSERT INTO collections (id, name) VALUES (1, 'c');"));
  for (int id = 1; id <= count; ++id) {
    // Three months, five days and three hours make 45 different times, so thousands of photos
    // share their dates and the order falls back on the tie-breakers. About one photo in 15 has
    // neither taken_at nor file_created and counts as undated.
    auto day = [&] {
      return fmt::format("2024-0{}-0{} 1{}:00:00", 1 + pick(3), 1 + pick(5), pick(3));
    };
    db::Value taken = pick(5) == 0 ? db::Value() : db::Value(day());
    db::Value created = pick(3) == 0 ? db::Value() : db::Value(day());
    db::Value set = pick(4) == 0 ? db::Value() : db::Value(fmt::format("set {}", pick(6)));
    db::Value size = pick(6) == 0 ? db::Value() : db::Value(100 * pick(8));
    // Two names differ in case only, so LOWER folds them into a tie, and two others hold the LIKE
    // wildcards % and _.
    const char* names[] = {"IMG_1.JPG", "img_1.jpg", "b.jpg", "50%.jpg", "a_b.jpg"};
    const char* labels[] = {"", "Red", "red", "Blue"};
    db::Value label = pick(3) == 0 ? db::Value() : db::Value(labels[pick(4)]);
    // The sha256 is the id as 64 hexadecimal digits, which keeps it distinct for each photo.
    // Parameter ?4 serves as both path and file name. The braces evaluate their items from left to
    // right, which fixes the order of the draws between them.
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name, size_bytes, "
        "taken_at, file_created, imported_at, iptc_json, is_video, rating, color_label, is_360, "
        "hidden) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        {id, fmt::format("{:064x}", id), 1 + pick(2), names[pick(5)], set, size, taken, created,
         day(),
         pick(2) ? db::Value(fmt::format(R"({{"caption":"word{}"}})", pick(4))) : db::Value(),
         pick(8) == 0, pick(6), label, pick(10) == 0, pick(7) == 0}));
    if (pick(3) == 0) {
      ASSERT_TRUE(guard.execute(
          "INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, ?1)", {id}));
    }
  }
  ASSERT_TRUE(tx->commit());
}

using Key = std::tuple<std::optional<std::int64_t>, bool, std::optional<std::string>, std::string,
                       std::optional<std::int64_t>>;

// Each photo's sort values: rating, undated, COALESCE(taken_at, file_created), LOWER(filename),
// size.
std::map<std::int64_t, Key> sort_values() {
  auto guard = db::conn();
  // There is no WHERE, so hidden photos have their values here too and the lists that include them
  // can be looked up.
  auto rows = guard.query(
      "SELECT id, rating, taken_at IS NULL AND file_created IS NULL, COALESCE(taken_at, "
      "file_created), LOWER(filename), size_bytes FROM photos",
      {}, [](db::Row& row) {
        return std::pair(row.integer(0), Key{row.integer(1), row.flag(2), row.optional_text(3),
                                             row.text(4), row.optional_integer(5)});
      });
  EXPECT_TRUE(rows);
  return {rows->begin(), rows->end()};
}

// Runs a statement exactly as it was built, without photos::list in between, yet reads the rows
// with read_photo as the module does. A failed query is recorded as a test failure and gives an
// empty list.
std::vector<photos::Photo> run(const photos::Query& query) {
  auto guard = db::conn();
  auto rows = guard.query(query.sql, query.params, photos::read_photo);
  EXPECT_TRUE(rows) << rows.error().message();
  return rows.value_or(std::vector<photos::Photo>{});
}

// A failed query gives -1, which no count can equal, so it shows as a mismatch in the caller.
std::int64_t run_count(const photos::Query& query) {
  auto guard = db::conn();
  return guard.query_row(query.sql, query.params, [](db::Row& row) { return row.integer(0); })
      .value_or(-1);
}

TEST(PhotoQueryPlans, AnswersMatchThePlainStatement) {
  testing_support::TestCatalogue catalogue;
  generate(3000);
  const auto keys = sort_values();

  std::vector<std::pair<const char*, Filters>> filter_sets;
  auto add = [&](const char* name, auto set) {
    filter_sets.emplace_back(name, testing_support::filters_with(set));
  };
  add("none", [](Filters&) {});
  add("include hidden", [](Filters& f) { f.hidden = photos::hidden_from_text("include"); });
  add("only hidden", [](Filters& f) { f.hidden = photos::hidden_from_text("only"); });
  add("source", [](Filters& f) { f.source_id = db::SourceId(2); });
  add("source and set", [](Filters& f) {
    f.source_id = db::SourceId(1);
    f.set_name = "set 3";
  });
  // An empty set name asks for the photos whose set_name is NULL, about a quarter of the source.
  add("root files", [](Filters& f) {
    f.source_id = db::SourceId(1);
    f.set_name = "";
  });
  add("set alone, hidden only", [](Filters& f) {
    f.set_name = "set 1";
    f.hidden = photos::hidden_from_text("only");
  });
  add("collection", [](Filters& f) { f.collection_id = db::CollectionId(1); });
  add("date range", [](Filters& f) {
    f.date_from = "2024-02-01";
    f.date_to = "2024-02-03";
  });
  add("open date range", [](Filters& f) { f.date_from = "2024-02-04"; });
  add("search", [](Filters& f) { f.query = "word2"; });
  // The % is searched as a literal character, so it finds the photos named 50%.jpg and not the
  // whole source. One character is also too short for a trigram.
  add("search and source", [](Filters& f) {
    f.query = "%";
    f.source_id = db::SourceId(1);
  });
  add("many filters", [](Filters& f) {
    f.min_rating = 2;
    f.color_label = "RED";
    f.file_type = photos::file_type_from_text("image");
    f.has_360 = photos::has_360_from_text("no");
  });

  // The absent sort stands for the default and is read as date-desc below, which is why that name
  // is missing from the list.
  const std::vector<std::optional<std::string>> sorts = {std::nullopt, "date-asc",   "name-asc",
                                                         "name-desc",  "size-asc",   "size-desc",
                                                         "rating-asc", "rating-desc"};
  for (const auto& [name, filters] : filter_sets) {
    const std::int64_t expected_count = run_count(photos::plain_count_query(filters));
    EXPECT_EQ(photos::count(filters).value(), expected_count) << name;
    for (const auto& sort : sorts) {
      SCOPED_TRACE(fmt::format("{}, sort {}", name, sort.value_or("default")));
      const photos::SortOrder order = photos::sort_from_text(sort.value_or("date-desc"));
      auto expected = run(photos::plain_list_query(filters, order, -1, 0));
      auto actual = photos::list(filters, order, -1, 0);
      ASSERT_TRUE(actual);
      // This must stop the test on a difference, because the loop below reads both lists at the
      // same index.
      ASSERT_EQ(actual->size(), expected.size());
      EXPECT_EQ(static_cast<std::int64_t>(expected.size()), expected_count);
      // The same photos, and at every position the same sort value.
      std::vector<std::int64_t> a, e;
      for (size_t i = 0; i < expected.size(); ++i) {
        a.push_back((*actual)[i].id.value());
        e.push_back(expected[i].id.value());
        const Key& ka = keys.at(a.back());
        const Key& ke = keys.at(e.back());
        // These checks tell which sort value went wrong and where, which the comparison of ids
        // cannot. The date orders have no branch and rest on that comparison alone.
        if (sort == "name-asc" || sort == "name-desc") {
          EXPECT_EQ(std::get<3>(ka), std::get<3>(ke)) << i;
        } else if (sort == "size-asc" || sort == "size-desc") {
          EXPECT_EQ(std::get<4>(ka), std::get<4>(ke)) << i;
        } else if (sort == "rating-asc" || sort == "rating-desc") {
          // Equal ratings are ordered by date with undated photos last, so all three values must
          // agree at each position.
          EXPECT_EQ(std::tie(std::get<0>(ka), std::get<1>(ka), std::get<2>(ka)),
                    std::tie(std::get<0>(ke), std::get<1>(ke), std::get<2>(ke)))
              << i;
        }
      }
      {
        // Every order ends with the id, a total order: the very same list.
        EXPECT_EQ(a, e);
        // Pages of the optimised statement are slices of the reference.
        for (std::int64_t offset : {0, 7, 500}) {
          auto page = photos::list(filters, order, 50, offset);
          ASSERT_TRUE(page);
          std::vector<std::int64_t> ids;
          for (const auto& p : *page) ids.push_back(p.id.value());
          // Both ends are cut to the length of the list. With 60 photos and offset 500, from and
          // to are both 60 and the expected page is empty.
          const auto from = std::min<size_t>(offset, e.size());
          const auto to = std::min<size_t>(from + 50, e.size());
          EXPECT_EQ(ids, std::vector<std::int64_t>(e.begin() + from, e.begin() + to)) << offset;
        }
      }
      // Sorted, the ids show whether the same photos were found at all: if this holds and the
      // comparison above fails, just the order is wrong.
      std::sort(a.begin(), a.end());
      std::sort(e.begin(), e.end());
      EXPECT_EQ(a, e);
    }
  }
}

std::vector<std::int64_t> ids_of(const std::vector<photos::Photo>& list) {
  std::vector<std::int64_t> ids;
  for (const auto& photo : list) ids.push_back(photo.id.value());
  return ids;
}

// Pages far into a list start from the positions it has marked (photos/pages.cpp). Each must be
// the slice of the plain statement's list: at, before and after the marks, across them, past the
// end, jumping back, and after every kind of write, by this connection or another, since any
// write moves photos to other positions.
TEST(PhotoQueryPlans, DeepPagesMatchThePlainStatement) {
  testing_support::TestCatalogue catalogue;
  generate(3000);

  // The order matters: check takes the first entries up to its lists argument, so "none" and
  // "source" are the two that are tested again after each write.
  std::vector<std::pair<const char*, Filters>> filter_sets(5);
  filter_sets[0].first = "none";
  filter_sets[1].first = "source";
  filter_sets[1].second.source_id = db::SourceId(2);
  filter_sets[2].first = "include hidden";
  filter_sets[2].second.hidden = photos::hidden_from_text("include");
  filter_sets[3].first = "only hidden";
  filter_sets[3].second.hidden = photos::hidden_from_text("only");
  filter_sets[4].first = "rating and label";
  filter_sets[4].second.min_rating = 1;
  filter_sets[4].second.color_label = "none";

  const std::vector<const char*> all_sorts = {"date-desc",  "date-asc",   "name-asc",
                                              "name-desc",  "size-asc",   "size-desc",
                                              "rating-asc", "rating-desc"};
  // Around each write, a few lists whose marks are kept from one check to the next (no more
  // than the lists whose marks are kept at a time), so that marks left from before the write
  // would show.
  const std::vector<const char*> some_sorts = {"name-asc", "date-desc", "size-desc", "rating-asc"};
  auto check = [&](const char* after, std::size_t lists, const std::vector<const char*>& sorts) {
    for (std::size_t i = 0; i < lists; ++i) {
      const auto& [name, filters] = filter_sets[i];
      for (const char* sort : sorts) {
        SCOPED_TRACE(fmt::format("after {}: {}, sort {}", after, name, sort));
        const photos::SortOrder order = photos::sort_from_text(sort);
        // The reference is read anew for each list, so it already reflects the write that came
        // before.
        const auto all = ids_of(run(photos::plain_list_query(filters, order, -1, 0)));
        const auto size = static_cast<std::int64_t>(all.size());
        // The offsets 256, 512 and 1280 are multiples of 256, with 255, 257 and 511 right beside
        // them. They are deliberately out of order: 2600 followed by 511 makes the list jump back
        // after a far read.
        for (std::int64_t offset :
             {256L, 700L, 257L, 2600L, 511L, 512L, size - 1, size, 1280L, 255L}) {
          for (std::int64_t limit : {0, 1, 300}) {
            auto page = photos::list(filters, order, limit, offset);
            ASSERT_TRUE(page) << page.error().message();
            // An offset past the end gives an empty slice, and so does limit 0. Offset 256 with
            // limit 300 covers positions 256 to 555 and so runs across 512; in a list of 430
            // photos it stops at 430.
            const auto from = std::clamp<std::int64_t>(offset, 0, size);
            const auto to = std::min(from + limit, size);
            EXPECT_EQ(ids_of(*page),
                      std::vector<std::int64_t>(all.begin() + from, all.begin() + to))
                << "offset " << offset << ", limit " << limit;
          }
        }
      }
    }
  };
  check("the first reads", filter_sets.size(), all_sorts);
  // The call above went through 40 lists. This one reads again the eight that are followed from
  // here on, so that their marks are fresh when the first write comes.
  check("the first reads", 2, some_sorts);
  {
    auto guard = db::conn();
    // Photo 5001 goes to an edge of the orders: its name sorts before the generated ones and its
    // date is earlier than theirs. Photo 5002 has neither size nor date. Photo 5003 is hidden and
    // stays out of the checked lists until the next step shows it.
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, size_bytes, "
        "taken_at, rating, hidden) VALUES "
        "(5001, 'x1', 2, '0.jpg', '0.jpg', 0, '2023-01-01 00:00:00', 5, 0),"
        "(5002, 'x2', 2, 'b.jpg', 'b.jpg', NULL, NULL, 0, 0),"
        "(5003, 'x3', 1, 'B.JPG', 'B.JPG', 300, '2024-02-02 11:00:00', 3, 1)"));
  }
  check("inserts", 2, some_sorts);
  ASSERT_TRUE(photos::set_hidden(testing_support::photo_ids({10, 11, 12, 400, 401, 2000}), true));
  ASSERT_TRUE(photos::set_hidden(testing_support::photo_ids({5003}), false));
  check("hiding", 2, some_sorts);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch("DELETE FROM photos WHERE id % 50 = 1 OR id = 5001"));
  }
  check("deletes", 2, some_sorts);
  {
    auto guard = db::conn();
    // The two lists keep their length here and photos just change places in the rating order, so
    // marks judged by the number of rows alone would wrongly seem current.
    ASSERT_TRUE(guard.execute_batch("UPDATE photos SET rating = 5 WHERE id % 7 = 0"));
  }
  check("a rating change", 2, some_sorts);
  {
    // A write through another connection to the same file.
    sqlite3* other = nullptr;
    const auto file = db::open_folder() / db::kDatabaseFileName;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // Every ninth photo gets the same size, name and date, which moves it in each checked order
    // except rating-asc by rating itself, and leaves the id to settle the ties. EXPECT lets the
    // test go on to close the connection if the write fails.
    EXPECT_EQ(sqlite3_exec(other,
                           "UPDATE photos SET size_bytes = 1, filename = 'a.jpg', taken_at = "
                           "'2020-01-01 00:00:00' WHERE id % 9 = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
  }
  check("another connection's write", 2, some_sorts);
}

}  // namespace
