// Reading and replacing files without ever leaving a torn one behind.
//
// Every file the program writes over (an original's IPTC block, a thumbnail, a tearsheet's
// attachment, the catalogue during a move, the pointer file) is replaced the same way: the new
// bytes go to a temporary file in the target's folder, created exclusively and never through a
// link, and that file is renamed over the target, so a reader sees the old file or the whole new
// one. A temporary file left by a run that was killed half-way is removed by the next
// replacement of the same target. All functions are thread-safe; replacements of one target
// (under any spelling of its path) never overlap.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fd.h"

namespace util {

// The whole file as bytes. The error text is the system's description of the failure, or
// "not a regular file" for a named pipe, device or socket (opened without waiting on it).
Result<std::string> read_file(const std::filesystem::path& path);

struct ReplaceOptions {
  bool fsync = false;            // flush the data and the folder entry (for users' originals)
  bool keep_permissions = true;  // give the new file the permission bits of the old one
  // Permission bits for the new file, over `keep_permissions`; without either the creation
  // mask applies to 0666.
  std::optional<mode_t> mode;
  // Where the new bytes are written first; empty for `temporary_path_for(target)`.
  std::filesystem::path temporary;
};

// The temporary name a replacement uses unless told another: hidden (a leading dot) and ending
// in ".bctmp", so that no scan ever takes it for a photo: "thumbs/ab/ab12….jpg" is replaced
// through "thumbs/ab/.ab12….jpg.bctmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// True for a name that a replacement writes through (ends in ".bctmp").
bool is_temporary_name(const std::filesystem::path& path);

// Held by whoever replaces `target`, from the moment it decides what to write (a rewrite reads
// the old file first) until the new file is in place. Every spelling of one file's path gets the
// same lock. Not recursive.
[[nodiscard]] std::unique_lock<std::mutex> lock_replacements_of(
    const std::filesystem::path& target);

// One replacement under way. The caller holds `lock_replacements_of(target)` for its lifetime.
// A replacement that is dropped without `commit` removes its temporary file.
class FileReplacement {
 public:
  // Creates the temporary file (O_EXCL, O_NOFOLLOW), after removing a file or link that an
  // interrupted run left at that name. The system's text on failure.
  static Result<FileReplacement> begin(const std::filesystem::path& target,
                                       const ReplaceOptions& options = {});
  ~FileReplacement();
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }
  // The temporary file's descriptor, open for writing, until `finish_writing`.
  int fd() const { return fd_.get(); }

  Status write(std::string_view bytes);
  // Appends the whole content of `source` (read through its own descriptor).
  Status copy_from(const std::filesystem::path& source);
  // Flushes the data when asked to (`fsync`) and closes the temporary file; afterwards it can
  // be opened by name (checked, for instance). Called by `commit` when not called before.
  Status finish_writing();
  // Renames the temporary file over the target, and flushes the folder entry when asked to.
  // On failure the temporary file is removed and the target is as it was.
  Status commit();

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path temporary, Fd fd, bool fsync);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Fd fd_;
  bool fsync_ = false;
  bool written_ = false;
  bool done_ = false;
};

// Replaces `target` with `bytes` as above: locks, writes, commits. The error text is the
// system's description.
Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    ReplaceOptions options = {});

// Replaces `target` with a copy of the file `source` the same way.
Status replace_with_copy(const std::filesystem::path& target, const std::filesystem::path& source,
                         ReplaceOptions options = {});

// Flushes a folder's entries (a rename or removal in it) to disk; errors are ignored, some file
// systems cannot.
void sync_folder(const std::filesystem::path& folder);

}  // namespace util
