// The page's thumbnail commands: remaking thumbnails of chosen photos, reading one as a data
// URL, and storing a JPEG the page made itself (a video frame, a rendered PDF page).
//
// Threads: callable from any thread; each catalogue statement takes the lock alone and no
// lock is held while a file is read, written or a thumbnail made. Thumbnail files are always
// replaced whole (temporary name and rename), so concurrent writers cannot tear one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/ids.h"
#include "util/error.h"

namespace scanner {

// Remakes one photo's thumbnail. Answers whether one was made (a video only when ffmpeg
// wrote a frame). Errors: the catalogue's text; "original offline: {}"; the catalogue
// folder's or the file system's error.
util::Result<bool> rebuild_thumb(db::PhotoId photo_id);

// Remakes each photo's thumbnail in order; answers how many were made (errors skip an id).
uint64_t rebuild_thumbs(const std::vector<db::PhotoId>& photo_ids);

// The thumbnail of a content hash as "data:image/jpeg;base64,...". Errors:
// "not a content hash: {}", the catalogue folder's error, "read thumb: {}".
util::Result<std::string> thumb_data_url(std::string_view sha256);

// Stores a page-made JPEG (a data URL or bare base64) as the thumbnail of a content hash and
// marks every photo of that content ready. Errors: "not a content hash: {}", "bad base64: {}",
// the file system's text, "write thumb: {}", the catalogue's text.
util::Status save_video_thumb(std::string_view sha256, std::string_view jpeg_b64);

// Stores the base64 part of a data URL as the photo's thumbnail and marks it ready. Errors:
// "not a data URL", the decoder's text, the catalogue's text ("Query returned no rows"), the
// file system's text.
util::Status save_rendered_thumb(db::PhotoId photo_id, std::string_view data_url);

}  // namespace scanner
