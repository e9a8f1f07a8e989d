// Pages far into a list read in sort order.
//
// An OFFSET makes SQLite step over every index entry before the page: half a million of them
// for the middle of a large catalogue. Instead, the list's position marks remember the photo at
// every kStride-th position of one list (its filters and order), and a page starts at the mark
// at or before its offset: the rows from a marked photo on are read by seeking the order's
// index to that photo's sort values, and at most kStride - 1 of them are stepped over.
//
// Every order's key ends with the id (query.cpp), so no two photos tie and the rows from a mark
// on are exactly the list's rows from its position on: a page is the very page OFFSET reads.
// The marks are taken by walking the list itself, as far as a page has needed so far, and hold
// while the catalogue is unchanged: any row written, by this connection or another, drops them.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <list>

#include "db/db.h"
#include "photos/query.h"
#include "util/mutex.h"

namespace photos {
namespace {

// Positions between two marks: the most rows a page steps over.
constexpr std::int64_t kStride = 256;
// Lists whose marks are kept at a time (each holds one photo id per kStride photos).
constexpr std::size_t kListsKept = 8;

// What the catalogue held when marks were taken: which catalogue, the rows this connection has
// written since it opened, and the commits of other connections it has seen.
struct Stamp {
  std::uint64_t catalogue = 0;
  std::int64_t written = 0;
  std::int64_t others = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(db::Guard& guard) {
  const std::int64_t others =
      guard.query_row("PRAGMA data_version", {}, [](db::Row& row) { return row.integer(0); })
          .value_or(-1);
  return Stamp{db::opened_serial(), sqlite3_total_changes64(guard.raw()), others};
}

struct Marks {
  std::string conditions;
  db::Params params;
  SortOrder sort = SortOrder::DateDesc;
  Stamp stamp;
  std::vector<std::int64_t> ids;  // ids[i] is the photo at position i * kStride
  bool complete = false;          // the walk reached the end of the list
};

bool same_params(const db::Params& a, const db::Params& b) {
  return std::ranges::equal(
      a, b, [](const db::Value& x, const db::Value& y) { return x.get() == y.get(); });
}

util::Mutex g_marks_mutex;
std::list<Marks> g_marks GUARDED_BY(g_marks_mutex);  // most recently used first

// Steps through the rows of one or more statements in turn, answering their ids.
class IdWalk {
 public:
  explicit IdWalk(db::Guard& guard) : guard_(guard) {}

  void add(std::string sql, db::Params params) {
    statements_.push_back(Query{std::move(sql), std::move(params)});
  }

  // The next id; nothing at the end. Called once for each photo before a deep page: it steps
  // the statement itself.
  util::Result<std::optional<std::int64_t>> next() {
    for (;;) {
      if (!current_) {
        if (next_statement_ == statements_.size()) return std::optional<std::int64_t>{};
        const Query& query = statements_[next_statement_++];
        auto prepared = guard_.prepare(query.sql);
        if (!prepared) return util::fail(prepared.error());
        if (auto bound = prepared->bind(query.params); !bound) return util::fail(bound.error());
        current_.emplace(std::move(*prepared));
      }
      sqlite3_stmt* statement = current_->raw();
      const int stepped = sqlite3_step(statement);
      if (stepped == SQLITE_ROW)
        return std::optional<std::int64_t>{sqlite3_column_int64(statement, 0)};
      if (stepped != SQLITE_DONE) return util::fail(db::sqlite_error(guard_.raw()));
      current_.reset();
    }
  }

 private:
  db::Guard& guard_;
  std::vector<Query> statements_;
  std::size_t next_statement_ = 0;
  std::optional<db::Statement> current_;
};

db::Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return {};
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  }
}

// Sets `walk` to the list's rows from the photo `from` on (from the start without one), in the
// list's order, `at_most` of them. Each statement keeps the values of the key's first terms
// equal to the photo's and puts the next term after it, deepest first; each is a range of the
// order's index. The limit tells SQLite that few rows are read, as a page's LIMIT does, so that
// it walks the order's index rather than sorting the filter's rows.
util::Status walk_from(db::Guard& guard, const Query& conditions, SortOrder sort,
                       std::optional<std::int64_t> from, std::int64_t at_most, IdWalk& walk) {
  const std::span<const SortColumn> key = sort_key(sort);
  const std::string head = "SELECT id FROM photos WHERE 1=1" + conditions.sql;
  const std::string limit = " LIMIT " + std::to_string(at_most);
  auto order_from = [&](std::size_t first) {
    return " " + order_by_text(key.subspan(first)) + limit;
  };
  if (!from) {
    walk.add(head + order_from(0), conditions.params);
    return {};
  }
  std::string columns;
  for (const SortColumn& column : key) {
    if (!columns.empty()) columns += ", ";
    columns += column.expression;
  }
  auto statement = guard.prepare("SELECT " + columns + " FROM photos WHERE id = ?1");
  if (!statement) return util::fail(statement.error());
  if (auto bound = statement->bind({*from}); !bound) return util::fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return util::fail(stepped.error());
  if (!*stepped) return util::fail(std::string(db::kNoRows));
  std::vector<db::Value> values;
  for (std::size_t i = 0; i < key.size(); ++i) {
    values.push_back(column_value(statement->raw(), static_cast<int>(i)));
  }
  for (std::size_t term = key.size(); term-- > 0;) {
    std::string sql = head;
    db::Params params = conditions.params;
    for (std::size_t i = 0; i < term; ++i) {
      sql += " AND ";
      sql += key[i].expression;
      if (std::holds_alternative<std::monostate>(values[i].get())) {
        sql += " IS NULL";
      } else {
        sql += " = ?";
        params.push_back(values[i]);
      }
    }
    const SortColumn& column = key[term];
    const bool is_null = std::holds_alternative<std::monostate>(values[term].get());
    auto add = [&](std::string_view condition, bool with_value, std::size_t order_first) {
      std::string level = sql + " AND " + std::string(column.expression) + std::string(condition);
      db::Params level_params = params;
      if (with_value) level_params.push_back(values[term]);
      walk.add(level + order_from(order_first), std::move(level_params));
    };
    if (term + 1 == key.size()) {
      add(column.descending ? " <= ?" : " >= ?", true, term);  // the photo itself, then its ties
    } else if (!column.descending) {
      // NULL sorts first: after a NULL come all the other values.
      add(is_null ? " IS NOT NULL" : " > ?", !is_null, term);
    } else if (!is_null) {
      add(" < ?", true, term);
      add(" IS NULL", false, term + 1);  // NULL sorts last when descending
    }
  }
  return {};
}

}  // namespace

std::optional<util::Result<std::vector<Photo>>> deep_page(db::Guard& guard, const Filters& filters,
                                                          SortOrder sort, std::int64_t limit,
                                                          std::int64_t offset) {
  if (limit < 0 || offset < kStride) return std::nullopt;
  std::optional<Query> conditions = ordered_conditions(filters);
  if (!conditions) return std::nullopt;

  util::MutexLock lock(g_marks_mutex);
  const Stamp stamp = stamp_of(guard);
  auto found = std::ranges::find_if(g_marks, [&](const Marks& m) {
    return m.sort == sort && m.conditions == conditions->sql &&
           same_params(m.params, conditions->params);
  });
  if (found == g_marks.end()) {
    g_marks.push_front(Marks{conditions->sql, conditions->params, sort, stamp, {}, false});
    if (g_marks.size() > kListsKept) g_marks.pop_back();
  } else {
    g_marks.splice(g_marks.begin(), g_marks, found);
  }
  Marks& marks = g_marks.front();
  if (marks.stamp != stamp)
    marks = Marks{conditions->sql, conditions->params, sort, stamp, {}, false};

  // Start at the last mark at or before the offset; marks are taken on the way to it.
  const auto wanted_mark = static_cast<std::size_t>(offset / kStride);
  if (marks.complete && wanted_mark >= marks.ids.size()) return std::vector<Photo>{};
  std::optional<std::int64_t> from;
  std::int64_t position = 0;
  if (!marks.ids.empty()) {
    const std::size_t mark = std::min(wanted_mark, marks.ids.size() - 1);
    from = marks.ids[mark];
    position = static_cast<std::int64_t>(mark) * kStride;
  }
  IdWalk walk(guard);
  const std::int64_t before_page = offset - position;
  const std::int64_t at_most =
      before_page + std::min(limit, std::numeric_limits<std::int64_t>::max() - before_page);
  if (auto started = walk_from(guard, *conditions, sort, from, at_most, walk); !started) {
    return util::fail(started.error());
  }
  std::vector<std::int64_t> ids;
  while (static_cast<std::int64_t>(ids.size()) < limit) {
    auto id = walk.next();
    if (!id) return util::fail(id.error());
    if (!*id) {
      marks.complete = true;
      break;
    }
    if (position % kStride == 0 &&
        static_cast<std::size_t>(position / kStride) == marks.ids.size()) {
      marks.ids.push_back(**id);
    }
    if (position >= offset) ids.push_back(**id);
    ++position;
  }

  auto fetch = guard.prepare("SELECT " + db::select_list<Photo>() + " FROM photos WHERE id = ?1");
  if (!fetch) return util::fail(fetch.error());
  std::vector<Photo> page;
  page.reserve(ids.size());
  for (std::int64_t id : ids) {
    if (auto bound = fetch->bind({id}); !bound) return util::fail(bound.error());
    auto stepped = fetch->step();
    if (!stepped) return util::fail(stepped.error());
    if (!*stepped) return util::fail(std::string(db::kNoRows));
    db::Row row = fetch->row();
    page.push_back(read_photo(row));
    if (row.error()) return util::fail(*row.error());
  }
  return page;
}

}  // namespace photos
