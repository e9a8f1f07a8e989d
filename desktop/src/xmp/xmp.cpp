#include "xmp/xmp.h"

namespace xmp {
XmpFields extract(const std::filesystem::path&) { return {}; }
XmpFields extract_from_bytes(std::string_view) { return {}; }
XmpFields parse_xmp_string(std::string_view) { return {}; }
std::optional<std::string> find_attribute(std::string_view, std::string_view) { return {}; }
std::optional<std::string> find_element(std::string_view, std::string_view) { return {}; }
}  // namespace xmp
