// The six built-in designs of the portfolio website.
//
// Each design is one template text for the template language (site/template.h): a complete
// single page (index.html) with its style sheet and script inline, rendered with the build's
// template context. The six share one skeleton, one style sheet for the lightbox, share dialog
// and theme switch, and one page script; they differ in layout, typography, palette, texts and a
// few effects. The page also loads the files of `files` (the panorama viewer), which the build
// writes into the staging folder beside index.html, under their paths.
//
// Everything here is compiled into the program; nothing is read from disk. The list is made on
// first use and then never changes: any thread may read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// A file the rendered page needs beside it, by its path inside the staging folder.
struct SiteAsset {
  std::string_view path;   // "assets/pannellum/pannellum.js"
  std::string_view bytes;  // lives as long as the program
};

struct SiteTemplate {
  std::string_view name;          // "mono": what the setting `template` names
  std::string_view label;         // "Mono": what the website builder shows
  std::string_view description;   // "Stark black & white masonry"
  std::string_view native_theme;  // "light" or "dark": the page's theme until a visitor picks one
  std::string text;               // the whole template text
  std::span<const SiteAsset> files;  // written beside index.html (the same for all six)
};

// The six designs in their fixed order: mono, editorial, noir, gallery-white, frontline, album.
const std::vector<SiteTemplate>& builtin_templates();

// The design whose name equals `name` exactly (case-sensitive, not trimmed), or nullptr.
const SiteTemplate* find_builtin_template(std::string_view name);

}  // namespace site
