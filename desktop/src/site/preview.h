// The application's one local server (site/server.h) and the addresses it hands out.
//
// The server starts on the first call that needs an address, serving originals and tearsheet
// attachments from the catalogue and the website from the staging folder, and runs until the
// process ends. Its port (PREVIEW_PORT) is set once, when the socket is bound and the accepting
// thread runs, and never changes afterwards. When it cannot be started no port is recorded and
// the next call tries again.
//
// Threads: every function may be called from any thread; the first start is serialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "site/server.h"
#include "util/error.h"

namespace site {

// What the application's server serves: each lookup takes the catalogue lock for its one
// statement (db::conn must have been initialised, as it is from start-up on).
class CatalogueContent : public ServerContent {
 public:
  // The source's root joined with the photo's relative path; nothing for a missing photo or a
  // failing statement.
  std::optional<std::filesystem::path> media_file(db::PhotoId photo_id) const override;
  // The tearsheet's `file_path`; nothing for a missing tearsheet, a NULL path or a failing
  // statement.
  std::optional<std::filesystem::path> tearsheet_file(db::TearsheetId tearsheet_id) const override;
  // site::staging_dir().
  util::Result<std::filesystem::path> staging_dir() const override;
  // site::map_tile(): the cache, else the tile service.
  util::Result<Tile> map_tile(const TileAddress& tile) const override;
};

// The port once the server runs (PREVIEW_PORT); nothing before.
std::optional<uint16_t> preview_port();

// "http://127.0.0.1:{port}/", starting the server first when it is not running. Fails with
// "preview server: bind failed" (or another "preview server: ..." text) when it cannot start.
util::Result<std::string> preview_url();

// The addresses of a photo's original and of a tearsheet's attachment, starting the server
// when needed: the base address, "media/" or "tsfile/", the id (not checked), and the
// server's key as the query. Errors as preview_url.
util::Result<std::string> media_url(db::PhotoId photo_id);
util::Result<std::string> tearsheet_file_url(db::TearsheetId tearsheet_id);

// The address pattern of a base map's tiles ("streets", "satellite" or "terrain"; others are
// refused), starting the server when needed. Errors as preview_url.
util::Result<std::string> map_tile_url(std::string_view layer);

// Opens an address in the user's browser and waits for the opener; its failure is the error.
using OpenAddress = std::function<util::Status(std::string_view address)>;

// Shows the built site in the browser: fails with the catalogue folder's error, or with
// "No build yet — click Build & Preview first." (starting and opening nothing) when the
// staging folder holds no file "index.html"; otherwise starts the server if needed and hands
// its base address to `open`, answering the opener's error or success.
util::Status open_preview(const OpenAddress& open);

}  // namespace site
