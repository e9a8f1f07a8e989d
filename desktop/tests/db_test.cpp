#include "db/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TestCatalogue;

TEST(DbStatements, StrictReadsAndNoRows) {
  TestCatalogue catalogue;
  auto guard = db::conn();
  ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES (?1, ?2)", {"k", "v"}));
  auto missing = guard.query_row("SELECT value FROM sync_state WHERE key = ?1", {"nope"},
                                 [](db::Row& row) { return row.text(0); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
  EXPECT_TRUE(db::is_no_rows(missing.error()));

  auto wrong_type = guard.query_row("SELECT value FROM sync_state WHERE key = 'k'", {},
                                    [](db::Row& row) { return row.integer(0); });
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().message().find("TEXT"), std::string::npos);

  auto null_text =
      guard.query_row("SELECT NULL AS v", {}, [](db::Row& row) { return row.text(0); });
  ASSERT_FALSE(null_text);
  auto optional =
      guard.query_row("SELECT NULL AS v", {}, [](db::Row& row) { return row.optional_text(0); });
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);

  auto bad_sql = guard.execute("SELEC nothing");
  ASSERT_FALSE(bad_sql);
  EXPECT_NE(bad_sql.error().message().find("syntax error"), std::string::npos);
}

TEST(DbStatements, GuardRollsBackAnOpenTransaction) {
  TestCatalogue catalogue;
  {
    auto guard = db::conn();
    auto tx = guard.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('a', '1')"));
  }
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("BEGIN"));
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('b', '1')"));
  }
  auto guard = db::conn();
  EXPECT_TRUE(sqlite3_get_autocommit(guard.raw()));
  auto count = guard.query_row("SELECT count(*) FROM sync_state", {},
                               [](db::Row& row) { return row.integer(0); });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
}

}  // namespace
