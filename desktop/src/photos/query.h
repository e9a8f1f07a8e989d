// The statements of the photo list and count, built from the filters (internal to photos).
#pragma once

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

// The count statement over the per-source counts the catalogue keeps, when the filters ask for
// nothing those counts do not hold (at most a source, and visible or all photos); else nothing.
std::optional<Query> kept_count_query(const Filters& filters);

// The ORDER BY clause of a sort order.
std::string_view order_by(SortOrder sort);

Photo read_photo(db::Row& row);

}  // namespace photos
