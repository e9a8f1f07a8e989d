/*
 * Joins the staging folder's name to the catalogue folder and hands out one process-wide mutex,
 * already locked, to callers.
 */
#include "site/staging.h"

#include "db/db.h"

namespace site {

util::Result<std::filesystem::path> staging_dir() {
  util::Result<std::filesystem::path> folder = db::app_data_dir();
  if (!folder) return util::fail(folder.error());
  return *folder / kStagingFolderName;
}

StagingLock staging_lock() {
  static std::mutex staging;
  return StagingLock(staging);
}

}  // namespace site
