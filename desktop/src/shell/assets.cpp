/*
 * Maps request paths and names to embedded GResources and copies their bytes out. A request path
 * goes through page_file_key first, and the key it yields goes to page_file, which adds the
 * resource root and looks it up. The lookup registers the resources itself, so page_file and
 * shell_file need no earlier set-up call.
 */
#include "shell/assets.h"

#include <gio/gio.h>

#include <array>
#include <mutex>
#include <utility>

#include "util/text.h"

// Made by glib-compile-resources at build time.
extern "C" {
void cresk_page_register_resource(void);
void cresk_shell_register_resource(void);
}

namespace shell {
namespace {

// No slash at the end here, because page keys start with one: "/index.html" becomes
// "/cresk/page/index.html". Shell names have no leading slash, so kShellRoot ends with it.
constexpr std::string_view kPageRoot = "/cresk/page";
constexpr std::string_view kShellRoot = "/cresk/shell/";

std::optional<std::string> lookup(const std::string& path) {
  register_embedded_files();
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An embedded file of no bytes may come with a null data pointer; it gives an empty string,
  // which callers can tell from the nullopt of a missing file.
  std::string copy(data == nullptr ? "" : std::string(data, size));
  // The lookup handed over a reference, so it is released here, after the copy.
  g_bytes_unref(bytes);
  return copy;
}

}  // namespace

void register_embedded_files() {
  // Threads that arrive during the first registration wait in call_once until it is done, so none
  // of them looks up too early.
  static std::once_flag once;
  std::call_once(once, [] {
    cresk_page_register_resource();
    cresk_shell_register_resource();
  });
}

std::optional<std::string> page_file_key(std::string_view request_path) {
  // "/a.js?v=2" becomes "/a.js". Without "?" or "#" the whole path stays, since npos as a length
  // means the rest.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  if (request_path == "/") return std::string("/index.html");
  if (request_path.find('\0') != std::string_view::npos) return std::nullopt;
  // Every segment must be a plain name: the key is looked up as it is, so "." and ".." could
  // only ever name nothing, and refusing them keeps the rule obvious.
  std::string_view rest = request_path.substr(1);
  // "/vendor/a.js" passes as "vendor" and "a.js"; "/a/" and "//a" fail on an empty segment.
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return std::string(request_path);
}

std::string_view media_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},      {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"pdf", "application/pdf"},
      {"xml", "application/xml"},
  }};
  size_t slash = file_name.rfind('/');
  // The folder part goes first, so a dot in a folder name is not taken for the start of an
  // extension.
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "app.min.JS" gives "js" and so text/javascript. A name ending in a dot gives an empty
  // extension, which matches no entry.
  std::string extension = util::to_lower_ascii(base.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

std::string page_resource_path(std::string_view key) {
  return std::string(kPageRoot) + std::string(key);
}

std::string shell_resource_path(std::string_view name) {
  return std::string(kShellRoot) + std::string(name);
}

std::optional<std::string> page_file(std::string_view key) {
  return lookup(page_resource_path(key));
}

std::optional<std::string> shell_file(std::string_view name) {
  return lookup(shell_resource_path(name));
}

}  // namespace shell
