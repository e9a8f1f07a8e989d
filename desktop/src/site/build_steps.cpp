/*
 * Shapes user-entered text for the website build and clears stale exports from the staging folder.
 * The text functions walk the bytes, fold ASCII case by hand and return new strings, and none
 * relies on another having run. prune_exports alone touches the disk; it matches folder names
 * against the keys of a map and file names against that key's set, so both must be spelled as on
 * disk.
 */
#include "site/build_steps.h"

#include <system_error>

#include "util/text.h"

namespace site {
namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string slug_of(std::string_view name) {
  std::string slug;
  // Does nothing at the start or right after another separator, so no slug begins with a hyphen
  // and a run gives just one.
  auto separate = [&slug] {
    if (!slug.empty() && slug.back() != '-') slug += '-';
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_ascii_alnum(c)) {
      slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    // The two characters outside ASCII whose lower case begins with an ASCII letter: the
    // Kelvin sign (k) and the capital I with a dot (i and a combining dot).
    if (name.substr(i).starts_with("\xE2\x84\xAA")) {
      slug += 'k';
      i += 2;
      continue;
    }
    if (name.substr(i).starts_with("\xC4\xB0")) {
      slug += 'i';
      // The combining dot counts as a separator, so "İzmir" becomes "i-zmir".
      separate();
      i += 1;
      continue;
    }
    // Any other character, each byte of it, stands for one separator.
    separate();
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::vector<std::string> about_paragraphs(std::string_view about_text) {
  std::string text;
  for (size_t i = 0; i < about_text.size(); ++i) {
    // A CR with no LF behind it stays. Without this step "a\r\n\r\nb" would hold no "\n\n" and
    // stay one paragraph.
    if (about_text[i] == '\r' && i + 1 < about_text.size() && about_text[i + 1] == '\n') continue;
    text += about_text[i];
  }
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (true) {
    const size_t cut = text.find("\n\n", start);
    std::string piece = util::trim(std::string_view(text).substr(
        start, cut == std::string::npos ? std::string::npos : cut - start));
    if (!piece.empty()) paragraphs.push_back(std::move(piece));
    if (cut == std::string::npos) break;
    start = cut + 2;
  }
  return paragraphs;
}

std::string clean_site_url(std::string_view site_url) {
  std::string url = util::trim(site_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string site_host(std::string_view site_url) {
  const std::string trimmed = util::trim(site_url);
  std::string_view rest = trimmed;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    // With no closing bracket, find gives npos, npos + 1 wraps to 0 and the host is empty.
    rest = rest.substr(0, rest.find(']') + 1);  // an IPv6 address keeps its colons
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host;
  for (char c : rest) host += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return host;
}

void prune_exports(const fs::path& staging,
                   const std::map<std::string, std::set<std::string>>& kept) {
  for (const char* kind : {"images", "thumbs"}) {
    const fs::path folder = staging / kind;
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : entries) {
      std::error_code ignored;
      const std::string name = util::to_valid_utf8(entry.path().filename().string());
      auto slug = kept.find(name);
      if (slug == kept.end()) {
        // A plain file here is not a gallery's folder: it stays.
        if (entry.is_directory(ignored)) fs::remove_all(entry.path(), ignored);
        continue;
      }
      fs::directory_iterator files(entry.path(), ignored);
      // Also reached by a plain file named like a kept slug: it cannot be opened as a folder and
      // stays.
      if (ignored) continue;
      for (const fs::directory_entry& file : files) {
        if (!slug->second.contains(file.path().filename().string())) {
          std::error_code ignored_too;
          fs::remove_all(file.path(), ignored_too);
        }
      }
    }
  }
}

}  // namespace site
