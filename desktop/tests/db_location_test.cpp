/*
 * Checks moving the catalogue, meaning its database and thumbs folder, to another folder and back
 * to the default one. The usual path is to fill a catalogue, move it, then call close_for_tests
 * and init in place of a restart, and compare the database and thumbnails with what was put in.
 * That restart matters, because after a successful move the running connection refuses changes and
 * further moves. Two small files in the default folder carry state between runs: _location.txt
 * names the folder in use, and _move.txt notes a move under way. The failure tests put obstacles
 * or leftovers on disk and check that the catalogue stays whole and foreign files survive.
 */
#include "db/location.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TestCatalogue;
using testing_support::write_file;

// A catalogue with rows in every table the move must carry, and a few thumbnails.
void fill(const TestCatalogue& catalogue) {
  {
    auto guard = db::conn();
    ASSERT_TRUE(
        guard.execute_batch("INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');"
                            "INSERT INTO collections (id, name) VALUES (1, 'c');"
                            "INSERT INTO sync_state (key, value) VALUES ('k', 'v');"));
    // The inner block ends the transaction and the guard before the thumbnails are written and
    // before the caller starts a move.
    auto tx = guard.begin();
    ASSERT_TRUE(tx);
    // Each photo carries 200 filler characters, so 300 photos give the 60000 in the expected
    // fingerprint; a lost or shortened row changes that sum.
    for (int i = 1; i <= 300; ++i) {
      ASSERT_TRUE(guard.execute(
          "INSERT INTO photos (id, sha256, source_id, relative_path, filename, iptc_json) "
          "VALUES (?1, ?2, 1, ?2, ?2, ?3)",
          {i, fmt::format("{:064x}", i), std::string(200, 'a' + i % 26)}));
    }
    // Ids 3, 6, up to 300 match, which makes 100 memberships, the third number of the fingerprint.
    ASSERT_TRUE(
        guard.execute("INSERT INTO collection_photos (collection_id, photo_id) "
                      "SELECT 1, id FROM photos WHERE id % 3 = 0"));
    // Other connections see only committed rows, and fingerprint reads through one of its own.
    ASSERT_TRUE(tx->commit());
  }
  // The contents differ in length on purpose, 7 and 8 bytes, so that the size reported by
  // catalogue_info can be traced to the files.
  write_file(catalogue.default_folder() / "thumbs" / "ab" / "ab12.jpg", "thumb-1");
  write_file(catalogue.default_folder() / "thumbs" / "cd" / "cd34.jpg", "thumb-22");
}

// Sums up a database as photos/total text length/memberships/value of 'k', so a filled catalogue
// gives "300/60000/100/v". A file without these tables gives an empty string, as the statement is
// not prepared and the step returns no row.
std::string fingerprint(const fs::path& database) {
  // Reads the copy through a connection of its own, as the restarted application would.
  sqlite3* handle = nullptr;
  // Read-only mode makes a missing file an error; the default mode would create an empty database
  // there.
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(
      handle,
      "SELECT (SELECT count(*) FROM photos) || '/' || (SELECT sum(length(iptc_json)) "
      "FROM photos) || '/' || (SELECT count(*) FROM collection_photos) || '/' || "
      "(SELECT value FROM sync_state WHERE key = 'k')",
      -1, &statement, nullptr);
  std::string out;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and is gone once that is finalized, so it is copied into
    // the string first.
    out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // The statement goes before the connection, since sqlite3_close refuses to close while one is
  // still open.
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return out;
}

// After a refused or failed move: the catalogue is whole where it was, and still takes changes.
void expect_catalogue_in_place(const fs::path& folder) {
  EXPECT_EQ(fingerprint(folder / "catalogue.db"), "300/60000/100/v");
  EXPECT_EQ(read_file(folder / "thumbs" / "ab" / "ab12.jpg"), "thumb-1");
  auto guard = db::conn();
  // This goes through the running connection, the one that a successful move would have left
  // refusing changes.
  EXPECT_TRUE(guard.execute("INSERT INTO sync_state (key, value) VALUES ('still', 'writable')"));
}

TEST(CatalogueMove, MoveThenResetKeepsEveryRowAndThumbnail) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path old_folder = catalogue.default_folder();
  const fs::path dest = catalogue.root() / "new home";
  const std::string expected = "300/60000/100/v";

  // A stale log beside an older catalogue in the destination must not be replayed into the copy.
  write_file(dest / "catalogue.db-wal", std::string(8192, '\x01'));
  // A file already in the destination's thumbs folder: the copied thumbnails must join it, not
  // replace the folder.
  write_file(dest / "thumbs" / "zz" / "other.jpg", "kept");

  ASSERT_TRUE(db::move_catalogue(dest.string()));
  EXPECT_EQ(fingerprint(dest / "catalogue.db"), expected);
  // Only the planted log of 8192 bytes is ruled out, because opening the copy may rightly create a
  // new log beside it.
  EXPECT_FALSE(fs::exists(dest / "catalogue.db-wal") &&
               fs::file_size(dest / "catalogue.db-wal") == 8192);
  EXPECT_EQ(read_file(dest / "thumbs" / "ab" / "ab12.jpg"), "thumb-1");
  EXPECT_EQ(read_file(dest / "thumbs" / "zz" / "other.jpg"), "kept");
  EXPECT_FALSE(fs::exists(old_folder / "catalogue.db"));
  EXPECT_FALSE(fs::exists(old_folder / "thumbs"));
  // The pointer stays in the default folder, where a start can find it without knowing the new
  // place, and holds the bare path with no line end.
  EXPECT_EQ(read_file(old_folder / "_location.txt"), dest.string());
  // The folder setting switches at once, while the connection that is open changes over only at
  // the restart below.
  EXPECT_EQ(db::app_data_dir().value(), dest);

  // Until the restart the running connection refuses changes instead of losing them.
  {
    auto guard = db::conn();
    EXPECT_FALSE(guard.execute("INSERT INTO sync_state (key, value) VALUES ('late', 'x')"));
  }
  EXPECT_EQ(db::move_catalogue((catalogue.root() / "third").string()).error().message(),
            "The catalogue has been moved already; restart the application to use it");

  // The restart: the start-up opens the catalogue where the pointer file says.
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  EXPECT_EQ(db::open_folder(), dest);
  auto info = db::catalogue_info().value();
  EXPECT_EQ(info.path, dest.string());
  EXPECT_FALSE(info.is_default);
  // The two moved thumbnails have 7 and 8 bytes and the "kept" file 4: the size covers whatever
  // lies in thumbs, 19 bytes in all.
  EXPECT_EQ(info.thumbs_bytes, 7u + 8u + 4u);

  // The way back is a move as well, so it removes the database from dest and needs its own
  // restart. The default location is then expressed by having no pointer file.
  ASSERT_TRUE(db::reset_catalogue_location());
  EXPECT_FALSE(fs::exists(old_folder / "_location.txt"));
  EXPECT_FALSE(fs::exists(dest / "catalogue.db"));
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  EXPECT_EQ(db::open_folder(), old_folder);
  EXPECT_EQ(fingerprint(old_folder / "catalogue.db"), expected);
  EXPECT_EQ(read_file(old_folder / "thumbs" / "cd" / "cd34.jpg"), "thumb-22");
  EXPECT_EQ(db::reset_catalogue_location().error().message(),
            "Catalogue is already at the default location");
  EXPECT_TRUE(db::catalogue_info().value().is_default);
}

TEST(CatalogueMove, RefusesDestinationsThatWouldTearTheCatalogue) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path current = catalogue.default_folder();
  // A second name for the current folder, which a comparison of path texts would take for a
  // different place.
  fs::create_directory_symlink(current, catalogue.root() / "link-to-current");
  write_file(catalogue.root() / "a-file", "x");
  // Only the start of a message is compared, because the text of the system error follows "create
  // dest dir: ".
  struct Case {
    std::string dest;
    std::string message_start;
  };
  // The first four all lead to the current folder, through trailing slashes, a "." part or a link.
  // A destination within thumbs would put the copy inside the folder being copied. The last one is
  // an ordinary file, so no directory can be made there.
  const std::vector<Case> cases = {
      {current.string() + "/", "Source and destination are the same"},
      {current.string() + "//", "Source and destination are the same"},
      {(current.parent_path() / "." / "BrivellaCresk").string(),
       "Source and destination are the same"},
      {(catalogue.root() / "link-to-current").string(), "Source and destination are the same"},
      {(current / "thumbs" / "inner").string(),
       "The new catalogue folder cannot lie inside the current one's thumbs folder"},
      {(current / "thumbs/").string(),
       "The new catalogue folder cannot lie inside the current one's thumbs folder"},
      {"relative/folder", "The new catalogue folder must be an absolute path"},
      {"", "The new catalogue folder must be an absolute path"},
      {(catalogue.root() / "a-file").string(), "create dest dir: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    auto moved = db::move_catalogue(c.dest);
    ASSERT_FALSE(moved);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with the expected text.
    EXPECT_EQ(moved.error().message().rfind(c.message_start, 0), 0u) << moved.error().message();
  }
  // The refusal comes before any folder is created.
  EXPECT_FALSE(fs::exists(current / "thumbs" / "inner"));
  EXPECT_FALSE(fs::exists(current / "_location.txt"));
  expect_catalogue_in_place(current);
}

// A folder above or below the current one holds the catalogue as well as any other, and the
// catalogue comes back from it to the default folder.
TEST(CatalogueMove, AParentOrAChildOfTheCurrentFolderIsAcceptedAndResetComesBack) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path default_folder = catalogue.default_folder();
  // Each round ends with the catalogue back in the default folder, so the second destination
  // starts from the same state as the first.
  for (const fs::path& dest : {default_folder.parent_path(), default_folder / "sub"}) {
    SCOPED_TRACE(dest);
    auto moved = db::move_catalogue(dest.string());
    ASSERT_TRUE(moved) << moved.error().message();
    // The reset below is a move too and would be refused on a connection whose catalogue has just
    // moved.
    db::close_for_tests();
    ASSERT_TRUE(db::init());
    EXPECT_EQ(db::open_folder(), dest);
    EXPECT_EQ(read_file(dest / "thumbs" / "ab" / "ab12.jpg"), "thumb-1");

    auto reset = db::reset_catalogue_location();
    ASSERT_TRUE(reset) << reset.error().message();
    db::close_for_tests();
    ASSERT_TRUE(db::init());
    EXPECT_EQ(db::open_folder(), default_folder);
    EXPECT_EQ(fingerprint(default_folder / "catalogue.db"), "300/60000/100/v");
    EXPECT_EQ(read_file(default_folder / "thumbs" / "ab" / "ab12.jpg"), "thumb-1");
    // Only the catalogue's own entries are checked as gone, since dest itself may have to stay:
    // the parent still contains the default folder.
    EXPECT_FALSE(fs::exists(dest / "catalogue.db"));
    EXPECT_FALSE(fs::exists(dest / "thumbs"));
  }
}

TEST(CatalogueMove, PointerFileThatCannotBeWrittenSaysWhyAndKeepsTheCatalogue) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path current = catalogue.default_folder();
  // A folder standing where the pointer file goes: renaming the new pointer over it fails.
  write_file(current / "_location.txt" / "blocker", "x");

  auto moved = db::move_catalogue((catalogue.root() / "elsewhere").string());
  ASSERT_FALSE(moved);
  // The message has to name the file and, as checked next, give the system's reason: a file cannot
  // be renamed over a directory, which is EISDIR.
  EXPECT_NE(moved.error().message().find("_location.txt"), std::string::npos)
      << moved.error().message();
  EXPECT_NE(moved.error().message().find(util::os_error_text(EISDIR)), std::string::npos)
      << moved.error().message();
  // The insert in this check shows that a move failing this late gives the running connection back
  // in a writable state.
  expect_catalogue_in_place(current);
}

// A move that stops half-way leaves copies in the folder it was moving to; the next move
// removes them, and only them.
TEST(CatalogueMove, NextMoveRemovesTheCopiesOfAMoveThatStoppedHalfWay) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path current = catalogue.default_folder();
  const fs::path abandoned = catalogue.root() / "abandoned";
  // Stands for a file that was in the folder before the move and so must outlive the clean-up.
  write_file(abandoned / "thumbs" / "zz" / "other.jpg", "not ours");
  // A folder where the database goes stops the move after the thumbnails were copied.
  write_file(abandoned / "catalogue.db" / "blocker", "x");
  ASSERT_FALSE(db::move_catalogue(abandoned.string()));
  // Proves that thumbnails are copied ahead of the database. Without these leftovers the checks
  // after the second move would pass with nothing cleaned.
  ASSERT_EQ(read_file(abandoned / "thumbs" / "ab" / "ab12.jpg"), "thumb-1");

  const fs::path dest = catalogue.root() / "dest";
  // No restart is needed here: the first move failed, so the connection was never retired.
  ASSERT_TRUE(db::move_catalogue(dest.string()));
  EXPECT_EQ(read_file(dest / "thumbs" / "cd" / "cd34.jpg"), "thumb-22");
  // The ab and cd folders go along with their files, while zz keeps the shared thumbs folder
  // alive.
  EXPECT_FALSE(fs::exists(abandoned / "thumbs" / "ab"));
  EXPECT_FALSE(fs::exists(abandoned / "thumbs" / "cd"));
  EXPECT_EQ(read_file(abandoned / "thumbs" / "zz" / "other.jpg"), "not ours");
  // The note has done its work once a move completes, and a remaining one would make the next move
  // clean up again.
  EXPECT_FALSE(fs::exists(current / "_move.txt"));
}

// A move killed after the catalogue reached its new folder, before the old one was emptied:
// the next move empties it, leaving what is not the catalogue's.
TEST(CatalogueMove, NextMoveEmptiesTheOldFolderOfAMoveKilledAfterTheSwitch) {
  TestCatalogue catalogue;
  fill(catalogue);
  const fs::path old_folder = catalogue.root() / "old";
  const fs::path current = catalogue.root() / "current";
  // Two real moves take the catalogue from the default folder to old and then to current, so the
  // folder to be emptied is not the default one, where the note and the pointer lie.
  ASSERT_TRUE(db::move_catalogue(old_folder.string()));
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  ASSERT_TRUE(db::move_catalogue(current.string()));
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  ASSERT_EQ(db::open_folder(), current);
  // What the killed move left: its note, the old database, a torn temporary copy, thumbnails.
  write_file(catalogue.default_folder() / "_move.txt",
             old_folder.string() + std::string(1, '\0') + current.string());
  // The second move had taken the database out of old_folder, so it is put back as if the kill had
  // come just before. copy_file throws if the target exists, which also confirms that it was gone.
  fs::copy_file(current / "catalogue.db", old_folder / "catalogue.db");
  write_file(old_folder / ".catalogue.db.bctmp", "torn");
  write_file(old_folder / "thumbs" / "ab" / "ab12.jpg", "thumb-1");
  write_file(old_folder / "keep.txt", "not the catalogue's");

  // The destination is the default folder, the same one that holds the note, so the clean-up and
  // the new copy share a folder.
  ASSERT_TRUE(db::move_catalogue(catalogue.default_folder().string()));
  EXPECT_FALSE(fs::exists(old_folder / "catalogue.db"));
  EXPECT_FALSE(fs::exists(old_folder / ".catalogue.db.bctmp"));
  // Here the whole thumbs folder goes, as nothing foreign was in it; keep.txt beside it remains.
  EXPECT_FALSE(fs::exists(old_folder / "thumbs"));
  EXPECT_EQ(read_file(old_folder / "keep.txt"), "not the catalogue's");
  EXPECT_EQ(fingerprint(catalogue.default_folder() / "catalogue.db"), "300/60000/100/v");
}

TEST(CatalogueMove, FolderWalkAndCopySkipLinks) {
  testing_support::TempDir dir;
  write_file(dir / "from" / "a.jpg", "12345");
  write_file(dir / "from" / "deep" / "er" / "b.jpg", "123");
  write_file(dir / "outside.jpg", std::string(1000, 'x'));
  fs::create_symlink(dir / "outside.jpg", dir / "from" / "link.jpg");
  fs::create_directory_symlink(dir / "from", dir / "from" / "loop");
  // 5 bytes in a.jpg and 3 in b.jpg. Following link.jpg would add 1000, and following loop would
  // lead back into the same folder again and again.
  EXPECT_EQ(db::dir_size::walk(dir / "from"), 8u);
  EXPECT_EQ(db::dir_size::walk(dir / "missing"), 0u);

  ASSERT_TRUE(db::copy_recursive(dir / "from", dir / "to"));
  EXPECT_EQ(read_file(dir / "to" / "deep" / "er" / "b.jpg"), "123");
  // symlink_status looks at the link itself; a plain exists would follow it and report a dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "link.jpg")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "loop")));
  // Links standing in the target are replaced, not written through.
  write_file(dir / "precious.jpg", "original");
  fs::create_directories(dir / "to3" / "deep");
  fs::create_symlink(dir / "precious.jpg", dir / "to3" / "a.jpg");
  // The link is made before its target folder, which is allowed; it dangles until the next line
  // creates "elsewhere".
  fs::create_directory_symlink(dir / "elsewhere", dir / "to3" / "deep" / "er");
  fs::create_directories(dir / "elsewhere");
  ASSERT_TRUE(db::copy_recursive(dir / "from", dir / "to3"));
  EXPECT_EQ(read_file(dir / "precious.jpg"), "original");
  EXPECT_EQ(read_file(dir / "to3" / "a.jpg"), "12345");
  // Had the copy gone through the directory link, b.jpg would have landed here; instead "er"
  // became a real folder holding it.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(read_file(dir / "to3" / "deep" / "er" / "b.jpg"), "123");

  // A source that does not exist counts as nothing to copy: the call succeeds and leaves no empty
  // target behind.
  ASSERT_TRUE(db::copy_recursive(dir / "missing", dir / "to2"));
  EXPECT_FALSE(fs::exists(dir / "to2"));
}

}  // namespace
