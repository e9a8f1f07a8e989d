// The folder picker's backend: where to start (home, the disk root, mounted volumes), one
// folder's sub-folders with their media counts, and new folders.
//
// Nothing here touches the catalogue, sends events or keeps state between calls; every
// function may run on any thread. Names and paths become text for the page with invalid
// UTF-8 replaced by U+FFFD; file operations use the raw bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace transfers {

struct DriveInfo {
  std::string label;
  std::string path;
  bool removable = false;  // found in a volume area (not what kind of device it is)
  bool operator==(const DriveInfo&) const = default;
};
void to_json(util::OrderedJson& json, const DriveInfo& drive);

// Where volumes are looked for. The real areas come from the password database (the user's
// name and home, never the environment) and the system's mount table; tests give their own.
struct DriveAreas {
  std::optional<std::filesystem::path> home;
  // Folders whose folder entries are volumes (/media/$USER, /run/media/$USER).
  std::vector<std::filesystem::path> volume_folders;
  // The mount table (mountinfo format) and the folders below which its mount points count,
  // except those inside `volume_folders` (/media, /mnt).
  std::filesystem::path mount_table;
  std::vector<std::filesystem::path> mount_parents;
};
DriveAreas system_drive_areas();

// "Home" (when the home folder is known), "/", then every folder entry of each volume folder
// in directory order (links to folders included), then the mount points below the mount
// parents in mount-table order (octal escapes such as "\040" decoded), each once. Never fails.
std::vector<DriveInfo> list_drives(const DriveAreas& areas = system_drive_areas());

// One folder one level deep: {dirs, media_here, parent, path} with each sub-folder as
// {has_subdirs, media_count, name, path}; hidden entries and symbolic links are neither listed
// nor counted. Sub-folders sorted by their lower-cased names, byte for byte, stable.
// Errors: "Not a folder: {path}"; "{path}: {system's text}" when it cannot be read.
util::Result<util::Json> list_dirs(const std::string& path);

// Creates `parent` joined with the trimmed `name` (a "/" in it nests folders) and every
// missing folder above it; an existing folder is fine. Answers the joined path.
// Error: the system's text alone.
util::Result<std::string> create_dir(const std::string& parent, const std::string& name);

// The text lower-cased by full Unicode rules (invalid UTF-8 replaced first).
std::string lower_text(std::string_view text);

}  // namespace transfers
