/*
 * Answers one map tile at a time, from a disk cache while the stored copy is under a week old and
 * otherwise from the layer's web service. A request path is first checked and turned into an
 * address by parse_tile_path; map_tile then looks in the cache, fetches over HTTP when needed,
 * checks that the bytes are a picture and stores them. Settings are shared between threads and
 * read as copies under a lock. Every 64 stored tiles the cache is cut back to its size limit,
 * oldest files first.
 */
#include "site/tiles.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "db/db.h"
#include "util/files.h"

namespace site {
namespace {

namespace fs = std::filesystem;

struct LayerInfo {
  TileLayer layer;
  std::string_view name;
  int max_zoom;
};

// The name is the first segment of a request path, the layer's folder in the cache and part of the
// test URL, so renaming one leaves its cached tiles unused. max_zoom is enforced in
// parse_tile_path, not when fetching.
constexpr std::array<LayerInfo, 3> kLayers{{
    {TileLayer::Streets, "streets", 19},
    {TileLayer::Satellite, "satellite", 19},
    {TileLayer::Terrain, "terrain", 17},
}};

const LayerInfo& info_of(TileLayer layer) {
  for (const auto& info : kLayers)
    if (info.layer == layer) return info;
  return kLayers[0];
}

// A tile younger than this is answered from the cache without asking the service.
constexpr auto kFreshFor = std::chrono::hours(24 * 7);
// A tile bigger than this is no tile.
constexpr size_t kMaxTileBytes = size_t{4} * 1024 * 1024;
// The cache is trimmed after this many new tiles.
constexpr unsigned kTrimEvery = 64;

std::mutex settings_lock;
TileSettings SETTINGS;  // guarded by settings_lock
std::mutex trim_lock;   // one trim at a time
std::atomic<unsigned> writes_since_trim{0};

// Hands out a copy, so the lock is not held during disk or network work.
TileSettings current_settings() {
  std::lock_guard lock(settings_lock);
  return SETTINGS;
}

// Accepts the whole text or nothing: "12a" stops before the end and fails. The limit of nine
// digits keeps later arithmetic far from overflow, and an empty text is refused.
std::optional<int64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The picture's type from its first bytes; nothing for anything that is not a picture.
std::optional<std::string> image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  // Bytes 4 to 7 of a RIFF file hold its length, so they are skipped between the two marks.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

// libcurl may call this many times for one body, so the limit is tested against the sum so far,
// before appending.
size_t collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const size_t n = size * count;
  if (body->size() + n > kMaxTileBytes) return 0;  // ends the transfer with a write error
  body->append(data, n);
  return n;
}

util::Result<std::string> fetch(const std::string& url, const std::string& user_agent) {
  static std::once_flag curl_started;
  // The global setup of libcurl must happen once before handles are used by several threads.
  std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return util::fail("map tile: could not start the HTTP client");
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts, which is unsuitable when several threads fetch.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect is not followed, so its 3xx status ends as an error below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    return util::fail(fmt::format("map tile: {}", error[0] ? error : curl_easy_strerror(code)));
  }
  // curl_easy_perform also succeeds for answers such as 404, so the status needs its own test;
  // otherwise an error page would pass as a body.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return util::fail(fmt::format("map tile: the service answered {}", status));
  return body;
}

// An empty result means there is no place for a cache; map_tile then works without one.
fs::path cache_root(const TileSettings& settings) {
  if (!settings.cache_dir.empty()) return settings.cache_dir;
  auto folder = db::app_data_dir();
  if (!folder) return {};
  return *folder / "map-tiles";
}

// Streets at zoom 3, x 4, y 2 becomes streets/3/4/2.tile under the root. The ending is neutral
// because the picture type is found from the bytes on reading.
fs::path cache_file(const fs::path& root, const TileAddress& tile) {
  return root / std::string(info_of(tile.layer).name) / std::to_string(tile.zoom) /
         std::to_string(tile.x) / fmt::format("{}.tile", tile.y);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxTileBytes) return std::nullopt;
  std::string bytes(size, '\0');
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return std::nullopt;
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != bytes.size()) return std::nullopt;
  return bytes;
}

// Age counts from the file's last modification, so storing a tile again restarts its week. A file
// that cannot be examined is not fresh.
bool fresh(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const auto age =
      std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return age < kFreshFor;
}

// Removes the oldest tiles until the cache holds at most `limit` bytes.
void trim_cache(const fs::path& root, uint64_t limit) {
  std::unique_lock lock(trim_lock, std::try_to_lock);
  if (!lock) return;  // another worker trims already
  struct Entry {
    fs::file_time_type time;
    uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const uint64_t size = it->file_size(ec);
    if (ec) continue;
    entries.push_back({it->last_write_time(ec), size, it->path()});
    total += size;
  }
  if (total <= limit) return;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.time < b.time; });
  for (const auto& entry : entries) {
    if (total <= limit) break;
    // Only a file really removed lowers the total. With a limit of 100 and files of 50, 40 and 30,
    // removing the oldest leaves 70 and the loop stops.
    if (fs::remove(entry.path, ec)) total -= entry.size;
  }
}

void keep(const fs::path& root, const fs::path& file, std::string_view bytes, uint64_t limit) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec || !util::replace_file(file, bytes)) return;  // the tile is answered all the same
  // fetch_add returns the count before this write, hence the + 1: the 64th write starts the trim.
  if (writes_since_trim.fetch_add(1) + 1 >= kTrimEvery) {
    writes_since_trim.store(0);
    trim_cache(root, limit);
  }
}

}  // namespace

// Turns "streets/3/4/2.png" into an address, or nothing if any part is off. The cache path and the
// service URL are built from these checked numbers.
std::optional<TileAddress> parse_tile_path(std::string_view path) {
  std::array<std::string_view, 4> parts;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t slash = path.find('/');
    // A slash must be missing at the fourth part and only there, so both three and five parts are
    // refused.
    if ((slash == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
    parts[i] = path.substr(0, slash);
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  }
  if (!parts[3].ends_with(".png")) return std::nullopt;
  parts[3].remove_suffix(4);
  const LayerInfo* layer = nullptr;
  for (const auto& info : kLayers)
    if (info.name == parts[0]) layer = &info;
  auto zoom = whole_number(parts[1]);
  auto x = whole_number(parts[2]);
  auto y = whole_number(parts[3]);
  if (!layer || !zoom || !x || !y || *zoom > layer->max_zoom) return std::nullopt;
  // A zoom level is a square of 2^zoom tiles a side: at zoom 3, x and y run from 0 to 7. The zoom
  // was limited just above, which bounds the shift.
  const int64_t side = int64_t{1} << *zoom;
  if (*x >= side || *y >= side) return std::nullopt;
  return TileAddress{layer->layer, static_cast<int>(*zoom), *x, *y};
}

std::string tile_service_url(const TileAddress& tile) {
  const TileSettings settings = current_settings();
  // For x 4 and y 2 the sum 6 leaves remainder 0, giving sub-domain "a".
  const std::string_view name = info_of(tile.layer).name;
  // Sub-domains spread the requests the way the services ask; the same tile always uses one.
  const char sub = static_cast<char>('a' + (tile.x + tile.y) % 3);
  std::string origin;
  if (settings.test_origin) {
    origin = fmt::format("{}/{}", *settings.test_origin, name);
  }
  switch (tile.layer) {
    case TileLayer::Streets:
      if (origin.empty()) origin = fmt::format("https://{}.tile.openstreetmap.org", sub);
      return fmt::format("{}/{}/{}/{}.png", origin, tile.zoom, tile.x, tile.y);
    case TileLayer::Satellite:
      if (origin.empty()) origin = "https://server.arcgisonline.com";
      // This service wants the row before the column, so y comes before x, unlike in the other two
      // layers.
      return fmt::format("{}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{}/{}/{}", origin,
                         tile.zoom, tile.y, tile.x);
    case TileLayer::Terrain:
      if (origin.empty()) origin = fmt::format("https://{}.tile.opentopomap.org", sub);
      return fmt::format("{}/{}/{}/{}.png", origin, tile.zoom, tile.x, tile.y);
  }
  return {};
}

void configure_tiles(TileSettings settings) {
  std::lock_guard lock(settings_lock);
  SETTINGS = std::move(settings);
}

util::Result<Tile> map_tile(const TileAddress& tile) {
  const TileSettings settings = current_settings();
  const fs::path root = cache_root(settings);
  const fs::path file = root.empty() ? fs::path() : cache_file(root, tile);
  std::optional<std::string> cached;
  if (!file.empty()) cached = read_small_file(file);
  // A fresh file that is not a picture falls through to a new fetch.
  if (cached && fresh(file)) {
    if (auto type = image_type(*cached)) return Tile{std::move(*cached), std::move(*type)};
  }
  auto fetched = fetch(tile_service_url(tile), settings.user_agent);
  // Covers every failed fetch, including a status other than 200. An answer of 200 without a
  // picture does not come here and is reported as an error below.
  if (!fetched) {
    // An old tile is better than none while the service cannot be reached.
    if (cached) {
      if (auto type = image_type(*cached)) return Tile{std::move(*cached), std::move(*type)};
    }
    return util::fail(fetched.error());
  }
  auto type = image_type(*fetched);
  if (!type) return util::fail("map tile: the service answered something that is not a picture");
  // Stored only after the type check, so an error page sent with status 200 never replaces a
  // cached tile.
  if (!file.empty()) keep(root, file, *fetched, settings.cache_limit_bytes);
  return Tile{std::move(*fetched), std::move(*type)};
}

}  // namespace site
