// The statements of the photo list and count, built from the filters (internal to photos).
#pragma once

#include <span>
#include <string>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/search.h"

namespace photos {

struct Query {
  std::string sql;
  db::Params params;
};

// The list statement: the 21 columns, one condition per filter that applies, the sort key's
// ORDER BY, LIMIT and OFFSET. Values are bound by position in the order they were added.
// A search reads the search index when `index` says it is ready (`search_index_state`).
Query list_query(const Filters& filters, SortOrder sort, std::int64_t limit, std::int64_t offset,
                 SearchIndex index = SearchIndex::Ready);
// The count statement with the same conditions and values.
Query count_query(const Filters& filters, SearchIndex index = SearchIndex::Ready);

// The same statements with every index of `photos` and the search index refused (a plain scan
// and sort, LIKE on every row's texts): the reference that the indexed shapes must agree with.
Query plain_list_query(const Filters& filters, SortOrder sort, std::int64_t limit,
                       std::int64_t offset);
Query plain_count_query(const Filters& filters);

// The conditions of the filters (" AND ..." terms with their values) when the list reads them
// by walking the sort order's index, which it does unless a filter keeps few photos (a set, a
// collection, a bounded date range) or searches; else nothing.
std::optional<Query> ordered_conditions(const Filters& filters);

// The count statement over the per-source counts the catalogue keeps, when the filters ask for
// nothing those counts do not hold (at most a source, and visible or all photos); else nothing.
std::optional<Query> kept_count_query(const Filters& filters);

// One term of a sort order's key: an expression of the photo's columns and its direction.
struct SortColumn {
  std::string_view expression;
  bool descending = false;
};

// The terms of the order in full, the photo's id last: no two photos tie, so every page of a
// list is the same slice of it whichever plan SQLite takes.
std::span<const SortColumn> sort_key(SortOrder sort);

// The ORDER BY clause of the terms of a key (a whole key, or its terms from one on).
std::string order_by_text(std::span<const SortColumn> key);

// The ORDER BY clause of a sort order: its key's terms.
std::string_view order_by(SortOrder sort);

Photo read_photo(db::Row& row);

// A page at `offset` or beyond of a list read in sort order, seeking the order's index from
// the nearest position it has marked before (pages.cpp); the same page the list statement
// answers. Nothing when the list is not read in order, the page is near the start or has no
// limit. The caller holds the guard.
std::optional<util::Result<std::vector<Photo>>> deep_page(db::Guard& guard, const Filters& filters,
                                                          SortOrder sort, std::int64_t limit,
                                                          std::int64_t offset);

}  // namespace photos
