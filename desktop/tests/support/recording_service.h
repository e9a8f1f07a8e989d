// The online picture service's stand-in for tests (recording_service.py): a real HTTP server on
// 127.0.0.1 that records every request and answers as the test scripts it. Header-only; the
// test's target defines CRESK_RECORDING_SERVICE as the script's absolute path.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_script.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace testing_support {

class RecordingService {
 public:
  RecordingService() {
    const StartedServer started =
        start_server_script({"/usr/bin/python3", CRESK_RECORDING_SERVICE, dir_.path().string()},
                            dir_.path(), "recording service");
    port_ = started.port;
    pid_ = started.pid;
  }
  ~RecordingService() { ::kill(pid_, SIGTERM); }
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The answer to "METHOD /path" from now on.
  void answer(const std::string& request, int status, const std::string& body) {
    script_[request] = {{"status", status}, {"body", body}};
    write_file(dir_ / "script.json.tmp", script_.dump());
    std::filesystem::rename(dir_ / "script.json.tmp", dir_ / "script.json");
  }

  // The answer to "METHOD /path" from now on: bytes of a content type.
  void answer_bytes(const std::string& request, const std::string& type, std::string_view bytes) {
    script_[request] = {
        {"status", 200}, {"type", type}, {"body_base64", util::base64_encode(bytes)}};
    write_file(dir_ / "script.json.tmp", script_.dump());
    std::filesystem::rename(dir_ / "script.json.tmp", dir_ / "script.json");
  }

  // Every request so far, in arrival order.
  std::vector<util::Json> requests() const {
    std::vector<util::Json> list;
    std::ifstream log(dir_ / "requests.jsonl");
    for (std::string line; std::getline(log, line);) list.push_back(util::Json::parse(line));
    return list;
  }

 private:
  TempDir dir_;
  util::Json script_ = util::Json::object();
  int port_ = 0;
  pid_t pid_ = 0;
};

// The value of the first header of that name (case ignored) in a recorded request, or "".
inline std::string header_of(const util::Json& request, std::string name) {
  auto lower = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& pair : request["headers"]) {
    if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
  }
  return "";
}

}  // namespace testing_support
