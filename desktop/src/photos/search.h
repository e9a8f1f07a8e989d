// The text search of the photo list, count and facets (internal to photos).
//
// A photo matches when its file name or one of its IPTC values contains the search text under
// SQLite's LIKE rules: the 26 ASCII letters in either case, every other character only itself,
// "%" and "_" standing for themselves, a backslash making the character after it literal. The
// values are read as `db::schema::iptc_values_sql` defines them, never the map's keys.
//
// With the search index ready, the candidates come from the trigram index (which folds more
// case than LIKE does, so it finds a superset) and LIKE itself decides on each; a text without
// three literal characters in a row has no trigram to look up, and LIKE then reads every
// indexed text. Without the index (it is still being filled), LIKE reads the photos themselves.
// Every way gives the same photos.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"

namespace photos {

enum class SearchIndex { Ready, Unavailable };

// Whether searches may use the index now: it exists and has taken in every photo. The caller
// holds the guard.
SearchIndex search_index_state(db::Guard& guard);

// The index query (a conjunction of trigrams, each a quoted string) that every text matching
// the LIKE pattern contains, or nothing when the pattern holds no three literal characters in
// a row.
std::optional<std::string> trigram_query(std::string_view like_pattern);

struct SearchCondition {
  std::string sql;  // begins with a space; "(...)" or "<id> IN (...)"
  db::Params params;
};

// The condition that keeps the photos matching `trimmed_query`. `table` prefixes the columns of
// `photos` ("" or "p.").
SearchCondition search_condition(const std::string& trimmed_query, SearchIndex index,
                                 std::string_view table = "");

}  // namespace photos
