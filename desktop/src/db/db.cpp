// The one connection, its opening and the statement layer.
#include "db/db.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "db/schema.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// The process's catalogue: set once by init, never replaced while the program runs.
std::atomic<std::uint64_t> g_openings{0};

struct Catalogue {
  Catalogue(sqlite3* opened, fs::path opened_folder)
      : handle(opened), folder(std::move(opened_folder)), serial(++g_openings) {}

  util::Mutex mutex;  // the catalogue lock
  sqlite3* handle GUARDED_BY(mutex);
  const fs::path folder;
  const std::uint64_t serial;
  // The long-read connection, opened on first use; when it cannot be opened, long reads take
  // the catalogue connection.
  util::Mutex reader_mutex;
  sqlite3* reader GUARDED_BY(reader_mutex) = nullptr;
  bool reader_unavailable GUARDED_BY(reader_mutex) = false;
  // The connection that checkpoints outside the catalogue lock, opened on first use.
  util::Mutex checkpointer_mutex;
  sqlite3* checkpointer GUARDED_BY(checkpointer_mutex) = nullptr;
  // Held by `make_missing_indexes` (one build at a time), which opens a connection of its own
  // for the build and closes it after, giving its page cache back.
  util::Mutex builder_mutex;
  // True while `make_missing_indexes` runs: the catalogue connection's writes then wait for
  // SQLite's write lock as long as it takes (see `wait_for_lock`).
  std::atomic<bool> building{false};
};

std::atomic<Catalogue*> g_catalogue{nullptr};

// Whether the open catalogue names a removed source whose photos are not all deleted yet.
std::atomic<bool> g_removals_pending{false};

[[noreturn]] void not_initialised() {
  util::log_line("db::init() must be called before conn()");
  std::abort();
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

util::Status exec(sqlite3* handle, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return util::fail(std::move(text));
}

void rollback_if_open(sqlite3* handle) {
  if (handle && !sqlite3_get_autocommit(handle)) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool table_exists(sqlite3* handle, const char* name) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT 1 FROM sqlite_schema WHERE name = ?1", -1, &statement,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

// Whether the table holds a row.
bool has_rows(sqlite3* handle, const char* table) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, fmt::format("SELECT 1 FROM {} LIMIT 1", table).c_str(), -1,
                         &statement, nullptr) != SQLITE_OK) {
    return false;
  }
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

// The largest photo id: an upper bound of the number of photos, read without counting them.
long long largest_photo_id(sqlite3* handle) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT MAX(id) FROM photos", -1, &statement, nullptr) !=
      SQLITE_OK) {
    return 0;
  }
  long long largest =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return largest;
}

// The per-source counts and the triggers that keep them, filled from the photos when the
// catalogue had none, all or nothing (a few hundred milliseconds for a million photos).
void create_photo_counts(sqlite3* handle) {
  const bool existed = table_exists(handle, "photo_counts");
  if (!exec(handle, "BEGIN IMMEDIATE")) return;
  if (exec(handle, schema::kPhotoCountsSchema) &&
      (existed || exec(handle, schema::kFillPhotoCounts))) {
    (void)exec(handle, "COMMIT");  // one that fails leaves the transaction to the rollback
  }
  rollback_if_open(handle);
}

// The search index and the triggers that keep it in step, created with the note of the photos
// it has yet to take in, all or nothing. Taking them in is left to `photos::tend_search_index`,
// so a large catalogue opens at once; searches read the photos themselves meanwhile. Without
// FTS5 in the SQLite at hand nothing is created and searches always read the photos.
void create_search_index(sqlite3* handle) {
  const bool existed = table_exists(handle, "photo_search");
  if (!exec(handle, "BEGIN IMMEDIATE")) return;
  const std::string schema = schema::search_index_schema();
  if (exec(handle, schema.c_str()) && (existed || exec(handle, schema::kStartSearchBackfill))) {
    (void)exec(handle, "COMMIT");  // one that fails leaves the transaction to the rollback
  }
  rollback_if_open(handle);
}

// How long a connection of the catalogue waits for a lock another connection holds (SQLite's
// busy timeout), and the pauses between its tries, as SQLite's own busy timeout takes them.
constexpr int kBusyTimeoutMs = 5000;
constexpr std::array<int, 12> kBusyPausesMs = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// The catalogue connection's wait for a lock another connection holds, tried again after each
// pause: up to five seconds as every connection of the catalogue waits, and beyond that for as
// long as the missing query indexes are being made. Their builder holds SQLite's write lock for a
// whole index (up to twenty seconds on a million photos), and a write of the window or of a scan
// waits for it instead of failing with "database is locked". `context` is the catalogue's
// `building` flag. Called by SQLite on the thread that holds the catalogue lock.
int wait_for_lock(void* context, int tries) {
  const auto* building = static_cast<const std::atomic<bool>*>(context);
  const auto pause = [](int tried) {
    return kBusyPausesMs[std::min<std::size_t>(tried, kBusyPausesMs.size() - 1)];
  };
  int waited = 0;
  for (int tried = 0; tried < tries; ++tried) waited += pause(tried);
  if (waited >= kBusyTimeoutMs && !building->load()) return 0;
  sqlite3_sleep(pause(tries));
  return 1;
}

// A connection of the catalogue's own beside the catalogue connection (long reads, copies of the
// log, index builds), set up as that one is; `access` is SQLite's READONLY or READWRITE flag. It
// never creates the file: a catalogue moved away since the start is not made anew. SQLite's error
// when the file cannot be opened or read.
util::Result<sqlite3*> open_beside(const fs::path& file, int access) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(file.c_str(), &handle, access | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    util::Error cause = sqlite_error(handle);
    sqlite3_close(handle);
    return util::fail(std::move(cause));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // A connection finds the file in WAL mode (and can copy its log) only once it has read it.
  for (const char* setup : {"PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;",
                            schema::kCacheSettings, "SELECT count(*) FROM sqlite_schema"}) {
    if (auto set = exec(handle, setup); !set) {
      sqlite3_close(handle);
      return util::fail(set.error());
    }
  }
  return handle;
}

// An index build's progress report, kept for SQLite's calls while the index is made.
struct Build {
  const std::function<void(const IndexProgress&)>& progress;
  IndexProgress now;
  std::string name;  // what `now.name` views
};

// While an index is made, SQLite calls `report_build` about every this many steps of its work.
constexpr int kStepsPerReport = 10'000;

int report_build(void* context) {
  const auto* build = static_cast<const Build*>(context);
  build->progress(build->now);
  return 0;  // go on
}

}  // namespace

bool is_no_rows(const util::Error& error) {
  return error.message() == kNoRows;
}

util::Error sqlite_error(sqlite3* handle) {
  return util::Error(handle ? sqlite3_errmsg(handle) : "out of memory");
}

// --- opening ---------------------------------------------------------------------------------

util::Status init() {
  auto folder = app_data_dir();
  if (!folder) return util::fail(folder.error());
  return init_at(*folder);
}

util::Status init_at(const fs::path& folder_in) {
  std::error_code error;
  fs::create_directories(folder_in, error);
  // An absolute path keeps a folder named like "file:..." from being read as a URI.
  fs::path folder = fs::absolute(folder_in, error);
  if (error) folder = folder_in;
  const fs::path file = folder / kDatabaseFileName;

  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    util::Error cause = handle ? sqlite_error(handle) : util::Error(sqlite3_errstr(rc));
    sqlite3_close(handle);
    return util::fail(cause.context(fmt::format("open sqlite at {}", file.string())));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);

  auto close_with = [&](util::Error error_value) -> util::Status {
    sqlite3_close(handle);
    return util::fail(std::move(error_value));
  };
  if (auto set = exec(handle, schema::kConnectionSettings); !set) return close_with(set.error());
  // A larger page cache keeps the grid's indexes in memory on catalogues of a million rows.
  (void)exec(handle, schema::kCacheSettings);
  if (auto base = exec(handle, schema::kBaseSchema); !base) return close_with(base.error());
  // The steps below run at every opening and a failed one is left for the next: a migration
  // already made fails (its column exists), and the others are safe to repeat.
  for (const char* migration : schema::kMigrations) (void)exec(handle, migration);
  (void)exec(handle, schema::kTearsheetTables);
  (void)exec(handle, schema::kExtraIndexes);
  if (largest_photo_id(handle) <= schema::kIndexAtOpeningUpTo) {
    for (const char* index : schema::kQueryIndexes) (void)exec(handle, index);
  }
  (void)exec(handle, schema::kRepairIndexes);
  (void)exec(handle, schema::kRemoveJunkRows);
  (void)exec(handle, schema::kFillSetNames);
  create_photo_counts(handle);
  create_search_index(handle);
  (void)exec(handle, schema::kRemovedSourcesSchema);
  // A removal the last run did not finish: its photos stay out of every read until they go.
  g_removals_pending = has_rows(handle, "removed_sources");

  auto* catalogue = new Catalogue(handle, folder);
  sqlite3_busy_handler(handle, wait_for_lock, &catalogue->building);
  Catalogue* expected = nullptr;
  if (!g_catalogue.compare_exchange_strong(expected, catalogue)) {
    sqlite3_close(handle);
    delete catalogue;
    return util::fail("DB already initialised");
  }
  return {};
}

util::Status make_missing_indexes(const std::function<void(const IndexProgress&)>& progress) {
  Catalogue* catalogue = g_catalogue.load();
  if (!catalogue) not_initialised();
  util::MutexLock lock(catalogue->builder_mutex);
  auto opened = open_beside(catalogue->folder / kDatabaseFileName, SQLITE_OPEN_READWRITE);
  if (!opened) return util::fail(opened.error());
  sqlite3* const builder = *opened;

  // The index a statement makes or drops: the name after "IF NOT EXISTS" or "IF EXISTS".
  auto name_of = [](std::string_view statement) {
    constexpr std::string_view kMarker = "EXISTS ";
    const auto marker = statement.find(kMarker);
    if (marker == std::string_view::npos) return std::string();
    const auto from = marker + kMarker.size();
    return std::string(statement.substr(from, statement.find(' ', from) - from));
  };
  auto makes = [](std::string_view statement) { return statement.starts_with("CREATE"); };
  // What there is to do, read on the builder's connection: an index to make is missing, one to
  // drop (replaced by another) present.
  std::vector<bool> to_run;
  Build build{.progress = progress};
  for (const char* statement : schema::kQueryIndexes) {
    const bool exists = table_exists(builder, name_of(statement).c_str());
    to_run.push_back(makes(statement) ? !exists : exists);
    build.now.missing += makes(statement) && !exists;
  }

  // From the first statement to the last pass through the catalogue lock below, a write of the
  // catalogue connection that finds SQLite's write lock taken waits for it, however long.
  catalogue->building = true;
  struct Ending {
    Catalogue* catalogue;
    sqlite3* builder;
    ~Ending() {
      // A write that waited for the last statement holds the catalogue lock until it is done;
      // once the lock is free, no write waits for the builder any more.
      { auto pass = conn(); }
      catalogue->building = false;
      sqlite3_close_v2(builder);
    }
  } ending{catalogue, builder};

  for (std::size_t i = 0; i < schema::kQueryIndexes.size(); ++i) {
    if (!to_run[i]) continue;
    const std::string statement = schema::kQueryIndexes[i];
    {
      // SQLite's write lock is taken while the catalogue lock is held: it is free then (every
      // unit of work on the catalogue connection ends its transaction), and a write that waited
      // for the last index has gone first.
      auto pass = conn();
      if (auto begun = exec(builder, "BEGIN IMMEDIATE"); !begun) return util::fail(begun.error());
    }
    const bool reported = makes(statement) && progress;
    if (reported) {
      build.name = name_of(statement);
      build.now.number += 1;
      build.now.name = build.name;
      build.now.made = false;
      progress(build.now);
      sqlite3_progress_handler(builder, kStepsPerReport, report_build, &build);
    }
    auto done = exec(builder, statement.c_str());
    sqlite3_progress_handler(builder, 0, nullptr, nullptr);
    if (done) done = exec(builder, "COMMIT");
    if (!done) {
      rollback_if_open(builder);
      return util::fail(done.error());
    }
    if (reported) {
      build.now.made = true;
      progress(build.now);
    }
  }
  return {};
}

bool removals_pending() {
  return g_removals_pending.load();
}

void set_removals_pending(bool pending) {
  g_removals_pending.store(pending);
}

std::string without_removed_sources(std::string_view source_column) {
  if (!removals_pending()) return {};
  return fmt::format(" AND {} NOT IN (SELECT source_id FROM removed_sources)", source_column);
}

bool is_initialised() {
  return g_catalogue.load() != nullptr;
}

std::uint64_t opened_serial() {
  Catalogue* catalogue = g_catalogue.load();
  return catalogue ? catalogue->serial : 0;
}

fs::path open_folder() {
  Catalogue* catalogue = g_catalogue.load();
  if (!catalogue) not_initialised();
  return catalogue->folder;
}

void close_for_tests() {
  Catalogue* catalogue = g_catalogue.exchange(nullptr);
  if (!catalogue) return;
  {
    util::MutexLock lock(catalogue->mutex);
    sqlite3_close_v2(catalogue->handle);
    catalogue->handle = nullptr;
  }
  {
    util::MutexLock lock(catalogue->reader_mutex);
    if (catalogue->reader != nullptr) sqlite3_close_v2(catalogue->reader);
    catalogue->reader = nullptr;
  }
  {
    util::MutexLock lock(catalogue->checkpointer_mutex);
    if (catalogue->checkpointer != nullptr) sqlite3_close_v2(catalogue->checkpointer);
    catalogue->checkpointer = nullptr;
  }
  // A build still running holds this until it has closed its connection.
  { util::MutexLock lock(catalogue->builder_mutex); }
  delete catalogue;
}

// The lock taken here is held by the guard it returns, which the analysis cannot follow.
Guard conn() NO_THREAD_SAFETY_ANALYSIS {
  Catalogue* catalogue = g_catalogue.load();
  if (!catalogue) not_initialised();
  std::unique_lock lock(catalogue->mutex.native());
  return Guard(std::move(lock), catalogue->handle);
}

// As `conn`, with the long-read connection and its own lock.
Guard read_conn() NO_THREAD_SAFETY_ANALYSIS {
  Catalogue* catalogue = g_catalogue.load();
  if (!catalogue) not_initialised();
  std::unique_lock lock(catalogue->reader_mutex.native());
  if (catalogue->reader == nullptr && !catalogue->reader_unavailable) {
    auto opened = open_beside(catalogue->folder / kDatabaseFileName, SQLITE_OPEN_READONLY);
    catalogue->reader = opened.value_or(nullptr);
    catalogue->reader_unavailable = catalogue->reader == nullptr;
  }
  if (catalogue->reader == nullptr) {
    lock.unlock();
    return conn();
  }
  return Guard(std::move(lock), catalogue->reader);
}

util::Status checkpoint() {
  Catalogue* catalogue = g_catalogue.load();
  if (!catalogue) not_initialised();
  util::MutexLock lock(catalogue->checkpointer_mutex);
  if (catalogue->checkpointer == nullptr) {
    auto opened = open_beside(catalogue->folder / kDatabaseFileName, SQLITE_OPEN_READWRITE);
    if (!opened) return util::fail(opened.error());
    catalogue->checkpointer = *opened;
  }
  if (sqlite3_wal_checkpoint_v2(catalogue->checkpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                nullptr, nullptr) != SQLITE_OK) {
    return util::fail(sqlite_error(catalogue->checkpointer));
  }
  return {};
}

// --- guard -----------------------------------------------------------------------------------

Guard::Guard(Guard&& other) noexcept : lock_(std::move(other.lock_)), db_(other.db_) {
  other.db_ = nullptr;
}

Guard::~Guard() {
  // A unit of work that ended with its transaction open (an early return, an exception) must
  // not leave the next holder inside it.
  rollback_if_open(db_);
}

util::Result<Statement> Guard::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) return util::fail(sqlite_error(db_));
  if (!statement) return util::fail("no SQL statement in the text");
  return Statement(db_, statement);
}

util::Result<std::int64_t> Guard::execute(std::string_view sql, const Params& params) {
  auto statement = prepare(sql);
  if (!statement) return util::fail(statement.error());
  return statement->run(params);
}

util::Status Guard::execute_batch(std::string_view sql) {
  std::string text(sql);
  return exec(db_, text.c_str());
}

util::Result<Transaction> Guard::begin(TransactionKind kind) {
  const char* sql = kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN";
  if (auto begun = exec(db_, sql); !begun) return util::fail(begun.error());
  return Transaction(db_);
}

std::int64_t Guard::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Guard::changes() const {
  return sqlite3_changes64(db_);
}

// --- transaction -----------------------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_) {
  other.db_ = nullptr;
}

Transaction::~Transaction() {
  rollback_if_open(db_);
}

util::Status Transaction::commit() {
  sqlite3* handle = db_;
  db_ = nullptr;
  if (!handle) return util::fail("the transaction has ended already");
  if (auto committed = exec(handle, "COMMIT"); !committed) {
    rollback_if_open(handle);
    return util::fail(committed.error());
  }
  return {};
}

// --- statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

util::Error Statement::last_error() const {
  return sqlite_error(db_);
}

util::Status Statement::bind(const Params& params) {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  int expected = sqlite3_bind_parameter_count(statement_);
  if (static_cast<int>(params.size()) != expected) {
    return util::fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  params.size(), expected));
  }
  int index = 1;
  for (const Value& value : params) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return sqlite3_bind_null(statement_, index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(statement_, index, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(statement_, index, v);
          } else {
            return sqlite3_bind_text64(statement_, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        value.get());
    if (rc != SQLITE_OK) return util::fail(last_error());
    ++index;
  }
  return {};
}

util::Result<bool> Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return util::fail(last_error());
}

util::Result<std::int64_t> Statement::run(const Params& params) {
  if (auto bound = bind(params); !bound) return util::fail(bound.error());
  for (;;) {
    auto stepped = step();
    if (!stepped) {
      sqlite3_reset(statement_);
      return util::fail(stepped.error());
    }
    if (!*stepped) break;
  }
  std::int64_t changed = sqlite3_changes64(db_);
  sqlite3_reset(statement_);
  return changed;
}

// --- row -------------------------------------------------------------------------------------

bool Row::check(int column, int wanted_type, bool null_allowed) {
  if (error_) return false;
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    error_ = util::Error(fmt::format("Invalid column index: {}", column));
    return false;
  }
  int type = sqlite3_column_type(statement_, column);
  const char* name = sqlite3_column_name(statement_, column);
  if (type == SQLITE_NULL) {
    if (null_allowed) return false;
    error_ = util::Error(fmt::format("column {} ({}) is NULL where a {} value is required", column,
                                     name ? name : "?", storage_class_name(wanted_type)));
    return false;
  }
  bool widening = wanted_type == SQLITE_FLOAT && type == SQLITE_INTEGER;
  if (type != wanted_type && !widening) {
    error_ = util::Error(fmt::format("column {} ({}) holds {} where {} is required", column,
                                     name ? name : "?", storage_class_name(type),
                                     storage_class_name(wanted_type)));
    return false;
  }
  return true;
}

bool Row::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Row::integer(int column) {
  return check(column, SQLITE_INTEGER, false) ? sqlite3_column_int64(statement_, column) : 0;
}

std::optional<std::int64_t> Row::optional_integer(int column) {
  if (!check(column, SQLITE_INTEGER, true)) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

double Row::real(int column) {
  return check(column, SQLITE_FLOAT, false) ? sqlite3_column_double(statement_, column) : 0.0;
}

std::optional<double> Row::optional_real(int column) {
  if (!check(column, SQLITE_FLOAT, true)) return std::nullopt;
  return sqlite3_column_double(statement_, column);
}

std::string Row::read_text(int column) {
  return std::string(view_text(column));
}

std::string_view Row::view_text(int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  std::string_view text(bytes ? bytes : "", sqlite3_column_bytes(statement_, column));
  if (!util::is_valid_utf8(text)) {
    const char* name = sqlite3_column_name(statement_, column);
    error_ = util::Error(fmt::format("column {} ({}) holds text that is not valid UTF-8", column,
                                     name ? name : "?"));
    return {};
  }
  return text;
}

std::string Row::text(int column) {
  if (!check(column, SQLITE_TEXT, false)) return {};
  return read_text(column);
}

std::optional<std::string> Row::optional_text(int column) {
  if (!check(column, SQLITE_TEXT, true)) return std::nullopt;
  return read_text(column);
}

std::string_view Row::text_view(int column) {
  if (!check(column, SQLITE_TEXT, false)) return {};
  return view_text(column);
}

std::optional<std::string_view> Row::optional_text_view(int column) {
  if (!check(column, SQLITE_TEXT, true)) return std::nullopt;
  return view_text(column);
}

bool Row::flag(int column) {
  return integer(column) != 0;
}

}  // namespace db
