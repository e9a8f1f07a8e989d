#include "shell/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace shell {
namespace {

void close_on_exec_above_stderr() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

// The executable's path as it was at start-up. An installed update renamed a new file over
// that path, and /proc/self/exe still names the old one, so the restart starts the path.
const std::string& executable_path() {
  static const std::string path = [] {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : target.string();
  }();
  return path;
}

}  // namespace

util::Status restart_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return util::fail("cannot restart: no program name");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec_above_stderr();
  execv(executable_path().c_str(), args.data());
  return util::fail(fmt::format("cannot restart the application: {}", util::os_error_text(errno)));
}

void collect_inherited_children() {
  executable_path();  // remembered before anything can replace the executable
  // Only the main thread exists this early, so its children are all the process has.
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  if (children.empty()) return;
  std::thread([children] {
    for (pid_t child : children) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

}  // namespace shell
