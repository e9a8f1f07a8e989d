/*
 * Tests the key-value settings against a fresh catalogue, through state_get and state_set and
 * through direct SQL on the same table.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

using settings::state_get;
using settings::state_set;

TEST(Settings, StoresReplacesAndRemovesValues) {
  // Must outlive all settings and database calls in the test.
  testing_support::TestCatalogue catalogue;
  EXPECT_EQ(state_get("tamber_email"), std::nullopt);

  state_set("tamber_email", "a@example.org");
  state_set("tamber_email", "b@example.org");
  EXPECT_EQ(state_get("tamber_email"), "b@example.org");
  EXPECT_EQ(state_get("TAMBER_EMAIL"), std::nullopt);  // keys compare byte for byte

  state_set("empty", "");
  // An empty text is a stored value, distinct from no value.
  EXPECT_EQ(state_get("empty"), std::string());

  // Setting no value deletes the row, and doing so for an unknown key is harmless.
  state_set("tamber_email", std::nullopt);
  state_set("never_set", std::nullopt);
  EXPECT_EQ(state_get("tamber_email"), std::nullopt);

  auto guard = db::conn();
  auto rows = guard.query_row("SELECT count(*) FROM sync_state", {},
                              [](db::Row& row) { return row.integer(0); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1);  // only "empty" is left
}

TEST(Settings, NonTextValuesReadAsNoValue) {
  testing_support::TestCatalogue catalogue;
  {
    // The inner block ends the guard's life before state_get runs.
    auto guard = db::conn();
    // X'35' is a blob holding the byte of the character 5; SQLite does not turn it into text.
    ASSERT_TRUE(
        guard.execute("INSERT INTO sync_state(key, value) VALUES ('n', NULL), ('i', X'35')"));
  }
  EXPECT_EQ(state_get("n"), std::nullopt);
  EXPECT_EQ(state_get("i"), std::nullopt);
}

}  // namespace
