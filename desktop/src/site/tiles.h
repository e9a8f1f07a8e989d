// Map tiles for the page's map view, fetched by the application itself.
//
// The tile services ask their users to identify themselves; a page on the application's own
// origin sends no usable Referer and the web view's generic browser User-Agent. So the page
// asks the local server for tiles (site/server.h, "tiles/..."), and this module fetches them
// from the service with the application's own User-Agent and keeps them in a small disk cache
// under the catalogue folder ("map-tiles/"), so panning back and forth asks the service once.
//
// Three base maps, each with its service's address pattern:
//   streets    https://{a,b,c}.tile.openstreetmap.org/{z}/{x}/{y}.png        (zoom 0–19)
//   satellite  https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/
//              tile/{z}/{y}/{x}                                               (zoom 0–19)
//   terrain    https://{a,b,c}.tile.opentopomap.org/{z}/{x}/{y}.png          (zoom 0–17)
// The end-to-end tests replace the services' scheme and host by a local fixture server's
// origin followed by the base map's name, keeping each path pattern.
//
// Threads: every function may be called from any thread, concurrently (the local server's
// workers). Fetching blocks the calling thread for at most the fetch time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace site {

enum class TileLayer { Streets, Satellite, Terrain };

// One tile of one base map; x and y lie within the zoom level's 2^z × 2^z tiles.
struct TileAddress {
  TileLayer layer;
  int zoom;
  int64_t x;
  int64_t y;
};

// Reads "{layer}/{z}/{x}/{y}.png" (the address the page asks the local server for); nothing
// for an unknown layer, a zoom beyond the layer's maximum, coordinates outside the zoom level,
// or any other text.
std::optional<TileAddress> parse_tile_path(std::string_view path);

// The address of the tile at its service (or at the test origin when one is set).
std::string tile_service_url(const TileAddress& tile);

struct Tile {
  std::string bytes;
  std::string content_type;
};

struct TileSettings {
  // Sent with every request, naming the application and its version.
  std::string user_agent;
  // For the end-to-end tests only: "http://127.0.0.1:{port}" in place of the services.
  std::optional<std::string> test_origin;
  // Where tiles are kept; empty: "map-tiles" in the catalogue folder.
  std::filesystem::path cache_dir;
  // The cache is trimmed to this size, oldest tiles first.
  uint64_t cache_limit_bytes = 200ull * 1024 * 1024;
};

// Set once at start-up, before the first tile is asked for.
void configure_tiles(TileSettings settings);

// The tile from the cache when it is younger than a week, else from its service (then kept in
// the cache; a failure to keep it is no error). Fails with "map tile: {cause}" when the service
// cannot be reached, answers another status than 200 or something that is not an image.
util::Result<Tile> map_tile(const TileAddress& tile);

}  // namespace site
