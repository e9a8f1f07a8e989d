#include "iptc/iptc.h"

namespace iptc {

namespace {
constexpr FieldSpec kFieldTable[] = {
    {"title", 5},         {"fixture_id", 22},     {"keywords", 25},      {"instructions", 40},
    {"date_created", 55}, {"time_created", 60},   {"byline", 80},        {"byline_title", 85},
    {"city", 90},         {"sub_location", 92},   {"province", 95},      {"country_code", 100},
    {"country", 101},     {"trans_ref", 103},     {"headline", 105},     {"credit", 110},
    {"source", 115},      {"copyright", 116},     {"caption", 120},      {"caption_writer", 122},
};
}  // namespace

std::span<const FieldSpec> field_table() { return kFieldTable; }

std::uint8_t dataset_for_key(std::string_view key) {
  for (const auto& row : kFieldTable) {
    if (row.key == key) return row.dataset;
  }
  return 0;
}

std::string Iptc::to_json_string() const { return to_json_text(fields); }
std::string to_json_text(const util::Json& value) {
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}
Iptc extract(const std::filesystem::path&) { return {}; }
Iptc extract_from_bytes(std::string_view) { return {}; }
void parse_photoshop_ir(std::string_view, Iptc&) {}
std::string bytes_to_string(std::string_view data) { return std::string(data); }
std::string build_iim(const util::Json&) { return {}; }
void write_iim_tag(std::string&, std::uint8_t, std::uint8_t, std::string_view) {}
util::Result<std::string> rewrite_jpeg(std::string_view, const util::Json&, std::string_view) {
  return util::fail("not implemented");
}
std::filesystem::path temp_path_for(const std::filesystem::path& path) { return path; }
util::Status write_iptc(const std::filesystem::path&, const util::Json&) {
  return util::fail("not implemented");
}

}  // namespace iptc
