// A deterministic mutation loop over the byte parsers, run under the sanitizers with the rest
// of the suite: truncated and corrupted headers must neither crash nor read out of bounds, and
// a rewrite that succeeds must be readable and stable.
#include <gtest/gtest.h>

#include <random>

#include "iptc/iptc.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "xmp/xmp.h"

namespace {

using testing_support::iim_dataset;
using testing_support::image_resource;
using testing_support::photoshop_segment;
using testing_support::segment;
using util::Json;

// Builds a JPEG with something for each parser: XMP attributes, an MPF index, a thumbnail
// resource, an IPTC block and bytes after the end. The byline holds the lone byte E9 although the
// block declares UTF-8, so even the unchanged seed has invalid text.
std::string seed_file(const std::filesystem::path& dir) {
  auto parts = testing_support::split_jpeg(testing_support::make_jpeg(dir, 24, 16));
  const std::string iim = iim_dataset(1, 90, "\x1B%G") + iim_dataset(2, 120, "caption") +
                          iim_dataset(2, 25, "k1") + iim_dataset(2, 25, "k2") +
                          iim_dataset(2, 80, "By \xE9");
  // Writes the value in the given number of bytes, highest first: be(0xB002, 2) gives B0 02.
  const auto be = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  // An MPF index with one entry list at offset 26: the main image, then an image at 256.
  const std::string mpf = segment(
      0xE2, std::string("MPF\0MM\0\x2A", 8) + be(8, 4) + be(1, 2) + be(0xB002, 2) + be(7, 2) +
                be(32, 4) + be(26, 4) + be(0, 4) + be(0x20030000, 4) + be(500, 4) + be(0, 4) +
                be(0, 4) + be(0x00010001, 4) + be(16, 4) + be(256, 4) + be(0, 4));
  parts.segments.insert(
      parts.segments.begin() + 1,
      {segment(
           0xE1,
           std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
               "<a xmp:Rating=\"3\" xmp:Label=\"Red\" GPano:ProjectionType=\"equirectangular\"/>"),
       mpf,
       photoshop_segment(image_resource(0x040C, "abc", "thumb") +
                         image_resource(0x0404, "", iim))});
  return parts.join() + "trailer";
}

// Keeps the keys that have a dataset number, which are those a rewrite stores; "event" drops out.
Json table_fields(const Json& fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields.items()) {
    if (iptc::dataset_for_key(key) != 0) out[key] = value;
  }
  return out;
}

TEST(ParserFuzz, EveryTruncationIsReadSafely) {
  testing_support::TempDir dir;
  const std::string seed = seed_file(dir.path());
  const Json fields{{"headline", "h"}};
  // Runs from the empty string up to and including the whole seed.
  for (std::size_t length = 0; length <= seed.size(); ++length) {
    // A copy of exactly that size, so the sanitizers see any read past its end.
    const std::string cut = seed.substr(0, length);
    SCOPED_TRACE(length);
    (void)iptc::extract_from_bytes(cut);
    (void)xmp::extract_from_bytes(cut);
    auto rewritten = iptc::rewrite_jpeg(cut, fields, "cut");
    // Three bytes, FF D8 FF, are too few to rewrite. From four on the rewrite must succeed even
    // when the cut falls inside a segment, and the seed's own caption and keywords must not come
    // back.
    if (length < 4) {
      EXPECT_FALSE(rewritten);
    } else {
      ASSERT_TRUE(rewritten);
      EXPECT_EQ(iptc::extract_from_bytes(*rewritten).fields, fields);
    }
  }
}

TEST(ParserFuzz, MutatedHeadersAreReadSafelyAndRewritesStayConsistent) {
  testing_support::TempDir dir;
  const std::string seed = seed_file(dir.path());
  const Json fields{{"caption", "new caption"}, {"keywords", {"x", "y"}}, {"event", "kept out"}};
  // A fixed seed repeats the same run. The distribution in `pick` may differ between standard
  // libraries, so an iteration number holds for one library only.
  std::mt19937 random(20261217);
  // Gives 0 to bound - 1. For a bound of 0 the subtraction would wrap round, hence the special
  // case.
  const auto pick = [&](std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  // Bytes with a meaning to the parsers, such as the dataset tag 1C and the marker bytes FF, D8,
  // DA, E1 and ED; random bytes alone would hit them seldom.
  const char interesting[] = {'\x00', '\x01', '\x02', '\x1C', '\x7F', '\x80',
                              '\xD8', '\xDA', '\xE1', '\xED', '\xFF'};

  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string data = seed;
    const std::size_t mutations = 1 + pick(6);
    // Cutting or erasing can empty the string, and then there is no byte left to index.
    for (std::size_t m = 0; m < mutations && !data.empty(); ++m) {
      const std::size_t at = pick(data.size());
      switch (pick(5)) {
        case 0:
          data[at] = static_cast<char>(pick(256));
          break;
        case 1:
          data[at] = interesting[pick(sizeof interesting)];
          break;
        case 2:
          data.resize(at);
          break;
        case 3:
          data.insert(at, std::string(1 + pick(8), static_cast<char>(pick(256))));
          break;
        case 4:
          // erase stops at the end of the string when the count reaches past it.
          data.erase(at, 1 + pick(16));
          break;
      }
    }
    SCOPED_TRACE(iteration);
    (void)iptc::extract_from_bytes(data);
    (void)xmp::extract_from_bytes(data);
    auto rewritten = iptc::rewrite_jpeg(data, fields, "fuzz");
    // Refusing a damaged header is a valid outcome; only a successful rewrite is checked further.
    if (!rewritten) continue;
    ASSERT_EQ(iptc::extract_from_bytes(*rewritten).fields, table_fields(fields));
    auto again = iptc::rewrite_jpeg(*rewritten, fields, "fuzz");
    ASSERT_TRUE(again);
    // Writing the same fields again must give the same bytes, so blocks cannot pile up.
    ASSERT_EQ(*again, *rewritten);
  }
}

}  // namespace
