#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "scanner/exif.h"
#include "scanner/original_file.h"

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

bool is_heif(const unsigned char* data, size_t size) {
  using namespace std::string_view_literals;
  if (!starts_with(data, size, 4, "ftyp"sv) || size < 12) return false;
  std::string_view brand(reinterpret_cast<const char*>(data) + 8, 4);
  for (std::string_view heif : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv,
                                "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv}) {
    if (brand == heif) return true;
  }
  return false;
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
  return is_heif(data, size);
}

// ---- HEIF: the EXIF item located through the ISO base media boxes ----
//
// The EXIF library's own HEIF support misses the EXIF item of common files, so the item is
// found here (meta -> iinf/infe for the item of type "Exif", iloc for its bytes) and only its
// TIFF block is handed to the library's EXIF decoder. Every read is bounds-checked.

class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  bool has(size_t n) const { return n <= size_ - pos_; }
  uint64_t uint(size_t bytes) {  // big-endian, 0 to 8 bytes; 0 when out of data
    if (!has(bytes)) {
      failed_ = true;
      pos_ = size_;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | data_[pos_++];
    return value;
  }
  std::string_view fourcc() {
    if (!has(4)) {
      failed_ = true;
      pos_ = size_;
      return {};
    }
    std::string_view text(reinterpret_cast<const char*>(data_) + pos_, 4);
    pos_ += 4;
    return text;
  }
  void skip(size_t n) { pos_ = has(n) ? pos_ + n : (failed_ = true, size_); }
  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

struct Box {
  std::string_view type;
  size_t body = 0;  // offset of the body within the parent's span
  size_t size = 0;  // body size
};

// The boxes of a span, in order; stops at the first malformed header.
std::vector<Box> boxes_in(const unsigned char* data, size_t size) {
  std::vector<Box> boxes;
  Reader r(data, size);
  while (r.has(8)) {
    const size_t start = r.pos();
    uint64_t length = r.uint(4);
    const std::string_view type = r.fourcc();
    if (length == 1) length = r.uint(8);
    if (length == 0) length = size - start;
    const size_t header = r.pos() - start;
    if (r.failed() || length < header || length > size - start) break;
    boxes.push_back({type, r.pos(), static_cast<size_t>(length - header)});
    r.skip(static_cast<size_t>(length - header));
  }
  return boxes;
}

std::optional<std::string_view> heif_exif_tiff(const unsigned char* data, size_t size) {
  const Box* meta = nullptr;
  auto top = boxes_in(data, size);
  for (const auto& box : top) {
    if (box.type == "meta") meta = &box;
  }
  if (!meta || meta->size < 4) return std::nullopt;
  const unsigned char* meta_data = data + meta->body + 4;  // after version and flags
  const size_t meta_size = meta->size - 4;

  std::optional<uint32_t> exif_item;
  std::optional<Box> iloc;
  for (const auto& box : boxes_in(meta_data, meta_size)) {
    if (box.type == "iloc") iloc = box;
    if (box.type != "iinf") continue;
    Reader r(meta_data + box.body, box.size);
    const uint64_t version = r.uint(1);
    r.skip(3);
    r.skip(version == 0 ? 2 : 4);  // entry count: the boxes that follow say it all
    if (r.failed()) return std::nullopt;
    for (const auto& infe : boxes_in(meta_data + box.body + r.pos(), box.size - r.pos())) {
      if (infe.type != "infe") continue;
      Reader e(meta_data + box.body + r.pos() + infe.body, infe.size);
      const uint64_t infe_version = e.uint(1);
      e.skip(3);
      if (infe_version < 2) continue;
      const auto id = static_cast<uint32_t>(e.uint(infe_version == 2 ? 2 : 4));
      e.skip(2);  // protection index
      if (e.fourcc() == "Exif" && !e.failed()) {
        exif_item = id;
        break;
      }
    }
  }
  if (!exif_item || !iloc) return std::nullopt;

  Reader r(meta_data + iloc->body, iloc->size);
  const uint64_t version = r.uint(1);
  r.skip(3);
  const uint64_t sizes = r.uint(2);
  const size_t offset_size = (sizes >> 12) & 15, length_size = (sizes >> 8) & 15;
  const size_t base_size = (sizes >> 4) & 15, index_size = version >= 1 ? sizes & 15 : 0;
  const uint64_t items = r.uint(version < 2 ? 2 : 4);
  for (uint64_t i = 0; i < items && !r.failed(); ++i) {
    const uint64_t id = r.uint(version < 2 ? 2 : 4);
    const uint64_t method = version >= 1 ? (r.uint(2) & 15) : 0;
    r.skip(2);  // data reference index
    const uint64_t base = r.uint(base_size);
    const uint64_t extents = r.uint(2);
    uint64_t first_offset = 0, first_length = 0;
    for (uint64_t x = 0; x < extents && !r.failed(); ++x) {
      r.skip(index_size);
      const uint64_t offset = r.uint(offset_size);
      const uint64_t length = r.uint(length_size);
      if (x == 0) first_offset = offset, first_length = length;
    }
    if (id != *exif_item) continue;
    // Only the common layout: one extent holding the item, addressed in the file.
    if (r.failed() || method != 0 || extents != 1) return std::nullopt;
    const uint64_t start = base + first_offset;
    if (start > size || first_length > size - start || first_length < 4) return std::nullopt;
    Reader item(data + start, first_length);
    const uint64_t tiff_offset = item.uint(4);
    if (tiff_offset > first_length - 4) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data + start + 4 + tiff_offset),
                            first_length - 4 - tiff_offset);
  }
  return std::nullopt;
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
  if (is_heif(data, size)) {
    prepare_exif_reader();
    auto tiff = heif_exif_tiff(data, size);
    if (!tiff || tiff->size() > UINT32_MAX) return {};
    try {
      Exiv2::ExifData exif;
      Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff->data()),
                                static_cast<uint32_t>(tiff->size()));
      return collect(exif);
    } catch (...) {
      return {};
    }
  }
  return read_with([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); });
}

std::optional<std::string> read_exif_thumbnail(const std::filesystem::path& path) {
  // Only a regular file is handed to the reader (a pipe or device would block it or never end).
  if (!OriginalFile::open(path)) return std::nullopt;
  prepare_exif_reader();
  try {
    auto image = Exiv2::ImageFactory::open(path.string(), false);
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    Exiv2::ExifThumbC thumb(image->exifData());
    if (std::string_view(thumb.mimeType()) != "image/jpeg") return std::nullopt;
    const Exiv2::DataBuf bytes = thumb.copy();
    if (bytes.size_ <= 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.pData_),
                       static_cast<size_t>(bytes.size_));
  } catch (...) {
    return std::nullopt;  // damaged data reads as no thumbnail
  }
}

ExifInfo read_exif(const std::filesystem::path& path) {
  std::string head_bytes;
  {
    auto file = OriginalFile::open(path);
    if (!file) return {};
    head_bytes = file->head(16);
  }
  const auto* head = reinterpret_cast<const unsigned char*>(head_bytes.data());
  const size_t got = head_bytes.size();
  if (!is_exif_container(head, got)) return {};
  if (is_heif(head, got)) {
    auto bytes = util::read_file(path);
    if (!bytes) return {};
    return read_exif_bytes(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  }
  return read_with([&] { return Exiv2::ImageFactory::open(path.string(), false); });
}

}  // namespace scanner
