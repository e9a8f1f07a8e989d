// The website build: the settings, the ticked collections and one of the built-in designs
// turned into a complete static site in the staging folder (site/staging.h):
//
//   index.html              the rendered design
//   assets/...              the files the design loads beside it (the panorama viewer)
//   contact.php             the mail script the page's contact form and share dialog post to
//   assets/portrait.jpg     the portrait, fitted into 900 x 900 (Lanczos3), when one is set
//   images/<slug>/<name>    web image of each published photo (site/export.h)
//   thumbs/<slug>/<name>    its thumbnail
//
// A build starts from the settings as stored and keeps nothing in memory; the exported images
// on disk are reused. Exports of galleries no longer published, and of photos that left a
// gallery, are removed; nothing else in the staging folder is touched besides the files above.
// Progress goes out as "site-progress" events with the stage "build".
//
// Threads: runs on the calling thread (a worker of the blocking pool), the image export on the
// export pool. Every build holds the staging lock for its whole run, so a build and a publish
// never run at once; a second caller waits. The catalogue lock is held only inside the
// catalogue's own listing calls. A build is a job of kind site_build; it is not cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/record.h"
#include "jobs/events.h"
#include "site/config.h"
#include "site/staging.h"
#include "site/templates.h"
#include "util/error.h"
#include "util/json.h"

namespace site {

inline constexpr int kPortraitBox = 900;
inline constexpr int kPortraitQuality = 85;

// The answer of a build. Written with keys in field order.
struct BuildReport {
  std::string staging_dir;  // display text
  uint64_t galleries = 0;   // one per collection id that names a collection (repeats count)
  uint64_t images = 0;      // photos on the page over all galleries, exported or reused
  uint64_t skipped = 0;     // repeats, unknown sources, missing originals, failed exports
  bool operator==(const BuildReport&) const = default;

  static constexpr auto fields() {
    return std::tuple{db::field("staging_dir", &BuildReport::staging_dir),
                      db::field("galleries", &BuildReport::galleries),
                      db::field("images", &BuildReport::images),
                      db::field("skipped", &BuildReport::skipped)};
  }
};

// Builds with the stored settings and the built-in designs; takes the staging lock itself.
util::Result<BuildReport> build_site(const jobs::Events& events);
// The same for a caller that already holds the staging lock (publishing, which builds first).
util::Result<BuildReport> build_site(const jobs::Events& events, const StagingLock& held);
// The same with the settings and the designs given (tests, and a caller that has the settings
// already). Errors, in the order they can occur:
//   "No collections selected — tick at least one collection to publish." (nothing touched);
//   the catalogue folder's or the file system's text for the staging folder;
//   the catalogue's text when sources, collections or a gallery's photos cannot be listed;
//   the file system's text for assets/, the portrait, index.html or contact.php;
//   "unknown template" (after all exports); the template engine's message.
util::Result<BuildReport> build_site_with(const SiteConfig& config,
                                          const std::vector<SiteTemplate>& designs,
                                          const jobs::Events& events, const StagingLock& held);

// The names of the built-in designs, in their fixed order.
std::vector<std::string> list_site_templates();

}  // namespace site
