/*
 * Parses version text by cutting it from the outside in: build metadata at the first "+", then the
 * pre-release at the first "-", then the three numbers. `compare` relies on what parsing has
 * refused, above all leading zeros, so a Version filled in by hand must keep the same rules.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "util/text.h"

namespace updater {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Yields at least one part: an empty text gives one empty part, and so does a trailing separator.
// That is how "1.2.3-" and "1.2.3-rc." come to be refused by valid_identifier.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool parse_number(std::string_view text, std::uint64_t& value) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  // The digits were checked above, so what can still fail here is a number beyond 64 bits, which
  // is refused, not wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros the longer number is the larger, so "9" comes before "10" by length
    // alone. Nothing is converted, so identifiers of any length compare without overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  for (size_t i = 0; i < pre_release.size(); ++i) {
    text += (i == 0 ? "-" : ".") + pre_release[i];
  }
  return text;
}

util::Result<Version> parse_version(std::string_view text) {
  auto refuse = [&] {
    return util::fail(fmt::format("\"{}\" is not a semantic version", util::excerpt(text)));
  };
  // The "+" is cut first because build metadata may contain "-": in "1.2.3+a-b" the dash does not
  // start a pre-release.
  std::string_view core = text.substr(0, text.find('+'));
  if (core.size() < text.size()) {
    for (std::string_view build : split(text.substr(core.size() + 1), '.')) {
      if (!valid_identifier(build)) return refuse();
    }
  }
  Version version;
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (std::string_view identifier : split(core.substr(dash + 1), '.')) {
      // Only purely numeric identifiers are barred from leading zeros: "01" is refused, "0" and
      // "01a" pass.
      if (!valid_identifier(identifier) ||
          (all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')) {
        return refuse();
      }
      version.pre_release.emplace_back(identifier);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) ||
      !parse_number(numbers[1], version.minor) || !parse_number(numbers[2], version.patch)) {
    return refuse();
  }
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A release follows its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "rc.1" comes before "rc.1.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace updater
