/*
 * Makes, stores and serves thumbnail files named by content hash, and keeps the catalogue's ready
 * flag in step with them. Every path comes from thumb_path_for, which refuses a malformed hash
 * before building anything. Thumbnails are either generated here from the original or received
 * from the caller as base64 JPEG data. In both cases the file is written first and the flag set
 * afterwards, so a failed write does not mark a thumbnail ready.
 */
#include "scanner/thumb_commands.h"

#include <fmt/format.h>

#include <vector>

#include "db/db.h"
#include "media/kinds.h"
#include "media/tools.h"
#include "photos/photos.h"
#include "scanner/scan.h"
#include "scanner/thumbs.h"
#include "util/files.h"
#include "util/text.h"

namespace scanner {
namespace fs = std::filesystem;

util::Result<fs::path> thumb_path_for(std::string_view sha256) {
  if (!is_content_hash(sha256)) {
    return util::fail(fmt::format("not a content hash: {}", util::to_valid_utf8(sha256)));
  }
  auto folder = db::app_data_dir();
  if (!folder) return util::fail(folder.error());
  return thumb_path_in(*folder, sha256);
}

// True means a thumbnail was made; false means the original is zeroed or no generator succeeded.
// Errors are kept for an original that is not a regular file, a folder that cannot be created, or
// a failed catalogue call.
util::Result<bool> rebuild_thumb(db::PhotoId photo_id) {
  auto found = photos::location(photo_id);
  if (!found) return util::fail(found.error());
  const fs::path& original = found->path;
  {
    std::error_code ec;
    if (!fs::is_regular_file(original, ec)) {
      return util::fail(
          fmt::format("original offline: {}", util::to_valid_utf8(original.string())));
    }
  }
  const bool zeroed = looks_zeroed(original);
  // Written on both outcomes, so a file that has since been restored loses its corrupt mark.
  if (auto marked = photos::set_corrupt(photo_id, zeroed); !marked)
    return util::fail(marked.error());
  // Leaves before the removal below, so a zeroed original keeps the thumbnail it had.
  if (zeroed) return false;
  auto thumb = thumb_path_for(found->sha256);
  if (!thumb) return util::fail(thumb.error());
  std::error_code ec;
  // The old file goes first, so the existence check for videos cannot be satisfied by a stale
  // thumbnail. A removal error is overwritten by the next call.
  fs::remove(*thumb, ec);
  fs::create_directories(thumb->parent_path(), ec);
  if (ec) return util::fail(util::os_error_text(ec.value()));

  bool made = false;
  if (media::is_video(original)) {
    // ffmpeg exits 0 without a frame for clips shorter than its seek: only a file counts.
    made = media::ffmpeg_path() && generate_video_thumb(original, *thumb).has_value() &&
           fs::exists(*thumb, ec);
  } else if (media::is_raw(original)) {
    made = media::exiftool_available() && generate_raw_thumb(original, *thumb).has_value();
  } else {
    made = generate_thumb(original, *thumb).has_value();
  }
  if (auto updated = photos::set_thumb_ready(photo_id, made); !updated) {
    return util::fail(updated.error());
  }
  return made;
}

uint64_t rebuild_thumbs(const std::vector<db::PhotoId>& photo_ids) {
  uint64_t made = 0;
  for (db::PhotoId id : photo_ids) {
    // Errors and false results are both left uncounted, and the loop goes on to the next photo.
    if (auto result = rebuild_thumb(id); result && *result) ++made;
  }
  return made;
}

util::Result<std::string> thumb_data_url(std::string_view sha256) {
  auto thumb = thumb_path_for(sha256);
  if (!thumb) return util::fail(thumb.error());
  auto bytes = util::read_file(*thumb);
  if (!bytes) return util::fail(fmt::format("read thumb: {}", bytes.error().message()));
  return "data:image/jpeg;base64," + util::base64_encode(*bytes);
}

util::Status save_video_thumb(std::string_view sha256, std::string_view jpeg_b64) {
  if (!is_content_hash(sha256)) {
    return util::fail(fmt::format("not a content hash: {}", util::to_valid_utf8(sha256)));
  }
  // Bare base64 is accepted too, and a prefix repeated twice is stripped twice.
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  while (jpeg_b64.starts_with(kPrefix)) jpeg_b64.remove_prefix(kPrefix.size());
  auto bytes = util::base64_decode(jpeg_b64);
  if (!bytes) return util::fail(fmt::format("bad base64: {}", bytes.error().message()));
  auto thumb = thumb_path_for(sha256);
  if (!thumb) return util::fail(thumb.error());
  std::error_code ec;
  fs::create_directories(thumb->parent_path(), ec);
  if (ec) return util::fail(util::os_error_text(ec.value()));
  if (auto written = util::replace_file(*thumb, *bytes, {.keep_permissions = false}); !written) {
    return util::fail(fmt::format("write thumb: {}", written.error().message()));
  }
  // Marks by content hash, as no photo id is known here.
  return photos::set_thumb_ready_for_content(std::string(sha256));
}

util::Status save_rendered_thumb(db::PhotoId photo_id, std::string_view data_url) {
  const size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return util::fail("not a data URL");
  std::string_view encoded = data_url.substr(comma + 1);
  // Keeps only the part between the first two commas: "data:x,AAAA,BBBB" yields "AAAA".
  if (const size_t second = encoded.find(','); second != std::string_view::npos) {
    encoded = encoded.substr(0, second);
  }
  auto bytes = util::base64_decode(encoded);
  if (!bytes) return util::fail(bytes.error().message());
  // The lambda limits the guard's life to the query, so the connection is released before the file
  // is written and the flag is set.
  util::Result<std::string> sha256 = [&] {
    auto guard = db::conn();
    return guard.query_row("SELECT sha256 FROM photos WHERE id = ?1", {photo_id},
                           [](db::Row& row) { return row.text(0); });
  }();
  if (!sha256) return util::fail(sha256.error());
  auto thumb = thumb_path_for(*sha256);
  if (!thumb) return util::fail(thumb.error());
  std::error_code ignored;
  fs::create_directories(thumb->parent_path(), ignored);
  if (auto written = util::replace_file(*thumb, *bytes, {.keep_permissions = false}); !written) {
    return util::fail(written.error().message());
  }
  return photos::set_thumb_ready(photo_id, true);
}

}  // namespace scanner
