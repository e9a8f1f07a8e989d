// The website's image export: which photos of a gallery can be published, and a web-sized
// image and a thumbnail of each in the staging folder, named by the photo's content hash.
//
//   images/<slug>/<first 20 hex digits of the hash>.jpg   the still as decoded when both sides
//                                                         are at most 2048, else fitted into
//                                                         2048 x 2048; JPEG quality 85
//   thumbs/<slug>/<same name>                             the web image fitted into 640 x 640
//                                                         (a smaller one enlarged); quality 80
//
// Both are 8-bit RGB JPEGs scaled with Triangle weights, alpha dropped, with no metadata at all:
// nothing of the original's EXIF, GPS position, IPTC or XMP reaches a public site. Each file is
// written to a temporary name in its folder and renamed, so a crash never leaves a cut-off image
// that a later build would take as done. A pair whose two files exist is reused as it is and
// never decoded.
//
// Threads: `select_photos` runs on the caller's thread. `export_gallery` runs the exports on
// the process-wide export pool, one photo per worker, and returns when all are done; it is
// called by one build at a time (the builds hold the staging lock). Failures of one photo never
// stop the others: each writes one line to standard error and gives no record.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "jobs/events.h"
#include "photos/photos.h"
#include "util/json.h"

namespace site {

inline constexpr int kWebImageBox = 2048;
inline constexpr int kWebImageQuality = 85;
inline constexpr int kThumbBox = 640;
inline constexpr int kThumbQuality = 80;
// The size a reused pair reports when its web image's header cannot be read.
inline constexpr uint32_t kUnknownWidth = 1600;
inline constexpr uint32_t kUnknownHeight = 1067;

// A photo that can be published: its original exists as a regular file.
struct SelectedPhoto {
  std::filesystem::path original;
  std::string sha256;
  std::string caption;
  bool is_360 = false;
};

// How the page shows one published photo. Written with keys in field order.
struct PhotoRecord {
  std::string src;    // "images/<slug>/<name>"
  std::string thumb;  // "thumbs/<slug>/<name>"
  std::string caption;
  uint32_t width = 0;  // the decoded source's size, or the reused web image's
  uint32_t height = 0;
  bool is360 = false;
  bool operator==(const PhotoRecord&) const = default;

  static constexpr auto fields() {
    return std::tuple{
        db::field("src", &PhotoRecord::src),         db::field("thumb", &PhotoRecord::thumb),
        db::field("caption", &PhotoRecord::caption), db::field("width", &PhotoRecord::width),
        db::field("height", &PhotoRecord::height),   db::field("is360", &PhotoRecord::is360)};
  }
};

// Source id -> the source's root folder.
using SourceRoots = std::map<db::SourceId, std::filesystem::path>;

// The photos of one gallery that can be published, in list order: a content hash seen before
// in the list, a source missing from `roots` and an original that is not an existing regular
// file are left out.
std::vector<SelectedPhoto> select_photos(const std::vector<photos::Photo>& listed,
                                         const SourceRoots& roots);

// The caption of an IPTC field map's JSON: its text under "caption", else empty (no JSON, not
// an object, no such key, not a text).
std::string caption_of(const std::optional<std::string>& iptc_json);

// "<first 20 characters of the hash>.jpg".
std::string export_name(std::string_view sha256);

// What one build shares with its exports. The counter counts successful exports over all
// galleries of the build (reused pairs too); every 25th sends "Exported {} images...".
struct ExportRun {
  std::filesystem::path staging_dir;
  jobs::Events events;
  std::atomic<uint64_t> exported{0};
};

// Exports one photo under the slug: reuses the pair when both files exist, else decodes the
// original (by its extension: JPEG, PNG, WebP), else a RAW file's embedded preview, else the
// catalogue thumbnail. No record when all fail ("no decodable image for <original>"), when a
// folder cannot be made or a file cannot be written; the reason goes to standard error as
// "export failed <original>: <reason with its causes>".
std::optional<PhotoRecord> export_photo(ExportRun& run, std::string_view slug,
                                        const SelectedPhoto& photo);

// `export_photo` over all photos in parallel on the export pool; the results in input order.
std::vector<std::optional<PhotoRecord>> export_gallery(ExportRun& run, std::string_view slug,
                                                       const std::vector<SelectedPhoto>& photos);

}  // namespace site
