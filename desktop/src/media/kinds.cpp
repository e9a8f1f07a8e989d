/*
 * Classifies files by looking up the extension of their name in one constant table.
 * lower_extension normalises the extension, media_type_of finds its row, and the kind tests and
 * both mime lookups read their answer from that row. Nothing here touches the disk or keeps
 * changing state, and the table lives as long as the process, so returned rows and views stay
 * valid.
 */
#include "media/kinds.h"

#include <array>

#include "util/text.h"

namespace media {
namespace fs = std::filesystem;

namespace {

using enum MediaKind;

// The stored types are the first the common extension table lists for each extension; srf's
// first entry there is text/plain, and that is what the catalogue has always stored.
constexpr std::array<MediaType, 29> kMediaTypes = {{
    {"jpg", still, "image/jpeg", "image/jpeg"},
    {"jpeg", still, "image/jpeg", "image/jpeg"},
    {"png", still, "image/png", "image/png"},
    {"webp", still, "image/webp"},
    {"heic", still, "image/heic"},
    {"heif", still, "image/heif"},
    {"insp", still, ""},
    {"cr2", raw, "image/x-canon-cr2"},
    {"cr3", raw, "image/x-canon-cr3"},
    {"nef", raw, "image/x-nikon-nef"},
    {"nrw", raw, "image/x-nikon-nrw"},
    {"arw", raw, "image/x-sony-arw"},
    {"srf", raw, "text/plain"},
    {"sr2", raw, "image/x-sony-sr2"},
    {"raf", raw, "image/x-fuji-raf"},
    {"orf", raw, "image/x-olympus-orf"},
    {"rw2", raw, "image/x-panasonic-rw2"},
    {"dng", raw, "image/x-adobe-dng"},
    {"pef", raw, "image/x-pentax-pef"},
    {"3fr", raw, ""},
    {"iiq", raw, ""},
    {"x3f", raw, "image/x-sigma-x3f"},
    {"srw", raw, ""},
    {"mp4", video, "video/mp4", "video/mp4"},
    {"mov", video, "video/quicktime", "video/mp4"},
    {"m4v", video, "video/x-m4v", "video/mp4"},
    {"avi", video, "video/x-msvideo", "video/x-msvideo"},
    {"insv", video, "", "video/mp4"},
    {"pdf", document, "application/pdf", "application/pdf"},
}};

bool has_kind(const fs::path& path, MediaKind kind) {
  const MediaType* type = media_type_of(path);
  return type && type->kind == kind;
}

}  // namespace

std::span<const MediaType> media_types() {
  return kMediaTypes;
}

const MediaType* media_type_of(const fs::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return nullptr;
  for (const MediaType& type : kMediaTypes) {
    // The comparison is exact, so a new row must be written in lower case to be found.
    if (type.extension == *extension) return &type;
  }
  return nullptr;
}

std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".jpg" has none, while "a.b.JPG" gives
  // "jpg". A name ending in a dot gives an empty extension, which matches no row.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!util::is_valid_utf8(extension)) return std::nullopt;
  return util::to_lower_ascii(extension);
}

bool is_raw(const fs::path& path) {
  return has_kind(path, raw);
}
bool is_video(const fs::path& path) {
  return has_kind(path, video);
}
bool is_pdf(const fs::path& path) {
  return has_kind(path, document);
}

bool is_media(const fs::path& path) {
  const std::string name = path.filename().string();
  // A name that is not valid UTF-8 skips the name tests and is judged by its extension alone.
  if (!name.empty() && util::is_valid_utf8(name)) {
    if (name.front() == '.') return false;
    const std::string lower = util::to_lower_ascii(name);
    if (lower == "desktop.ini" || lower == "thumbs.db") return false;
  }
  return media_type_of(path) != nullptr;
}

std::string_view served_mime_for(const fs::path& path) {
  const MediaType* type = media_type_of(path);
  // A known extension can still fall back here: "cr2" has a catalogue type but no served one.
  if (!type || type->served_mime.empty()) return "application/octet-stream";
  return type->served_mime;
}

std::optional<std::string> mime_for(const fs::path& path) {
  const MediaType* type = media_type_of(path);
  // "3fr" and "insp" have rows with an empty type, so they answer none although the catalogue
  // takes them; "srf" answers "text/plain".
  if (!type || type->catalogue_mime.empty()) return std::nullopt;
  return std::string(type->catalogue_mime);
}

}  // namespace media
