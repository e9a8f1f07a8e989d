// A user's original opened for reading, whatever stands at its path by now.
//
// A scan lists a folder and reads its files later; meanwhile a file may have been replaced by
// a named pipe (whose plain open waits for a writer for ever) or a device. Originals are
// therefore opened without blocking, and used only when what was opened is a regular file.
// The check is made on the open descriptor, so nothing can be swapped in between check and
// use. Thread-safe; each object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace scanner {

class OriginalFile {
 public:
  // Errors: the system's text when it cannot be opened, "not a regular file" for anything but
  // a regular file (a link is followed).
  static util::Result<OriginalFile> open(const std::filesystem::path& path);

  OriginalFile(OriginalFile&& other) noexcept;
  OriginalFile& operator=(OriginalFile&& other) noexcept;
  OriginalFile(const OriginalFile&) = delete;
  OriginalFile& operator=(const OriginalFile&) = delete;
  ~OriginalFile();

  // The descriptor, owned by this object; blocking reads, close-on-exec.
  int fd() const { return fd_; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // Up to `count` bytes from the start of the file (fewer when it is shorter or unreadable).
  std::string head(size_t count) const;

 private:
  OriginalFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace scanner
