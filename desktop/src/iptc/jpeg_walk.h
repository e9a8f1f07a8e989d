// The JPEG header walk: the one walk over the segments between SOI and the start of scan that
// the IPTC reader, the IPTC writer and the XMP reader share.
//
// Works on bytes in memory only; no state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace iptc {

// One segment of the header, as views into the walked bytes.
struct Segment {
  std::size_t start = 0;     // offset of its FF byte
  std::size_t end = 0;       // offset just past it
  std::uint8_t marker = 0;   // the byte after FF
  bool standalone = false;   // D0..D9 and 01: two bytes, no length, no payload
  std::string_view payload;  // the bytes after the length field (empty when standalone)
};

// Why the walk ended.
enum class WalkStop {
  kTooFewBytes,  // fewer than the required bytes remain at `position`
  kNotAMarker,   // the byte at `position` is not FF
  kStartOfScan,  // an SOS marker (FF DA) is at `position`
  kBadLength,    // a length field below 2 at `position`
  kPastEnd,      // the segment at `position` runs past the data
  kByCaller,     // the visitor asked to stop after the segment ending at `position`
};

struct WalkEnd {
  WalkStop stop;
  std::size_t position;  // where the walk stopped
};

// How many bytes must remain at a position for the walk to go on: readers need 5, the writer 4.
inline constexpr std::size_t kReaderMinRemaining = 5;
inline constexpr std::size_t kWriterMinRemaining = 4;

// Walks `data` from offset 2 (just past SOI; the caller checks SOI) and calls
// `visit(const Segment&) -> bool` for every segment in file order; returning false ends the
// walk with kByCaller. Fill bytes get no special treatment: the byte after FF is the marker.
template <class Visitor>
WalkEnd walk_header(std::string_view data, std::size_t min_remaining, Visitor&& visit) {
  std::size_t p = 2;
  while (p <= data.size() && data.size() - p >= min_remaining) {
    const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    if (byte_at(p) != 0xFF) return {WalkStop::kNotAMarker, p};
    const std::uint8_t marker = byte_at(p + 1);
    Segment segment;
    segment.start = p;
    segment.marker = marker;
    if ((marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
      segment.standalone = true;
      segment.end = p + 2;
    } else if (marker == 0xDA) {
      return {WalkStop::kStartOfScan, p};
    } else {
      const std::size_t length = (std::size_t{byte_at(p + 2)} << 8) | byte_at(p + 3);
      if (length < 2) return {WalkStop::kBadLength, p};
      if (length > data.size() - (p + 2)) return {WalkStop::kPastEnd, p};
      segment.end = p + 2 + length;
      segment.payload = data.substr(p + 4, length - 2);
    }
    p = segment.end;
    if (!visit(static_cast<const Segment&>(segment))) return {WalkStop::kByCaller, p};
  }
  return {WalkStop::kTooFewBytes, p};
}

// Whether the bytes begin with SOI (FF D8).
inline bool starts_with_soi(std::string_view data) {
  return data.size() >= 2 && static_cast<std::uint8_t>(data[0]) == 0xFF &&
         static_cast<std::uint8_t>(data[1]) == 0xD8;
}

}  // namespace iptc
