// Handing addresses and files to the desktop: the default application, the file manager.
//
// The stand-in for the system's `open` program: `/usr/bin/xdg-open` started by absolute path
// with the target as its one argument, no shell, all standard streams on the null device.
// Revealing a file asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// and falls back to opening the file's folder. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace shell {

class Opener {
 public:
  // `program` is the opener's absolute path; tests pass a script that records its arguments.
  explicit Opener(std::string program = "/usr/bin/xdg-open") : program_(std::move(program)) {}

  const std::string& program() const { return program_; }

  // Opens an address or an absolute path with its default application and waits for the
  // opener to exit. Fails with "Launcher {command line} failed with {status}" when it
  // exits with another status than 0, with the system's text when it cannot be started, and
  // without starting anything for a target that begins with "-" (it would read as an option).
  util::Status open(std::string_view target) const;

  // Shows the file in the file manager, in the background: the call returns at once. Fails only
  // for a path that is not absolute; a failure of both ways of showing it writes one line to
  // standard error.
  util::Status reveal(const std::filesystem::path& path) const;

 private:
  std::string program_;
};

// The opener every module uses. Set once by the start-up, before the window exists; the
// default is /usr/bin/xdg-open.
Opener system_opener();
void set_system_opener(Opener opener);

// system_opener().open(path_or_url): for originals, the site preview, web addresses.
util::Status open_with_default_app(std::string_view path_or_url);
// system_opener().reveal(path).
util::Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace shell
