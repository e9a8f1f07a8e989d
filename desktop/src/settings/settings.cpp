/*
 * Each call runs one statement under the guard from `db::conn`, which lives until the function
 * returns.
 */
#include "settings/settings.h"

#include "db/db.h"

namespace settings {

std::optional<std::string> state_get(std::string_view key) {
  auto guard = db::conn();
  auto value = guard.query_row("SELECT value FROM sync_state WHERE key = ?1", {key},
                               [](db::Row& row) { return row.optional_text(0); });
  if (!value) return std::nullopt;  // no row, a non-text value or an error: no value
  return *value;
}

void state_set(std::string_view key, const std::optional<std::string>& value) {
  auto guard = db::conn();
  // An empty string still counts as a value and is stored; only nullopt deletes the row.
  if (value) {
    (void)guard.execute(
        "INSERT INTO sync_state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2",
        {key, *value});
  } else {
    (void)guard.execute("DELETE FROM sync_state WHERE key = ?1", {key});
  }
}

}  // namespace settings
