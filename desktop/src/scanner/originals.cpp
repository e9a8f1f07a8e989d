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

util::Result<std::string> original_data_url(db::PhotoId photo_id) {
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

namespace {

// Hands the original's absolute path to one of the launcher's functions; a failure reads
// "{failed}: {cause}", and a missing function "{failed}: {missing}".
util::Status launch(db::PhotoId photo_id,
                    const std::function<util::Status(const fs::path&)>& launcher_function,
                    std::string_view failed, std::string_view missing) {
  auto path = photos::original_path(photo_id);
  if (!path) return util::fail(path.error());
  if (!launcher_function) return util::fail(fmt::format("{}: {}", failed, missing));
  if (auto launched = launcher_function(absolute_of(*path)); !launched) {
    return util::fail(fmt::format("{}: {}", failed, launched.error().message()));
  }
  return {};
}

}  // namespace

util::Status open_original(db::PhotoId photo_id, const Launcher& launcher) {
  return launch(photo_id, launcher.open_and_wait, "open failed", "no desktop opener");
}

util::Status reveal_original(db::PhotoId photo_id, const Launcher& launcher) {
  return launch(photo_id, launcher.reveal, "open -R failed", "no file manager");
}

}  // namespace scanner
