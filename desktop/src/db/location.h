// The catalogue's place on disk: its size report, and moving it to another folder or back to
// the default folder.
//
// Threads: `catalogue_info`, `dir_size::walk` and `copy_recursive` only examine or copy files
// and never take the catalogue lock. `move_catalogue` and `reset_catalogue_location` take the
// lock for the database part of the move and must not be called with a guard held; they are
// meant for a worker thread (they copy whole folders).
//
// A move never loses or tears the catalogue: thumbnails are copied first; then, under the lock,
// the write-ahead log is checkpointed completely, the database file copied and verified (size
// and an integrity check of the copy), the pointer file written atomically and checked to name
// the new folder, and only then are the old files removed. Before the lock is released the
// running connection is made read-only, so a change made between the move and the restart
// fails visibly instead of reaching only the old, removed files. The caller restarts the
// application afterwards; the catalogue is reopened at its new place.
//
// A move that is killed half-way leaves files behind. So that the next move can clean them, a
// move first writes its two folders to `_move.txt` in the default folder (the old folder's path,
// a NUL byte, the new folder's path) and removes that file once it has finished. The next move
// finds the note and removes what is of no more use: the copies made in the new folder when the
// catalogue never left the old one, or the old folder's catalogue files and thumbnails when it
// had already moved. Files of other origin in either folder stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include "db/record.h"
#include "util/error.h"
#include "util/json.h"

namespace db {

namespace dir_size {
// Bytes of the regular files below `folder`, links not followed; unreadable parts count 0.
std::uint64_t walk(const std::filesystem::path& folder);
}  // namespace dir_size

// Copies the folder tree `from` into `to` (created with parents): regular files replace files
// of the same name, folders recurse, links and other entries are skipped. A missing `from` is
// no error. The first failure ends the copy with the system's message; copies made so far stay.
util::Status copy_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

struct CatalogueInfo {
  std::string path;
  bool is_default = true;
  std::uint64_t db_bytes = 0;      // catalogue.db with its -wal and -shm
  std::uint64_t thumbs_bytes = 0;  // the `thumbs` folder
  std::uint64_t total_bytes = 0;

  static constexpr auto fields() {
    return std::tuple{db::field("path", &CatalogueInfo::path),
                      db::field("is_default", &CatalogueInfo::is_default),
                      db::field("db_bytes", &CatalogueInfo::db_bytes),
                      db::field("thumbs_bytes", &CatalogueInfo::thumbs_bytes),
                      db::field("total_bytes", &CatalogueInfo::total_bytes)};
  }
};

// Where the catalogue is and how big it is. Errors: those of `app_data_dir`/`is_default_location`.
util::Result<CatalogueInfo> catalogue_info();

// Moves the open catalogue (database and thumbnails) to `new_path` and points the pointer file
// at it (or removes the pointer file when `new_path` is the default folder). Errors:
//   "The new catalogue folder must be an absolute path" (empty or relative text);
//   "Source and destination are the same" (also through another spelling or a link);
//   "The new catalogue folder cannot lie inside the current one's thumbs folder" (a folder
//   above or below the current one is fine);
//   "create dest dir: {cause}"; "copy thumbs: {cause}"; "copy catalogue.db: {cause}";
//   "The catalogue is busy: {cause}" when the write-ahead log cannot be checkpointed;
//   "The catalogue has been moved already; restart the application to use it";
//   "The new catalogue folder could not be recorded in _location.txt" (pointer put back).
// On any error the pointer file, the running catalogue and the old folder stay as they were.
util::Status move_catalogue(const std::string& new_path);

// Moves the catalogue back to the default folder. "Catalogue is already at the default
// location" when it is there; otherwise the errors of `move_catalogue`.
util::Status reset_catalogue_location();

}  // namespace db
