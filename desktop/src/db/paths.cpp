// Where the catalogue lives: the default folder, the pointer file and their resolution.
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <system_error>

#include "db/db.h"
#include "util/files.h"
#include "util/text.h"

namespace db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultFolderName = "BrivellaCresk";
constexpr std::string_view kPointerFileName = "_location.txt";

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path (the XDG rule), else
// ~/.local/share with the home folder from $HOME or the password database.
std::optional<fs::path> user_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  std::string home;
  if (const char* env_home = std::getenv("HOME"); env_home && env_home[0] != '\0') {
    home = env_home;
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::nullopt;
  return fs::path(home) / ".local" / "share";
}

}  // namespace

util::Result<fs::path> pointer_dir() {
  auto base = user_data_folder();
  if (!base) return util::fail("could not resolve app data dir");
  fs::path folder = *base / kDefaultFolderName;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return util::fail(fmt::format("could not create {}: {}", folder.string(), error.message()));
  }
  return folder;
}

util::Status set_pointer(const std::optional<fs::path>& folder) {
  auto dir = pointer_dir();
  if (!dir) return util::fail(dir.error());
  fs::path pointer = *dir / kPointerFileName;
  if (!folder) {
    std::error_code ignored;
    fs::remove(pointer, ignored);
    return {};
  }
  if (auto written =
          util::replace_file(pointer, util::to_valid_utf8(folder->string()), {.fsync = true});
      !written) {
    // The page shows the outermost message only, so the system's reason goes into it.
    return util::fail(fmt::format("write {}: {}", pointer.string(), written.error().message()));
  }
  return {};
}

util::Result<bool> is_default_location() {
  auto dir = pointer_dir();
  if (!dir) return util::fail(dir.error());
  std::error_code ignored;
  return !fs::is_regular_file(*dir / kPointerFileName, ignored);
}

util::Result<fs::path> app_data_dir() {
  auto dir = pointer_dir();
  if (!dir) return util::fail(dir.error());
  fs::path pointer = *dir / kPointerFileName;
  std::error_code ignored;
  if (!fs::is_regular_file(pointer, ignored)) return *dir;
  auto text = util::read_file(pointer);
  if (!text || util::to_valid_utf8(*text) != *text) return *dir;
  fs::path named = util::trim(*text);
  if (named.empty() || !fs::is_directory(named, ignored)) return *dir;
  return named;
}

}  // namespace db
