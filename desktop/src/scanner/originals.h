// The user's original files: where they are, and the page's three ways to reach them.
//
// Every function here holds the catalogue lock only for its one query and does file and
// child-process work without it; none changes the catalogue or any file. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "db/ids.h"
#include "util/error.h"

namespace scanner {

// The original's bytes as a data URL "data:<mime>;base64,..." (image/jpeg when the stored
// type is null); for a RAW file its embedded preview, else its thumbnail, as image/jpeg; for
// a HEIC or HEIF picture a JPEG made from it (its own bytes when it cannot be converted).
// Errors: "no preview available for RAW file {}", "read original ({}): {}", catalogue text.
util::Result<std::string> original_data_url(db::PhotoId photo_id);

// How originals reach the desktop: the shell's opener in the application, a recorder in
// tests. Both receive the original's absolute path (raw bytes), never an option.
struct Launcher {
  // Opens with the default application; an error says what failed.
  std::function<util::Status(const std::filesystem::path&)> open_and_wait;
  // Shows the file in the file manager; an error when nothing could be started.
  std::function<util::Status(const std::filesystem::path&)> reveal;
};

// Opens the original with the desktop's default application through the launcher.
// Error: "open failed: {}" with the launcher's text.
util::Status open_original(db::PhotoId photo_id, const Launcher& launcher);

// Shows the original in the file manager. Error: "open -R failed: {}" when nothing could be
// started.
util::Status reveal_original(db::PhotoId photo_id, const Launcher& launcher);

}  // namespace scanner
