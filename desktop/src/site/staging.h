// The website's staging folder: `site_build` inside the catalogue folder, where a build writes
// the site, the local server serves it for the preview and publishing uploads it from.
//
// Threads: may be called from any thread (the folder is resolved afresh on every call).
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "util/error.h"

namespace site {

inline constexpr std::string_view kStagingFolderName = "site_build";

// The catalogue folder (db::app_data_dir) joined with "site_build". Does not create it. The
// catalogue folder's error passes through unchanged ("could not resolve app data dir").
util::Result<std::filesystem::path> staging_dir();

// Who holds it may change the staging folder. A build and a publish never run at once over
// it: each holds this lock from start to end, and a second caller waits for the first.
using StagingLock = std::unique_lock<std::mutex>;
[[nodiscard]] StagingLock staging_lock();

}  // namespace site
