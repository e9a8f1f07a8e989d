// What kind of media a file is, decided from its name alone (no file is opened), and the media
// type the catalogue stores for it. One table, one row per extension we take, holds both.
// Every function is pure, so all of them may run on any thread at once.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace media {

enum class MediaKind { still, raw, video, document };

// One row of the media-type table.
struct MediaType {
  std::string_view extension;  // lower case, without the dot
  MediaKind kind;
  // The type the catalogue stores in `photos.mime`; empty for the extensions that never had one.
  std::string_view catalogue_mime;
  // The type the local server sends an original with; empty for the extensions it sends as
  // "application/octet-stream" (what a browser plays or shows inline is all that is named).
  std::string_view served_mime = {};
};

// Every extension the catalogue takes (29 of them), stills first.
std::span<const MediaType> media_types();
// The table's row for the file's extension; none when the catalogue does not take it.
const MediaType* media_type_of(const std::filesystem::path& path);

// The catalogue takes the file: a known extension and a name that is not hidden (".x"),
// "desktop.ini" or "thumbs.db".
bool is_media(const std::filesystem::path& path);
// RAW camera files by extension (no name test).
bool is_raw(const std::filesystem::path& path);
// mp4, mov, m4v, avi, insv (no name test).
bool is_video(const std::filesystem::path& path);
// pdf (no name test).
bool is_pdf(const std::filesystem::path& path);
// The lower-cased extension when the name has one and it is valid UTF-8 ("IMG.JPG" -> "jpg").
std::optional<std::string> lower_extension(const std::filesystem::path& path);
// The media type stored for the extension, none for an extension without one.
std::optional<std::string> mime_for(const std::filesystem::path& path);
// The media type the local server sends the original with ("application/octet-stream" for
// every file whose row names none, or that the catalogue does not take).
std::string_view served_mime_for(const std::filesystem::path& path);

}  // namespace media
