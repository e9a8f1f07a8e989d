/*
 * Closes a descriptor at most once and writes buffers out to the end.
 */
#include "util/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace util {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status Fd::close() {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int result = ::close(release());
  // An interrupted close counts as done, since the descriptor is already gone.
  if (result != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // After a short write the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace util
