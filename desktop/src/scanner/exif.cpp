#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include "scanner/media.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "util/files.h"

namespace scanner {
namespace {

void prepare_exif_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library would otherwise print warnings about damaged files on standard error.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
    // The XMP toolkit's first use is not thread-safe; scan workers read in parallel.
    Exiv2::XmpParser::initialize();
  });
}

bool starts_with(const unsigned char* data, size_t size, size_t at, std::string_view magic) {
  return size >= at + magic.size() && std::memcmp(data + at, magic.data(), magic.size()) == 0;
}

// Only the five containers we rely on reach the EXIF library: it also parses many formats
// we never want it to see (and has been fragile on some of them).
bool is_exif_container(const unsigned char* data, size_t size) {
  using namespace std::string_view_literals;
  if (starts_with(data, size, 0, "II\x2a\x00"sv) || starts_with(data, size, 0, "MM\x00\x2a"sv)) {
    return true;  // TIFF, and the RAW formats built on it
  }
  if (starts_with(data, size, 0, "\xff\xd8\xff"sv)) return true;
  if (starts_with(data, size, 0, "\x89PNG\r\n\x1a\n"sv)) return true;
  if (starts_with(data, size, 0, "RIFF"sv) && starts_with(data, size, 8, "WEBP"sv)) return true;
  if (starts_with(data, size, 4, "ftyp"sv) && size >= 12) {
    std::string_view brand(reinterpret_cast<const char*>(data) + 8, 4);
    for (std::string_view heif : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv,
                                  "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv}) {
      if (brand == heif) return true;
    }
  }
  return false;
}

std::optional<uint32_t> pixel_count(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  switch (it->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
      return static_cast<uint32_t>(it->toLong(0));
    default:
      return std::nullopt;
  }
}

std::optional<std::string> capture_time(const Exiv2::ExifData& exif) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
  if (it == exif.end()) return std::nullopt;
  const std::string text = it->toString();
  if (text.size() < 19) return std::nullopt;
  for (size_t i = 0; i < 19; ++i) {
    // Cutting inside a multi-byte character would make invalid text.
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
  }
  return text.substr(0, 4) + "-" + text.substr(5, 2) + "-" + text.substr(8, 2) + " " +
         text.substr(11, 8);
}

std::optional<double> degrees(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->typeId() != Exiv2::unsignedRational || it->count() < 3) {
    return std::nullopt;
  }
  double parts[3];
  for (long i = 0; i < 3; ++i) {
    const Exiv2::Rational r = it->toRational(i);
    parts[i] = static_cast<double>(static_cast<uint32_t>(r.first)) /
               static_cast<double>(static_cast<uint32_t>(r.second));
    if (!std::isfinite(parts[i])) return std::nullopt;
  }
  return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

std::optional<char> reference(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->typeId() != Exiv2::asciiString) return std::nullopt;
  const std::string text = it->toString();
  if (text.empty() || text.front() == '\0') return std::nullopt;
  return text.front();
}

ExifInfo collect(const Exiv2::ExifData& exif) {
  ExifInfo info;
  info.width = pixel_count(exif, "Exif.Photo.PixelXDimension");
  info.height = pixel_count(exif, "Exif.Photo.PixelYDimension");
  info.taken_at = capture_time(exif);
  auto lat = degrees(exif, "Exif.GPSInfo.GPSLatitude");
  auto lon = degrees(exif, "Exif.GPSInfo.GPSLongitude");
  if (!lat || !lon || (*lat == 0.0 && *lon == 0.0)) return info;
  auto lat_ref = reference(exif, "Exif.GPSInfo.GPSLatitudeRef");
  auto lon_ref = reference(exif, "Exif.GPSInfo.GPSLongitudeRef");
  if (lat_ref && (*lat_ref == 'S' || *lat_ref == 's')) *lat = -*lat;
  if (lon_ref && (*lon_ref == 'W' || *lon_ref == 'w')) *lon = -*lon;
  if (std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0) {
    info.lat = lat;
    info.lon = lon;
  }
  return info;
}

template <class Open>
ExifInfo read_with(Open open) {
  prepare_exif_reader();
  try {
    auto image = open();
    if (!image.get()) return {};
    image->readMetadata();
    return collect(image->exifData());
  } catch (...) {
    // Damaged or unexpected data of any kind: the file simply has no usable EXIF.
    return {};
  }
}

}  // namespace

ExifInfo read_exif_bytes(const unsigned char* data, size_t size) {
  if (!is_exif_container(data, size)) return {};
  return read_with([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); });
}

ExifInfo read_exif(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  unsigned char head[16];
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (!is_exif_container(head, got)) return {};
  return read_with([&] { return Exiv2::ImageFactory::open(path.string(), false); });
}

}  // namespace scanner
