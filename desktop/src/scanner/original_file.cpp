/*
 * Opens a path without waiting on it, keeps the descriptor only if it belongs to a regular file,
 * and closes it when its owner goes. A descriptor of -1 marks an object that was moved from, and
 * the destructor then closes nothing. head reads by offset, so it leaves the position of
 * sequential readers of fd() alone.
 */
#include "scanner/original_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace scanner {

util::Result<OriginalFile> OriginalFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return util::fail(util::os_error_text(errno));
  // Owned from here on, so the error returns below close the descriptor.
  OriginalFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return util::fail(util::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return util::fail("not a regular file");
  // Reads of a regular file never block on O_NONBLOCK's account; clear it for the readers
  // that are handed the descriptor anyway.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = static_cast<uint64_t>(info.st_size);
  return file;
}

OriginalFile::OriginalFile(OriginalFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OriginalFile& OriginalFile::operator=(OriginalFile&& other) noexcept {
  // The old descriptor passes to `other`, whose destructor closes it.
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  return *this;
}

OriginalFile::~OriginalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OriginalFile::head(size_t count) const {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, bytes.data() + got, count - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace scanner
