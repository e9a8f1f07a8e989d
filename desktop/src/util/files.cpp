#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace util {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  std::string bytes;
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

Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    ReplaceOptions options) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // Created with 0666 so that the kernel applies the creation mask: reading the mask means
  // setting it, which would hand threads creating files at that moment (scan workers writing
  // thumbnails) a mask of 0, or leave it there. The process id and a counter make the name
  // ours; a name left by a crashed run is skipped.
  static std::atomic<uint64_t> counter{0};
  std::string temp_name;
  int created = -1;
  for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
    temp_name = (folder / ("." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1))))
                    .string();
    created = open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno != EEXIST) break;
  }
  if (created < 0) return fail(os_error_text(errno));
  Fd fd(created);
  auto discard = [&](int error) {
    unlink(temp_name.c_str());
    return fail(os_error_text(error));
  };
  struct stat old_info {};
  if (options.keep_permissions && stat(target.c_str(), &old_info) == 0 &&
      fchmod(fd.get(), old_info.st_mode & 07777) != 0) {
    return discard(errno);
  }
  if (auto written = write_all(fd.get(), bytes); !written) {
    unlink(temp_name.c_str());
    return written;
  }
  if (options.fsync && fsync(fd.get()) != 0) return discard(errno);
  if (close(fd.release()) != 0) return discard(errno);
  if (rename(temp_name.c_str(), target.c_str()) != 0) return discard(errno);
  if (options.fsync) {
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
  }
  return {};
}

}  // namespace util
