#include "photos/photos.h"

#include "db/db.h"
#include "photos/query.h"
#include "util/text.h"

namespace photos {
namespace {

constexpr std::string_view kColumns =
    "SELECT id, sha256, source_id, relative_path, filename, set_name, size_bytes, mime, width, "
    "height, taken_at, imported_at, iptc_json, thumb_ready, is_online, is_video, rating, "
    "color_label, is_360, hidden, corrupt FROM photos";

}  // namespace

Photo read_photo(db::Row& row) {
  Photo photo;
  photo.id = row.integer(0);
  photo.sha256 = row.text(1);
  photo.source_id = row.integer(2);
  photo.relative_path = row.text(3);
  photo.filename = row.text(4);
  photo.set_name = row.optional_text(5);
  photo.size_bytes = row.optional_integer(6);
  photo.mime = row.optional_text(7);
  photo.width = row.optional_integer(8);
  photo.height = row.optional_integer(9);
  photo.taken_at = row.optional_text(10);
  photo.imported_at = row.text(11);
  photo.iptc_json = row.optional_text(12);
  photo.thumb_ready = row.flag(13);
  photo.is_online = row.flag(14);
  photo.is_video = row.flag(15);
  photo.rating = row.integer(16);
  photo.color_label = row.optional_text(17);
  photo.is_360 = row.flag(18);
  photo.hidden = row.flag(19);
  photo.corrupt = row.flag(20);
  return photo;
}

void to_json(util::OrderedJson& json, const Photo& photo) {
  json = util::OrderedJson::object();
  json["id"] = photo.id;
  json["sha256"] = photo.sha256;
  json["source_id"] = photo.source_id;
  json["relative_path"] = photo.relative_path;
  json["filename"] = photo.filename;
  json["set_name"] = photo.set_name;
  json["size_bytes"] = photo.size_bytes;
  json["mime"] = photo.mime;
  json["width"] = photo.width;
  json["height"] = photo.height;
  json["taken_at"] = photo.taken_at;
  json["imported_at"] = photo.imported_at;
  json["iptc_json"] = photo.iptc_json;
  json["thumb_ready"] = photo.thumb_ready;
  json["is_online"] = photo.is_online;
  json["is_video"] = photo.is_video;
  json["rating"] = photo.rating;
  json["color_label"] = photo.color_label;
  json["is_360"] = photo.is_360;
  json["hidden"] = photo.hidden;
  json["corrupt"] = photo.corrupt;
}

std::string search_pattern(const std::string& trimmed_query) {
  std::string escaped;
  for (char c : trimmed_query) {
    if (c == '%') escaped += '\\';
    escaped += c;
  }
  std::string pattern = "%";
  for (char c : escaped) {
    if (c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

util::Result<std::vector<Photo>> list(const Filters& filters,
                                      const std::optional<std::string>& sort, std::int64_t limit,
                                      std::int64_t offset) {
  auto guard = db::conn();
  Query query = list_query(filters, sort, limit, offset, search_index_state(guard));
  return guard.query(query.sql, query.params, read_photo);
}

util::Result<std::int64_t> count(const Filters& filters) {
  auto guard = db::conn();
  std::optional<Query> kept = kept_count_query(filters);
  Query query = kept ? std::move(*kept) : count_query(filters, search_index_state(guard));
  return guard.query_row(query.sql, query.params, [](db::Row& row) { return row.integer(0); });
}

util::Result<Photo> by_id(std::int64_t id) {
  auto guard = db::conn();
  return guard.query_row(std::string(kColumns) + " WHERE id = ?1", {id}, read_photo);
}

}  // namespace photos
