// The EXIF values the catalogue keeps. Every function reads only the file or bytes it is
// given, so all of them may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace scanner {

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
