// The catalogue's SQL: connection settings, base schema, additive migrations and the start-up
// clean-ups, in the order `db::init` runs them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace db::schema {

inline constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = MEMORY;";

// 64 MiB of page cache (negative: KiB) and memory-mapped reads.
inline constexpr const char* kCacheSettings =
    "PRAGMA cache_size = -65536;"
    "PRAGMA mmap_size = 268435456;";

inline constexpr const char* kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'local',
  active INTEGER NOT NULL DEFAULT 1,
  last_seen_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS photos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sha256 TEXT NOT NULL UNIQUE,
  source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL,
  filename TEXT NOT NULL,
  size_bytes INTEGER,
  mime TEXT,
  width INTEGER,
  height INTEGER,
  taken_at TEXT,
  imported_at TEXT NOT NULL DEFAULT (datetime('now')),
  iptc_json TEXT,
  thumb_ready INTEGER NOT NULL DEFAULT 0,
  is_online INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_photos_source ON photos(source_id);
CREATE INDEX IF NOT EXISTS idx_photos_taken ON photos(taken_at);
CREATE INDEX IF NOT EXISTS idx_photos_filename ON photos(filename);
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'manual',
  smart_query TEXT,
  cover_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS collection_photos (
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  added_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (collection_id, photo_id)
);
CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS iptc_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  fields_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Each runs on its own; a failure ("duplicate column name" on a catalogue that has the column)
// is ignored and the next runs.
inline constexpr std::array<const char*, 14> kMigrations = {
    "ALTER TABLE photos ADD COLUMN set_name TEXT",
    "ALTER TABLE photos ADD COLUMN is_video INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_photos_set ON photos(source_id, set_name)",
    "ALTER TABLE photos ADD COLUMN rating INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE photos ADD COLUMN color_label TEXT",
    "ALTER TABLE photos ADD COLUMN lat REAL",
    "ALTER TABLE photos ADD COLUMN lon REAL",
    "CREATE INDEX IF NOT EXISTS idx_photos_gps ON photos(lat, lon) WHERE lat IS NOT NULL AND lon "
    "IS NOT NULL",
    "ALTER TABLE photos ADD COLUMN is_360 INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE photos ADD COLUMN file_created TEXT",
    "ALTER TABLE photos ADD COLUMN file_mtime TEXT",
    "ALTER TABLE collections ADD COLUMN cover_focus REAL NOT NULL DEFAULT 30",
    "ALTER TABLE photos ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE photos ADD COLUMN corrupt INTEGER NOT NULL DEFAULT 0",
};

inline constexpr const char* kTearsheetTables = R"sql(
CREATE TABLE IF NOT EXISTS tearsheets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL DEFAULT 'print',
  title TEXT NOT NULL,
  publication TEXT,
  published_at TEXT,
  url TEXT,
  file_path TEXT,
  status TEXT NOT NULL DEFAULT 'unpaid',
  fee REAL,
  currency TEXT DEFAULT 'GBP',
  paid_at TEXT,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS tearsheet_photos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tearsheet_id INTEGER NOT NULL REFERENCES tearsheets(id) ON DELETE CASCADE,
  photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  image_url TEXT
);
)sql";

// Indexes the foreign keys need: deleting a photo looks up its memberships and tearsheet
// links by photo id, which without these scans both tables once per deleted photo.
inline constexpr const char* kExtraIndexes =
    "CREATE INDEX IF NOT EXISTS idx_collection_photos_photo ON collection_photos(photo_id);"
    "CREATE INDEX IF NOT EXISTS idx_tearsheet_photos_photo ON tearsheet_photos(photo_id);";

// Indexes that serve the grid and the map on large catalogues. Each matches an expression of
// the photo queries exactly, so SQLite can walk it instead of sorting or scanning the table:
//  - each sort order within a hidden state (the default order, undated last, newest first,
//    id descending, is idx_photos_grid_date read backwards): a page is read in order without
//    sorting, and a deep page skips index entries only;
//  - the calendar day the date filters compare, with every column a date range's page reads
//    to pick and order its photos (a plain column each, as only plain columns let SQLite read
//    the index without the rows); the narrower day index it replaces goes once this is made;
//  - a source's photos within a hidden state in the default order (read backwards like
//    idx_photos_grid_date), so that a source's first page reads only its own photos; the
//    index of a source and hidden state it replaces goes once this is made;
//  - a source's sets with their dates, read by the sidebar without reading any row;
//  - the map's pins: the photos with a position, in the pins' order, holding every column a pin
//    needs, so that the map reads this index alone;
//  - a file's name and size, the duplicate test of a card's preview, answered from the index.
// They change no answer, only the work: a catalogue that lacks them is served meanwhile, and a
// large one gets them after opening (`db::make_missing_indexes`), one statement at a time.
inline constexpr std::array<const char*, 13> kQueryIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_date ON photos(hidden, "
    "(taken_at IS NULL AND file_created IS NULL) DESC, COALESCE(taken_at, file_created))",
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_date_asc ON photos(hidden, "
    "(taken_at IS NULL AND file_created IS NULL), COALESCE(taken_at, file_created))",
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_name ON photos(hidden, LOWER(filename))",
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_size ON photos(hidden, size_bytes)",
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_rating_desc ON photos(hidden, rating, "
    "(taken_at IS NULL AND file_created IS NULL) DESC, COALESCE(taken_at, file_created))",
    "CREATE INDEX IF NOT EXISTS idx_photos_grid_rating_asc ON photos(hidden, rating, "
    "(taken_at IS NULL AND file_created IS NULL), COALESCE(taken_at, file_created) DESC)",
    "CREATE INDEX IF NOT EXISTS idx_photos_day_sort ON photos(DATE(COALESCE(taken_at, "
    "imported_at)), hidden, taken_at, file_created, imported_at, rating, size_bytes, filename, "
    "source_id)",
    "DROP INDEX IF EXISTS idx_photos_day",
    "CREATE INDEX IF NOT EXISTS idx_photos_source_date ON photos(source_id, hidden, "
    "(taken_at IS NULL AND file_created IS NULL) DESC, COALESCE(taken_at, file_created))",
    "DROP INDEX IF EXISTS idx_photos_source_hidden",
    "CREATE INDEX IF NOT EXISTS idx_photos_set_dates ON photos(source_id, set_name, taken_at, "
    "file_created)",
    "CREATE INDEX IF NOT EXISTS idx_photos_pins ON photos(hidden, taken_at, id, lat, lon, sha256, "
    "filename, thumb_ready, is_video, source_id, size_bytes, width, height) "
    "WHERE lat IS NOT NULL AND lon IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_photos_name_size ON photos(filename, size_bytes)",
};

// Up to this many photos the query indexes are made while the catalogue opens (well under a
// second); a larger catalogue that lacks one gets it after opening.
inline constexpr long long kIndexAtOpeningUpTo = 50'000;

// The text a search reads in a photo's caption data: the values of its IPTC map (texts, the
// items of lists, numbers), one per line, never its keys or JSON punctuation. A text that is not
// JSON is read as it stands. `json` is the SQL expression of the stored map.
inline std::string iptc_values_sql(std::string_view json) {
  const std::string j(json);
  return "CASE WHEN json_valid(" + j + ") THEN (SELECT group_concat(value, char(10)) FROM " +
         "json_tree(" + j + ") WHERE type IN ('text', 'integer', 'real')) ELSE " + j + " END";
}

// The search index: a trigram full-text index over each photo's file name and IPTC values, its
// rowid the photo's id. Inserts and edits of those texts reach it through the triggers below;
// deleted photos leave their rows behind until `photos::tend_search_index` purges them (deleting
// an index row costs as much as writing it, too much for a source of 200,000 photos), and a
// search only ever joins rows that still name a photo. Ids are never given out twice, and an
// insert replaces whatever row had its id.
// `search_backfill` holds one row while photos catalogued before the index existed are still
// being added (ids below `end_id`, from `next_id` on); until it is empty, searches read the
// photos themselves.
inline std::string search_index_schema() {
  return std::string(
             "CREATE VIRTUAL TABLE IF NOT EXISTS photo_search USING fts5(filename, iptc_values, "
             "tokenize = 'trigram', detail = 'none');"
             "CREATE TABLE IF NOT EXISTS search_backfill (next_id INTEGER NOT NULL, "
             "end_id INTEGER NOT NULL);"
             "CREATE TRIGGER IF NOT EXISTS photos_search_insert AFTER INSERT ON photos BEGIN "
             "INSERT OR REPLACE INTO photo_search (rowid, filename, iptc_values) VALUES "
             "(NEW.id, NEW.filename, ") +
         iptc_values_sql("NEW.iptc_json") +
         "); END;"
         "CREATE TRIGGER IF NOT EXISTS photos_search_update AFTER UPDATE OF filename, iptc_json "
         "ON photos BEGIN "
         "INSERT OR REPLACE INTO photo_search (rowid, filename, iptc_values) VALUES "
         "(NEW.id, NEW.filename, " +
         iptc_values_sql("NEW.iptc_json") + "); END;";
}

// The photos an index that is new to this catalogue must take in: every id up to the largest.
inline constexpr const char* kStartSearchBackfill =
    "INSERT INTO search_backfill (next_id, end_id) SELECT MIN(id), MAX(id) + 1 FROM photos "
    "HAVING COUNT(*) > 0";

// How many photos each source holds, visible (`hidden` 0) and other, kept by triggers on every
// write of `photos`, so that the source list and the unfiltered counts read a few rows instead
// of counting a million. A removed source's row goes with it.
inline constexpr const char* kPhotoCountsSchema = R"sql(
CREATE TABLE IF NOT EXISTS photo_counts (
  source_id INTEGER PRIMARY KEY,
  visible INTEGER NOT NULL DEFAULT 0,
  other INTEGER NOT NULL DEFAULT 0
);
CREATE TRIGGER IF NOT EXISTS photos_count_insert AFTER INSERT ON photos BEGIN
  INSERT INTO photo_counts (source_id, visible, other)
  VALUES (NEW.source_id, NEW.hidden = 0, NEW.hidden <> 0)
  ON CONFLICT (source_id) DO UPDATE SET visible = visible + excluded.visible,
                                        other = other + excluded.other;
END;
CREATE TRIGGER IF NOT EXISTS photos_count_delete AFTER DELETE ON photos BEGIN
  UPDATE photo_counts SET visible = visible - (OLD.hidden = 0), other = other - (OLD.hidden <> 0)
  WHERE source_id = OLD.source_id;
END;
CREATE TRIGGER IF NOT EXISTS photos_count_update AFTER UPDATE OF hidden, source_id ON photos
WHEN (OLD.hidden = 0) <> (NEW.hidden = 0) OR OLD.source_id <> NEW.source_id BEGIN
  UPDATE photo_counts SET visible = visible - (OLD.hidden = 0), other = other - (OLD.hidden <> 0)
  WHERE source_id = OLD.source_id;
  INSERT INTO photo_counts (source_id, visible, other)
  VALUES (NEW.source_id, NEW.hidden = 0, NEW.hidden <> 0)
  ON CONFLICT (source_id) DO UPDATE SET visible = visible + excluded.visible,
                                        other = other + excluded.other;
END;
CREATE TRIGGER IF NOT EXISTS sources_count_delete AFTER DELETE ON sources BEGIN
  DELETE FROM photo_counts WHERE source_id = OLD.id;
END;
)sql";

// The counts of a catalogue that had none, read once from the photos themselves.
inline constexpr const char* kFillPhotoCounts =
    "INSERT INTO photo_counts (source_id, visible, other) "
    "SELECT source_id, SUM(hidden = 0), SUM(hidden <> 0) FROM photos GROUP BY source_id";

// The sources removed whose photos are still being deleted: a removal deletes the source's row at
// once and its photos ("left over") afterwards, in short steps (photos/photos.h). Until then
// every read of the photos leaves out those whose source is named here.
inline constexpr const char* kRemovedSourcesSchema =
    "CREATE TABLE IF NOT EXISTS removed_sources (source_id INTEGER PRIMARY KEY)";

// Files the system never meant to catalogue: hidden files and resource forks, folder caches.
inline constexpr const char* kRemoveJunkRows =
    "DELETE FROM photos WHERE filename LIKE '.%' "
    "OR lower(filename) IN ('thumbs.db', 'desktop.ini')";

// The set is the first folder level below the source's root; '\' counts as a separator too.
// Rows without a separator keep NULL; they are skipped rather than rewritten with NULL.
inline constexpr const char* kFillSetNames = R"sql(
UPDATE photos SET set_name = CASE
  WHEN instr(replace(relative_path, '\', '/'), '/') > 0
  THEN substr(relative_path, 1, instr(replace(relative_path, '\', '/'), '/') - 1)
  ELSE NULL END
WHERE set_name IS NULL
  AND (instr(relative_path, '/') > 0 OR instr(relative_path, '\') > 0)
)sql";

// The two repairs above run at every start. Each has a partial index holding exactly the rows it
// rewrites (normally none), so it reads a few index entries instead of every photo: the index's
// WHERE is the repair's own, term for term, which is what lets SQLite use it. Made once, on the
// first start of a catalogue that lacks them.
inline constexpr const char* kRepairIndexes =
    "CREATE INDEX IF NOT EXISTS idx_photos_junk ON photos(id) WHERE filename LIKE '.%' "
    "OR lower(filename) IN ('thumbs.db', 'desktop.ini');"
    "CREATE INDEX IF NOT EXISTS idx_photos_set_missing ON photos(id) WHERE set_name IS NULL "
    "AND (instr(relative_path, '/') > 0 OR instr(relative_path, '\\') > 0);";

}  // namespace db::schema
