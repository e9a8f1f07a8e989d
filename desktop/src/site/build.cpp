/*
 * Builds a static photo site in the staging folder from the stored or given settings. The two
 * shorter overloads only obtain what is lacking, first the staging lock and then the settings with
 * the built-in designs, and end in the one function that does the work. That function clears the
 * old page, exports each chosen gallery while gathering one JSON tree, prunes stale exports, then
 * renders the design over that tree and writes the files beside it. Errors travel back as results,
 * and a photo or portrait that cannot be used is left out instead of ending the build.
 */
#include "site/build.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "collections/collections.h"
#include "jobs/job.h"
#include "photos/photos.h"
#include "scanner/thumbs.h"
#include "site/build_steps.h"
#include "site/events.h"
#include "site/export.h"
#include "site/template.h"
#include "sources/sources.h"
#include "util/files.h"
#include "util/text.h"

namespace site {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStage = "build";
// With the newest-first listing, a collection larger than this loses its oldest photos, and those
// are not counted as skipped.
constexpr int64_t kGalleryLimit = 100000;
// Serves both as the path below the staging folder and as the URL in the page, so it must stay
// relative. write_portrait creates the "assets" folder by its own literal, which has to match.
constexpr std::string_view kPortraitUrl = "assets/portrait.jpg";

// Uses the error-code overload so that nothing is thrown: a path that cannot be examined counts as
// no file.
bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// tm_year counts from 1900, so 125 gives "2025". gmtime_r fills the caller's own struct, where
// gmtime would share a static one between threads.
std::string utc_year() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  return fmt::format("{:04}", parts.tm_year + 1900);
}

util::Status write_site_file(const fs::path& target, std::string_view text) {
  return util::replace_file(target, text, {.keep_permissions = false, .mode = 0644});
}

// The photos of a collection, newest first, its cover (when still a visible member) in front.
util::Result<std::vector<photos::Photo>> gallery_photos(const collections::Collection& collection) {
  photos::Filters filters;
  filters.collection_id = collection.id;
  auto listed = photos::list(filters, photos::SortOrder::DateDesc, kGalleryLimit, 0);
  if (!listed) return util::fail(listed.error());
  if (collection.cover_photo_id) {
    auto cover = std::find_if(listed->begin(), listed->end(), [&](const photos::Photo& photo) {
      return photo.id == *collection.cover_photo_id;
    });
    // Moves the cover to the front and shifts the photos before it back by one, keeping their
    // order: A B C D with cover C becomes C A B D. When the cover is not in the list the range is
    // empty and nothing moves; std::next must not be applied to the end iterator.
    std::rotate(listed->begin(), cover, cover == listed->end() ? cover : std::next(cover));
  }
  return listed;
}

// The portrait fitted into 900 x 900 as assets/portrait.jpg. Answers whether the site has one:
// a portrait that cannot be decoded (or in a format we do not read) is left out. Errors:
// assets/ cannot be made or the portrait cannot be written.
util::Result<bool> write_portrait(const fs::path& staging, const std::string& portrait_path) {
  if (portrait_path.empty() || !exists_as_file(portrait_path)) return false;
  std::error_code ec;
  // The build has removed assets/ before this runs, so the folder is made anew here.
  fs::create_directories(staging / "assets", ec);
  if (ec) return util::fail(util::os_error_text(ec.value()));
  auto jpeg =
      scanner::render_still_file(portrait_path, {.box = kPortraitBox,
                                                 .quality = kPortraitQuality,
                                                 .filter = scanner::ResizeFilter::lanczos3});
  if (!jpeg) return false;
  if (auto written = write_site_file(staging / kPortraitUrl, *jpeg); !written) {
    return util::fail(written.error());
  }
  return true;
}

// Gathers the values a design can use. Socials start as an explicit array, so a site without them
// still hands over an empty list. Without a portrait, portrait_url is an empty string and the key
// remains present.
util::Json template_context(const SiteConfig& config, util::Json galleries, bool has_portrait) {
  util::Json socials = util::Json::array();
  for (const Social& social : config.socials) {
    socials.push_back({{"name", social.name}, {"url", social.url}, {"icon", social.icon}});
  }
  return util::Json{
      {"site_title", config.site_title},
      {"site_url", clean_site_url(config.site_url)},
      {"tagline", config.tagline},
      {"photographer_name", config.photographer_name},
      {"year", utc_year()},
      {"about_text", config.about_text},
      {"about_paragraphs", about_paragraphs(config.about_text)},
      {"portrait_url", has_portrait ? std::string(kPortraitUrl) : std::string()},
      {"contact_email", config.contact_email},
      {"contact_phone", config.contact_phone},
      {"socials", std::move(socials)},
      {"galleries", std::move(galleries)},
      {"accent_color", config.accent_color},
      {"font_heading", config.font_heading},
      {"font_body", config.font_body},
      {"show_captions", config.show_captions},
      {"watermark_text", config.watermark_text},
  };
}

}  // namespace

util::Result<BuildReport> build_site_with(const SiteConfig& config,
                                          const std::vector<SiteTemplate>& designs,
                                          const jobs::Events& events, const StagingLock& held) {
  (void)held;  // proof that the caller holds the staging lock
  // The job starts before the settings are checked, so even a build refused for an empty selection
  // is registered. Only the path that reaches the end calls succeed().
  jobs::Job job = jobs::registry().start(jobs::JobKind::site_build);
  if (config.collection_ids.empty()) {
    return util::fail("No collections selected — tick at least one collection to publish.");
  }
  auto staging = staging_dir();
  if (!staging) return util::fail(staging.error());
  std::error_code ec;
  fs::create_directories(*staging, ec);
  if (ec) return util::fail(util::os_error_text(ec.value()));
  // The old page goes first and is written again only after exports and rendering have worked.
  // Removing assets/ whole keeps files of a previously used design from staying behind. Neither
  // call treats a missing target as an error.
  fs::remove(*staging / "index.html", ec);
  fs::remove_all(*staging / "assets", ec);
  emit(events, kStage, "Preparing staging folder...");

  // Only the roots are needed: no source's disk is asked whether it is there.
  auto sources = sources::list_all([](const std::string&) { return false; });
  if (!sources) return util::fail(sources.error());
  SourceRoots roots;
  for (const sources::Source& source : *sources) roots.emplace(source.id, source.root_path);
  auto collections = collections::list_all();
  if (!collections) return util::fail(collections.error());

  ExportRun run{.staging_dir = *staging, .events = events};
  BuildReport report{.staging_dir = util::to_valid_utf8(staging->string())};
  std::map<std::string, std::set<std::string>> kept;
  util::Json galleries = util::Json::array();
  for (const db::CollectionId id : config.collection_ids) {
    auto collection =
        std::find_if(collections->begin(), collections->end(),
                     [id](const collections::Collection& c) { return c.id == id; });
    // An id whose collection no longer exists is passed over and counts in no figure of the
    // report.
    if (collection == collections->end()) continue;
    const std::string slug = slug_of(collection->name);
    emit(events, kStage, fmt::format("Exporting collection \"{}\"...", collection->name));
    auto listed = gallery_photos(*collection);
    if (!listed) return util::fail(listed.error());
    const std::vector<SelectedPhoto> selected = select_photos(*listed, roots);
    // First of two places that count skips. With 10 photos listed and 8 selected this adds 2; if
    // one of the 8 then has no export result, the report ends with 3 skipped and 7 images.
    report.skipped += listed->size() - selected.size();
    const auto results = export_gallery(run, slug, selected);
    // Indexing creates the entry even if no photo is exported, so the slug is still known to the
    // pruning. Collections with the same slug share one set, and their names add up.
    std::set<std::string>& kept_names = kept[slug];
    util::Json records = util::Json::array();
    for (const std::optional<PhotoRecord>& result : results) {
      if (!result) {
        ++report.skipped;
        continue;
      }
      // Keeps only the file name: "images/alps/a.jpg" gives "a.jpg". Without a slash, rfind
      // returns npos, and adding 1 wraps to 0, which takes the whole string.
      kept_names.insert(result->src.substr(result->src.rfind('/') + 1));
      records.push_back({{"src", result->src},
                         {"thumb", result->thumb},
                         {"caption", result->caption},
                         {"width", result->width},
                         {"height", result->height},
                         {"is360", result->is360}});
      ++report.images;
    }
    galleries.push_back({{"name", collection->name},
                         {"slug", slug},
                         {"cover_focus", collection->cover_focus},
                         {"photos", std::move(records)}});
  }
  // Must be read before galleries is moved into the template context below.
  report.galleries = galleries.size();
  // Runs after the loop because the kept names are complete only then; pruning earlier would treat
  // galleries still to come as unpublished.
  prune_exports(*staging, kept);

  auto has_portrait = write_portrait(*staging, config.portrait_path);
  if (!has_portrait) return util::fail(has_portrait.error());
  emit(events, kStage, "Rendering template...");

  auto design = std::find_if(designs.begin(), designs.end(),
                             [&](const SiteTemplate& d) { return d.name == config.template_name; });
  if (design == designs.end()) return util::fail("unknown template");
  auto page = render_template(
      design->text, template_context(config, std::move(galleries), *has_portrait), "site.html");
  if (!page) return util::fail(page.error());
  if (auto written = write_site_file(*staging / "index.html", *page); !written) {
    return util::fail(written.error());
  }
  for (const SiteAsset& file : design->files) {
    const fs::path target = *staging / file.path;
    // A design's file may lie in a subfolder, so its parent is created for each one.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return util::fail(util::os_error_text(ec.value()));
    if (auto written = write_site_file(target, file.bytes); !written) {
      return util::fail(written.error());
    }
  }
  if (auto written =
          write_site_file(*staging / "contact.php",
                          contact_php(config.contact_email, config.site_title, config.site_url));
      !written) {
    return util::fail(written.error());
  }
  emit(events, kStage, "Build complete.");
  job.succeed();
  return report;
}

util::Result<BuildReport> build_site(const jobs::Events& events, const StagingLock& held) {
  // Nothing in the build uses the password, so the settings are loaded without it.
  auto config = load_config(Password::leave_empty);
  if (!config) return util::fail(config.error());
  return build_site_with(*config, builtin_templates(), events, held);
}

util::Result<BuildReport> build_site(const jobs::Events& events) {
  // Taken before the settings are loaded, so a build that had to wait uses the settings as they
  // are after the wait. The local variable holds the lock until the result is ready.
  const StagingLock held = staging_lock();
  return build_site(events, held);
}

// These are the names that a configuration's template_name is compared with, exactly, when a build
// picks its design.
std::vector<std::string> list_site_templates() {
  std::vector<std::string> names;
  for (const SiteTemplate& design : builtin_templates()) names.emplace_back(design.name);
  return names;
}

}  // namespace site
