/*
 * Tests how photos are listed, counted, read singly, grouped, put on the map and hidden, against a
 * small catalogue whose answers can be worked out by hand. Each test opens its own catalogue and
 * calls insert_fixture first, so changes made by one test do not reach another. Most expectations
 * are exact ids in exact order or exact JSON, so a change to a fixture row usually changes several
 * of them.
 */
#include "photos/photos.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

using testing_support::filters_with;
using testing_support::photo_ids;
using testing_support::typed;

using photos::Filters;

// Eight photos in two sources, chosen so that every filter and sort key separates them.
// Columns: id, source, relative path, filename, set, size, taken_at, file_created, imported_at,
// iptc_json, is_video, rating, color_label, is_360, hidden.
void insert_fixture() {
  // Photos 1 and 6 share a taken_at, photo 3 has a file_created only, and 4 and 8 have neither,
  // which gives ties, a fallback date and undated photos. Photo 5 is the one hidden photo, and it
  // is also in the collection.
  auto guard = db::conn();
  ASSERT_TRUE(guard.execute_batch(R"sql(
    INSERT INTO sources (id, label, root_path) VALUES (1, 's1', '/nowhere/1'), (2, 's2', '/nowhere/2');
    INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name, size_bytes,
                        taken_at, file_created, imported_at, iptc_json, is_video, rating,
                        color_label, is_360, hidden) VALUES
      (1, 'h1', 1, 'Match/a.jpg', 'a.jpg', 'Match', 100, '2024-05-01 10:00:00', NULL,
          '2024-06-01 09:00:00', '{"caption":"Goal 50% off"}', 0, 3, 'Red', 0, 0),
      (2, 'h2', 1, 'Match/B.JPG', 'B.JPG', 'Match', 300, '2024-05-01 12:00:00', NULL,
          '2024-06-01 09:00:00', '{"caption":"under_score"}', 0, 5, 'red', 1, 0),
      (3, 'h3', 1, 'root.jpg', 'root.jpg', NULL, NULL, NULL, '2023-01-01 00:00:00',
          '2024-06-01 09:00:00', '{"caption":"a\\b"}', 0, 0, NULL, 0, 0),
      (4, 'h4', 1, 'Other/c.mov', 'c.mov', 'Other', 5000, NULL, NULL,
          '2024-05-01 08:00:00', '{"caption":"tab"}', 1, 0, '', 0, 0),
      (5, 'h5', 2, 'Trip/d.jpg', 'd.jpg', 'Trip', 200, '2024-05-02 00:00:00', NULL,
          '2024-06-01 09:00:00', NULL, 0, 0, 'Blue', 0, 1),
      (6, 'h6', 2, 'Trip/50x.jpg', '50x.jpg', 'Trip', 200, '2024-05-01 10:00:00', NULL,
          '2024-06-01 09:00:00', NULL, 0, 4, NULL, 0, 0),
      (7, 'h7', 2, 'Trip/50%.jpg', '50%.jpg', 'Trip', 150, '2022-12-31 23:59:59', NULL,
          '2024-06-01 09:00:00', NULL, 0, 0, 'Green', 0, 0),
      (8, 'h8', 2, 'Trip/x_y.jpg', 'x_y.jpg', 'Trip', 250, NULL, NULL,
          '2020-01-01 00:00:00', NULL, 0, 1, NULL, 0, 0);
    INSERT INTO collections (id, name) VALUES (1, 'picks');
    INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, 1), (1, 5), (1, 7);
  )sql"));
}

std::vector<std::int64_t> ids(const std::vector<photos::Photo>& list) {
  std::vector<std::int64_t> out;
  for (const auto& photo : list) out.push_back(photo.id.value());
  return out;
}

// A list's filters and the ids it answers, in the default order and first page unless the case
// says otherwise.
struct ListCase {
  const char* name;
  Filters filters;
  std::vector<std::int64_t> expected;
  // Absent means the default order. The paging cases write {} here to reach the limit and offset
  // that follow.
  std::optional<std::string> sort = std::nullopt;
  std::int64_t limit = 500;
  std::int64_t offset = 0;
};

// The filters' modes as the page's texts read them.
constexpr auto file_type = photos::file_type_from_text;
constexpr auto has_360 = photos::has_360_from_text;
constexpr auto hidden = photos::hidden_from_text;

// Photo 2 is the newest; 6 and 1 tie at 10:00 and the higher id comes first; 3 takes its place by
// file_created, just ahead of 7. Photos 8 and 4 are undated and also go by id: by import day, 4
// would come before 8.
const std::vector<std::int64_t> kAllVisible = {2, 6, 1, 3, 7, 8, 4};

TEST(PhotoList, FiltersSortsAndPaging) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  // Date-asc turns the ties round as well (1 before 6) but keeps undated photos last. Both rating
  // orders put equal ratings newest first: 3, 7 and 4 all have rating 0 and stand in that sequence
  // in each. A mode text that is not recognised, such as "Video" or "Include", falls back to the
  // default instead of failing, while a date that cannot be read matches nothing.
  const std::vector<ListCase> cases = {
      {"default: newest first, undated last, ties by id desc", {}, kAllVisible},
      {"unknown sort is the default", {}, kAllVisible, "DATE-ASC"},
      {"empty sort is the default", {}, kAllVisible, ""},
      {"date-asc", {}, {7, 3, 1, 6, 2, 4, 8}, "date-asc"},
      {"name-asc ignores case", {}, {7, 6, 1, 2, 4, 3, 8}, "name-asc"},
      {"name-desc", {}, {8, 3, 4, 2, 1, 6, 7}, "name-desc"},
      {"size-asc puts NULL first", {}, {3, 1, 7, 6, 8, 2, 4}, "size-asc"},
      {"size-desc puts NULL last", {}, {4, 2, 8, 6, 7, 1, 3}, "size-desc"},
      {"rating-desc", {}, {2, 6, 1, 8, 3, 7, 4}, "rating-desc"},
      {"rating-asc", {}, {3, 7, 4, 8, 1, 6, 2}, "rating-asc"},
      {"source", filters_with([](Filters& f) { f.source_id = db::SourceId(2); }), {6, 7, 8}},
      {"unknown source", filters_with([](Filters& f) { f.source_id = db::SourceId(99); }), {}},
      {"set", filters_with([](Filters& f) { f.set_name = "Match"; }), {2, 1}},
      {"empty set is the root", filters_with([](Filters& f) { f.set_name = ""; }), {3}},
      {"set of one space is compared unchanged",
       filters_with([](Filters& f) { f.set_name = " "; }),
       {}},
      {"percent is literal", filters_with([](Filters& f) { f.query = "50%"; }), {1, 7}},
      {"underscore is literal", filters_with([](Filters& f) { f.query = "_"; }), {2, 8}},
      {"search trims and ignores ASCII case",
       filters_with([](Filters& f) { f.query = " \tGOAL\n"; }),
       {1}},
      {"backslash escapes the next character",
       filters_with([](Filters& f) { f.query = "a\\b"; }),
       {4}},
      {"a key name is not a value", filters_with([](Filters& f) { f.query = "caption"; }), {}},
      {"blank search adds nothing", filters_with([](Filters& f) { f.query = "   "; }), kAllVisible},
      {"one day, undated by import day",
       filters_with([](Filters& f) {
         // With both ends on one day the whole day counts, so photo 2 at 12:00 is in. Photo 4 has
         // no date and is found by its import on that day; photo 3 was imported in June but is
         // judged by its file_created of 2023, and is out.
         f.date_from = "2024-05-01";
         f.date_to = "2024-05-01";
       }),
       {2, 6, 1, 4}},
      {"date that is not a date", filters_with([](Filters& f) { f.date_from = "soon"; }), {}},
      {"blank date adds nothing", filters_with([](Filters& f) { f.date_to = " "; }), kAllVisible},
      {"videos", filters_with([](Filters& f) { f.file_type = file_type("video"); }), {4}},
      {"images",
       filters_with([](Filters& f) { f.file_type = file_type("image"); }),
       {2, 6, 1, 3, 7, 8}},
      {"file type is case-sensitive",
       filters_with([](Filters& f) { f.file_type = file_type("Video"); }), kAllVisible},
      {"collection leaves hidden members out",
       filters_with([](Filters& f) { f.collection_id = db::CollectionId(1); }),
       {1, 7}},
      {"unknown collection",
       filters_with([](Filters& f) { f.collection_id = db::CollectionId(9); }),
       {}},
      {"min rating", filters_with([](Filters& f) { f.min_rating = 3; }), {2, 6, 1}},
      {"min rating 0", filters_with([](Filters& f) { f.min_rating = 0; }), kAllVisible},
      {"negative min rating", filters_with([](Filters& f) { f.min_rating = -2; }), kAllVisible},
      {"label none, any case, trimmed",
       filters_with([](Filters& f) { f.color_label = " NoNe "; }),
       {6, 3, 8, 4}},
      {"label ignores case", filters_with([](Filters& f) { f.color_label = "RED"; }), {2, 1}},
      {"blank label adds nothing", filters_with([](Filters& f) { f.color_label = "  "; }),
       kAllVisible},
      {"360 yes", filters_with([](Filters& f) { f.has_360 = has_360("yes"); }), {2}},
      {"360 no", filters_with([](Filters& f) { f.has_360 = has_360("no"); }), {6, 1, 3, 7, 8, 4}},
      {"360 other text", filters_with([](Filters& f) { f.has_360 = has_360("YES"); }), kAllVisible},
      {"hidden only", filters_with([](Filters& f) { f.hidden = hidden("only"); }), {5}},
      {"hidden include",
       filters_with([](Filters& f) { f.hidden = hidden("include"); }),
       {5, 2, 6, 1, 3, 7, 8, 4}},
      {"hidden Include is visible only",
       filters_with([](Filters& f) { f.hidden = hidden("Include"); }), kAllVisible},
      {"combined",
       filters_with([](Filters& f) {
         // The filters narrow each other: source 1 has visible photos 1 to 4, the file type drops
         // the video 4, and the rating drops 3.
         f.source_id = db::SourceId(1);
         f.file_type = file_type("image");
         f.min_rating = 3;
       }),
       {1, 2},
       "date-asc"},
      {"limit 0", {}, {}, {}, 0, 0},
      {"negative limit is no limit", {}, {3, 7, 8, 4}, {}, -1, 3},
      {"negative offset counts as 0", {}, {2, 6}, {}, 2, -5},
      {"page", {}, {1, 3}, {}, 2, 2},
      {"offset past the end", {}, {}, {}, 500, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sort as the page's text reads it (absent: the default order).
    const photos::SortOrder sort = photos::sort_from_text(c.sort.value_or("date-desc"));
    auto listed = photos::list(c.filters, sort, c.limit, c.offset);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(ids(*listed), c.expected);

    // The count must match the list without paging, whatever page the case asks for: the case
    // "page" lists two photos while the count is 7.
    auto all = photos::list(c.filters, sort, -1, 0);
    auto counted = photos::count(c.filters);
    ASSERT_TRUE(all);
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(*counted, static_cast<std::int64_t>(all->size()));
  }
}

TEST(PhotoList, RecordReadsEveryFieldAndIsStrict) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  auto photo = photos::by_id(db::PhotoId(3));
  ASSERT_TRUE(photo);
  // OrderedJson keeps the fields in the order they were written, so the text below fixes their
  // order as well as their values. The taken_at stays null although file_created is set, since the
  // fallback date serves for sorting and filtering and is not shown. The iptc_json is passed on as
  // a string, so its two backslashes are escaped once more into four.
  util::OrderedJson json = *photo;
  EXPECT_EQ(
      json.dump(),
      R"({"id":3,"sha256":"h3","source_id":1,"relative_path":"root.jpg","filename":"root.jpg",)"
      R"("set_name":null,"size_bytes":null,"mime":null,"width":null,"height":null,)"
      R"("taken_at":null,"imported_at":"2024-06-01 09:00:00","iptc_json":"{\"caption\":\"a\\\\b\"}",)"
      R"("thumb_ready":false,"is_online":true,"is_video":false,"rating":0,"color_label":null,)"
      R"("is_360":false,"hidden":false,"corrupt":false})");

  // An unknown id is an error, not an empty photo.
  auto missing = photos::by_id(db::PhotoId(42));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");

  // A value of the wrong storage class fails the whole list, not just its row.
  {
    auto guard = db::conn();
    // SQLite keeps text in a numeric column when it cannot convert it, so the update succeeds and
    // the mistake comes to light on reading.
    ASSERT_TRUE(guard.execute("UPDATE photos SET width = 'wide' WHERE id = 8"));
  }
  auto listed = photos::list({}, photos::SortOrder::DateDesc, 500, 0);
  ASSERT_FALSE(listed);
  // The message has to name the column, so that the bad value can be found.
  EXPECT_NE(listed.error().message().find("width"), std::string::npos);
}

TEST(PhotoBrowse, SetsFacetsAndPins) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  {
    auto guard = db::conn();
    // Latitude 0 and longitude 0 are real coordinates and make a pin; photo 6 gets a latitude
    // alone and makes none. The sets alpha and zoo, in lower case, show whether names are sorted
    // without regard to case.
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, set_name, "
        "file_created) "
        "VALUES (9, 'h9', 1, 'alpha/e.jpg', 'e.jpg', 'alpha', '2025-01-01 00:00:00'),"
        "       (10, 'h10', 1, 'zoo/f.jpg', 'f.jpg', 'zoo', NULL);"
        "UPDATE photos SET lat = 0, lon = 0 WHERE id IN (1, 2, 5);"
        "UPDATE photos SET lat = 51.5 WHERE id = 6;"));
  }
  auto sets = photos::sets_for_source(db::SourceId(1));
  ASSERT_TRUE(sets);
  // In byte order Match and Other would come before alpha. The photos without a set come last
  // under an empty name, and their latest date is the file_created of photo 3. A set with undated
  // photos alone has a null date but is still listed.
  util::OrderedJson sets_json = *sets;
  EXPECT_EQ(sets_json.dump(),
            R"([{"source_id":1,"name":"alpha","count":1,"latest_date":"2025-01-01 00:00:00"},)"
            R"({"source_id":1,"name":"Match","count":2,"latest_date":"2024-05-01 12:00:00"},)"
            R"({"source_id":1,"name":"Other","count":1,"latest_date":null},)"
            R"({"source_id":1,"name":"zoo","count":1,"latest_date":null},)"
            R"({"source_id":1,"name":"","count":1,"latest_date":"2023-01-01 00:00:00"}])");

  auto facets = photos::search_facets(" jpg ");
  ASSERT_TRUE(facets);
  // The photos without a set come before alpha here, as an empty name is first in byte order,
  // whereas the list of sets puts them last.
  util::OrderedJson facets_json = *facets;
  // Hidden photo 5 counts, B.JPG matches regardless of case; equal counts by label, then set
  // name in byte order.
  EXPECT_EQ(facets_json.dump(),
            R"([{"source_id":2,"source_label":"s2","set_name":"Trip","count":4},)"
            R"({"source_id":1,"source_label":"s1","set_name":"Match","count":2},)"
            R"({"source_id":1,"source_label":"s1","set_name":"","count":1},)"
            R"({"source_id":1,"source_label":"s1","set_name":"alpha","count":1},)"
            R"({"source_id":1,"source_label":"s1","set_name":"zoo","count":1}])");
  auto percent = photos::search_facets("50%");
  ASSERT_TRUE(percent);
  ASSERT_EQ(percent->size(), 2u);  // 50%.jpg in Trip and the caption of a.jpg, not 50x.jpg
  // A blank search gives no facets at all, unlike the list, where it adds no filter and leaves all
  // visible photos.
  auto blank = photos::search_facets(" \t");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  auto pin_ids = [](std::optional<std::int64_t> source, std::optional<std::int64_t> collection) {
    auto pins = photos::list_gps(typed<db::SourceId>(source), typed<db::CollectionId>(collection));
    EXPECT_TRUE(pins);
    std::vector<std::int64_t> out;
    for (const auto& pin : *pins) out.push_back(pin.id.value());
    return out;
  };
  EXPECT_EQ(pin_ids({}, {}), (std::vector<std::int64_t>{1, 2}));  // 5 hidden, 6 one coordinate
  // The collection holds 1, 5 and 7, but 5 is hidden and 7 has no coordinates. The latter two are
  // its members from source 2, so the next answer is empty.
  EXPECT_EQ(pin_ids({}, 1), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(pin_ids(2, 1), (std::vector<std::int64_t>{}));
  EXPECT_EQ(pin_ids(1, {}), (std::vector<std::int64_t>{1, 2}));
}

TEST(PhotoHiding, CountsMatchesAndIsAllOrNothing) {
  testing_support::TestCatalogue catalogue;
  insert_fixture();
  EXPECT_EQ(photos::set_hidden({}, true).value(), 0u);
  // The result counts a match for each listed id, not the photos changed: 1 counts twice, 99
  // matches nothing and 2 counts once, which makes 3.
  EXPECT_EQ(photos::set_hidden(photo_ids({1, 1, 99, 2}), true).value(), 3u);
  EXPECT_EQ(photos::count({}).value(), 5);

  // A failure part-way (here a trigger refusing photo 3) leaves every listed photo unchanged.
  {
    auto guard = db::conn();
    // A TEMP trigger is seen by the connection that created it alone, so set_hidden must write
    // through that same connection for the refusal to occur. It fires even though photo 3 is
    // visible already, because it looks at the update and not at a change of value.
    ASSERT_TRUE(guard.execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF hidden ON photos WHEN NEW.id = 3 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  // Photos 1 and 2 stand before 3 in the list, so they would already be visible again if the
  // earlier updates were kept.
  auto failed = photos::set_hidden(photo_ids({1, 2, 6, 3, 7}), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  // From this declaration on, the local name covers the function hidden above, even inside its own
  // initialiser, so the filter is given the enum value directly.
  auto hidden =
      photos::list(filters_with([](Filters& f) { f.hidden = photos::HiddenPhotos::Only; }),
                   photos::SortOrder::DateDesc, -1, 0);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(ids(*hidden), (std::vector<std::int64_t>{5, 2, 1}));
  // Seven visible photos less 1 and 2 leave 5, the same number as before the failed call.
  auto visible = photos::count({});
  EXPECT_EQ(visible.value(), 5);
}

}  // namespace
