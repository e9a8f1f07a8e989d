// Map tiles through the local server: addresses, the service's request (our User-Agent), the
// disk cache and the failures, against a real HTTP server standing in for the tile service.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "site/server.h"
#include "site/tiles.h"
#include "site_http_client.h"
#include "support/recording_service.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using site::TileLayer;

// The test passes these bytes off as a picture: only the eight-byte signature is real PNG, the
// rest is filler.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "tile bytes";
// The two literals stay apart because a hex escape takes every hex digit after it: joined, the
// "ae" of "aerial" would be read into the last escape.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "aerial bytes";

TEST(Tiles, AddressesWithinEachBaseMapAreReadAndOthersRefused) {
  struct Case {
    std::string_view path;
    bool read;
  };
  // A zoom level has 2^zoom tiles a side, numbered from 0. Zoom 19 therefore ends at 524287,
  // terrain's deepest accepted zoom 17 at 131071, and zoom 2 at 3, which is why 4 is refused on
  // either axis. The other refusals cover too deep a zoom, an unknown layer, a missing or wrong
  // extension, an empty or extra segment, and numbers with a sign or hex prefix.
  const Case cases[] = {
      {"streets/0/0/0.png", true},    {"streets/19/524287/524287.png", true},
      {"satellite/19/1/2.png", true}, {"terrain/17/131071/0.png", true},
      {"terrain/18/0/0.png", false},  {"streets/20/0/0.png", false},
      {"streets/2/4/0.png", false},   {"streets/2/0/4.png", false},
      {"streets/1/0/0", false},       {"streets/1/0/0.jpg", false},
      {"streets/1/-1/0.png", false},  {"streets/1/0/0/0.png", false},
      {"roads/1/0/0.png", false},     {"streets//0/0.png", false},
      {"streets/1/+1/0.png", false},  {"streets/1/0x1/0.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(site::parse_tile_path(c.path).has_value(), c.read) << c.path;
  // Three different numbers, so that swapped fields would show.
  auto tile = site::parse_tile_path("satellite/5/10/12.png");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->layer, TileLayer::Satellite);
  EXPECT_EQ(tile->zoom, 5);
  EXPECT_EQ(tile->x, 10);
  EXPECT_EQ(tile->y, 12);
}

TEST(Tiles, EachServiceKeepsItsAddressPattern) {
  // Without a test origin the public addresses are built.
  site::configure_tiles({.user_agent = "test"});
  EXPECT_EQ(site::tile_service_url({TileLayer::Streets, 5, 10, 12}),
            "https://b.tile.openstreetmap.org/5/10/12.png");
  // This service takes the row before the column: x 10, y 12 becomes 5/12/10.
  EXPECT_EQ(site::tile_service_url({TileLayer::Satellite, 5, 10, 12}),
            "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/"
            "5/12/10");
  EXPECT_EQ(site::tile_service_url({TileLayer::Terrain, 3, 1, 1}),
            "https://c.tile.opentopomap.org/3/1/1.png");
  site::configure_tiles({.user_agent = "test", .test_origin = "http://127.0.0.1:9"});
  EXPECT_EQ(site::tile_service_url({TileLayer::Satellite, 5, 10, 12}),
            "http://127.0.0.1:9/satellite/ArcGIS/rest/services/World_Imagery/MapServer/tile/"
            "5/12/10");
}

// The local server over the real tile module, which fetches from the stand-in service.
class TileContent : public site::ServerContent {
 public:
  // The tests here ask for tiles alone, so the other kinds of content answer with nothing or an
  // error.
  std::optional<fs::path> media_file(db::PhotoId) const override { return std::nullopt; }
  std::optional<fs::path> tearsheet_file(db::TearsheetId) const override { return std::nullopt; }
  util::Result<fs::path> staging_dir() const override { return util::fail("none"); }
  util::Result<site::Tile> map_tile(const site::TileAddress& tile) const override {
    return site::map_tile(tile);
  }
};

class TileServingTest : public ::testing::Test {
 protected:
  // The tile settings belong to the module, not to the server, so they are in place before the
  // server starts and can take a request.
  void SetUp() override {
    site::configure_tiles({.user_agent = "BrivellaCresk/9.9 (test)",
                           .test_origin = service_.base_url(),
                           .cache_dir = cache_.path()});
    auto server = site::LocalServer::start(std::make_shared<TileContent>());
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  // Resets the module-wide settings, which would otherwise still name this test's service and
  // cache folder.
  void TearDown() override { site::configure_tiles({}); }

  // GET of the server's address for one tile; `key` false leaves the key out.
  site_test::Reply get(std::string_view layer, std::string_view zxy, bool key = true) {
    // Starts from the address the server itself hands out, so the tests follow its real path and
    // key.
    std::string url = server_->map_tile_url(layer);
    const std::string prefix = fmt::format("http://127.0.0.1:{}", server_->port());
    std::string target = url.substr(prefix.size());
    // 11 is the length of "{z}/{x}/{y}".
    target.replace(target.find("{z}/{x}/{y}"), 11, zxy);
    // The key is the whole query, so cutting at the question mark removes just that.
    if (!key) target = target.substr(0, target.find('?'));
    return site_test::exchange(
        server_->port(),
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, server_->port()));
  }

  testing_support::RecordingService service_;
  testing_support::TempDir cache_;
  // Declared last, hence destroyed first, while the service and the cache folder still exist.
  std::unique_ptr<site::LocalServer> server_;
};

TEST_F(TileServingTest, TilesComeFromTheServiceWithOurUserAgentAndThenFromTheCache) {
  EXPECT_EQ(server_->map_tile_url("streets"),
            fmt::format("http://127.0.0.1:{}/tiles/streets/{{z}}/{{x}}/{{y}}.png?key={}",
                        server_->port(), server_->access_key()));
  service_.answer_bytes("GET /streets/3/1/2.png", "image/png", kPng);
  // Row before column again: the local 3/1/2 is fetched as 3/2/1.
  service_.answer_bytes("GET /satellite/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/1",
                        "image/jpeg", kJpeg);

  for (int round = 0; round < 2; ++round) {
    site_test::Reply streets = get("streets", "3/1/2");
    EXPECT_EQ(streets.status, 200);
    EXPECT_EQ(streets.body, kPng);
    EXPECT_EQ(streets.headers["content-type"], "image/png");
    site_test::Reply satellite = get("satellite", "3/1/2");
    EXPECT_EQ(satellite.status, 200);
    EXPECT_EQ(satellite.body, kJpeg);
    // The local address ends in .png for every layer, yet the type must be that of the picture, in
    // the second round too, when it is read from the cache.
    EXPECT_EQ(satellite.headers["content-type"], "image/jpeg");
  }
  // The second round came from the cache.
  auto requests = service_.requests();
  // Four requests to the local server, two to the service.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(testing_support::header_of(request, "User-Agent"), "BrivellaCresk/9.9 (test)");
  }
  // Cached files are laid out by layer, zoom and x, with the same extension whatever the picture's
  // type.
  EXPECT_TRUE(fs::exists(cache_.path() / "streets" / "3" / "1" / "2.tile"));
}

TEST_F(TileServingTest, RefusedAndFailedTilesAreNoImages) {
  // Status 200 with a page as its body: the status alone must not make it a tile.
  service_.answer("GET /terrain/2/1/1.png", 200, "<html>rate limited</html>");
  struct Case {
    std::string_view layer;
    std::string_view zxy;
    bool key;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"streets", "3/1/2", false, 403, "forbidden"},
      {"streets", "3/9/2", true, 404, "no such tile"},
      {"streets", "3/1/1", true, 502, "map tile: the service answered 404"},
      {"terrain", "2/1/1", true, 502,
       "map tile: the service answered something that is not a picture"},
  };
  for (const auto& c : cases) {
    site_test::Reply reply = get(c.layer, c.zxy, c.key);
    EXPECT_EQ(reply.status, c.status) << c.layer << "/" << c.zxy;
    EXPECT_EQ(reply.body, c.body) << c.layer << "/" << c.zxy;
  }
  // A stored failure would be served again after the service had recovered.
  EXPECT_FALSE(fs::exists(cache_.path() / "terrain"));
}

}  // namespace
