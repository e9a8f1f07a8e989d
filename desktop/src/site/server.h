// The local HTTP server: originals by photo id (with byte ranges, for the web view's video and
// PDF display), tearsheet attachments by tearsheet id, map tiles for the map view, and the
// website's staging folder for the preview in the user's browser.
//
// It listens on 127.0.0.1 only, at a port the system picks. One thread accepts connections
// and receives their request heads, all at once without waiting on any (a client that sends
// nothing holds no thread, and gets a 408 when its time is up); a head that is in goes to a
// fixed pool of workers through a bounded queue (a request that finds it full gets a 503).
// Each connection answers exactly one request and closes. A request
// is refused unless its Host header names the server's own address and port (a page of another
// site that rebinds its name to 127.0.0.1 sees nothing), and originals and attachments are
// served only to addresses that carry the server's random key (any other local page or user
// cannot enumerate them by id). Request heads are bounded in size and in time; a client that
// goes away mid-answer only ends its own connection.
//
// Threads: every member of LocalServer may be called from any thread. The ServerContent given
// to the server is called from the worker threads, concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/ids.h"
#include "site/tiles.h"
#include "util/error.h"

namespace site {

// The origin of the application's own page: the only origin allowed to read answers from a
// script (its Access-Control-Allow-Origin line).
inline constexpr std::string_view kPageOrigin = "cresk://app";

// Where the server finds what it serves. Called from connection threads, concurrently; an
// implementation takes the catalogue lock only for its one statement.
class ServerContent {
 public:
  virtual ~ServerContent() = default;
  // The original file of the photo, or nothing when there is no such photo or the catalogue
  // cannot be read.
  virtual std::optional<std::filesystem::path> media_file(db::PhotoId photo_id) const = 0;
  // The stored attachment of the tearsheet, or nothing when there is no such tearsheet, it has
  // no attachment or the catalogue cannot be read.
  virtual std::optional<std::filesystem::path> tearsheet_file(
      db::TearsheetId tearsheet_id) const = 0;
  // The website's staging folder, or why it cannot be resolved.
  virtual util::Result<std::filesystem::path> staging_dir() const = 0;
  // A map tile, or why it cannot be had (answered as a 502). The default has none.
  virtual util::Result<Tile> map_tile(const TileAddress& tile) const;
};

struct ServerOptions {
  std::string page_origin = std::string(kPageOrigin);
  // The whole request head must arrive within this time, or the client gets a 408.
  std::chrono::milliseconds head_timeout{10'000};
  // A write that cannot make progress for this long ends the connection (a client that
  // stopped reading, such as a paused player, asks again with a range).
  std::chrono::milliseconds send_timeout{60'000};
  // A request head longer than this gets a 431.
  size_t max_head_bytes = size_t{16} * 1024;
};

class LocalServer {
 public:
  // Binds 127.0.0.1 at a port the system picks, makes a fresh random key and starts the
  // accepting thread and the workers. Fails with "preview server: bind failed" when no socket
  // can be bound and with "preview server: ..." when the key or a thread cannot be made;
  // nothing is left running then.
  static util::Result<std::unique_ptr<LocalServer>> start(
      std::shared_ptr<const ServerContent> content, ServerOptions options = {});

  // Stops accepting, closes the open connections and waits for the server's threads. The
  // process-wide server (site/preview.h) is never destroyed.
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}/": the address of the site preview.
  std::string base_url() const;
  // The address of a photo's original: base, "media/", the id, and the key as the query.
  std::string media_url(db::PhotoId photo_id) const;
  // The address of a tearsheet's attachment: base, "tsfile/", the id, and the key.
  std::string tearsheet_file_url(db::TearsheetId tearsheet_id) const;
  // The address pattern of a base map's tiles for the page's map library: base, "tiles/",
  // the layer's name, "/{z}/{x}/{y}.png" and the key.
  std::string map_tile_url(std::string_view layer) const;
  // The key that media, tearsheet and tile addresses carry (32 lower-case hex digits).
  const std::string& access_key() const;

  struct State;

 private:
  explicit LocalServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace site
