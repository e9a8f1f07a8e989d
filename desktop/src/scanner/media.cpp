/*
 * Sorts files into RAW, video, PDF and other stills by looking up the name's last extension in
 * fixed tables. Each test goes through lower_extension, which lower-cases the text and answers
 * nullopt where a name has no usable extension, so the tables hold lower-case entries and are
 * compared exactly. The tables are constant and nothing else is shared, so calls need no order and
 * no lock.
 */
#include "scanner/media.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/text.h"

namespace scanner {
namespace fs = std::filesystem;

namespace {

// An entry here may lack a row in kMime: 3fr, iiq and srw count as RAW, yet mime_for gives nullopt
// for them, as it does for insv and insp.
constexpr std::array<std::string_view, 16> kRaw = {"cr2", "cr3", "nef", "nrw", "arw", "srf",
                                                   "sr2", "raf", "orf", "rw2", "dng", "pef",
                                                   "3fr", "iiq", "x3f", "srw"};
constexpr std::array<std::string_view, 5> kVideo = {"mp4", "mov", "m4v", "avi", "insv"};
constexpr std::array<std::string_view, 7> kStill = {"jpg",  "jpeg", "png", "webp",
                                                    "heic", "heif", "insp"};

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};
// The first type the common extension table lists for each extension we take; srf's first
// entry there is text/plain, and that is what the catalogue has always stored.
constexpr std::array<MimeRow, 24> kMime = {{
    {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
    {"png", "image/png"},           {"webp", "image/webp"},
    {"heic", "image/heic"},         {"heif", "image/heif"},
    {"cr2", "image/x-canon-cr2"},   {"cr3", "image/x-canon-cr3"},
    {"nef", "image/x-nikon-nef"},   {"nrw", "image/x-nikon-nrw"},
    {"arw", "image/x-sony-arw"},    {"srf", "text/plain"},
    {"sr2", "image/x-sony-sr2"},    {"raf", "image/x-fuji-raf"},
    {"orf", "image/x-olympus-orf"}, {"rw2", "image/x-panasonic-rw2"},
    {"dng", "image/x-adobe-dng"},   {"pef", "image/x-pentax-pef"},
    {"x3f", "image/x-sigma-x3f"},   {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},     {"m4v", "video/x-m4v"},
    {"avi", "video/x-msvideo"},     {"pdf", "application/pdf"},
}};

template <size_t N>
bool listed(const std::optional<std::string>& extension,
            const std::array<std::string_view, N>& list) {
  return extension && std::find(list.begin(), list.end(), *extension) != list.end();
}

}  // namespace

std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".jpg" gives nullopt. "a.tar.GZ" gives
  // "gz", and "photo." gives an empty string, which is a value but matches no table.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!util::is_valid_utf8(extension)) return std::nullopt;
  return util::to_lower_ascii(extension);
}

bool is_raw(const fs::path& path) {
  return listed(lower_extension(path), kRaw);
}
bool is_video(const fs::path& path) {
  return listed(lower_extension(path), kVideo);
}
bool is_pdf(const fs::path& path) {
  auto extension = lower_extension(path);
  return extension && *extension == "pdf";
}

bool is_media(const fs::path& path) {
  const std::string name = path.filename().string();
  // A name that is not valid UTF-8 skips the hidden-name tests and is judged by its extension
  // alone, which can still be readable after the last dot.
  if (!name.empty() && util::is_valid_utf8(name)) {
    if (name.front() == '.') return false;
    const std::string lower = util::to_lower_ascii(name);
    if (lower == "desktop.ini" || lower == "thumbs.db") return false;
  }
  auto extension = lower_extension(path);
  return listed(extension, kStill) || listed(extension, kRaw) || listed(extension, kVideo) ||
         (extension && *extension == "pdf");
}

std::optional<std::string> mime_for(const fs::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return std::nullopt;
  for (const auto& row : kMime) {
    if (row.extension == *extension) return std::string(row.mime);
  }
  return std::nullopt;
}

}  // namespace scanner
