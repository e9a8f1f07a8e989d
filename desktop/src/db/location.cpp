#include "db/location.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "db/db.h"
#include "util/files.h"
#include "util/text.h"

namespace db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCompanions[] = {"-wal", "-shm"};
constexpr std::string_view kMoveNoteFileName = "_move.txt";

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += suffix;
  return out;
}

// The same folder, component by component (a trailing or doubled slash makes no difference),
// or the same folder on disk (links, "." and ".." resolved).
bool same_folder(const fs::path& a, const fs::path& b) {
  if ((a / "").lexically_normal() == (b / "").lexically_normal()) return true;
  std::error_code error;
  bool equivalent = fs::equivalent(a, b, error);
  return !error && equivalent;
}

// True when `inner` lies strictly below `outer` once links and dot components are resolved.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  fs::path resolved_inner = fs::weakly_canonical(inner, error);
  if (error) return false;
  fs::path resolved_outer = fs::weakly_canonical(outer, error);
  if (error) return false;
  fs::path relative = (resolved_inner / "").lexically_relative(resolved_outer / "");
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

std::uint64_t file_size_or_zero(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);  // follows links
  return error ? 0 : size;
}

// A file: URI for SQLite with every byte outside the unreserved set percent-encoded.
std::string file_uri(const fs::path& file, std::string_view query) {
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

// The copy opens as a database and passes SQLite's quick check.
util::Status verify_copy(const fs::path& copy) {
  sqlite3* handle = nullptr;
  std::string uri = file_uri(copy, "immutable=1");
  int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  util::Status result;
  if (rc != SQLITE_OK) {
    result = util::fail(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
  } else {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK) {
      result = util::fail(sqlite3_errmsg(handle));
    } else if (sqlite3_step(statement) != SQLITE_ROW) {
      result = util::fail(sqlite3_errmsg(handle));
    } else {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      std::string verdict = text ? text : "";
      if (verdict != "ok") result = util::fail(fmt::format("integrity check: {}", verdict));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return result;
}

// Copies the database file to the destination through a temporary name, flushed, checked, and
// renamed into place after the destination's stale companions are gone (a stale -wal beside a
// new database would be replayed into it).
util::Status copy_database(const fs::path& from, const fs::path& dest_folder) {
  const fs::path target = dest_folder / kDatabaseFileName;
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return util::fail(util::os_error_text(errno));
  auto lock = util::lock_replacements_of(target);
  auto copy = util::FileReplacement::begin(target, {.fsync = true, .mode = info.st_mode & 07777});
  if (!copy) return util::fail(copy.error());
  if (auto copied = copy->copy_from(from); !copied) return copied;
  if (auto finished = copy->finish_writing(); !finished) return finished;
  if (file_size_or_zero(copy->temporary()) != file_size_or_zero(from)) {
    return util::fail("the copy's size differs from the catalogue's");
  }
  if (auto verified = verify_copy(copy->temporary()); !verified) return verified;
  std::error_code error;
  for (const char* companion : kCompanions) {
    fs::remove(with_suffix(target, companion), error);
    if (error) return util::fail(error.message());
  }
  return copy->commit();
}

// A move writes down its two folders before it copies anything and forgets them once it is
// done, so that a move killed half-way is recognised, and what it left cleaned, by the next.
util::Status note_move(const fs::path& note, const fs::path& from, const fs::path& to) {
  std::string text = from.string();
  text += '\0';
  text += to.string();
  return util::replace_file(note, text, {.fsync = true, .keep_permissions = false});
}

// Removes below `copied` every file that stands at the same place below `source` (what a copy
// from `source` made) and every temporary file, then the folders left empty. Other files stay.
void remove_copied_files(const fs::path& copied, const fs::path& source) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::recursive_directory_iterator it(copied, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code entry_error;
    const fs::file_status status = it->symlink_status(entry_error);
    if (entry_error) continue;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
      continue;
    }
    const fs::path relative = it->path().lexically_relative(copied);
    std::error_code absent;
    if (util::is_temporary_name(it->path()) ||
        fs::exists(fs::symlink_status(source / relative, absent))) {
      fs::remove(it->path(), entry_error);
    }
  }
  // Deepest first; a folder that still holds a file stays.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    fs::remove(*folder, error);
  }
  fs::remove(copied, error);
}

// Cleans what an interrupted move left: when the catalogue now lives in the folder it was
// moving to, the old folder's catalogue files and thumbnails (the move was about to remove
// them); when it never left, the copies made in the folder it was moving to.
void clean_interrupted_move(const fs::path& note, const fs::path& current) {
  auto text = util::read_file(note);
  if (!text) return;
  std::error_code error;
  const std::size_t separator = text->find('\0');
  if (separator != std::string::npos) {
    const fs::path from = text->substr(0, separator);
    const fs::path to = text->substr(separator + 1);
    if (!from.empty() && !to.empty() && !same_folder(from, to)) {
      if (same_folder(current, to)) {
        for (std::string_view suffix : {"", "-wal", "-shm"}) {
          fs::remove(with_suffix(from / kDatabaseFileName, suffix), error);
        }
        fs::remove(util::temporary_path_for(from / kDatabaseFileName), error);
        fs::remove_all(from / "thumbs", error);
      } else if (same_folder(current, from)) {
        fs::remove(util::temporary_path_for(to / kDatabaseFileName), error);
        remove_copied_files(to / "thumbs", from / "thumbs");
      }
    }
  }
  fs::remove(note, error);
}

}  // namespace

namespace dir_size {
std::uint64_t walk(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    fs::file_status status = it->symlink_status(entry_error);
    if (entry_error) continue;
    if (fs::is_directory(status)) {
      total += walk(it->path());
    } else if (fs::is_regular_file(status)) {
      auto size = it->file_size(entry_error);
      if (!entry_error) total += size;
    }
  }
  return total;
}
}  // namespace dir_size

util::Status copy_recursive(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::is_directory(from, error)) return {};
  fs::create_directories(to, error);
  if (error) return util::fail(error.message());
  fs::directory_iterator it(from, error);
  if (error) return util::fail(error.message());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return util::fail(error.message());
    fs::file_status status = it->symlink_status(error);
    if (error) return util::fail(error.message());
    const fs::path target = to / it->path().filename();
    // A link already standing at the target is replaced, never written through: it could lead
    // to a file or folder outside the destination, such as one of the user's photos.
    std::error_code absent;
    if (fs::is_symlink(fs::symlink_status(target, absent))) {
      fs::remove(target, error);
      if (error) return util::fail(error.message());
    }
    if (fs::is_regular_file(status)) {
      // A temporary file left by an interrupted write is not a thumbnail.
      if (util::is_temporary_name(it->path())) continue;
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
      if (error) return util::fail(error.message());
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_recursive(it->path(), target); !copied) return copied;
    }
  }
  if (error) return util::fail(error.message());
  return {};
}

util::Result<CatalogueInfo> catalogue_info() {
  auto folder = app_data_dir();
  if (!folder) return util::fail(folder.error());
  CatalogueInfo info;
  info.path = util::to_valid_utf8(folder->string());
  const fs::path database = *folder / kDatabaseFileName;
  info.db_bytes = file_size_or_zero(database);
  for (const char* companion : kCompanions) {
    info.db_bytes += file_size_or_zero(with_suffix(database, companion));
  }
  info.thumbs_bytes = dir_size::walk(*folder / "thumbs");
  auto is_default = is_default_location();
  if (!is_default) return util::fail(is_default.error());
  info.is_default = *is_default;
  info.total_bytes = info.db_bytes + info.thumbs_bytes;
  return info;
}

util::Status move_catalogue(const std::string& new_path) {
  const fs::path dest = new_path;
  if (dest.empty() || dest.is_relative()) {
    return util::fail("The new catalogue folder must be an absolute path");
  }
  const fs::path current = open_folder();
  if (same_folder(dest, current)) return util::fail("Source and destination are the same");
  // Only the thumbnails are moved as a folder: a destination within them would be copied into
  // itself and then removed with them. Any other folder, above or below the current one, is
  // fine: the database files and `thumbs` land beside whatever else it holds.
  const fs::path current_thumbs = current / "thumbs";
  if (same_folder(dest, current_thumbs) || lies_inside(dest, current_thumbs)) {
    return util::fail("The new catalogue folder cannot lie inside the current one's thumbs folder");
  }
  std::error_code error;
  if (!fs::is_directory(dest, error)) {
    fs::create_directories(dest, error);
    if (error) return util::fail(fmt::format("create dest dir: {}", error.message()));
  }
  // Now that it exists, a link or another spelling of the current folder is recognisable.
  if (same_folder(dest, current)) return util::fail("Source and destination are the same");
  auto default_folder = pointer_dir();
  if (!default_folder) return util::fail(default_folder.error());
  const bool to_default = same_folder(dest, *default_folder);
  const fs::path note = *default_folder / kMoveNoteFileName;
  clean_interrupted_move(note, current);
  if (auto noted = note_move(note, current, dest); !noted) {
    return util::fail(fmt::format("write {}: {}", note.string(), noted.error().message()));
  }

  // Thumbnails first, outside the lock: they are many and the catalogue stays usable meanwhile.
  if (auto copied = copy_recursive(current / "thumbs", dest / "thumbs"); !copied) {
    return util::fail(fmt::format("copy thumbs: {}", copied.error().message()));
  }

  {
    auto guard = conn();
    auto moved_already =
        guard.query_row("PRAGMA query_only", {}, [](Row& row) { return row.integer(0); });
    if (moved_already && *moved_already != 0) {
      return util::fail("The catalogue has been moved already; restart the application to use it");
    }
    int log_frames = 0;
    int checkpointed = 0;
    int rc = sqlite3_wal_checkpoint_v2(guard.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                       &log_frames, &checkpointed);
    if (rc != SQLITE_OK) {
      return util::fail(
          fmt::format("The catalogue is busy: {}", sqlite_error(guard.raw()).message()));
    }
    if (log_frames != checkpointed) {
      return util::fail("The catalogue is busy: its write-ahead log could not be written back");
    }
    if (auto copied = copy_database(current / kDatabaseFileName, dest); !copied) {
      return util::fail(fmt::format("copy {}: {}", kDatabaseFileName, copied.error().message()));
    }
    auto pointed = set_pointer(to_default ? std::nullopt : std::optional<fs::path>(dest));
    if (!pointed) return util::fail(pointed.error());
    // The next start must find the new folder; if the pointer cannot name it (a path that is not
    // valid UTF-8), put the old state back rather than strand the catalogue.
    auto resolved = app_data_dir();
    if (!resolved || !same_folder(*resolved, dest)) {
      (void)set_pointer(same_folder(current, *default_folder) ? std::nullopt
                                                              : std::optional<fs::path>(current));
      return util::fail("The new catalogue folder could not be recorded in _location.txt");
    }
    (void)guard.execute_batch("PRAGMA query_only = 1");
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      fs::remove(with_suffix(current / kDatabaseFileName, suffix), error);
    }
  }
  fs::remove_all(current / "thumbs", error);
  fs::remove(note, error);
  return {};
}

util::Status reset_catalogue_location() {
  auto default_folder = pointer_dir();
  if (!default_folder) return util::fail(default_folder.error());
  auto current = app_data_dir();
  if (!current) return util::fail(current.error());
  if (same_folder(*default_folder, *current)) {
    return util::fail("Catalogue is already at the default location");
  }
  return move_catalogue(util::to_valid_utf8(default_folder->string()));
}

}  // namespace db
