// A real FTP server for tests (ftp_server.py, over pyftpdlib): 127.0.0.1, a temporary root, a
// multi-line greeting, passive replies that name a foreign address, and optional faults.
// Header-only; the test's target defines CRESK_FTP_SERVER as the script's absolute path.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace testing_support {

struct FtpFaults {
  std::vector<std::string> unreadable_files;     // RETR of a file of that name fails
  std::vector<std::string> unremovable_folders;  // RMD of a folder of that name fails
  long long quota_bytes = -1;                    // uploads fail with a full disk past it
};

class FtpServer {
 public:
  static constexpr const char* kUser = "ana";
  static constexpr const char* kPassword = "pw-Süß \"7\"";

  explicit FtpServer(const FtpFaults& faults = {}) {
    std::filesystem::create_directories(root());
    std::vector<std::string> argv = {
        "/usr/bin/python3", CRESK_FTP_SERVER, state_.path().string(), root().string(), kUser,
        kPassword};
    for (const auto& name : faults.unreadable_files) argv.insert(argv.end(), {"--deny-read", name});
    for (const auto& name : faults.unremovable_folders) {
      argv.insert(argv.end(), {"--deny-rmdir", name});
    }
    if (faults.quota_bytes >= 0) {
      argv.insert(argv.end(), {"--quota", std::to_string(faults.quota_bytes)});
    }
    auto started = util::start_detached(argv);
    if (!started) throw std::runtime_error("ftp server: " + started.error().message());
    // Waits for the server to say where it listens (it writes the file once bound).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(state_ / "port")) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("ftp: no port");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read_file(state_ / "port"));
    pid_ = std::stoi(read_file(state_ / "pid"));
  }
  ~FtpServer() { stop(); }
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Ends the server at once, with its connections.
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
  }

  // The folder the user logs into.
  std::filesystem::path root() const { return files_.path() / "root"; }
  int port() const { return port_; }

 private:
  TempDir state_;
  TempDir files_;
  int port_ = 0;
  pid_t pid_ = 0;
};

// Every regular file below `folder`, by its path relative to it, with its content; folders
// appear as entries ending in "/" with an empty content.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = read_file(entry.path());
    }
  }
  return tree;
}

}  // namespace testing_support
