#include "scanner/originals.h"

#include <fmt/format.h>

#include "db/db.h"
#include "media/kinds.h"
#include "photos/photos.h"
#include "scanner/thumbs.h"
#include "util/files.h"
#include "util/text.h"

namespace scanner {
namespace fs = std::filesystem;

namespace {

// Launchers get an absolute path so that a name beginning with "-" is never an option.
fs::path absolute_of(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  return ec ? path : full;
}

}  // namespace

util::Result<std::string> original_data_url(int64_t photo_id) {
  auto found = photos::location(photo_id);
  if (!found) return util::fail(found.error().message());
  const fs::path& path = found->path;
  const std::string shown = util::to_valid_utf8(path.string());
  if (media::is_raw(path)) {
    if (auto preview = raw_preview_bytes(path)) {
      return "data:image/jpeg;base64," + util::base64_encode(*preview);
    }
    if (auto thumb = thumb_path_for(found->sha256)) {
      if (auto bytes = util::read_file(*thumb)) {
        return "data:image/jpeg;base64," + util::base64_encode(*bytes);
      }
    }
    return util::fail(fmt::format("no preview available for RAW file {}", shown));
  }
  // The web view cannot show HEIF: it gets the picture as a JPEG. A file that cannot be
  // converted is handed over as it is, as any other picture.
  if (found->mime == "image/heic" || found->mime == "image/heif") {
    if (auto jpeg = heif_as_jpeg(path))
      return "data:image/jpeg;base64," + util::base64_encode(*jpeg);
  }
  auto bytes = util::read_file(path);
  if (!bytes) {
    return util::fail(fmt::format("read original ({}): {}", shown, bytes.error().message()));
  }
  return fmt::format("data:{};base64,{}", found->mime.value_or("image/jpeg"),
                     util::base64_encode(*bytes));
}

util::Status open_original(int64_t photo_id, const Launcher& launcher) {
  auto path = photos::original_path(photo_id);
  if (!path) return util::fail(path.error());
  if (!launcher.open_and_wait) return util::fail("open failed: no desktop opener");
  if (auto opened = launcher.open_and_wait(absolute_of(*path)); !opened) {
    return util::fail(fmt::format("open failed: {}", opened.error().message()));
  }
  return {};
}

util::Status reveal_original(int64_t photo_id, const Launcher& launcher) {
  auto path = photos::original_path(photo_id);
  if (!path) return util::fail(path.error());
  if (!launcher.reveal) return util::fail("open -R failed: no file manager");
  if (auto shown = launcher.reveal(absolute_of(*path)); !shown) {
    return util::fail(fmt::format("open -R failed: {}", shown.error().message()));
  }
  return {};
}

}  // namespace scanner
