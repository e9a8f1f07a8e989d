// Handing addresses and files to the desktop: the default application, the file manager.
//
// The stand-in for the system's `open` program: `/usr/bin/xdg-open` started by absolute path
// with the target as its one argument, no shell, all standard streams on the null device.
// Revealing a file asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// and falls back to opening the file's folder. Thread-safe; both calls may wait a few seconds,
// so the window calls them off its UI thread.
#pragma once

#include <chrono>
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

  // How long open() waits for the opener to end. Without a desktop session xdg-open runs the
  // viewer itself and ends only when the user closes it; an opener that fails does so at once.
  static constexpr std::chrono::milliseconds kFailurePatience{2000};

  // Opens an address or an absolute path with its default application. Waits for the opener
  // at most kFailurePatience: one still running then has taken the target (it is reaped in
  // the background whenever it ends). Fails with "Launcher {command line} failed with
  // {status}" when it ends with another status than 0 meanwhile, with "could not start
  // {program}: {the system's text}" when it cannot be started, and without starting anything
  // for a target that begins with "-" (it would read as an option).
  util::Status open(std::string_view target) const;

  // Shows the file in the file manager: asks it over D-Bus (waiting up to 5 s for an answer)
  // and, when none answers, starts the opener on the file's folder without waiting for it.
  // Fails for a path that is not absolute, and with the opener's start error when neither
  // way could be started.
  util::Status reveal(const std::filesystem::path& path) const;

 private:
  std::string program_;
};

// The opener every module uses. Set once by the start-up, before the window exists; the
// default is /usr/bin/xdg-open.
Opener system_opener();
void set_system_opener(const Opener& opener);

// system_opener().open(path_or_url): for originals, the site preview, web addresses.
util::Status open_with_default_app(std::string_view path_or_url);
// system_opener().reveal(path).
util::Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace shell
