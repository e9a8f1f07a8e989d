// Three values from the XMP packet of a JPEG file: star rating, colour label and the 360°
// (equirectangular panorama) marker.
//
// Reading is shallow by design: the packet is found by the JPEG header walk shared with the
// IPTC module, then searched for fixed strings; there is no XML parser, no namespace resolution
// and no entity decoding. Only the first XMP APP1 segment is read. Nothing here fails or keeps
// state: every function is safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xmp {

struct XmpFields {
  std::optional<std::int64_t> rating;  // xmp:Rating clamped to 0..5; none when absent/unparsable
  std::optional<std::string> label;    // xmp:Label trimmed; none when absent or blank
  bool is_360 = false;                 // the packet marks an equirectangular panorama

  bool operator==(const XmpFields&) const = default;
};

// The fields of the JPEG at `path`. Never fails: an unreadable file, content that is not a
// JPEG or a missing packet gives the empty result.
XmpFields extract(const std::filesystem::path& path);

// `extract` over bytes already in memory.
XmpFields extract_from_bytes(std::string_view jpeg);

// The three searches over one packet; a packet that is not valid UTF-8 gives the empty result.
XmpFields parse_xmp_string(std::string_view packet);

// The value of the first `name="value"` in `text` (double quotes, no spaces around the equals
// sign), or none.
std::optional<std::string> find_attribute(std::string_view text, std::string_view name);

// The text between the first `<name>` and the next `</name>` after it, or none.
std::optional<std::string> find_element(std::string_view text, std::string_view name);

}  // namespace xmp
