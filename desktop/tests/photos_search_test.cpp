// The text search: it reads a photo's file name and the values of its IPTC map, never the keys
// or the JSON around them, under LIKE's rules; and the search index finds exactly what LIKE over
// those texts finds, whatever the pattern.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

#include "db/db.h"
#include "photos/photos.h"
#include "photos/query.h"
#include "photos/search.h"
#include "support/catalogue.h"
#include "util/json.h"

namespace {

using photos::Filters;

struct Fixture {
  std::int64_t id;
  const char* filename;
  const char* iptc_json;  // nullptr: none
  int hidden;
};

// Texts that separate keys from values, ASCII from other letters, and literal from wildcard.
const Fixture kPhotos[] = {
    {1, "IMG_0001.JPG", R"({"caption":"Goal 50% off","city":"Manchester"})", 0},
    {2, "IMG_0002.JPG", R"({"caption":"under_score","city":"City Hall"})", 0},
    {3, "root.jpg", R"({"caption":"a\\b","credit":"L'été à Paris"})", 0},
    {4, "c.mov", R"({"caption":"tab","keywords":["zebra crossing","Straße","日本語"]})", 0},
    {5, "d.jpg", nullptr, 1},
    {6, "50x.jpg", R"({"headline":"He said \"caption\"","urgency":5,"score":2.5})", 0},
    {7, "50%.jpg", R"({"caption":"Line one\nline two","city":"ÉTÉ"})", 0},
    {8, "x_y.jpg", "not a map {city}", 0},
    {9, "ab.JPG", R"({"keywords":[],"caption":""})", 0},
    {10, "caption.jpg", R"({"byline":"A. Photographer"})", 1},
};

void insert_fixture() {
  auto guard = db::conn();
  ASSERT_TRUE(guard.execute_batch(
      "INSERT INTO sources (id, label, root_path) VALUES (1, 's1', '/n/1'), (2, 's2', '/n/2')"));
  for (const Fixture& photo : kPhotos) {
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name, "
        "iptc_json, hidden) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7)",
        {photo.id, fmt::format("{:064x}", photo.id), 1 + photo.id % 2, photo.filename,
         photo.id % 3 ? db::Value("Set") : db::Value(),
         photo.iptc_json ? db::Value(photo.iptc_json) : db::Value(), photo.hidden}));
  }
}

// The values of a JSON value as the search reads them, written independently of the SQL.
void collect_values(const util::Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_number()) {
    out.push_back(value.dump());
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_values(item, out);
  }
}

// LIKE over each photo's file name and IPTC values, on a plain table of those texts.
std::set<std::int64_t> reference_ids(const std::string& query) {
  auto guard = db::conn();
  EXPECT_TRUE(guard.execute_batch(
      "CREATE TEMP TABLE IF NOT EXISTS texts (id INTEGER, filename TEXT, iptc_values TEXT);"
      "DELETE FROM texts;"));
  for (const Fixture& photo : kPhotos) {
    db::Value values;
    if (photo.iptc_json) {
      auto parsed = util::Json::parse(photo.iptc_json, nullptr, false);
      if (parsed.is_discarded()) {
        values = photo.iptc_json;
      } else {
        std::vector<std::string> texts;
        collect_values(parsed, texts);
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        if (!texts.empty()) values = joined;
      }
    }
    EXPECT_TRUE(
        guard.execute("INSERT INTO texts VALUES (?1, ?2, ?3)", {photo.id, photo.filename, values}));
  }
  const std::string pattern = photos::search_pattern(query);
  auto ids = guard.query(
      "SELECT id FROM texts WHERE filename LIKE ?1 ESCAPE '\\' OR iptc_values LIKE ?1 ESCAPE '\\'",
      {pattern}, [](db::Row& row) { return row.integer(0); });
  EXPECT_TRUE(ids);
  return {ids->begin(), ids->end()};
}

Filters search_for(const std::string& query) {
  Filters filters;
  filters.query = query;
  filters.hidden = photos::hidden_from_text("include");
  return filters;
}

std::set<std::int64_t> listed_ids(const std::string& query) {
  auto listed = photos::list(search_for(query), photos::SortOrder::DateDesc, -1, 0);
  EXPECT_TRUE(listed) << listed.error().message();
  std::set<std::int64_t> ids;
  for (const auto& photo : listed.value_or(std::vector<photos::Photo>{}))
    ids.insert(photo.id.value());
  return ids;
}

std::int64_t faceted_count(const std::string& query) {
  auto facets = photos::search_facets(query);
  EXPECT_TRUE(facets) << facets.error().message();
  std::int64_t total = 0;
  for (const auto& facet : facets.value_or(std::vector<photos::SearchFacetSet>{})) {
    total += facet.count;
  }
  return total;
}

std::int64_t search_index_rows() {
  auto guard = db::conn();
  return guard
      .query_row("SELECT COUNT(*) FROM photo_search", {},
                 [](db::Row& row) { return row.integer(0); })
      .value_or(-1);
}

// Patterns of every kind: shorter than a trigram, key names and JSON punctuation, wildcards
// and the escape character, letters outside ASCII in either case, texts across list items.
const std::vector<std::string> kPatterns = {
    "a",
    "ab",
    "AB",
    "abc",
    "city",
    "CITY",
    "caption",
    "credit",
    "{",
    "\":\"",
    "\"",
    ",",
    "50%",
    "%",
    "_",
    "x_y",
    "a\\b",
    "\\b",
    "\\",
    "50\\%",
    "é",
    "É",
    "été",
    "ÉTÉ",
    "Été",
    "straße",
    "STRASSE",
    "日本",
    "日本語",
    "本語x",
    "zebra",
    "ZEBRA CR",
    "crossing",
    "Manchester",
    "manchester",
    "Chester",
    "Goal 50% off",
    "under_score",
    "Line one\nline",
    "one",
    "2.5",
    "5",
    "urgency",
    "not a map",
    "Photographer",
    "IMG_000",
    "img",
    "zz",
    "ç",
    "a b",
};

TEST(PhotoSearch, TheIndexFindsWhatLikeFinds) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  for (const std::string& query : kPatterns) {
    SCOPED_TRACE(query);
    const auto expected = reference_ids(query);
    EXPECT_EQ(listed_ids(query), expected);
    EXPECT_EQ(photos::count(search_for(query)).value(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(faceted_count(query), static_cast<std::int64_t>(expected.size()));
  }
}

TEST(PhotoSearch, ValuesAreSearchedNotKeys) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  const std::vector<std::pair<std::string, std::set<std::int64_t>>> cases = {
      {"city", {2, 8}},      // "City Hall", and a text that is not a map, read as it is
      {"caption", {6, 10}},  // a value that says caption, a file name
      {"credit", {}},        // a key only
      {"\":\"", {}},         // JSON punctuation
      {"\"caption\"", {6}},  // quotes inside a value
      {"a\\b", {4, 9}},      // the backslash escapes: "ab" in "tab" and "ab.JPG"
      {"été", {3}},          // letters outside ASCII match as typed
      {"ÉTÉ", {7}},         {"straße", {4}},  // a list item
      {"5", {1, 6, 7}},                       // numbers, a caption's 50%, a file name
      {"Paris", {3}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(listed_ids(query), expected) << query;
  }
}

TEST(PhotoSearch, EveryWriteOfTheTextsReachesTheIndex) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, iptc_json) VALUES "
        "(11, 'h11', 1, 'new.jpg', 'new.jpg', '{\"caption\":\"Harbour lights\"}')"));
    ASSERT_TRUE(guard.execute(
        "UPDATE photos SET iptc_json = '{\"caption\":\"Night ferry\"}' WHERE id = 1"));
    ASSERT_TRUE(guard.execute("UPDATE photos SET filename = 'renamed.jpg' WHERE id = 3"));
  }
  EXPECT_EQ(listed_ids("harbour"), (std::set<std::int64_t>{11}));
  EXPECT_EQ(listed_ids("ferry"), (std::set<std::int64_t>{1}));
  EXPECT_EQ(listed_ids("Goal"), (std::set<std::int64_t>{}));
  EXPECT_EQ(listed_ids("renamed"), (std::set<std::int64_t>{3}));
  EXPECT_EQ(listed_ids("root.jpg"), (std::set<std::int64_t>{}));

  // A removed source takes its photos out of every answer at once; their index rows stay until
  // the index is tended, and an id given out again (by an explicit insert) replaces its row.
  const std::int64_t rows_before = search_index_rows();
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("DELETE FROM sources WHERE id = 2"));
  }
  EXPECT_EQ(listed_ids("jpg"), (std::set<std::int64_t>{2, 6, 8, 10, 11}));
  EXPECT_EQ(faceted_count("jpg"), 5);
  {
    auto guard = db::conn();
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos (id, sha256, source_id, relative_path, filename) VALUES "
                      "(1, 'again', 1, 'fresh.png', 'fresh.png')"));
  }
  EXPECT_EQ(listed_ids("ferry"), (std::set<std::int64_t>{}));
  EXPECT_EQ(listed_ids("fresh"), (std::set<std::int64_t>{1}));

  ASSERT_TRUE(photos::tend_search_index());
  EXPECT_EQ(search_index_rows(), rows_before - 4);
  EXPECT_EQ(listed_ids("jpg"), (std::set<std::int64_t>{2, 6, 8, 10, 11}));
}

// The index is looked over after every start: with nothing to take in or drop, that look never
// waits for the catalogue lock, which the window's first queries hold meanwhile.
TEST(PhotoSearch, TendingAnIndexWithNothingToDoNeedsNotTheCatalogueLock) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  std::future<util::Status> tended;  // declared first: a failed wait releases the lock first
  auto held = db::conn();
  tended = std::async(std::launch::async, [] { return photos::tend_search_index(); });
  ASSERT_EQ(tended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(tended.get());
}

// A catalogue made before the index existed opens at once and answers from the photos
// themselves until the index has taken them in; then from the index, with the same answers.
TEST(PhotoSearch, AnOlderCatalogueIsIndexedAfterOpening) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  {
    auto guard = db::conn();
    ASSERT_TRUE(
        guard.execute_batch("DROP TRIGGER photos_search_insert; DROP TRIGGER photos_search_update;"
                            "DROP TABLE photo_search; DROP TABLE search_backfill;"));
  }
  db::close_for_tests();
  ASSERT_TRUE(db::init());
  {
    auto guard = db::conn();
    EXPECT_EQ(photos::search_index_state(guard), photos::SearchIndex::Unavailable);
  }
  EXPECT_EQ(listed_ids("city"), (std::set<std::int64_t>{2, 8}));
  EXPECT_EQ(faceted_count("zebra"), 1);

  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  ASSERT_TRUE(photos::tend_search_index(
      [&](std::int64_t done, std::int64_t total) { steps.emplace_back(done, total); }));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().first, steps.back().second);
  {
    auto guard = db::conn();
    EXPECT_EQ(photos::search_index_state(guard), photos::SearchIndex::Ready);
  }
  EXPECT_EQ(search_index_rows(), static_cast<std::int64_t>(std::size(kPhotos)));
  for (const std::string& query : kPatterns) {
    EXPECT_EQ(listed_ids(query), reference_ids(query)) << query;
  }
}

TEST(PhotoSearch, TrigramsComeFromTheLiteralRunsOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"%ab%", std::nullopt},
      {"%a_bc%", std::nullopt},
      {"%abc%", "\"abc\""},
      {"%ab\\%c%", "\"ab%\" AND \"b%c\""},
      {"%\"ab%", "\"\"\"ab\""},
      {"%été%", "\"été\""},
      {"%xy%abcd%", "\"abc\" AND \"bcd\""},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(photos::trigram_query(pattern), expected) << pattern;
  }
}

}  // namespace
