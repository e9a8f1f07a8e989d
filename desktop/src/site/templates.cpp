#include "site/templates.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "site/embedded_files.h"

namespace site {
namespace {

std::string_view embedded(std::string_view key) {
  auto bytes = embedded_file(key);
  // Every key below is compiled in by the build; a missing one is a broken build.
  if (!bytes) throw std::logic_error("site: embedded file missing: " + std::string(key));
  return *bytes;
}

// The spaces and tabs that start the line of `text` holding `at`.
std::string_view indentation_at(std::string_view text, size_t at) {
  size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = std::min(text.find_first_not_of(" \t", start), at);
  return text.substr(start, end - start);
}

// `part` with `indent` before each of its lines after the first (but the empty ones).
std::string indented(std::string_view part, std::string_view indent) {
  std::string text;
  for (size_t pos = 0; pos < part.size();) {
    size_t end = part.find('\n', pos);
    end = end == std::string_view::npos ? part.size() : end + 1;
    if (pos > 0 && part[pos] != '\n') text.append(indent);
    text.append(part, pos, end - pos);
    pos = end;
  }
  return text;
}

// A design's file names its shared parts with "{#include NAME#}" (a comment to the template
// language, so a part left out could never print); each is replaced by templates/NAME, whose own
// parts are replaced in turn. A part's lines after its first continue at the indentation of the
// line that includes it, so a part is written at no indentation of its own and fits any place.
std::string with_shared_parts(std::string_view design, int depth = 0) {
  // The parts are compiled in: parts that include each other without end are a broken build.
  if (depth > 4) throw std::logic_error("site: shared parts include each other in a loop");
  static constexpr std::string_view kOpen = "{#include ";
  static constexpr std::string_view kClose = "#}";
  std::string text;
  size_t pos = 0;
  for (size_t at; (at = design.find(kOpen, pos)) != std::string_view::npos;) {
    size_t end = design.find(kClose, at);
    if (end == std::string_view::npos) break;
    text.append(design, pos, at - pos);
    std::string part(design.substr(at + kOpen.size(), end - at - kOpen.size()));
    text.append(indented(with_shared_parts(embedded("templates/" + part), depth + 1),
                         indentation_at(design, at)));
    pos = end + kClose.size();
  }
  text.append(design, pos);
  return text;
}

const std::array<SiteAsset, 2>& assets() {
  static const std::array<SiteAsset, 2> files = {
      SiteAsset{"assets/pannellum/pannellum.js", embedded("pannellum/pannellum.js")},
      SiteAsset{"assets/pannellum/pannellum.css", embedded("pannellum/pannellum.css")},
  };
  return files;
}

}  // namespace

const std::vector<SiteTemplate>& builtin_templates() {
  static const std::vector<SiteTemplate> templates = [] {
    struct Row {
      std::string_view name, label, description, theme;
    };
    static constexpr Row kRows[] = {
        {"mono", "Mono", "Stark black & white masonry", "light"},
        {"editorial", "Editorial", "Newspaper serif — photojournalism", "light"},
        {"noir", "Noir", "Full-bleed dark, cinematic", "dark"},
        {"gallery-white", "Gallery White", "Airy white cube gallery", "light"},
        {"frontline", "Frontline", "Bold news ticker + tight grid", "light"},
        {"album", "Album", "Soft serif — weddings & family", "light"},
    };
    std::vector<SiteTemplate> list;
    for (const Row& row : kRows) {
      std::string design(embedded("templates/" + std::string(row.name) + ".html"));
      list.push_back(SiteTemplate{row.name, row.label, row.description, row.theme,
                                  with_shared_parts(design), assets()});
    }
    return list;
  }();
  return templates;
}

const SiteTemplate* find_builtin_template(std::string_view name) {
  for (const SiteTemplate& t : builtin_templates()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace site
