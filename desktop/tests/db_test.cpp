/*
 * Runs the catalogue's database layer against real SQLite files in temporary folders: creating and
 * migrating the schema, making indexes after opening, finding the data folder, reading rows, and
 * sharing the connections between threads. A test first sets up a data home or an open catalogue,
 * then works through the guard that db::conn() returns. That guard holds the catalogue lock for as
 * long as it lives, so guards sit in inner blocks that end before the catalogue is closed or
 * another part of the test asks for the connection. The helpers names_of and columns_of take the
 * connection themselves and must be called while the thread holds no guard.
 */
#include "db/db.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DataHome;
using testing_support::TestCatalogue;

// Runs SQL on a database file through a connection of its own (an older program's catalogue).
void run_sql_on(const fs::path& file, const char* sql) {
  // An ASSERT that fails in here returns from this helper only, and the test that called it goes
  // on.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &message);
  // SQLite leaves the message null on success, and its text must be copied before sqlite3_free.
  // The result code is checked only after the close, so a failing statement does not leave the
  // file open behind the early return.
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(handle);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Lists the tables or indexes SQLite has recorded, without its internal ones such as
// sqlite_sequence or sqlite_autoindex_photos_1. The result is a set, so comparisons do not depend
// on the order of creation.
std::set<std::string> names_of(const char* type) {
  auto guard = db::conn();
  auto names =
      guard.query("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
                  {type}, [](db::Row& row) { return row.text(0); });
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(names);
  return {names->begin(), names->end()};
}

std::vector<std::string> columns_of(const char* table) {
  auto guard = db::conn();
  auto names = guard.query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table},
                           [](db::Row& row) { return row.text(0); });
  EXPECT_TRUE(names);
  return *names;
}

// Starts with no catalogue file and no pointer file, so init has to create everything in the
// default folder.
TEST(DbInit, FirstStartCreatesTheWholeSchema) {
  DataHome home;
  ASSERT_TRUE(db::init());
  EXPECT_TRUE(fs::is_regular_file(home.default_folder() / "catalogue.db"));
  // Using the default folder must not leave a pointer file behind: its absence is what marks the
  // location as the default.
  EXPECT_FALSE(fs::exists(home.default_folder() / "_location.txt"));
  EXPECT_EQ(db::app_data_dir().value(), home.default_folder());
  EXPECT_TRUE(db::is_default_location().value());
  // The whole set is compared, so a table added to the schema fails here until it is listed. The
  // indexes further down are checked for presence only.
  EXPECT_EQ(names_of("table"),
            (std::set<std::string>{"sources", "photos", "collections", "collection_photos",
                                   "sync_state", "iptc_templates", "tearsheets", "tearsheet_photos",
                                   // the search index, with the tables SQLite keeps it in
                                   "photo_search", "photo_search_data", "photo_search_idx",
                                   "photo_search_content", "photo_search_docsize",
                                   "photo_search_config", "search_backfill",
                                   // the per-source counts
                                   "photo_counts",
                                   // removed sources whose photos are still being deleted
                                   "removed_sources"}));
  std::set<std::string> indexes = names_of("index");
  for (const char* index :
       {"idx_photos_source", "idx_photos_taken", "idx_photos_filename", "idx_photos_set",
        "idx_photos_gps", "idx_collection_photos_photo", "idx_tearsheet_photos_photo"}) {
    EXPECT_TRUE(indexes.count(index)) << index;
  }
  // A vector comparison, so the order of the columns counts as well as their names.
  EXPECT_EQ(columns_of("photos"),
            (std::vector<std::string>{
                "id",          "sha256",       "source_id",   "relative_path", "filename",
                "size_bytes",  "mime",         "width",       "height",        "taken_at",
                "imported_at", "iptc_json",    "thumb_ready", "is_online",     "set_name",
                "is_video",    "rating",       "color_label", "lat",           "lon",
                "is_360",      "file_created", "file_mtime",  "hidden",        "corrupt"}));
  // Taken only now, since the helpers above need the connection. The settings must be read through
  // this guard: WAL mode is stored in the file, but foreign_keys belongs to a single connection
  // and would read as off on a new one.
  auto guard = db::conn();
  auto settings = guard.query_row(
      "SELECT (SELECT journal_mode FROM pragma_journal_mode), (SELECT foreign_keys FROM "
      "pragma_foreign_keys)",
      {}, [](db::Row& row) { return std::make_pair(row.text(0), row.integer(1)); });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->first, "wal");
  EXPECT_EQ(settings->second, 1);
}

// Indexes that only speed queries up are made while a small catalogue opens; a large one that
// lacks them opens without waiting for them and gets them afterwards.
TEST(DbInit, QueryIndexesOfALargeCatalogueAreMadeAfterOpening) {
  DataHome home;
  // The two indexes this test drops and looks for; other indexes are ignored by present().
  const std::set<std::string> later = {"idx_photos_pins", "idx_photos_grid_name"};
  auto drop_later = [] {
    auto guard = db::conn();
    ASSERT_TRUE(
        guard.execute_batch("DROP INDEX idx_photos_pins; DROP INDEX idx_photos_grid_name;"));
  };
  // Gives the part of `later` that exists now: equal to `later` when both indexes are there, empty
  // when neither is.
  auto present = [&] {
    std::set<std::string> found;
    for (const auto& name : names_of("index")) {
      if (later.count(name)) found.insert(name);
    }
    return found;
  };
  ASSERT_TRUE(db::init());
  drop_later();
  // Closing and opening again is the only way to watch what opening does with a file that lacks
  // the indexes. The guard inside drop_later has ended by now, so the lock is free.
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  EXPECT_EQ(present(), later);  // small: made at opening

  {
    // Fills in 50,001 photos, enough for the next opening to count as that of a large catalogue.
    // The recursive query yields i = 1 to 50001, and printf gives each row its own 64-digit
    // sha256, as the UNIQUE column needs: i = 255 becomes 62 zeros and then ff.
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');"
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) "
        "SELECT i, printf('%064x', i), 1, i || '.jpg', i || '.jpg' FROM n;"));
  }
  drop_later();
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  // Opening succeeded and left both indexes out.
  EXPECT_EQ(present(), std::set<std::string>{});
  // Each index made is reported, the missing ones counted; the rest run as no-ops unreported.
  std::vector<std::string> reported;
  // The callback also runs while an index is still being made, with made false. Keeping only the
  // made ones leaves one line for each index, such as "idx_photos_pins 2/2".
  auto report = [&](const db::IndexProgress& index) {
    if (index.made)
      reported.push_back(fmt::format("{} {}/{}", index.name, index.number, index.missing));
  };
  ASSERT_TRUE(db::make_missing_indexes(report));
  EXPECT_EQ(present(), later);
  // The number is the place among the missing indexes, not among all that the function goes
  // through, hence 1/2 and 2/2.
  EXPECT_EQ(reported,
            (std::vector<std::string>{"idx_photos_grid_name 1/2", "idx_photos_pins 2/2"}));
  reported.clear();
  ASSERT_TRUE(db::make_missing_indexes(report));  // nothing left to do
  EXPECT_EQ(reported, std::vector<std::string>{});
}

// An index is made on a connection of its own that holds SQLite's write lock meanwhile: the
// catalogue connection's queries answer as before, a write waits for the index (past SQLite's
// five seconds) instead of failing with "database is locked" and goes before the next index,
// and the reports follow each index from its beginning to its end.
TEST(DbInit, MissingIndexesAreMadeWithoutHoldingTheCatalogueConnection) {
  DataHome home;
  ASSERT_TRUE(db::init());
  {
    auto guard = db::conn();
    // The 20,000 rows give SQLite enough work to report several times during a build, which the
    // last count relies on. Dropping both indexes leaves two builds, with a gap between them for
    // the write.
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');"
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "SELECT i, printf('%064x', i), 1, i || '.jpg', i || '.jpg' FROM n;"
        "DROP INDEX idx_photos_pins; DROP INDEX idx_photos_grid_name;"));
  }
  std::mutex mutex;
  std::vector<std::string> events;  // the index builds' beginnings and the write, in order
  std::vector<std::string> reports;
  int reports_while_making = 0;
  // The two threads meet through these: the builder sets `begun` from its first report, then waits
  // until the test sets `go_on`.
  std::promise<void> begun;
  std::promise<void> go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  // Runs on the building thread while the writer thread adds to the same events, hence the mutex.
  auto report = [&](const db::IndexProgress& index) {
    const std::string text = fmt::format("{} {}/{}{}", index.name, index.number, index.missing,
                                         index.made ? " made" : "");
    std::unique_lock lock(mutex);
    // Counted before repeats are dropped, so this is the number of calls and not of distinct
    // texts.
    reports_while_making += !index.made;
    // Progress calls for one index give the same text again and again; a run of them is kept as
    // one entry.
    if (!reports.empty() && reports.back() == text) return;
    reports.push_back(text);
    if (!index.made) events.push_back("begun " + std::string(index.name));
    // True once only, because repeats have returned above and later texts make the list longer. A
    // second set_value on the promise would throw.
    if (reports.size() == 1) {  // the first index has begun: hold it there
      // The mutex must be free during the wait. Otherwise a write that got through too early would
      // block on it, and the timeout expected below would come about for the wrong reason.
      lock.unlock();
      begun.set_value();
      going_on.wait();
    }
  };
  // The async policy forces a thread of its own; a deferred call would run only when asked for its
  // result and would never begin here.
  std::future<util::Status> building =
      std::async(std::launch::async, [&] { return db::make_missing_indexes(report); });
  ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // The build holds SQLite's write lock: another connection cannot begin to write.
  sqlite3* other = nullptr;
  // A plain connection has no busy timeout, so BEGIN IMMEDIATE answers SQLITE_BUSY at once instead
  // of waiting for the build.
  ASSERT_EQ(sqlite3_open((home.default_folder() / "catalogue.db").c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(other);
  // Reads on another thread so that the wait for it can have a limit. The build is still held at
  // this point, so an answer shows that it does not keep the catalogue connection to itself.
  auto counted = std::async(std::launch::async, [] {
    auto guard = db::conn();
    return guard.query_row("SELECT COUNT(*) FROM photos WHERE hidden = 0", {},
                           [](db::Row& row) { return row.integer(0); });
  });
  ASSERT_EQ(counted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A failed query turns into -1, which no count can equal.
  EXPECT_EQ(counted.get().value_or(-1), 20000);

  // The write is recorded while its guard is still held, right after the update returns.
  auto written = std::async(std::launch::async, [&]() -> util::Result<std::int64_t> {
    auto guard = db::conn();
    auto changed = guard.execute("UPDATE photos SET rating = 5 WHERE id = 1");
    std::lock_guard lock(mutex);
    events.push_back("written");
    return changed;
  });
  // Held for longer than SQLite's own wait, which would have failed the write by then.
  EXPECT_EQ(written.wait_for(std::chrono::seconds(6)), std::future_status::timeout);
  // Lets the first index finish, after which the waiting write can get SQLite's write lock.
  go_on.set_value();
  ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto changed = written.get();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 1);
  ASSERT_EQ(building.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(building.get());

  // The write stands between the two beginnings: it waited for the first index and got in before
  // the second.
  EXPECT_EQ(events, (std::vector<std::string>{"begun idx_photos_grid_name", "written",
                                              "begun idx_photos_pins"}));
  EXPECT_EQ(reports,
            (std::vector<std::string>{"idx_photos_grid_name 1/2", "idx_photos_grid_name 1/2 made",
                                      "idx_photos_pins 2/2", "idx_photos_pins 2/2 made"}));
  // One report at the beginning of each index would make 2, so a larger count needs reports from
  // within a build.
  EXPECT_GT(reports_while_making, 2) << "reported while SQLite makes them, not only as they begin";
  const std::set<std::string> indexes = names_of("index");
  EXPECT_TRUE(indexes.count("idx_photos_grid_name") && indexes.count("idx_photos_pins"));
}

// Builds a catalogue with an older schema by hand, then checks what init adds, fills in and
// removes.
TEST(DbInit, OlderCatalogueIsMigratedAndCleaned) {
  DataHome home;
  // SQLite creates a missing file but not a missing folder.
  fs::create_directories(home.default_folder());
  // Here photos ends at is_online and collections lacks cover_focus. Rows 3 to 5 have junk file
  // names in differing case. Rows 6 and 7 merely contain such a name and must stay. Rows 1 and 2
  // give one path with a backslash and one with no folder, for the set names. The collection's
  // cover is junk row 3.
  run_sql_on(home.default_folder() / "catalogue.db", R"sql(
    CREATE TABLE sources (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL,
      root_path TEXT NOT NULL UNIQUE, kind TEXT NOT NULL DEFAULT 'local',
      active INTEGER NOT NULL DEFAULT 1, last_seen_at TEXT,
      created_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE TABLE photos (id INTEGER PRIMARY KEY AUTOINCREMENT, sha256 TEXT NOT NULL UNIQUE,
      source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
      relative_path TEXT NOT NULL, filename TEXT NOT NULL, size_bytes INTEGER, mime TEXT,
      width INTEGER, height INTEGER, taken_at TEXT,
      imported_at TEXT NOT NULL DEFAULT (datetime('now')), iptc_json TEXT,
      thumb_ready INTEGER NOT NULL DEFAULT 0, is_online INTEGER NOT NULL DEFAULT 1);
    CREATE TABLE collections (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
      kind TEXT NOT NULL DEFAULT 'manual', smart_query TEXT,
      cover_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
      created_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');
    INSERT INTO photos (id, sha256, source_id, relative_path, filename) VALUES
      (1, 'a', 1, '2024-05-01 Match\IMG_1.jpg', 'IMG_1.jpg'),
      (2, 'b', 1, 'IMG_2.jpg', 'IMG_2.jpg'),
      (3, 'c', 1, 'x/._IMG_0001.JPG', '._IMG_0001.JPG'),
      (4, 'd', 1, 'x/THUMBS.DB', 'THUMBS.DB'),
      (5, 'e', 1, 'x/Desktop.ini', 'Desktop.ini'),
      (6, 'f', 1, 'x/thumbs.db.jpg', 'thumbs.db.jpg'),
      (7, 'g', 1, 'y/z/my.desktop.ini', 'my.desktop.ini');
    INSERT INTO collections (id, name, cover_photo_id) VALUES (1, 'c', 3);
  )sql");

  ASSERT_TRUE(db::init());
  // An added column goes to the end of an existing table.
  EXPECT_EQ(columns_of("collections").back(), "cover_focus");
  EXPECT_TRUE(names_of("index").count("idx_photos_gps"));
  {
    auto guard = db::conn();
    auto rows = guard.query(
        "SELECT id, set_name, is_video, rating, color_label, lat, is_360, hidden, corrupt "
        "FROM photos ORDER BY id",
        {}, [](db::Row& row) {
          return fmt::format("{} {} {}{}{}{}{}{}{}", row.integer(0),
                             row.optional_text(1).value_or("NULL"), row.integer(2), row.integer(3),
                             row.is_null(4) ? "-" : "?", row.is_null(5) ? "-" : "?", row.integer(6),
                             row.integer(7), row.integer(8));
        });
    ASSERT_TRUE(rows) << rows.error().message();
    // In "1 2024-05-01 Match 00--000" the id and set name come first, then is_video 0, rating 0, a
    // dash each for the null color_label and lat, and 0 for is_360, hidden and corrupt. The set
    // name is the first folder of the path, so y/z/my.desktop.ini gives y, and a file outside any
    // folder keeps NULL.
    EXPECT_EQ(*rows, (std::vector<std::string>{"1 2024-05-01 Match 00--000", "2 NULL 00--000",
                                               "6 x 00--000", "7 y 00--000"}));
    auto focus = guard.query_row(
        "SELECT cover_focus, cover_photo_id FROM collections", {},
        [](db::Row& row) { return std::make_pair(row.real(0), row.optional_integer(1)); });
    ASSERT_TRUE(focus);
    // The row is older than the column, so this value comes from the migration.
    EXPECT_EQ(focus->first, 30.0);
    EXPECT_EQ(focus->second, std::nullopt);  // its cover was a junk row
  }
  // A second start on the now fully migrated catalogue is silent.
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  // Refused while a catalogue is open, even for a different folder.
  EXPECT_FALSE(db::init_at(home.root() / "other"));
  EXPECT_EQ(db::init_at(home.root() / "other").error().message(), "DB already initialised");
}

// The file is 4096 bytes of x, so it has no SQLite header. The failure must leave no open
// connection and must not touch the file, which may be something the user needs.
TEST(DbInit, FileThatIsNotADatabaseFails) {
  DataHome home;
  testing_support::write_file(home.default_folder() / "catalogue.db", std::string(4096, 'x'));
  auto opened = db::init();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().long_form().find("not a database"), std::string::npos)
      << opened.error().long_form();
  EXPECT_FALSE(db::is_initialised());
  EXPECT_EQ(testing_support::read_file(home.default_folder() / "catalogue.db"),
            std::string(4096, 'x'));
}

// Writes different texts into the pointer file and checks which folder each leads to, then sets
// and clears the pointer through the API.
TEST(DbPaths, PointerFileResolution) {
  DataHome home;
  // The space inside the name shows that trimming works on the ends only.
  fs::path elsewhere = home.root() / "else where";
  fs::create_directories(elsewhere);
  testing_support::write_file(home.root() / "plain-file", "x");
  const fs::path pointer = home.default_folder() / "_location.txt";
  struct Case {
    const char* name;
    std::string text;
    fs::path expected;
  };
  // Only a text that names an existing folder is followed. A missing folder, a regular file, blank
  // text or invalid UTF-8 falls back to the default folder without an error; the byte FF cannot
  // occur in UTF-8.
  const std::vector<Case> cases = {
      {"spaces before, line end after", "  " + elsewhere.string() + "\r\n", elsewhere},
      {"unicode spaces around", "\u3000" + elsewhere.string() + "\u00a0", elsewhere},
      {"folder missing (disk not mounted)", (home.root() / "gone").string(), home.default_folder()},
      {"a regular file", (home.root() / "plain-file").string(), home.default_folder()},
      {"white space only", " \t\n", home.default_folder()},
      {"not UTF-8", elsewhere.string() + "\xff", home.default_folder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(pointer, c.text);
    EXPECT_EQ(db::app_data_dir().value(), c.expected);
    // False even in the cases that fell back: the answer depends on the pointer being there, not
    // on the folder it led to.
    EXPECT_FALSE(db::is_default_location().value());
    EXPECT_EQ(testing_support::read_file(pointer), c.text);  // never rewritten by reading
  }
  ASSERT_TRUE(db::set_pointer(elsewhere));
  EXPECT_EQ(testing_support::read_file(pointer), elsewhere.string());
  // Clearing twice shows that an absent pointer is not an error.
  ASSERT_TRUE(db::set_pointer(std::nullopt));
  ASSERT_TRUE(db::set_pointer(std::nullopt));
  EXPECT_TRUE(db::is_default_location().value());

  // Without XDG_DATA_HOME the folder is derived from HOME.
  unsetenv("XDG_DATA_HOME");
  const char* home_env = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned. The environment
  // is shared by the whole process, so HOME is put back at the end for later tests.
  std::string saved_home = home_env ? home_env : "";
  setenv("HOME", (home.root() / "h").c_str(), 1);
  EXPECT_EQ(db::pointer_dir().value(), home.root() / "h" / ".local" / "share" / "BrivellaCresk");
  setenv("HOME", saved_home.c_str(), 1);
}

// Reads that do not fit the column give errors instead of converted values.
TEST(DbStatements, StrictReadsAndNoRows) {
  TestCatalogue catalogue;
  auto guard = db::conn();
  ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES (?1, ?2)", {"k", "v"}));
  auto missing = guard.query_row("SELECT value FROM sync_state WHERE key = ?1", {"nope"},
                                 [](db::Row& row) { return row.text(0); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
  // Callers can tell an empty result from a real failure without comparing texts.
  EXPECT_TRUE(db::is_no_rows(missing.error()));

  // SQLite itself would turn the text 'v' into the integer 0; the strict read fails and names the
  // stored type.
  auto wrong_type = guard.query_row("SELECT value FROM sync_state WHERE key = 'k'", {},
                                    [](db::Row& row) { return row.integer(0); });
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().message().find("TEXT"), std::string::npos);

  // The same NULL is an error for text() and an empty optional for optional_text().
  auto null_text =
      guard.query_row("SELECT NULL AS v", {}, [](db::Row& row) { return row.text(0); });
  ASSERT_FALSE(null_text);
  auto optional =
      guard.query_row("SELECT NULL AS v", {}, [](db::Row& row) { return row.optional_text(0); });
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);

  // The cast keeps the bytes 66 FF as they are, an f and then an invalid byte. The optional read
  // allows NULL but not broken text.
  auto not_utf8 = guard.query_row("SELECT CAST(X'66FF' AS TEXT) AS name", {},
                                  [](db::Row& row) { return row.optional_text(0); });
  ASSERT_FALSE(not_utf8);
  EXPECT_NE(not_utf8.error().message().find("not valid UTF-8"), std::string::npos);

  auto bad_sql = guard.execute("SELEC nothing");
  ASSERT_FALSE(bad_sql);
  EXPECT_NE(bad_sql.error().message().find("syntax error"), std::string::npos);
}

// Leaves two transactions open in different ways; neither row may survive its guard.
TEST(DbStatements, GuardRollsBackAnOpenTransaction) {
  TestCatalogue catalogue;
  {
    auto guard = db::conn();
    // Never committed. It is declared after the guard and so destroyed first, while the connection
    // is still held.
    auto tx = guard.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('a', '1')"));
  }
  {
    auto guard = db::conn();
    // No transaction object knows of this BEGIN, so the guard has to notice and undo it when it
    // ends.
    ASSERT_TRUE(guard.execute("BEGIN"));
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('b', '1')"));
  }
  auto guard = db::conn();
  // Nonzero means that no transaction is open.
  EXPECT_TRUE(sqlite3_get_autocommit(guard.raw()));
  auto count = guard.query_row("SELECT count(*) FROM sync_state", {},
                               [](db::Row& row) { return row.integer(0); });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
}

}  // namespace

namespace {

TEST(DbConnection, UseBeforeInitIsAProgrammingError) {
  // An earlier test in the same process may have left the catalogue open, and then conn() would
  // not die.
  db::close_for_tests();
  // This style runs the test binary again for the child instead of going on from a bare fork,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(db::conn(), "db::init\\(\\) must be called before conn\\(\\)");
}

TEST(DbConnection, OneLockOrdersEveryThread) {
  TestCatalogue catalogue;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('n', '0')"));
  }
  // Read-modify-write units from several threads: with SQLite's own mutex off, only the
  // catalogue lock keeps them from interleaving.
  std::vector<std::thread> threads;
  // Four threads adding one 100 times each must reach 400. If two of them read 7 and both wrote 8,
  // one step would be lost and the total would fall short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        // Taken anew in each round, so the threads can alternate. It covers the read, the update
        // and the commit as one unit.
        auto guard = db::conn();
        auto tx = guard.begin(db::TransactionKind::Immediate);
        ASSERT_TRUE(tx);
        auto n = guard.query_row("SELECT value FROM sync_state WHERE key = 'n'", {},
                                 [](db::Row& row) { return std::stoi(row.text(0)); });
        ASSERT_TRUE(n);
        ASSERT_TRUE(guard.execute("UPDATE sync_state SET value = ?1 WHERE key = 'n'",
                                  {std::to_string(*n + 1)}));
        // Without the commit the transaction would be rolled back and the value would stay as it
        // was.
        ASSERT_TRUE(tx->commit());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto guard = db::conn();
  EXPECT_EQ(guard
                .query_row("SELECT value FROM sync_state WHERE key = 'n'", {},
                           [](db::Row& row) { return row.text(0); })
                .value(),
            "400");
}

}  // namespace

namespace {

// The long-read connection reads the committed catalogue while the catalogue lock is held (by
// this very thread, which would wait for ever on the catalogue connection), never sees a write
// still uncommitted, and refuses to write.
TEST(DbConnection, TheLongReadConnectionReadsBesideTheCatalogueLock) {
  TestCatalogue catalogue;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('kept', '1')"));
  }
  // Takes the reader for one query and gives it back on return, so each call sees what is
  // committed at that moment.
  auto read_values = [] {
    auto reader = db::read_conn();
    return reader.query("SELECT key FROM sync_state ORDER BY key", {},
                        [](db::Row& row) { return row.text(0); });
  };
  auto guard = db::conn();
  auto tx = guard.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(guard.execute("INSERT INTO sync_state(key, value) VALUES ('pending', '1')"));
  auto seen = read_values();
  ASSERT_TRUE(seen) << seen.error().message();
  // The pending row is visible on the connection that wrote it but not here, as the transaction is
  // still open.
  EXPECT_EQ(*seen, std::vector<std::string>{"kept"});
  ASSERT_TRUE(tx->commit());
  seen = read_values();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (std::vector<std::string>{"kept", "pending"}));

  auto reader = db::read_conn();
  // The catalogue guard is still held, and its transaction is over, so the refusal comes from the
  // reader being read-only and not from a lock.
  auto written = reader.execute("DELETE FROM sync_state");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("readonly"), std::string::npos)
      << written.error().message();
}

// A writer that turned the catalogue connection's own copies off has its log copied into the
// database file by `checkpoint`, which does not wait for the catalogue lock.
TEST(DbConnection, TheLogIsCopiedBesideTheCatalogueLock) {
  TestCatalogue catalogue;
  const fs::path file = db::open_folder() / db::kDatabaseFileName;
  auto guard = db::conn();
  // With automatic checkpoints off, the two million characters stay in the log and the database
  // file does not grow yet.
  ASSERT_TRUE(guard.execute_batch(
      "PRAGMA wal_autocheckpoint = 0;"
      "INSERT INTO sync_state(key, value) VALUES ('large', printf('%.*c', 2000000, 'x'));"));
  const auto before = fs::file_size(file);
  // Called while this thread holds the guard; if it asked for the catalogue lock it would never
  // return.
  auto copied = db::checkpoint();
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_GE(fs::file_size(file), before + 2'000'000);
  auto kept = guard.query_row("SELECT length(value) FROM sync_state WHERE key = 'large'", {},
                              [](db::Row& row) { return row.integer(0); });
  EXPECT_EQ(kept.value(), 2'000'000);
}

}  // namespace
