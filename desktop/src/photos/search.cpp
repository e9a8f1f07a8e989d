#include "photos/search.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "photos/photos.h"

namespace photos {
namespace {

// More trigrams narrow the candidates little once a dozen rare ones are in; each costs a look-up.
constexpr size_t kMaxTrigrams = 12;

// The length of the UTF-8 sequence that begins with `lead` (1 for a stray continuation byte, so
// that malformed text still advances).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The runs of literal characters of a LIKE pattern (escape '\'), each as its characters.
std::vector<std::vector<std::string_view>> literal_runs(std::string_view pattern) {
  std::vector<std::vector<std::string_view>> runs(1);
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '%' || c == '_') {
      runs.emplace_back();
      ++i;
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i >= pattern.size()) break;
      c = pattern[i];
    }
    const size_t length =
        std::min(sequence_length(static_cast<unsigned char>(c)), pattern.size() - i);
    runs.back().push_back(pattern.substr(i, length));
    i += length;
  }
  return runs;
}

}  // namespace

SearchIndex search_index_state(db::Guard& guard) {
  auto ready = guard.query_row(
      "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'photo_search') "
      "AND NOT EXISTS (SELECT 1 FROM search_backfill)",
      {}, [](db::Row& row) { return row.flag(0); });
  return ready && *ready ? SearchIndex::Ready : SearchIndex::Unavailable;
}

std::optional<std::string> trigram_query(std::string_view like_pattern) {
  auto runs = literal_runs(like_pattern);
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<std::string> trigrams;
  for (const auto& run : runs) {
    for (size_t i = 0; i + 3 <= run.size() && trigrams.size() < kMaxTrigrams; ++i) {
      std::string trigram;
      for (size_t k = i; k < i + 3; ++k) trigram += run[k];
      if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) {
        trigrams.push_back(std::move(trigram));
      }
    }
  }
  if (trigrams.empty()) return std::nullopt;
  std::string query;
  for (const auto& trigram : trigrams) {
    if (!query.empty()) query += " AND ";
    query += fts_string(trigram);
  }
  return query;
}

SearchCondition search_condition(const std::string& trimmed_query, SearchIndex index,
                                 std::string_view table) {
  const std::string pattern = search_pattern(trimmed_query);
  const std::string t(table);
  SearchCondition condition;
  if (index == SearchIndex::Unavailable) {
    condition.sql = " (" + t + "filename LIKE ? ESCAPE '\\' OR " +
                    db::schema::iptc_values_sql(t + "iptc_json") + " LIKE ? ESCAPE '\\')";
    condition.params = {pattern, pattern};
    return condition;
  }
  condition.sql = " " + t + "id IN (SELECT rowid FROM photo_search WHERE ";
  if (auto trigrams = trigram_query(pattern)) {
    condition.sql += "photo_search MATCH ? AND ";
    condition.params.emplace_back(*trigrams);
  }
  condition.sql += "(filename LIKE ? ESCAPE '\\' OR iptc_values LIKE ? ESCAPE '\\'))";
  condition.params.emplace_back(pattern);
  condition.params.emplace_back(pattern);
  return condition;
}

}  // namespace photos

namespace photos {
namespace {

// Ids per step: a backfill step, and each drop of rows found stale, holds the lock for a few tens
// of milliseconds; looking a purge step's ids over holds it not at all.
constexpr std::int64_t kBackfillStep = 2'000;
constexpr std::int64_t kPurgeStep = 20'000;
constexpr size_t kDropStep = 200;

struct Range {
  std::int64_t next = 0;
  std::int64_t end = 0;
};

// One step of taking in older photos; `range` is what was pending before it. False once none
// are left.
util::Result<bool> backfill_step(Range& range) {
  auto guard = db::conn();
  auto pending = guard.query("SELECT next_id, end_id FROM search_backfill", {}, [](db::Row& row) {
    return Range{row.integer(0), row.integer(1)};
  });
  if (!pending) return util::fail(pending.error());
  if (pending->empty()) return false;
  range = pending->front();
  const std::int64_t until = std::min(range.end, range.next + kBackfillStep);
  auto tx = guard.begin(db::TransactionKind::Immediate);
  if (!tx) return util::fail(tx.error());
  auto added = guard.execute(
      "INSERT OR REPLACE INTO photo_search (rowid, filename, iptc_values) SELECT id, filename, " +
          db::schema::iptc_values_sql("iptc_json") + " FROM photos WHERE id >= ?1 AND id < ?2",
      {range.next, until});
  if (!added) return util::fail(added.error());
  auto noted = until >= range.end
                   ? guard.execute("DELETE FROM search_backfill")
                   : guard.execute("UPDATE search_backfill SET next_id = ?1", {until});
  if (!noted) return util::fail(noted.error());
  if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
  return until < range.end;
}

using Clock = std::chrono::steady_clock;

// After a step of background work that held the catalogue lock: a pause as long as the step took
// (a millisecond at least), so that the work holds the lock at most about half the time. The lock
// does not queue its waiters: without a pause the next step would take it again before a waiting
// query has woken (on a busy machine a woken thread can wait a while for a processor), and the
// window would wait for the whole of the work.
void let_waiting_queries_in(Clock::time_point step_begun) {
  const Clock::duration took = Clock::now() - step_begun;
  std::this_thread::sleep_for(std::max<Clock::duration>(took, std::chrono::milliseconds(1)));
}

// Drops the index rows of `ids`, photos found deleted, a couple of hundred in each hold of the
// lock (each dropped row costs as much as writing it).
util::Status drop_rows(const std::vector<std::int64_t>& ids) {
  for (size_t begun = 0; begun < ids.size(); begun += kDropStep) {
    const Clock::time_point step_begun = Clock::now();
    {
      auto guard = db::conn();
      auto tx = guard.begin(db::TransactionKind::Immediate);
      if (!tx) return util::fail(tx.error());
      auto drop = guard.prepare("DELETE FROM photo_search WHERE rowid = ?1");
      if (!drop) return util::fail(drop.error());
      for (size_t i = begun; i < std::min(ids.size(), begun + kDropStep); ++i) {
        if (auto dropped = drop->run({ids[i]}); !dropped) return util::fail(dropped.error());
      }
      if (auto committed = tx->commit(); !committed) return util::fail(committed.error());
    }
    let_waiting_queries_in(step_begun);
  }
  return {};
}

// One step of dropping the rows of deleted photos, over the ids from `from` on; answers where the
// next step starts, or nothing when the whole index has been looked at. The rows are looked for
// through the long-read connection, so that looking a million rows over after every start never
// holds the catalogue lock the window's queries wait for; the lock is taken only to drop the
// rows found. A row found stale stays stale: ids are never given out twice.
util::Result<std::optional<std::int64_t>> purge_step(std::int64_t from) {
  const std::int64_t until = from + kPurgeStep;
  std::vector<std::int64_t> stale;
  {
    auto reader = db::read_conn();
    auto last = reader.query_row("SELECT MAX(rowid) FROM photo_search", {},
                                 [](db::Row& row) { return row.optional_integer(0); });
    if (!last) return util::fail(last.error());
    if (!*last || from > **last) return std::optional<std::int64_t>{};
    auto found = reader.query(
        "SELECT rowid FROM photo_search WHERE rowid >= ?1 AND rowid < ?2 AND rowid NOT IN "
        "(SELECT id FROM photos WHERE id >= ?1 AND id < ?2)",
        {from, until}, [](db::Row& row) { return row.integer(0); });
    if (!found) return util::fail(found.error());
    stale = std::move(*found);
  }
  if (auto dropped = drop_rows(stale); !dropped) return util::fail(dropped.error());
  return std::optional<std::int64_t>(until);
}

}  // namespace

util::Status tend_search_index(
    const std::function<void(std::int64_t done, std::int64_t total)>& progress) {
  // What there is to do is read beside the catalogue lock: after a start with nothing to take in
  // or drop, the window's queries never wait for the tending.
  bool backfilling = false;
  {
    auto reader = db::read_conn();
    auto exists =
        reader.query_row("SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'photo_search')",
                         {}, [](db::Row& row) { return row.flag(0); });
    if (!exists) return util::fail(exists.error());
    if (!*exists) return {};
    auto pending = reader.query_row("SELECT EXISTS (SELECT 1 FROM search_backfill)", {},
                                    [](db::Row& row) { return row.flag(0); });
    if (!pending) return util::fail(pending.error());
    backfilling = *pending;
  }
  std::optional<Range> first;
  while (backfilling) {
    Range range;
    const Clock::time_point step_begun = Clock::now();
    auto more = backfill_step(range);
    if (!more) return util::fail(more.error());
    if (range.end == 0) break;  // nothing was pending
    if (!first) first = range;
    const std::int64_t done = std::min(range.end, range.next + kBackfillStep);
    if (progress) progress(done - first->next, range.end - first->next);
    if (!*more) break;
    let_waiting_queries_in(step_begun);
  }
  // Deleted photos leave their rows behind (see db/schema.h); look the whole index over.
  std::optional<std::int64_t> from = 0;
  while (from) {
    auto next = purge_step(*from);
    if (!next) return util::fail(next.error());
    from = *next;
  }
  return {};
}

}  // namespace photos
