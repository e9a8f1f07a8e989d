// Sets, search facets, map pins and hiding.
#include <fmt/format.h>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/search.h"
#include "util/text.h"

namespace photos {

void to_json(util::OrderedJson& json, const SetSummary& set) {
  json = util::OrderedJson::object();
  json["source_id"] = set.source_id;
  json["name"] = set.name;
  json["count"] = set.count;
  json["latest_date"] = set.latest_date;
}

void to_json(util::OrderedJson& json, const SearchFacetSet& facet) {
  json = util::OrderedJson::object();
  json["source_id"] = facet.source_id;
  json["source_label"] = facet.source_label;
  json["set_name"] = facet.set_name;
  json["count"] = facet.count;
}

void to_json(util::OrderedJson& json, const GpsPin& pin) {
  json = util::OrderedJson::object();
  json["id"] = pin.id;
  json["sha256"] = pin.sha256;
  json["filename"] = pin.filename;
  json["lat"] = pin.lat;
  json["lon"] = pin.lon;
  json["thumb_ready"] = pin.thumb_ready;
  json["is_video"] = pin.is_video;
  json["source_id"] = pin.source_id;
  json["taken_at"] = pin.taken_at;
  json["size_bytes"] = pin.size_bytes;
  json["width"] = pin.width;
  json["height"] = pin.height;
}

util::Result<std::vector<SetSummary>> sets_for_source(std::int64_t source_id) {
  auto guard = db::conn();
  return guard.query(
      "SELECT COALESCE(set_name, '') AS n, COUNT(*) AS c, "
      "MAX(COALESCE(taken_at, file_created)) AS latest "
      "FROM photos WHERE source_id = ?1 GROUP BY n ORDER BY n = '' ASC, n COLLATE NOCASE ASC",
      {source_id}, [&](db::Row& row) {
        SetSummary set;
        set.source_id = source_id;
        set.name = row.text(0);
        set.count = row.integer(1);
        set.latest_date = row.optional_text(2);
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
  return guard.query(
      "SELECT p.source_id, s.label, COALESCE(p.set_name, '') AS sn, COUNT(*) AS c "
      "FROM photos p NOT INDEXED JOIN sources s ON s.id = p.source_id WHERE" +
          search.sql + " GROUP BY p.source_id, sn ORDER BY c DESC, s.label ASC, sn ASC",
      search.params, [](db::Row& row) {
        SearchFacetSet facet;
        facet.source_id = row.integer(0);
        facet.source_label = row.text(1);
        facet.set_name = row.text(2);
        facet.count = row.integer(3);
        return facet;
      });
}

util::Result<std::vector<GpsPin>> list_gps(std::optional<std::int64_t> source_id,
                                           std::optional<std::int64_t> collection_id) {
  auto guard = db::conn();
  db::Params params;
  std::string join;
  std::string conditions = "p.lat IS NOT NULL AND p.lon IS NOT NULL AND p.hidden = 0";
  if (collection_id) {
    params.emplace_back(*collection_id);
    join =
        fmt::format(" JOIN collection_photos cp ON cp.photo_id = p.id AND cp.collection_id = ?{}",
                    params.size());
  }
  if (source_id) {
    params.emplace_back(*source_id);
    conditions += fmt::format(" AND p.source_id = ?{}", params.size());
  }
  std::string sql = fmt::format(
      "SELECT p.id, p.sha256, p.filename, p.lat, p.lon, p.thumb_ready, p.is_video, "
      "p.source_id, p.taken_at, p.size_bytes, p.width, p.height FROM photos p{} WHERE {} "
      "ORDER BY p.taken_at, p.id",
      join, conditions);
  return guard.query(sql, params, [](db::Row& row) {
    GpsPin pin;
    pin.id = row.integer(0);
    pin.sha256 = row.text(1);
    pin.filename = row.text(2);
    pin.lat = row.real(3);
    pin.lon = row.real(4);
    pin.thumb_ready = row.flag(5);
    pin.is_video = row.flag(6);
    pin.source_id = row.integer(7);
    pin.taken_at = row.optional_text(8);
    pin.size_bytes = row.optional_integer(9);
    pin.width = row.optional_integer(10);
    pin.height = row.optional_integer(11);
    return pin;
  });
}

util::Result<std::uint64_t> set_hidden(const std::vector<std::int64_t>& photo_ids, bool hidden) {
  if (photo_ids.empty()) return 0;
  auto guard = db::conn();
  auto transaction = guard.begin();
  if (!transaction) return util::fail(transaction.error());
  std::uint64_t total = 0;
  {
    auto statement = guard.prepare("UPDATE photos SET hidden = ?1 WHERE id = ?2");
    if (!statement) return util::fail(statement.error());
    for (std::int64_t id : photo_ids) {
      auto changed = statement->run({hidden ? 1 : 0, id});
      if (!changed) return util::fail(changed.error());  // the transaction rolls back
      total += static_cast<std::uint64_t>(*changed);
    }
  }
  if (auto committed = transaction->commit(); !committed) return util::fail(committed.error());
  return total;
}

}  // namespace photos
