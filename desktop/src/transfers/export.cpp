/*
 * Copies originals one at a time through copy_into_folder. Only a destination that is not a folder
 * refuses the whole batch; after that a failing photo is counted and the loop goes on, so copied
 * plus failed equals the number of ids given.
 */
#include "transfers/export.h"

#include <sys/stat.h>

#include <filesystem>

#include "photos/photos.h"
#include "transfers/copy.h"
#include "util/log.h"

namespace transfers {
namespace fs = std::filesystem;

void to_json(util::OrderedJson& json, const ExportReport& report) {
  json = util::OrderedJson::object();
  json["copied"] = report.copied;
  json["failed"] = report.failed;
}

util::Result<ExportReport> export_photos(const std::vector<db::PhotoId>& photo_ids,
                                         const std::string& dest) {
  struct stat status {};
  // stat follows links, so a link to a folder is accepted. The test comes before the loop, so a
  // refusal copies nothing.
  if (dest.empty() || ::stat(dest.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return util::fail("Not a folder: " + dest);
  }
  ExportReport report;
  for (const db::PhotoId id : photo_ids) {
    auto original = photos::original_path(id);
    if (!original || !is_existing_file(*original)) {
      ++report.failed;
      continue;
    }
    auto copy = copy_into_folder(*original, dest);
    if (!copy) {
      util::log_line("export copy failed " + original->string() + ": " + copy.error().message());
      ++report.failed;
      continue;
    }
    ++report.copied;
  }
  return report;
}

}  // namespace transfers
