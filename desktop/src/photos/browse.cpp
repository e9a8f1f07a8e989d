// Sets, search facets, map pins and hiding.
#include <fmt/format.h>

#include "db/db.h"
#include "db/record.h"
#include "photos/photos.h"
#include "photos/search.h"
#include "util/json_text.h"
#include "util/text.h"

namespace photos {

util::Result<std::vector<SetSummary>> sets_for_source(db::SourceId source_id) {
  // Every photo of the source is read (a large source's sets take a few hundred milliseconds):
  // beside the catalogue connection, so the grid's first page, asked for at the same time,
  // never waits for them.
  auto guard = db::read_conn();
  return guard.query("SELECT " + db::select_list<SetSummary>() +
                         " FROM photos WHERE source_id = ?1" +
                         db::without_removed_sources("source_id") +
                         " GROUP BY n "
                         "ORDER BY n = '' ASC, n COLLATE NOCASE ASC",
                     {source_id}, [&](db::Row& row) {
                       SetSummary set = db::read_record<SetSummary>(row);
                       set.source_id = source_id;
                       return set;
                     });
}

util::Result<std::vector<SearchFacetSet>> search_facets(const std::string& query) {
  auto guard = db::conn();
  std::string trimmed = util::trim(query);
  if (trimmed.empty()) return std::vector<SearchFacetSet>{};
  SearchCondition search = search_condition(trimmed, search_index_state(guard), "p.");
  // The matching ids come from the search index: the rows are fetched by id rather than by
  // walking the source index and testing every row behind it.
  return guard.query("SELECT " + db::select_list<SearchFacetSet>() +
                         " FROM photos p NOT INDEXED JOIN sources s ON s.id = p.source_id WHERE" +
                         search.sql +
                         " GROUP BY p.source_id, sn ORDER BY c DESC, s.label ASC, sn ASC",
                     search.params, db::read_record<SearchFacetSet>);
}

namespace {

// What the map's pins are read from: "FROM ... WHERE ..." with its parameters, shared by the
// pins' statement and their count so that both always mean the same photos.
struct GpsQuery {
  std::string from_where;
  db::Params params;
};

GpsQuery gps_query(std::optional<db::SourceId> source_id,
                   std::optional<db::CollectionId> collection_id) {
  GpsQuery query;
  std::string join;
  std::string conditions = "p.lat IS NOT NULL AND p.lon IS NOT NULL AND p.hidden = 0";
  if (collection_id) {
    query.params.emplace_back(*collection_id);
    join =
        fmt::format(" JOIN collection_photos cp ON cp.photo_id = p.id AND cp.collection_id = ?{}",
                    query.params.size());
  }
  if (source_id) {
    query.params.emplace_back(*source_id);
    conditions += fmt::format(" AND p.source_id = ?{}", query.params.size());
  }
  conditions += db::without_removed_sources("p.source_id");
  query.from_where = fmt::format("FROM photos p{} WHERE {}", join, conditions);
  return query;
}

// The statement of the map's pins, its columns in GpsPin's field order.
std::string gps_pins_sql(const GpsQuery& query) {
  return fmt::format("SELECT {} {} ORDER BY p.taken_at, p.id", db::select_list<GpsPin>("p."),
                     query.from_where);
}

void append_optional(std::string& out, std::optional<std::int64_t> value) {
  if (value) {
    util::append_json_number(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

util::Result<std::vector<GpsPin>> list_gps(std::optional<db::SourceId> source_id,
                                           std::optional<db::CollectionId> collection_id) {
  // Hundreds of thousands of rows: read beside the catalogue connection, so the grid's and the
  // sidebar's queries never wait for them.
  auto guard = db::read_conn();
  const GpsQuery query = gps_query(source_id, collection_id);
  return guard.query(gps_pins_sql(query), query.params, db::read_record<GpsPin>);
}

util::Result<util::JsonText> gps_pins_json(std::optional<db::SourceId> source_id,
                                           std::optional<db::CollectionId> collection_id) {
  // Hundreds of thousands of rows: read beside the catalogue connection, so the grid's and the
  // sidebar's queries never wait for them.
  auto guard = db::read_conn();
  const GpsQuery query = gps_query(source_id, collection_id);
  util::JsonText written;
  std::string& out = written.text;
  out.push_back('[');
  // Each row goes straight from the statement into the text, keys in GpsPin's field order.
  bool first = true;
  auto each = guard.each_row(gps_pins_sql(query), query.params, [&out, &first](db::Row& row) {
    out += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    util::append_json_number(out, row.integer(0));
    out += ",\"sha256\":";
    util::append_json_string(out, row.text_view(1));
    out += ",\"filename\":";
    util::append_json_string(out, row.text_view(2));
    out += ",\"lat\":";
    util::append_json_number(out, row.real(3));
    out += ",\"lon\":";
    util::append_json_number(out, row.real(4));
    out += row.flag(5) ? ",\"thumb_ready\":true" : ",\"thumb_ready\":false";
    out += row.flag(6) ? ",\"is_video\":true" : ",\"is_video\":false";
    out += ",\"source_id\":";
    util::append_json_number(out, row.integer(7));
    out += ",\"taken_at\":";
    if (auto taken_at = row.optional_text_view(8)) {
      util::append_json_string(out, *taken_at);
    } else {
      out += "null";
    }
    out += ",\"size_bytes\":";
    append_optional(out, row.optional_integer(9));
    out += ",\"width\":";
    append_optional(out, row.optional_integer(10));
    out += ",\"height\":";
    append_optional(out, row.optional_integer(11));
    out.push_back('}');
  });
  if (!each) return util::fail(each.error());
  out.push_back(']');
  return written;
}

util::Result<std::int64_t> count_gps() {
  // A walk over the pins' index: beside the catalogue connection, as the pins themselves.
  auto guard = db::read_conn();
  const GpsQuery query = gps_query({}, {});
  return guard.query_row("SELECT COUNT(*) " + query.from_where, query.params,
                         [](db::Row& row) { return row.integer(0); });
}

util::Result<std::uint64_t> set_hidden(const std::vector<db::PhotoId>& photo_ids, bool hidden) {
  if (photo_ids.empty()) return 0;
  auto guard = db::conn();
  auto transaction = guard.begin();
  if (!transaction) return util::fail(transaction.error());
  std::uint64_t total = 0;
  {
    // A left-over photo of a removed source is gone for the page (and its source's counts
    // are gone with the source: changing it would count it again).
    auto statement = guard.prepare("UPDATE photos SET hidden = ?1 WHERE id = ?2" +
                                   db::without_removed_sources("source_id"));
    if (!statement) return util::fail(statement.error());
    for (db::PhotoId id : photo_ids) {
      auto changed = statement->run({hidden ? 1 : 0, id});
      if (!changed) return util::fail(changed.error());  // the transaction rolls back
      total += static_cast<std::uint64_t>(*changed);
    }
  }
  if (auto committed = transaction->commit(); !committed) return util::fail(committed.error());
  return total;
}

}  // namespace photos
