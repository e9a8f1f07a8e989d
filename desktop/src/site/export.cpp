/*
 * Chooses a gallery's photos and writes each into the staging folder as a web image and a
 * thumbnail. select_photos makes the list; export_gallery spreads it over a shared worker pool;
 * for each photo export_photo reuses a finished pair or renders one and returns its paths, size
 * and caption. A photo that fails is logged and leaves an empty slot, so the rest of the gallery
 * goes on. File names come from the hash alone, which lets a later run recognise earlier exports.
 */
#include "site/export.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "jobs/batch_pool.h"
#include "media/image_library.h"
#include "media/kinds.h"
#include "scanner/thumbs.h"
#include "site/events.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace site {
namespace fs = std::filesystem;

namespace {

constexpr size_t kExportNameDigits = 20;
constexpr uint64_t kAnnounceEvery = 25;

bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The one pool the website's exports run on, one worker per logical processor, made on first
// use and kept for the life of the process. One gallery at a time uses it.
struct ExportPool {
  std::mutex mutex;
  std::unique_ptr<jobs::BatchPool> pool;  // none when no worker could be started
};

ExportPool& export_pool() {
  // A static local is initialised once even when threads arrive together. The object is never
  // deleted, so its workers are not torn down while other statics are being destroyed at exit.
  static ExportPool* shared = [] {
    // The image library changes the environment when it starts: before any worker exists.
    media::start_image_library();
    auto* made = new ExportPool();
    if (auto pool = jobs::BatchPool::create(0)) made->pool = std::move(*pool);
    return made;
  }();
  return *shared;
}

util::Status create_folder_of(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    return util::fail(util::Error(util::os_error_text(ec.value()))
                          .context(fmt::format("create folder {}",
                                               util::to_valid_utf8(file.parent_path().string()))));
  }
  return {};
}

util::Status write_image(const fs::path& target, std::string_view jpeg) {
  if (auto written = util::replace_file(target, jpeg, {.keep_permissions = false}); !written) {
    return util::fail(std::move(written.error())
                          .context(fmt::format("write {}", util::to_valid_utf8(target.string()))));
  }
  return {};
}

// The original, else a RAW file's embedded preview, else the catalogue thumbnail: the first
// that decodes.
util::Result<scanner::StillPair> render_from_best_source(const SelectedPhoto& photo) {
  const scanner::PairShape shape{.large_box = kWebImageBox,
                                 .large_quality = kWebImageQuality,
                                 .small_box = kThumbBox,
                                 .small_quality = kThumbQuality};
  // Each source is tried by rendering it, so a damaged original moves on to the next one. Errors
  // of the earlier sources are dropped; the one returned comes from the thumbnail.
  if (auto pair = scanner::render_still_pair_file(photo.original, shape)) return pair;
  if (media::is_raw(photo.original)) {
    if (auto preview = scanner::raw_preview_bytes(photo.original)) {
      if (auto pair = scanner::render_still_pair_bytes(*preview, shape)) return pair;
    }
  }
  auto thumb = scanner::thumb_path_for(photo.sha256);
  if (!thumb) return util::fail(thumb.error());
  auto pair = scanner::render_still_pair_file(*thumb, shape);
  if (!pair) {
    return util::fail(std::move(pair.error())
                          .context(fmt::format("no decodable image for {}",
                                               util::to_valid_utf8(photo.original.string()))));
  }
  return pair;
}

struct Paths {
  std::string src;
  std::string thumb;
  fs::path web_file;
  fs::path thumb_file;
};

Paths paths_of(const fs::path& staging, std::string_view slug, std::string_view sha256) {
  const std::string name = export_name(sha256);
  Paths paths{.src = fmt::format("images/{}/{}", slug, name),
              .thumb = fmt::format("thumbs/{}/{}", slug, name)};
  // An empty slug puts the files straight into images/ and thumbs/.
  paths.web_file = staging / "images" / std::string(slug) / name;
  paths.thumb_file = staging / "thumbs" / std::string(slug) / name;
  return paths;
}

util::Result<PhotoRecord> export_or_reuse(const fs::path& staging, std::string_view slug,
                                          const SelectedPhoto& photo) {
  const Paths paths = paths_of(staging, slug, photo.sha256);
  PhotoRecord record{
      .src = paths.src, .thumb = paths.thumb, .caption = photo.caption, .is360 = photo.is_360};
  // Both files must be there: with one missing, both are made again. Their existence is the whole
  // test, because the name follows the hash.
  if (exists_as_file(paths.web_file) && exists_as_file(paths.thumb_file)) {
    auto size = scanner::read_still_size(paths.web_file);
    record.width = size ? size->width : kUnknownWidth;
    record.height = size ? size->height : kUnknownHeight;
    return record;
  }
  if (auto made = create_folder_of(paths.web_file); !made) return util::fail(made.error());
  if (auto made = create_folder_of(paths.thumb_file); !made) return util::fail(made.error());
  // Rendered before either image is written, so a photo that cannot be decoded leaves no new image
  // file behind. If the second write fails, the first file stays, and the next run finds half a
  // pair and renders both again.
  auto pair = render_from_best_source(photo);
  if (!pair) return util::fail(pair.error());
  if (auto written = write_image(paths.web_file, pair->large_jpeg); !written) {
    return util::fail(written.error());
  }
  if (auto written = write_image(paths.thumb_file, pair->small_jpeg); !written) {
    return util::fail(written.error());
  }
  record.width = pair->source.width;
  record.height = pair->source.height;
  return record;
}

}  // namespace

std::string export_name(std::string_view sha256) {
  // substr takes what there is when the hash is shorter than twenty characters. The ending is .jpg
  // whatever the original's type, as both exports are JPEG.
  return std::string(sha256.substr(0, kExportNameDigits)) + ".jpg";
}

std::string caption_of(const std::optional<std::string>& iptc_json) {
  if (!iptc_json) return {};
  // With exceptions off, broken JSON gives a discarded value, which is no object and so ends in an
  // empty caption like the other mismatches.
  const util::Json fields = util::Json::parse(*iptc_json, nullptr, /*allow_exceptions=*/false);
  if (!fields.is_object()) return {};
  auto caption = fields.find("caption");
  if (caption == fields.end() || !caption->is_string()) return {};
  return caption->get<std::string>();
}

std::vector<SelectedPhoto> select_photos(const std::vector<photos::Photo>& listed,
                                         const SourceRoots& roots) {
  std::vector<SelectedPhoto> selected;
  // Two photos with one hash would get the same export name and could be written by two workers at
  // once. The set holds views into `listed`, which outlives it.
  std::set<std::string_view> seen;
  for (const photos::Photo& photo : listed) {
    if (!seen.insert(photo.sha256).second) continue;
    auto root = roots.find(photo.source_id);
    if (root == roots.end()) continue;
    fs::path original = root->second / photo.relative_path;
    if (!exists_as_file(original)) continue;
    selected.push_back(SelectedPhoto{.original = std::move(original),
                                     .sha256 = photo.sha256,
                                     .caption = caption_of(photo.iptc_json),
                                     .is_360 = photo.is_360});
  }
  return selected;
}

std::optional<PhotoRecord> export_photo(ExportRun& run, std::string_view slug,
                                        const SelectedPhoto& photo) {
  auto record = export_or_reuse(run.staging_dir, slug, photo);
  if (!record) {
    util::log_line(fmt::format("export failed {}: {}", util::to_valid_utf8(photo.original.string()),
                               record.error().long_form()));
    return std::nullopt;
  }
  // fetch_add returns the value before the addition, so the 25th success reads 24 and announces
  // 25. Each worker gets a different number, so a multiple of 25 is announced once; failures
  // returned above and are not counted.
  const uint64_t count = run.exported.fetch_add(1) + 1;
  if (count % kAnnounceEvery == 0) {
    emit(run.events, "build", fmt::format("Exported {} images...", count));
  }
  return std::move(*record);
}

std::vector<std::optional<PhotoRecord>> export_gallery(ExportRun& run, std::string_view slug,
                                                       const std::vector<SelectedPhoto>& photos) {
  // One slot for each photo, made before the workers start: each task writes its own slot and no
  // other, which needs no lock and keeps the order of `photos`. An empty slot is a failed export.
  std::vector<std::optional<PhotoRecord>> results(photos.size());
  auto task = [&](size_t i) { results[i] = export_photo(run, slug, photos[i]); };
  ExportPool& shared = export_pool();
  std::lock_guard lock(shared.mutex);
  if (shared.pool) {
    shared.pool->for_each_index(photos.size(), task);
  } else {
    // Without workers the same task runs in order on the calling thread, still under the lock.
    for (size_t i = 0; i < photos.size(); ++i) task(i);
  }
  return results;
}

}  // namespace site
