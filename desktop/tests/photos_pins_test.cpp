/*
 * Checks that the pins of the map come out the same in three forms: a list of records, a JSON text
 * and a count. Each test opens its own catalogue, fills it with the same six photos and puts the
 * same question to two of these functions. The list, serialised by the JSON library, is the
 * reference for the text, and the parsed text is the reference for the count.
 */
#include <gtest/gtest.h>

#include "db/db.h"
#include "photos/photos.h"
#include "support/catalogue.h"
#include "util/json.h"

namespace {

using testing_support::typed;

// Pins whose texts and numbers exercise the writer: escapes, non-ASCII, nulls, whole and
// negative coordinates; photo 4 is hidden and photo 5 has one coordinate only.
void insert_pins() {
  auto guard = db::conn();
  // The size of photo 3 is 2^53 + 1, which a double cannot hold exactly. Photo 6 lies at zero,
  // where a check for truth instead of NULL would lose it.
  ASSERT_TRUE(guard.execute_batch(R"sql(
    INSERT INTO sources (id, label, root_path) VALUES (1, 's1', '/nowhere/1'), (2, 's2', '/nowhere/2');
    INSERT INTO photos (id, sha256, source_id, relative_path, filename, taken_at, size_bytes,
                        width, height, lat, lon, thumb_ready, is_video, hidden) VALUES
      (1, 'h1', 1, 'a.jpg', 'say "cheese" \ back.jpg', '2024-05-01 10:00:00', 100, 6000, 4000,
          51.507351, -0.127758, 1, 0, 0),
      (2, 'h2', 1, 'b.jpg', 'caf' || char(233) || ' ' || char(128247) || '.jpg', NULL, NULL, NULL,
          NULL, 50, -2, 0, 1, 0),
      (3, 'h3', 2, 'c.jpg', 'tab' || char(9) || 'line' || char(10) || char(1) || '.jpg',
          '2023-01-01 00:00:00', 9007199254740993, 1, 1, -33.8688, 151.2093, 0, 0, 0),
      (4, 'h4', 2, 'd.jpg', 'hidden.jpg', '2022-01-01 00:00:00', 1, 1, 1, 1.5, 2.5, 0, 0, 1),
      (5, 'h5', 2, 'e.jpg', 'half.jpg', '2022-01-01 00:00:00', 1, 1, 1, 1.5, NULL, 0, 0, 0),
      (6, 'h6', 2, 'f.jpg', 'zero.jpg', '2021-01-01 00:00:00', 0, 0, 0, 0.0, -0.0, 1, 1, 0);
    INSERT INTO collections (id, name) VALUES (1, 'picks');
    INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, 1), (1, 3), (1, 4);
  )sql"));
}

TEST(MapPins, TheWrittenTextIsTheAnswerOfThePinList) {
  testing_support::TestCatalogue catalogue;
  insert_pins();
  struct Case {
    std::optional<std::int64_t> source;
    std::optional<std::int64_t> collection;
    std::size_t pins;
  };
  // Photos 1, 2, 3 and 6 are pins. Source 2 with collection 1 leaves photo 3 alone, since photo 1
  // is in source 1 and photo 4 is hidden. Unknown ids give an empty list, not an error.
  for (const Case& c : std::vector<Case>{
           {{}, {}, 4}, {1, {}, 2}, {2, {}, 2}, {{}, 1, 2}, {2, 1, 1}, {9, {}, 0}, {{}, 9, 0}}) {
    const auto source = typed<db::SourceId>(c.source);
    const auto collection = typed<db::CollectionId>(c.collection);
    auto list = photos::list_gps(source, collection);
    auto written = photos::gps_pins_json(source, collection);
    ASSERT_TRUE(list && written);
    EXPECT_EQ(list->size(), c.pins);
    const std::string expected = util::OrderedJson(*list).dump();
    EXPECT_EQ(written->text, expected);
    EXPECT_EQ(util::OrderedJson::parse(written->text), util::OrderedJson::parse(expected));
  }
}

TEST(MapPins, TheCountIsTheLengthOfTheUnfilteredAnswer) {
  testing_support::TestCatalogue catalogue;
  // A failed answer becomes -1, which no count equals. ASSERT would not compile here, as it
  // returns without a value.
  const auto pins_answered = [] {
    auto written = photos::gps_pins_json({}, {});
    EXPECT_TRUE(written);
    return written ? static_cast<std::int64_t>(util::OrderedJson::parse(written->text).size()) : -1;
  };
  ASSERT_EQ(photos::count_gps().value(), 0);
  insert_pins();
  // Hidden photos and those with one coordinate are no pins; hiding and showing moves the count.
  EXPECT_EQ(photos::count_gps().value(), pins_answered());
  EXPECT_EQ(photos::count_gps().value(), 4);
  // Photo 4 is hidden already, so just photo 1 leaves the pins and 4 becomes 3.
  ASSERT_TRUE(photos::set_hidden({db::PhotoId{1}, db::PhotoId{4}}, true));
  EXPECT_EQ(photos::count_gps().value(), pins_answered());
  EXPECT_EQ(photos::count_gps().value(), 3);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("UPDATE photos SET lon = 3 WHERE id = 5"));
  }
  EXPECT_EQ(photos::count_gps().value(), pins_answered());
  EXPECT_EQ(photos::count_gps().value(), 4);
}

TEST(MapPins, AFileNameThatIsNotUtf8FailsTheAnswerAsTheListDoes) {
  testing_support::TestCatalogue catalogue;
  insert_pins();
  {
    auto guard = db::conn();
    // CAST from a blob to TEXT keeps the bytes unchecked, so SQLite stores a name that both
    // readers must refuse.
    ASSERT_TRUE(
        guard.execute("UPDATE photos SET filename = CAST(X'6361666592' AS TEXT) WHERE id = 3"));
  }
  auto list = photos::list_gps({}, {});
  auto written = photos::gps_pins_json({}, {});
  ASSERT_FALSE(list);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), list.error().message());
}

}  // namespace
