// The repairs that run at every start read only their own partial indexes, so a start costs the
// same on a catalogue of a million photos as on an empty one.
#include <gtest/gtest.h>

#include <string>

#include "db/db.h"
#include "db/schema.h"
#include "support/catalogue.h"

namespace {

std::string plan_of(const char* sql) {
  auto guard = db::conn();
  auto steps = guard.query(std::string("EXPLAIN QUERY PLAN ") + sql, {},
                           [](db::Row& row) { return row.text(3); });
  EXPECT_TRUE(steps) << steps.error().message();
  std::string plan;
  for (const auto& step : *steps) plan += step + "\n";
  return plan;
}

TEST(DbStartup, EachRepairReadsOnlyItsPartialIndex) {
  testing_support::TestCatalogue catalogue;
  {
    // Statistics such as a long-used catalogue has, where a full scan could look cheaper.
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');"
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "SELECT i, printf('%064x', i), 1, 'set/' || i || '.jpg', i || '.jpg', 'set' FROM n;"
        "ANALYZE;"));
  }
  const struct {
    const char* sql;
    const char* index;
  } cases[] = {{db::schema::kRemoveJunkRows, "idx_photos_junk"},
               {db::schema::kFillSetNames, "idx_photos_set_missing"}};
  for (const auto& c : cases) {
    const std::string plan = plan_of(c.sql);
    EXPECT_NE(plan.find(std::string("USING INDEX ") + c.index), std::string::npos) << plan;
  }
}

// Rows written after the indexes exist reach them too: the next start repairs them.
TEST(DbStartup, RowsWrittenSinceTheLastStartAreRepaired) {
  testing_support::TestCatalogue catalogue;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(R"sql(
      INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');
      INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name) VALUES
        (1, 'a', 1, 'x/.hidden.jpg', '.hidden.jpg', 'x'),
        (2, 'b', 1, 'x/tHuMbS.dB', 'tHuMbS.dB', 'x'),
        (3, 'c', 1, 'Match\IMG_3.jpg', 'IMG_3.jpg', NULL),
        (4, 'd', 1, 'IMG_4.jpg', 'IMG_4.jpg', NULL),
        (5, 'e', 1, 'y/z/IMG_5.jpg', 'IMG_5.jpg', NULL),
        (6, 'f', 1, 'y/thumbs.db.jpg', 'thumbs.db.jpg', 'y');
    )sql"));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  auto guard = db::conn();
  auto rows =
      guard.query("SELECT id, COALESCE(set_name, '-') FROM photos ORDER BY id", {},
                  [](db::Row& row) { return std::to_string(row.integer(0)) + " " + row.text(1); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"3 Match", "4 -", "5 y", "6 y"}));
}

}  // namespace
