// Owning a file descriptor, and writing a whole buffer to one.
//
// Every descriptor the backend opens itself lives in an Fd, so that no return path can leak it.
// Fd is not shared between threads; moving it hands the descriptor over.
#pragma once

#include <string_view>

#include "util/error.h"

namespace util {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of `fd`; a negative value (a failed open) owns nothing.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { (void)close(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now; the system's text when close reports an error (a write that failed late on a
  // network disk). Closing an empty Fd is no error.
  Status close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying short and interrupted writes. The system's text on failure.
Status write_all(int fd, std::string_view bytes);

}  // namespace util
