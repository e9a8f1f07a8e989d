/*
 * Pulls a star rating, a colour label and a 360° flag out of a JPEG by plain text search. Data
 * runs one way: the file is loaded whole, its header segments are walked to the first one carrying
 * the XMP identifier, and the text after that identifier is searched. A step that finds nothing
 * usable hands back empty fields, so a caller cannot tell a missing packet from an unreadable
 * file.
 */
#include "xmp/xmp.h"

#include <algorithm>
#include <charconv>

#include "iptc/jpeg_walk.h"
#include "util/files.h"
#include "util/text.h"

namespace xmp {
namespace {

// The length is explicit because the identifier ends in a NUL: 28 characters plus that byte make
// 29. A view built from the bare literal would stop short of it, and the packet cut out behind the
// prefix would begin with the NUL.
constexpr std::string_view kXmpNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::uint8_t kApp1 = 0xE1;

// Attribute first; the element form only when no such attribute exists at all.
std::optional<std::string> find_value(std::string_view packet, std::string_view name) {
  // An attribute with an empty value still counts as found, so the element is not consulted then.
  if (auto value = find_attribute(packet, name)) return value;
  return find_element(packet, name);
}

// Accepts one optional sign and then digits only: "+3" gives 3, "9" gives 5 and "-1" gives 0
// through the clamp, while "4.5" and "+-3" give none.
std::optional<std::int64_t> parse_rating(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A value outside the signed 64-bit range is not a number here, as in any integer parse.
  std::int64_t value = 0;
  // from_chars understands a leading minus but not a plus, so only the minus is put back.
  const std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  const auto [end, error] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size()) {
    return std::nullopt;
  }
  return std::clamp<std::int64_t>(value, 0, 5);
}

}  // namespace

XmpFields extract(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return {};
  return extract_from_bytes(*bytes);
}

XmpFields extract_from_bytes(std::string_view jpeg) {
  XmpFields fields;
  if (jpeg.size() < 7 || !iptc::starts_with_soi(jpeg)) return fields;
  iptc::walk_header(jpeg, iptc::kReaderMinRemaining, [&](const iptc::Segment& segment) {
    // Returning true moves on to the next segment. The size test also passes over a segment that
    // holds the identifier and nothing behind it.
    if (segment.standalone || segment.marker != kApp1 ||
        segment.payload.size() <= kXmpNamespace.size() ||
        !segment.payload.starts_with(kXmpNamespace)) {
      return true;
    }
    fields = parse_xmp_string(segment.payload.substr(kXmpNamespace.size()));
    return false;
  });
  return fields;
}

XmpFields parse_xmp_string(std::string_view packet) {
  XmpFields fields;
  // The conversion leaves valid UTF-8 unchanged, so a difference means the packet was not valid.
  if (util::to_valid_utf8(packet) != packet) return fields;
  if (auto rating = find_value(packet, "xmp:Rating")) {
    fields.rating = parse_rating(util::trim(*rating));
  }
  if (auto label = find_value(packet, "xmp:Label")) {
    std::string trimmed = util::trim(*label);
    if (!trimmed.empty()) fields.label = std::move(trimmed);
  }
  // The two searched words are ASCII and no non-ASCII character lower-cases into either of
  // them, so ASCII lower-casing finds exactly what full Unicode lower-casing would.
  const std::string lower = util::to_lower_ascii(packet);
  fields.is_360 = lower.find("gpano:projectiontype") != std::string::npos &&
                  lower.find("equirectangular") != std::string::npos;
  return fields;
}

std::optional<std::string> find_attribute(std::string_view text, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, close - start));
}

std::optional<std::string> find_element(std::string_view text, std::string_view name) {
  // The opening tag must match to the character; one that carries attributes is not found.
  const std::string open = "<" + std::string(name) + ">";
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + open.size();
  const std::size_t close = text.find("</" + std::string(name) + ">", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, close - start));
}

}  // namespace xmp
