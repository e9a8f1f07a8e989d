// Starting a test server that runs as a script of its own (ftp_server.py,
// recording_service.py): it writes the files "port" and "pid" into a state folder once it
// listens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace testing_support {

struct StartedServer {
  int port = 0;
  pid_t pid = 0;
};

// Starts `argv` and waits (30 seconds at most) for the port and pid it writes into `state`;
// `what` names the server in the errors.
inline StartedServer start_server_script(const std::vector<std::string>& argv,
                                         const std::filesystem::path& state,
                                         const std::string& what) {
  auto started = util::start_detached(argv);
  if (!started) throw std::runtime_error(what + ": " + started.error().message());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(state / "port")) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error(what + ": no port");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {std::stoi(read_file(state / "port")), std::stoi(read_file(state / "pid"))};
}

}  // namespace testing_support
