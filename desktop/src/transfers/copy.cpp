/*
 * Copies one file by opening it once, claiming a free name in the folder and filling that new file
 * through its descriptor. `copy_into_folder` drives the work: it asks `numbered_name` for
 * candidates until an exclusive create succeeds, then hands both descriptors to `fill_target`.
 * Working on descriptors means the file that was checked is the file that is copied, even if its
 * path changes meanwhile. A failure while filling or closing ends in removal of the target.
 */
#include "transfers/copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "util/fd.h"
#include "util/text.h"

namespace transfers {
namespace fs = std::filesystem;

namespace {

// A failed system call's text.
util::Error os_failure(int errno_value) {
  return util::Error(util::os_error_text(errno_value));
}

util::Status copy_by_read_write(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      // Interrupted by a signal before any data was read, so the same read is tried again.
      if (errno == EINTR) continue;
      return util::fail(os_failure(errno));
    }
    if (got == 0) return {};
    if (auto written =
            util::write_all(to, std::string_view(buffer.data(), static_cast<size_t>(got)));
        !written) {
      return written;
    }
  }
}

// The contents: a clone, else copy_file_range (in-kernel, no user-space buffer), else a plain
// read/write loop where the kernel cannot copy between these two file systems.
util::Status copy_contents(int from, int to) {
  // A failed clone is not reported, whatever its cause; the next method starts on a target that is
  // still empty.
  if (::ioctl(to, FICLONE, from) == 0) return {};
  bool copied_any = false;
  for (;;) {
    // With null offsets both descriptors advance their own positions, so each pass continues where
    // the last one stopped. A call may copy less than the 1 GiB asked for; only 0 means the end of
    // the source.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (copied > 0) {
      copied_any = true;
      continue;
    }
    if (copied == 0) return {};
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                             errno == EOPNOTSUPP || errno == EBADF;
    // The fallback is taken only while nothing has been copied. After the first bytes, the same
    // error codes count as a real failure.
    if (copied_any || !unsupported) return util::fail(os_failure(errno));
    return copy_by_read_write(from, to);
  }
}

// Best effort: cards (vfat, exFAT) keep none, and a target file system may refuse some.
void copy_extended_attributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  const ssize_t listed = ::flistxattr(from, names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  // The list is a run of NUL-terminated names, hence the extra 1: for "user.a" and "user.b", `at`
  // goes 0, 7, 14 and stops.
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
    if (read < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0);
  }
}

// The order matters: times are set after the contents, because writing would move the modification
// time again, and fsync comes last so that it covers the metadata too. The mask drops the
// set-user-ID, set-group-ID and sticky bits.
util::Status fill_target(int from, const struct stat& status, int to) {
  if (auto copied = copy_contents(from, to); !copied) return copied;
  if (::fchmod(to, status.st_mode & 0777) != 0) return util::fail(os_failure(errno));
  copy_extended_attributes(from, to);
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (::futimens(to, times) != 0) return util::fail(os_failure(errno));
  if (::fsync(to) != 0) return util::fail(os_failure(errno));
  return {};
}

}  // namespace

std::string numbered_name(const fs::path& name, unsigned n) {
  std::string whole = name.filename().string();
  if (n == 0) return whole;
  const size_t dot = whole.rfind('.');
  // ".." needs its own test because its last dot is at position 1. "a.b.jpg" splits at the last
  // dot, so n = 2 gives "a.b (2).jpg".
  const bool has_extension = dot != std::string::npos && dot != 0 && whole != "..";
  std::string stem = has_extension ? whole.substr(0, dot) : whole;
  std::string extension = has_extension ? whole.substr(dot + 1) : "";
  if (stem.empty() || !util::is_valid_utf8(stem)) stem = "photo";
  std::string numbered = stem + " (" + std::to_string(n) + ")";
  if (has_extension && util::is_valid_utf8(extension)) numbered += "." + extension;
  return numbered;
}

bool is_existing_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

util::Result<fs::path> copy_into_folder(const fs::path& source, const fs::path& folder) {
  util::Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return util::fail(os_failure(errno));
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) return util::fail(os_failure(errno));
  // Opening a directory for reading succeeds, so it is turned away here.
  if (!S_ISREG(status.st_mode)) return util::fail("not a regular file");

  // With "A.JPG" and "A (1).JPG" present, n = 0 and n = 1 fail with EEXIST and n = 2 creates "A
  // (2).JPG". Any other error ends the search.
  for (unsigned n = 0; n < std::numeric_limits<unsigned>::max(); ++n) {
    fs::path target = folder / numbered_name(source, n);
    // Owner-only until the contents are complete; the original's bits come last.
    util::Fd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (to.get() < 0) {
      if (errno == EEXIST) continue;  // taken, also by a link, even a dangling one
      return util::fail(os_failure(errno));
    }
    auto filled = fill_target(from.get(), status, to.get());
    // Closed explicitly because some file systems report a write error only then. An earlier
    // failure from filling is kept as the answer.
    if (auto closed = to.close(); filled && !closed) filled = closed;
    if (!filled) {
      ::unlink(target.c_str());  // created exclusively above, so it is ours to remove
      return util::fail(filled.error());
    }
    return target;
  }
  return util::fail(os_failure(EEXIST));
}

}  // namespace transfers
