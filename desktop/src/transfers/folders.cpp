/*
 * Reads the password database, the mount table and directories to tell a folder picker where to
 * start and what a folder holds. system_drive_areas gathers the places to look in, and list_drives
 * turns them into one list where a volume reached twice appears once. list_dirs opens the folder,
 * then opens its sub-folders relative to that descriptor to count their media, and sorts them with
 * lower_text as the key. Folder closes its stream when it goes out of scope, early returns
 * included. No function keeps anything for the next call.
 */
#include "transfers/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "media/kinds.h"
#include "util/text.h"

namespace transfers {
namespace fs = std::filesystem;

namespace {

// Other stands for links, pipes, sockets and devices alike; list_dirs passes over it.
enum class EntryType { Folder, File, Other };

// The entry's own type (links not followed), from the directory entry where the file system
// gives it, else from one status call. None when it cannot be read.
std::optional<EntryType> entry_type(int folder_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat status {};
    if (::fstatat(folder_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // The remaining kinds are folded into DT_LNK, because the tests below only tell folders and
    // files from the rest.
    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
  }
  if (type == DT_DIR) return EntryType::Folder;
  if (type == DT_REG) return EntryType::File;
  return EntryType::Other;
}

// Owns an open directory stream.
class Folder {
 public:
  // The stream may be null after a failed open, so callers test get() before they call next().
  explicit Folder(DIR* dir) : dir_(dir) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (dir_) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }
  // The next entry other than "." and "..", or nullptr at the end (or on a read error).
  const dirent* next() {
    // The entry belongs to the stream and may be overwritten by the next readdir, so a caller must
    // be done with it, or have copied the name, before asking again.
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

Folder open_folder(const fs::path& path) {
  return Folder(::opendir(path.c_str()));
}
// Opens a sub-folder relative to its parent's descriptor, so the path above it is not resolved
// again. O_NOFOLLOW makes a link fail here, whereas open_folder follows one.
Folder open_folder_at(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Folder(nullptr);
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds; after a failure it must still be
  // closed here.
  if (!dir) ::close(fd);
  return Folder(dir);
}

bool is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string text_of(const fs::path& path) {
  return util::to_valid_utf8(path.string());
}

// "\040" and the other octal escapes of the mount table decoded.
std::string decode_mount_field(std::string_view field) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string decoded;
  for (size_t i = 0; i < field.size(); ++i) {
    // The length test leaves room for the backslash and three digits. For "\040" the digits give
    // (0 << 6) | (4 << 3) | 0 = 32, a space, and i skips them. A shorter or non-octal sequence is
    // copied as it stands.
    if (field[i] == '\\' && i + 4 <= field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      decoded += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                   (field[i + 3] - '0'));
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

// Whether `path` lies strictly below `folder` (by components, not by text).
bool is_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Against the folder /media, the path /media/usb has "usb" left over and is below it; /mediafoo
  // differs in the component itself; /media has nothing left over and is not below itself.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

}  // namespace

void to_json(util::OrderedJson& json, const DriveInfo& drive) {
  json = util::OrderedJson::object();
  json["label"] = drive.label;
  json["path"] = drive.path;
  json["removable"] = drive.removable;
}

DriveAreas system_drive_areas() {
  DriveAreas areas;
  areas.mount_table = "/proc/self/mountinfo";
  areas.mount_parents = {"/media", "/mnt"};
  // The strings in `entry` point into this buffer, so they are copied into paths before the
  // function returns.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    if (found->pw_dir && *found->pw_dir) areas.home = fs::path(found->pw_dir);
    if (found->pw_name && *found->pw_name) {
      areas.volume_folders = {fs::path("/media") / found->pw_name,
                              fs::path("/run/media") / found->pw_name};
    }
  }
  return areas;
}

std::vector<DriveInfo> list_drives(const DriveAreas& areas) {
  std::vector<DriveInfo> drives;
  if (areas.home) drives.push_back({"Home", text_of(*areas.home), false});
  drives.push_back({"/", "/", false});
  std::set<std::string> listed;
  auto add_volume = [&](const fs::path& path) {
    // The set compares normalised path text, so two spellings such as /mnt/a and /mnt/./a count
    // once, while a link and its target remain two entries.
    if (!is_folder(path) || !listed.insert(path.lexically_normal().string()).second) return;
    drives.push_back({text_of(path.filename()), text_of(path), true});
  };
  for (const fs::path& folder : areas.volume_folders) {
    Folder dir = open_folder(folder);
    if (!dir.get()) continue;
    while (const dirent* entry = dir.next()) add_volume(folder / entry->d_name);
  }
  std::ifstream table(areas.mount_table);
  for (std::string line; std::getline(table, line);) {
    // The mount point is the fifth field: "36 35 8:1 / /mnt/my\040disk rw" gives "/mnt/my disk".
    // The rest of the line is not needed, and a line with fewer than five fields is skipped. If
    // the table cannot be opened, the loop simply does not run.
    std::istringstream fields(line);
    std::string id, parent_id, device, root, mount_point;
    if (!(fields >> id >> parent_id >> device >> root >> mount_point)) continue;
    const fs::path point(decode_mount_field(mount_point));
    const bool in_area = std::any_of(areas.mount_parents.begin(), areas.mount_parents.end(),
                                     [&](const fs::path& p) { return is_below(point, p); });
    // Mount points at or below a volume folder are left out, because the loop above already lists
    // that folder's direct entries. A mount nested deeper inside one of those volumes gets no
    // entry of its own.
    const bool in_volume_folder =
        std::any_of(areas.volume_folders.begin(), areas.volume_folders.end(),
                    [&](const fs::path& f) { return point == f || is_below(point, f); });
    if (in_area && !in_volume_folder) add_volume(point);
  }
  return drives;
}

std::string lower_text(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  // g_utf8_strdown expects valid UTF-8, hence the replacement first. GLib allocates the result, so
  // g_free releases it once it has been copied.
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string result(lowered ? lowered : "");
  g_free(lowered);
  return result;
}

util::Result<util::Json> list_dirs(const std::string& path) {
  if (path.empty() || !is_folder(path)) return util::fail("Not a folder: " + path);
  Folder dir = open_folder(path);
  // A folder that exists but may not be read ends up here; errno still holds the reason from
  // opendir.
  if (!dir.get()) return util::fail(path + ": " + util::os_error_text(errno));

  // Keeps the sort key beside the finished entry, so a name is lower-cased once and not at each
  // comparison.
  struct SubFolder {
    std::string lowered;
    util::Json info;
  };
  std::vector<SubFolder> dirs;
  uint64_t media_here = 0;
  // This descriptor belongs to the stream and is closed with it, never separately.
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = dir.next()) {
    const std::string name = entry->d_name;
    if (name.starts_with('.')) continue;
    const auto type = entry_type(dir_fd, *entry);
    if (type == EntryType::File) {
      if (media::is_media(name)) ++media_here;
      continue;
    }
    if (type != EntryType::Folder) continue;
    uint64_t media_count = 0;
    bool has_subdirs = false;
    // A sub-folder that cannot be opened is still listed, with a count of 0 and no sub-folders.
    if (Folder sub = open_folder_at(dir_fd, entry->d_name); sub.get()) {
      const int sub_fd = ::dirfd(sub.get());
      while (const dirent* child = sub.next()) {
        const auto child_type = entry_type(sub_fd, *child);
        if (child_type == EntryType::Folder) has_subdirs = true;
        if (child_type == EntryType::File && media::is_media(child->d_name)) ++media_count;
      }
    }
    util::Json info = util::Json::object();
    info["name"] = util::to_valid_utf8(name);
    info["path"] = text_of(fs::path(path) / name);
    info["media_count"] = media_count;
    info["has_subdirs"] = has_subdirs;
    dirs.push_back({lower_text(name), std::move(info)});
  }
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const SubFolder& a, const SubFolder& b) { return a.lowered < b.lowered; });

  util::Json listing = util::Json::object();
  listing["path"] = path;
  // parent_path of "/a/b/" would be "/a/b", so trailing slashes go first and the parent becomes
  // "/a". The length test keeps "/" itself from becoming empty.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  const fs::path as_path(trimmed);
  // "/" has no relative part and a bare "photos" has no parent, so both get a null parent.
  if (as_path.has_relative_path() && as_path.has_parent_path() &&
      as_path.parent_path() != as_path) {
    listing["parent"] = text_of(as_path.parent_path());
  } else {
    listing["parent"] = nullptr;
  }
  listing["dirs"] = util::Json::array();
  for (auto& sub : dirs) listing["dirs"].push_back(std::move(sub.info));
  listing["media_here"] = media_here;
  return listing;
}

util::Result<std::string> create_dir(const std::string& parent, const std::string& name) {
  const fs::path folder = fs::path(parent) / util::trim(name);
  std::error_code error;
  // The error_code overload makes a failure an ordinary result where the other form would throw.
  fs::create_directories(folder, error);
  if (error) return util::fail(util::os_error_text(error.value()));
  return folder.string();
}

}  // namespace transfers
