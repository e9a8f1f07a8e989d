// The catalogue database: its folder, its one SQLite connection, its schema, and the small
// statement layer every module uses to run SQL on it.
//
// Threads. The process has one catalogue connection, opened by `db::init` (or `db::init_at`)
// and kept until the process ends, one read-only connection for long reads (`read_conn`), one
// that only copies the write-ahead log into the database file (`checkpoint`), and one that
// `make_missing_indexes` opens for its run.
// SQLite's own per-connection mutex is off; the catalogue lock, one plain non-recursive mutex, is
// the only thing that orders access. `db::conn()` waits for that lock (no time-out) and returns a
// `Guard`; the lock is released when the guard ends.
//
// The contract for every caller:
//   1. Take `conn()` once per unit of SQL work: one statement, a query with the reading of all
//      its rows, or one whole transaction. Release it as soon as that unit is done. File
//      copies, child processes, network requests and waits for the user happen between
//      holds, never inside one.
//   2. The lock is not re-entrant: while holding a guard, never call anything that takes
//      `conn()` itself (it would wait for ever).
//   3. Statements, rows and transactions borrow the guard they were made from and must end
//      before it (declare the guard first). Every error text is read from SQLite while the
//      lock is still held, so it is always the text of this caller's failure.
//   4. A guard that ends while a transaction is still open rolls it back, so an early return
//      on an error never leaves a half-done transaction behind.
//   5. After a catalogue move (db/location.h) the connection is read-only until the restart:
//      writes then fail with SQLite's read-only error instead of reaching the old files.
//
// Strict row reading: a column read as INTEGER, REAL or TEXT that holds another storage class,
// NULL where a value is required, or text that is not valid UTF-8, fails the whole call that
// reads it. A query read for exactly one row that finds none fails with "Query returned no
// rows" (`db::kNoRows`).
//
// Example:
//
//   auto guard = db::conn();
//   auto name = guard.query_row("SELECT label FROM sources WHERE id = ?1", {source_id},
//                               [](db::Row& row) { return row.text(0); });
//   if (!name) return util::fail(name.error());
//
//   auto tx = guard.begin();          // BEGIN; rolled back unless committed
//   if (!tx) return util::fail(tx.error());
//   for (auto id : ids) {
//     if (auto changed = guard.execute("UPDATE photos SET hidden = 1 WHERE id = ?1", {id});
//         !changed) return util::fail(changed.error());   // the transaction is rolled back
//   }
//   if (auto done = tx->commit(); !done) return util::fail(done.error());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/id.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The error text of a single-row read that found no row.
inline constexpr std::string_view kNoRows = "Query returned no rows";
// True when the error is the single-row read's "Query returned no rows".
bool is_no_rows(const util::Error& error);

// ---------------------------------------------------------------------------------------------
// The catalogue folder
// ---------------------------------------------------------------------------------------------

// The default catalogue folder, `BrivellaCresk` inside the user's data folder
// (`$XDG_DATA_HOME`, else `~/.local/share`). Created with missing parents on every call.
// Errors: "could not resolve app data dir" when neither XDG_DATA_HOME nor HOME is set;
// the system's message when the folder cannot be created.
util::Result<std::filesystem::path> pointer_dir();

// With a folder: writes `_location.txt` in the default folder atomically (temporary file and
// rename) so that it holds the folder's path as UTF-8 text without a line end. Without one:
// removes the pointer file; a missing or unremovable file is no error. Errors: those of
// `pointer_dir`; "write {pointer file}: {the system's reason}" when it cannot be written.
util::Status set_pointer(const std::optional<std::filesystem::path>& folder);

// The catalogue folder: the folder the pointer file names when it names an existing folder,
// else the default folder. Resolved afresh on every call (the open connection keeps the
// database it opened at start-up). Errors as `pointer_dir`.
util::Result<std::filesystem::path> app_data_dir();

// True when the default folder holds no pointer file (no regular file `_location.txt`).
util::Result<bool> is_default_location();

// The name of the database file inside the catalogue folder.
inline constexpr std::string_view kDatabaseFileName = "catalogue.db";

// ---------------------------------------------------------------------------------------------
// Opening the catalogue
// ---------------------------------------------------------------------------------------------

// Opens `catalogue.db` in the catalogue folder (`app_data_dir`), sets the connection up,
// creates the schema, runs the migrations and the start-up clean-ups, and stores the connection
// as the process's one connection. Indexes that only speed queries up are made here on a
// catalogue of up to 50,000 photos; a larger one that lacks them gets them from
// `make_missing_indexes`. Errors: the folder's error; "open sqlite at {path}" with
// SQLite's error as cause; SQLite's error when a connection setting or the base schema fails
// (a file that is not a database fails here); "DB already initialised" when a connection is
// stored already (the stored one stays). On error no connection is stored.
util::Status init();

// As `init`, with the catalogue in `folder` (created with missing parents when absent).
// For tests and benchmarks, which open catalogues in folders of their own.
util::Status init_at(const std::filesystem::path& folder);

// Where the making of the missing query indexes stands.
struct IndexProgress {
  int number = 0;         // the index's place among the missing ones, from 1
  int missing = 0;        // how many were missing
  std::string_view name;  // the index's name, valid during the call that reports it
  bool made = false;      // false while it is being made, true once it is
};

// Makes the query indexes a large catalogue lacked when it opened (see `init`), one at a time on
// a connection of its own, without the catalogue lock: SQLite holds its write lock for each
// index (up to twenty seconds on a million photos), while the catalogue connection and the
// long-read one go on reading the catalogue as it was, so queries answer as before, only slower.
// A write on the catalogue connection meanwhile waits for the index (see `conn`). Each index
// begins with a pass through the catalogue lock, so a write that waited for one goes before the
// next. Nothing to do is quick and reports nothing; one build runs at a time. For a background
// thread; SQLite's error when the connection cannot be opened or a statement fails (the indexes
// made before it stay). `progress` is called on the calling thread for each index: as it
// begins, now and then while it is being made (from inside SQLite's work, with SQLite's write
// lock held: it must return quickly and never take `conn()`, whose holder may be waiting for
// that lock), and once it is made.
util::Status make_missing_indexes(const std::function<void(const IndexProgress&)>& progress = {});

// Removed sources whose photos are still being deleted (`removed_sources`, photos/photos.h):
// whether the open catalogue names any, as read when it opened and kept since by the removal
// (set before it records a source, cleared once none is left, both under the catalogue lock).
// Thread-safe.
bool removals_pending();
void set_removals_pending(bool pending);

// The condition that leaves out the photos of removed sources, " AND {source_column} NOT IN
// (...)", while removals are pending; empty otherwise, so that a query is exactly what it is
// without it.
std::string without_removed_sources(std::string_view source_column);

// True once a connection is stored.
bool is_initialised();

// A number of its own for each catalogue this process opens (0 before `init`): what is kept
// about one catalogue's rows is not taken for another's.
std::uint64_t opened_serial();

// The folder whose `catalogue.db` the stored connection opened. Programming error (abort with
// the same message as `conn`) before `init`.
std::filesystem::path open_folder();

// For tests only: waits for the catalogue lock, closes the stored connection and empties the
// cell, so that the next test can `init_at` a fresh catalogue. No guard may be alive.
void close_for_tests();

// ---------------------------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------------------------

// One value bound to a statement parameter. Integers (and bool as 0/1), doubles, text and NULL;
// an empty std::optional binds NULL.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;

  Value() = default;
  Value(std::nullptr_t) {}
  template <class I>
  requires std::is_integral_v<I> Value(I value) : value_(static_cast<std::int64_t>(value)) {}
  Value(double value) : value_(value) {}
  Value(std::string value) : value_(std::move(value)) {}
  Value(std::string_view value) : value_(std::string(value)) {}
  Value(const char* value) : value_(std::string(value)) {}
  template <class Tag>
  Value(util::Id<Tag> id) : value_(id.value()) {}
  template <class T>
  Value(const std::optional<T>& value) {
    if (value) *this = Value(*value);
  }

  const Variant& get() const { return value_; }

 private:
  Variant value_;
};

// Parameters in order: the first binds ?1, the second ?2, and so on.
using Params = std::vector<Value>;

// The current row of a statement, read strictly. Each reader checks the column's storage class;
// the first mismatch or unexpected NULL is kept as the row's error (and a zero value returned),
// and the query that reads the row then fails with it. Borrowed from its statement.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  std::int64_t integer(int column);
  std::optional<std::int64_t> optional_integer(int column);
  // INTEGER values are accepted too (widened), as a REAL column may hold a whole number.
  double real(int column);
  std::optional<double> optional_real(int column);
  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  // The text in the statement's own buffer, valid until the next step: for rows written out at
  // once rather than kept. Checked like `text`.
  std::string_view text_view(int column);
  std::optional<std::string_view> optional_text_view(int column);
  // An INTEGER read as a flag: non-zero is true.
  bool flag(int column);
  bool is_null(int column) const;

  // The first error met while reading this row, if any.
  const std::optional<util::Error>& error() const { return error_; }

 private:
  bool check(int column, int wanted_type, bool null_allowed);
  std::string read_text(int column);
  std::string_view view_text(int column);

  sqlite3_stmt* statement_;
  std::optional<util::Error> error_;
};

class Guard;

// A prepared statement. Finalised when it ends. Borrowed from the guard that prepared it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement, clears old bindings and binds the parameters in order.
  util::Status bind(const Params& params);
  // Runs one step: true when a row is ready (read it with `row()`), false when done.
  util::Result<bool> step();
  Row row() { return Row(statement_); }
  // Binds, runs to completion and answers the number of rows changed. For statements that are
  // run many times (batch inserts).
  util::Result<std::int64_t> run(const Params& params);

  sqlite3_stmt* raw() const { return statement_; }

 private:
  friend class Guard;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  util::Error last_error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// An open transaction. Rolled back when it ends without `commit`. Borrowed from its guard.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. On error the transaction is rolled back and SQLite's error answered.
  util::Status commit();

 private:
  friend class Guard;
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed or moved from
};

enum class TransactionKind { Deferred, Immediate };

// Exclusive use of the connection for one unit of SQL work. Move-only; the lock is released
// (and a transaction left open rolled back) when it ends.
class Guard {
 public:
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  ~Guard();

  // Prepares one statement (positional ?1, ?2, ... parameters). SQLite's error on failure.
  util::Result<Statement> prepare(std::string_view sql);

  // Runs one statement with its parameters to completion; answers the rows changed.
  util::Result<std::int64_t> execute(std::string_view sql, const Params& params = {});

  // Runs several statements without parameters, separated by semicolons.
  util::Status execute_batch(std::string_view sql);

  // Runs a query and maps every row with `map` (which reads the row with Row's readers).
  // A row error or a step error fails the whole call.
  template <class Map>
  auto query(std::string_view sql, const Params& params, Map&& map)
      -> util::Result<std::vector<std::invoke_result_t<Map&, Row&>>>;

  // Runs a query and hands every row to `visit` in turn without keeping them (for answers of
  // hundreds of thousands of rows). A row error or a step error ends the call with that error.
  template <class Visit>
  util::Status each_row(std::string_view sql, const Params& params, Visit&& visit);

  // Runs a query for its first row; "Query returned no rows" when there is none.
  template <class Map>
  auto query_row(std::string_view sql, const Params& params, Map&& map)
      -> util::Result<std::invoke_result_t<Map&, Row&>>;

  // Begins a transaction that rolls back unless committed.
  util::Result<Transaction> begin(TransactionKind kind = TransactionKind::Deferred);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The connection itself, for what the layer above does not offer (checkpoints, backups).
  sqlite3* raw() const { return db_; }

 private:
  friend Guard conn();
  friend Guard read_conn();
  Guard(std::unique_lock<std::mutex> lock, sqlite3* db) : lock_(std::move(lock)), db_(db) {}

  std::unique_lock<std::mutex> lock_;
  sqlite3* db_;
};

// Waits for the catalogue lock and answers the guard. Before `init` it is a programming error:
// the process aborts with "db::init() must be called before conn()".
// A write that finds SQLite's write lock held by another connection waits for it up to five
// seconds, then fails with "database is locked"; while `make_missing_indexes` runs, it waits
// until the index under way is made (the guard's holder keeps the catalogue lock meanwhile, so
// the queries behind it wait too, as they did for each index when indexes were made under it).
Guard conn();

// A guard over the second, read-only connection kept for long reads (the map's pins of every
// positioned photo). The catalogue is in WAL mode, so this connection reads the last committed
// state beside the catalogue connection: a long read here never holds the catalogue lock that
// every other query waits for. Its own lock orders its users; the contract is `conn`'s, and a
// write through it fails with SQLite's read-only error. Opened on first use; when it cannot be
// opened, the guard is `conn()`'s.
Guard read_conn();

// Copies the write-ahead log into the database file on a connection kept for this alone,
// without the catalogue lock: SQLite's passive checkpoint, which waits for no reader or writer
// and leaves the frames a reader still needs. For a writer that has turned the catalogue
// connection's own checkpoints off while it writes much (the removal of a source), so that no
// query waits for the copy; the first write after a complete copy starts the log from its
// beginning again. Opened on first use; SQLite's error when it cannot be opened or the
// checkpoint fails (another checkpoint running, for one), which leaves the log as it was.
util::Status checkpoint();

// SQLite's current error text of the connection as an Error (the caller holds the lock).
util::Error sqlite_error(sqlite3* db);

// ---------------------------------------------------------------------------------------------

template <class Map>
auto Guard::query(std::string_view sql, const Params& params, Map&& map)
    -> util::Result<std::vector<std::invoke_result_t<Map&, Row&>>> {
  using T = std::invoke_result_t<Map&, Row&>;
  auto statement = prepare(sql);
  if (!statement) return util::fail(statement.error());
  if (auto bound = statement->bind(params); !bound) return util::fail(bound.error());
  std::vector<T> rows;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return util::fail(stepped.error());
    if (!*stepped) break;
    Row row = statement->row();
    T value = map(row);
    if (row.error()) return util::fail(*row.error());
    rows.push_back(std::move(value));
  }
  return rows;
}

template <class Visit>
util::Status Guard::each_row(std::string_view sql, const Params& params, Visit&& visit) {
  auto statement = prepare(sql);
  if (!statement) return util::fail(statement.error());
  if (auto bound = statement->bind(params); !bound) return util::fail(bound.error());
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return util::fail(stepped.error());
    if (!*stepped) return {};
    Row row = statement->row();
    visit(row);
    if (row.error()) return util::fail(*row.error());
  }
}

template <class Map>
auto Guard::query_row(std::string_view sql, const Params& params, Map&& map)
    -> util::Result<std::invoke_result_t<Map&, Row&>> {
  auto statement = prepare(sql);
  if (!statement) return util::fail(statement.error());
  if (auto bound = statement->bind(params); !bound) return util::fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return util::fail(stepped.error());
  if (!*stepped) return util::fail(std::string(kNoRows));
  Row row = statement->row();
  auto value = map(row);
  if (row.error()) return util::fail(*row.error());
  return value;
}

}  // namespace db
