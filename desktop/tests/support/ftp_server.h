// A real FTP server for tests (ftp_server.py, over pyftpdlib): 127.0.0.1, a temporary root, a
// multi-line greeting, passive replies that name a foreign address, and optional faults.
// Header-only; the test's target defines CRESK_FTP_SERVER as the script's absolute path.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/server_script.h"
#include "support/temp_dir.h"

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
    const StartedServer started = start_server_script(argv, state_.path(), "ftp server");
    port_ = started.port;
    pid_ = started.pid;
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
