// Reading and replacing files without ever leaving a torn one behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The whole file as bytes. The error text is the system's description of the failure.
Result<std::string> read_file(const std::filesystem::path& path);

struct ReplaceOptions {
  bool fsync = false;            // flush the data and the folder entry (for users' originals)
  bool keep_permissions = true;  // give the new file the permission bits of the old one
};

// Writes `bytes` to a new, uniquely named file in the target's folder and renames it over the
// target, so that readers see either the old file or the whole new one. A failure removes the
// temporary file and leaves the target as it was. The error text is the system's description.
Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    ReplaceOptions options = {});

}  // namespace util
