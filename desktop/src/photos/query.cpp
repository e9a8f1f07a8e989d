#include "photos/query.h"

#include <array>

#include "photos/search.h"
#include "util/text.h"

namespace photos {
namespace {

// The photo record's columns, in its field table's order.
const std::string kListHead = "SELECT " + db::select_list<Photo>() + " FROM photos";
constexpr std::string_view kCountHead = "SELECT COUNT(*) FROM photos";

bool is_blank(const std::optional<std::string>& text) {
  return !text || util::trim(*text).empty();
}

// How the statement steers SQLite's choice of index. The answer is the same in every case;
// only the work differs.
enum class Plan {
  // No selective filter: walk the index of the default order within the hidden state
  // (idx_photos_grid_date), which needs no sort and lets a deep page skip index entries only.
  Ordered,
  // A filter that keeps few rows (a set, a collection, a bounded date range): find those rows
  // through their own index and sort them. The hidden test is written "+hidden" so that it
  // cannot pull SQLite back onto the order index, which would read every row behind it.
  Selective,
  // A search text: the matching ids come from the search index (or, while it is being
  // filled, from reading every row), so the rows are fetched by id ("NOT INDEXED" keeps SQLite
  // from walking an order index and probing each row against the matches) and sorted.
  Scan,
  // Every index refused: the plain reference the other plans are checked against.
  Reference,
};

Plan plan_for(const Filters& f) {
  if (!is_blank(f.query)) return Plan::Scan;
  if (f.set_name || f.collection_id || (!is_blank(f.date_from) && !is_blank(f.date_to))) {
    return Plan::Selective;
  }
  return Plan::Ordered;
}

// Appends the conditions of the filters in their fixed order, with their values.
void add_conditions(const Filters& f, Plan plan, SearchIndex index, Query& q) {
  if (f.source_id) {
    q.sql += " AND source_id = ?";
    q.params.emplace_back(*f.source_id);
  }
  if (f.set_name) {
    if (f.set_name->empty()) {
      q.sql += " AND set_name IS NULL";
    } else {
      q.sql += " AND set_name = ?";
      q.params.emplace_back(*f.set_name);
    }
  }
  if (!is_blank(f.query)) {
    SearchCondition search = search_condition(util::trim(*f.query), index);
    q.sql += " AND";
    q.sql += search.sql;
    for (auto& value : search.params) q.params.push_back(std::move(value));
  }
  if (!is_blank(f.date_from)) {
    q.sql += " AND DATE(COALESCE(taken_at, imported_at)) >= DATE(?)";
    q.params.emplace_back(*f.date_from);
  }
  if (!is_blank(f.date_to)) {
    q.sql += " AND DATE(COALESCE(taken_at, imported_at)) <= DATE(?)";
    q.params.emplace_back(*f.date_to);
  }
  if (f.file_type == FileType::Video) {
    q.sql += " AND is_video = 1";
  } else if (f.file_type == FileType::Image) {
    q.sql += " AND is_video = 0";
  }
  if (f.collection_id) {
    q.sql += " AND id IN (SELECT photo_id FROM collection_photos WHERE collection_id = ?)";
    q.params.emplace_back(*f.collection_id);
  }
  if (f.min_rating && *f.min_rating > 0) {
    q.sql += " AND rating >= ?";
    q.params.emplace_back(*f.min_rating);
  }
  if (f.color_label) {
    std::string label = util::trim(*f.color_label);
    if (util::to_lower_ascii(label) == "none") {
      q.sql += " AND (color_label IS NULL OR color_label = '')";
    } else if (!label.empty()) {
      q.sql += " AND LOWER(color_label) = LOWER(?)";
      q.params.emplace_back(label);
    }
  }
  if (f.has_360 == Has360::Yes) {
    q.sql += " AND is_360 = 1";
  } else if (f.has_360 == Has360::No) {
    q.sql += " AND is_360 = 0";
  }
  const char* hidden = plan == Plan::Selective ? " AND +hidden" : " AND hidden";
  if (f.hidden == HiddenPhotos::Only) {
    q.sql += hidden;
    q.sql += " = 1";
  } else if (f.hidden == HiddenPhotos::Excluded) {
    q.sql += hidden;
    q.sql += " = 0";
  }
}

Query build(std::string_view head, Plan plan, SearchIndex index, const Filters& filters) {
  Query q;
  q.sql = head;
  if (plan == Plan::Scan || plan == Plan::Reference) q.sql += " NOT INDEXED";
  q.sql += " WHERE 1=1";
  add_conditions(filters, plan, index, q);
  q.sql += db::without_removed_sources("source_id");
  return q;
}

void add_order_and_page(Query& q, SortOrder sort, std::int64_t limit, std::int64_t offset) {
  q.sql += ' ';
  q.sql += order_by(sort);
  q.sql += " LIMIT ? OFFSET ?";
  q.params.emplace_back(limit);
  q.params.emplace_back(offset);
}

}  // namespace

namespace {

constexpr std::string_view kUndated = "(taken_at IS NULL AND file_created IS NULL)";
constexpr std::string_view kDate = "COALESCE(taken_at, file_created)";

// The key of each order, ending with the id. The id comes last in the direction in which the
// order's index (db/schema.h) holds its ties, so a page read by walking that index and a page
// read by sorting are the same page.
constexpr SortColumn kDateDesc[] = {{kUndated, false}, {kDate, true}, {"id", true}};
constexpr SortColumn kDateAsc[] = {{kUndated, false}, {kDate, false}, {"id", false}};
constexpr SortColumn kNameAsc[] = {{"LOWER(filename)", false}, {"id", false}};
constexpr SortColumn kNameDesc[] = {{"LOWER(filename)", true}, {"id", true}};
constexpr SortColumn kSizeAsc[] = {{"size_bytes", false}, {"id", false}};
constexpr SortColumn kSizeDesc[] = {{"size_bytes", true}, {"id", true}};
constexpr SortColumn kRatingAsc[] = {
    {"rating", false}, {kUndated, false}, {kDate, true}, {"id", false}};
constexpr SortColumn kRatingDesc[] = {
    {"rating", true}, {kUndated, false}, {kDate, true}, {"id", true}};

}  // namespace

std::string order_by_text(std::span<const SortColumn> key) {
  std::string text = "ORDER BY ";
  for (const SortColumn& column : key) {
    if (&column != key.data()) text += ", ";
    text += column.expression;
    text += column.descending ? " DESC" : " ASC";
  }
  return text;
}

std::span<const SortColumn> sort_key(SortOrder sort) {
  switch (sort) {
    case SortOrder::DateAsc:
      return kDateAsc;
    case SortOrder::NameAsc:
      return kNameAsc;
    case SortOrder::NameDesc:
      return kNameDesc;
    case SortOrder::SizeAsc:
      return kSizeAsc;
    case SortOrder::SizeDesc:
      return kSizeDesc;
    case SortOrder::RatingAsc:
      return kRatingAsc;
    case SortOrder::RatingDesc:
      return kRatingDesc;
    case SortOrder::DateDesc:
      break;
  }
  return kDateDesc;
}

std::string_view order_by(SortOrder sort) {
  static const std::array<std::string, 8> kTexts = [] {
    std::array<std::string, 8> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i] = order_by_text(sort_key(static_cast<SortOrder>(i)));
    }
    return texts;
  }();
  return kTexts[static_cast<std::size_t>(sort)];
}

Query list_query(const Filters& filters, SortOrder sort, std::int64_t limit, std::int64_t offset,
                 SearchIndex index) {
  const Plan plan = plan_for(filters);
  if (plan == Plan::Selective && !filters.set_name && !filters.collection_id) {
    // A date range: the page's ids are picked from the day index (idx_photos_day_sort), which
    // holds the columns of the range, the hidden test, the source and every order, so that the
    // thousands of photos of a month are sorted without reading their rows; only the page's
    // rows are read, by id, and put in the same order, which no two photos tie in.
    Query ids = build("SELECT id FROM photos", plan, index, filters);
    add_order_and_page(ids, sort, limit, offset);
    Query q{kListHead + " WHERE id IN (" + ids.sql + ") " + std::string(order_by(sort)),
            std::move(ids.params)};
    return q;
  }
  Query q = build(kListHead, plan, index, filters);
  add_order_and_page(q, sort, limit, offset);
  return q;
}

Query count_query(const Filters& filters, SearchIndex index) {
  return build(kCountHead, plan_for(filters), index, filters);
}

std::optional<Query> ordered_conditions(const Filters& filters) {
  if (plan_for(filters) != Plan::Ordered) return std::nullopt;
  Query conditions;
  add_conditions(filters, Plan::Ordered, SearchIndex::Unavailable, conditions);
  conditions.sql += db::without_removed_sources("source_id");
  return conditions;
}

std::optional<Query> kept_count_query(const Filters& filters) {
  // Read from the conditions themselves, so that this can never disagree with what they count.
  // The counts of a removed source go with its row: they never count its left-over photos.
  Query conditions;
  add_conditions(filters, Plan::Ordered, SearchIndex::Unavailable, conditions);
  std::string sql;
  if (conditions.sql == "" || conditions.sql == " AND source_id = ?") {
    sql = "SELECT COALESCE(SUM(visible + other), 0) FROM photo_counts";
  } else if (conditions.sql == " AND hidden = 0" ||
             conditions.sql == " AND source_id = ? AND hidden = 0") {
    sql = "SELECT COALESCE(SUM(visible), 0) FROM photo_counts";
  } else {
    return std::nullopt;
  }
  if (!conditions.params.empty()) sql += " WHERE source_id = ?";
  return Query{std::move(sql), std::move(conditions.params)};
}

Query plain_list_query(const Filters& filters, SortOrder sort, std::int64_t limit,
                       std::int64_t offset) {
  Query q = build(kListHead, Plan::Reference, SearchIndex::Unavailable, filters);
  add_order_and_page(q, sort, limit, offset);
  return q;
}

Query plain_count_query(const Filters& filters) {
  return build(kCountHead, Plan::Reference, SearchIndex::Unavailable, filters);
}

}  // namespace photos
