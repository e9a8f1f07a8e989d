// What kind of media a file is, decided from its name alone (no file is opened), and the EXIF
// values the catalogue keeps. Every function is pure or reads only the file it is given, so
// all of them may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace scanner {

// The catalogue takes the file: a known extension (29 of them) and a name that is not hidden
// (".x"), "desktop.ini" or "thumbs.db".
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

struct ExifInfo {
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> taken_at;  // "YYYY-MM-DD HH:MM:SS", camera clock
  std::optional<double> lat;            // both or neither; not both 0; within range
  std::optional<double> lon;
};

// The EXIF values of a TIFF (and TIFF-based RAW), JPEG, HEIF, PNG or WebP file. Never fails and
// never writes to standard error: anything unreadable gives an empty record.
ExifInfo read_exif(const std::filesystem::path& path);
// The same over bytes already in memory (the scan reads a still once for all its work).
ExifInfo read_exif_bytes(const unsigned char* data, size_t size);

// The JPEG thumbnail the file's EXIF data carries (its first-image-following directory), read
// in-process; nullopt when there is none or it cannot be read. Never writes to standard error.
std::optional<std::string> read_exif_thumbnail(const std::filesystem::path& path);

}  // namespace scanner
