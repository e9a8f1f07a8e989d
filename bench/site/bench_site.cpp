// The website build benchmark's worker (run.sh drives it):
//   bench_site PHOTOS_DIR
// catalogues every file of PHOTOS_DIR as one source in one collection (in a catalogue under
// $XDG_DATA_HOME), builds the site twice and prints one line per build: seconds, images and
// the peak resident memory in MB so far.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/measure.h"
#include "collections/collections.h"
#include "db/db.h"
#include "site/build.h"

namespace fs = std::filesystem;

namespace {

// The photos as a scan would have catalogued them; the content hashes only need to differ in
// their first 20 digits, which name the exports.
bool catalogue(const fs::path& photos_dir, db::CollectionId& collection_id) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(photos_dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  {
    auto guard = db::conn();
    if (!guard.execute("INSERT INTO sources (label, root_path) VALUES ('bench', ?1)",
                       {photos_dir.string()})) {
      return false;
    }
    auto tx = guard.begin();
    auto insert = guard.prepare(
        "INSERT INTO photos (sha256, source_id, relative_path, filename) "
        "VALUES (printf('%08x%056d', ?1, 0), 1, ?2, ?2)");
    if (!tx || !insert) return false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!insert->run({static_cast<int64_t>(i + 1), names[i]})) return false;
    }
    if (!tx->commit()) return false;
  }
  auto collection = collections::create("Bench");
  if (!collection) return false;
  std::vector<db::PhotoId> ids;
  for (size_t i = 0; i < names.size(); ++i) ids.emplace_back(static_cast<int64_t>(i + 1));
  if (!collections::add_photos(collection->id, ids)) return false;
  collection_id = collection->id;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_site PHOTOS_DIR\n");
    return 2;
  }
  if (auto opened = db::init(); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return 1;
  }
  site::SiteConfig config;
  config.collection_ids.emplace_back();
  if (!catalogue(argv[1], config.collection_ids.front())) {
    std::fprintf(stderr, "could not catalogue the photos\n");
    return 1;
  }
  config.template_name = "bench";
  const std::vector<site::SiteTemplate> designs = {
      {.name = "bench",
       .text = "{% for g in galleries %}{% for p in g.photos %}<img src=\"{{ p.src }}\">"
               "{% endfor %}{% endfor %}"}};
  for (const char* label : {"first", "second"}) {
    const auto start = std::chrono::steady_clock::now();
    auto report = site::build_site_with(config, designs, {}, site::staging_lock());
    const double seconds = bench::seconds_since(start);
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().message().c_str());
      return 1;
    }
    std::printf("%s seconds=%.3f images=%llu skipped=%llu peak_mb=%.1f\n", label, seconds,
                static_cast<unsigned long long>(report->images),
                static_cast<unsigned long long>(report->skipped), bench::peak_mb());
  }
  return 0;
}
