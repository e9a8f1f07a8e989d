// A raw HTTP client for the local server's tests: sends exactly the bytes a case needs and
// reads everything until the server closes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "util/text.h"

namespace site_test {

// Lets a test send exact request bytes to a server on the loopback address and see what comes
// back, even when it is not valid HTTP. The usual path is exchange: connect, send, read until the
// server closes or the time runs out, then parse. The steps can also be called one by one, and
// then the caller closes the socket. A Reply keeps its defaults for parts that were not found, so
// status 0 means no usable status line.
struct Reply {
  bool answered = false;  // any byte came back
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string head;                            // the raw head, without the empty line
  std::string body;
};

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  reply.answered = !raw.empty();
  size_t end = raw.find("\r\n\r\n");
  // Without the empty line the head is unfinished: `answered` may be true while the status stays
  // 0.
  if (end == std::string::npos) return reply;
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  size_t line_end = reply.head.find("\r\n");
  reply.status_line = reply.head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9, so the line needs at least
  // 12.
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  size_t pos = line_end == std::string::npos ? reply.head.size() : line_end + 2;
  while (pos < reply.head.size()) {
    size_t next = reply.head.find("\r\n", pos);
    std::string line =
        reply.head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // A repeated header keeps its last value here; `head` still has them all.
      reply.headers[util::to_lower_ascii(line.substr(0, colon))] =
          util::trim(line.substr(colon + 1));
    }
    pos = next == std::string::npos ? reply.head.size() : next + 2;
  }
  return reply;
}

inline int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, read for at most `limit`.
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string raw;
  auto until = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  for (;;) {
    // Recomputed each round, so the limit covers the whole read and bytes that trickle in do not
    // extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    raw.append(buffer, static_cast<size_t>(got));
  }
  return raw;
}

inline Reply exchange(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Reply reply = parse_reply(read_to_end(fd));
  close(fd);
  return reply;
}

}  // namespace site_test
