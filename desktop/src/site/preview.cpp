/*
 * Runs one local web server for the whole process and builds the addresses that point to it. The
 * address functions all go through `running_server`, which starts the server on first use, and
 * `open_preview` gets there through `preview_url` once it has found a built index page. In the
 * other direction, the server is given a CatalogueContent, whose methods find the photo,
 * tearsheet, staging folder or map tile behind a request.
 */
#include "site/preview.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "db/db.h"
#include "photos/photos.h"
#include "site/staging.h"

namespace site {
namespace {

// Set once, after the server runs; read without the start lock.
std::atomic<uint16_t> PREVIEW_PORT{0};

// The running server, started under the lock on first use. Never destroyed: its threads serve
// until the process ends.
util::Result<const LocalServer*> running_server() {
  static std::mutex start_lock;
  static const LocalServer* server = nullptr;
  std::lock_guard lock(start_lock);
  // The pointer is set only after a successful start, so a failure leaves it null and a later call
  // starts afresh.
  if (server == nullptr) {
    auto started = LocalServer::start(std::make_shared<CatalogueContent>());
    if (!started) return util::fail(started.error());
    server = started->release();
    PREVIEW_PORT.store(server->port());
  }
  return server;
}

}  // namespace

std::optional<std::filesystem::path> CatalogueContent::media_file(db::PhotoId photo_id) const {
  auto found = photos::location(photo_id);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

std::optional<std::filesystem::path> CatalogueContent::tearsheet_file(
    db::TearsheetId tearsheet_id) const {
  auto guard = db::conn();
  auto path = guard.query_row("SELECT file_path FROM tearsheets WHERE id = ?1", {tearsheet_id},
                              [](db::Row& row) { return row.text(0); });
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

util::Result<std::filesystem::path> CatalogueContent::staging_dir() const {
  // The `site::` qualifier matters: inside this class the plain name finds the member itself,
  // which would call itself without end. The same holds for `map_tile` below.
  return site::staging_dir();
}

util::Result<Tile> CatalogueContent::map_tile(const TileAddress& tile) const {
  return site::map_tile(tile);
}

std::optional<uint16_t> preview_port() {
  // Zero stands for "not running". The value is loaded once, so the test and the returned port
  // cannot differ, and no caller waits for a start in progress.
  uint16_t port = PREVIEW_PORT.load();
  if (port == 0) return std::nullopt;
  return port;
}

util::Result<std::string> preview_url() {
  auto server = running_server();
  if (!server) return util::fail(server.error());
  return (*server)->base_url();
}

util::Result<std::string> media_url(db::PhotoId photo_id) {
  auto server = running_server();
  if (!server) return util::fail(server.error());
  return (*server)->media_url(photo_id);
}

util::Result<std::string> tearsheet_file_url(db::TearsheetId tearsheet_id) {
  auto server = running_server();
  if (!server) return util::fail(server.error());
  return (*server)->tearsheet_file_url(tearsheet_id);
}

util::Result<std::string> map_tile_url(std::string_view layer) {
  // Checks the layer by building a sample tile path, such as "streets/0/0/0.png", and running it
  // through the tile path parser. This comes first, so an unknown layer never starts the server.
  if (!parse_tile_path(fmt::format("{}/0/0/0.png", layer))) {
    return util::fail(fmt::format("unknown base map: {}", layer));
  }
  auto server = running_server();
  if (!server) return util::fail(server.error());
  return (*server)->map_tile_url(layer);
}

util::Status open_preview(const OpenAddress& open) {
  util::Result<std::filesystem::path> folder = db::app_data_dir();
  if (!folder) return util::fail(folder.error());
  struct stat st {};
  const std::filesystem::path index = *folder / kStagingFolderName / "index.html";
  // stat follows symbolic links, so a link to a regular file counts as a build, while a folder
  // named index.html does not.
  if (stat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return util::fail("No build yet — click Build & Preview first.");
  }
  util::Result<std::string> address = preview_url();
  if (!address) return util::fail(address.error());
  return open(*address);
}

}  // namespace site
