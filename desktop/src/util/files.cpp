/*
 * Reads whole files and replaces files by renaming a finished temporary file over them. A
 * replacement runs in a fixed order: take the target's lock, `begin`, write, `finish_writing`,
 * `commit`; replace_by does this for the two convenience functions. `done_` says whether the
 * object still has a temporary file to remove, and `discard` is the common way out on failure.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

namespace util {
namespace {

constexpr std::string_view kTemporarySuffix = ".bctmp";

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  // Without blocking: a named pipe or a device standing at the path is refused, not waited on.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  std::string bytes;
  // The size is just a hint for the allocation; the loop reads to the end of the file, so one that
  // grows or shrinks meanwhile is still read as far as it goes.
  if (info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  return folder_of(target) / ("." + target.filename().string() + std::string(kTemporarySuffix));
}

bool is_temporary_name(const std::filesystem::path& path) {
  return path.filename().string().ends_with(kTemporarySuffix);
}

std::unique_lock<std::mutex> lock_replacements_of(const std::filesystem::path& target) {
  // Targets are spread over a fixed set of mutexes by hash, so two different files may share one.
  // A thread that holds one of these locks must not ask for another, even for another file, or it
  // may wait on itself.
  static std::array<std::mutex, 64> stripes;
  std::error_code error;
  // Resolves links and dots and accepts a target that does not exist yet; when that fails, the
  // path counts as spelled.
  std::filesystem::path key = std::filesystem::weakly_canonical(target, error);
  if (error) key = target;
  return std::unique_lock(stripes[std::hash<std::string>{}(key.string()) % stripes.size()]);
}

FileReplacement::FileReplacement(std::filesystem::path target, std::filesystem::path temporary,
                                 Fd fd, bool fsync)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      fsync_(fsync) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      fsync_(other.fsync_),
      written_(other.written_),
      done_(other.done_) {
  // The temporary file now belongs to the new object; without this the moved-from destructor would
  // unlink it.
  other.done_ = true;
}

FileReplacement::~FileReplacement() {
  if (!done_) discard();
}

Result<FileReplacement> FileReplacement::begin(const std::filesystem::path& target,
                                               const ReplaceOptions& options) {
  std::filesystem::path temporary =
      options.temporary.empty() ? temporary_path_for(target) : options.temporary;
  // Whatever stands at our temporary name was left by an interrupted run (we hold the target's
  // lock): it goes, and a link planted there is removed, never followed.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  // An explicit mode wins over the old file's bits. If neither is to be had, as for a new target
  // with no mode given, it stays empty and the creation mask decides.
  std::optional<mode_t> mode = options.mode;
  if (struct stat old_info{};
      !mode && options.keep_permissions && stat(target.c_str(), &old_info) == 0) {
    mode = old_info.st_mode & 07777;
  }
  // Without a mode to give it the file is created with 0666 so that the kernel applies the
  // creation mask: reading the mask means setting it, which would hand threads creating files
  // at that moment a mask of 0, or leave it there.
  Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
             mode ? 0600 : 0666));
  if (!fd.valid()) return fail(os_error_text(errno));
  // From here on the destructor cleans up, so a failing fchmod below also removes the temporary
  // file.
  FileReplacement replacement(target, std::move(temporary), std::move(fd), options.fsync);
  // The file starts with 0600, so nobody else can open it before its final bits are set. fchmod is
  // needed because the creation mask trims the mode given to open, but not this one.
  if (mode && fchmod(replacement.fd(), *mode) != 0) return fail(os_error_text(errno));
  return replacement;
}

Status FileReplacement::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written) {
    // Ends the replacement: the temporary file is gone, and a later `commit` fails with EBADF.
    discard();
    return written;
  }
  return {};
}

Status FileReplacement::copy_from(const std::filesystem::path& source) {
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    // Saved first, because the close and unlink in `discard` may overwrite errno.
    const int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t got = read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      discard();
      return fail(os_error_text(error));
    }
    if (got == 0) return {};
    // `write` has already discarded on failure, so the error is just passed on.
    if (auto written = write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
  }
}

Status FileReplacement::finish_writing() {
  // Tested before `done_`, so that calling this again after a success is no error.
  if (written_) return {};
  if (done_) return fail(os_error_text(EBADF));
  // Comes before the close and the rename; otherwise a crash could leave the target's name on data
  // that never reached the disk.
  if (fsync_ && fsync(fd_.get()) != 0) {
    const int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  if (auto closed = fd_.close(); !closed) {
    discard();
    return closed;
  }
  written_ = true;
  return {};
}

Status FileReplacement::commit() {
  if (auto finished = finish_writing(); !finished) return finished;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  // Nothing is left under the temporary name, so the destructor must not unlink it.
  done_ = true;
  // The rename itself lives in the folder, so it takes a flush of its own to survive a crash.
  if (fsync_) sync_folder(folder_of(target_));
  return {};
}

void FileReplacement::discard() {
  (void)fd_.close();
  // `done_` makes a second call harmless: the name may belong to a later replacement by then.
  if (!done_) (void)unlink(temporary_.c_str());
  done_ = true;
}

namespace {

// Locks, begins, lets `fill` write the new content, commits.
template <class Fill>
Status replace_by(const std::filesystem::path& target, ReplaceOptions options, Fill fill) {
  // Declared first and so released last, after the replacement's destructor has removed whatever
  // an unsuccessful `fill` left.
  auto lock = lock_replacements_of(target);
  auto replacement = FileReplacement::begin(target, std::move(options));
  if (!replacement) return fail(replacement.error());
  if (auto filled = fill(*replacement); !filled) return filled;
  return replacement->commit();
}

}  // namespace

Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    ReplaceOptions options) {
  return replace_by(target, std::move(options),
                    [&](FileReplacement& replacement) { return replacement.write(bytes); });
}

Status replace_with_copy(const std::filesystem::path& target, const std::filesystem::path& source,
                         ReplaceOptions options) {
  return replace_by(target, std::move(options),
                    [&](FileReplacement& replacement) { return replacement.copy_from(source); });
}

void sync_folder(const std::filesystem::path& folder) {
  // A folder cannot be opened for writing; a read-only descriptor is enough for fsync.
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)fsync(fd.get());
}

}  // namespace util
