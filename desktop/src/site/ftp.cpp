/*
 * Speaks the FTP control protocol over blocking sockets and moves listings and file contents over
 * short-lived data connections. Plain commands pass through `expect_done` and `command`, which
 * send one line and read one reply; `nlst`, `retr` and `stor` pass through `transfer`, which adds
 * the passive connection and a second, closing reply. They share the control socket and the
 * `received_` buffer, so a reply left unread would be taken as the answer to the next command.
 * `ftp_connect` gives the order a session needs: connect, log in, then binary mode.
 */
#include "site/ftp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>

#include <fmt/format.h>

namespace site {
namespace {

constexpr size_t kLineLimit = 64 * 1024;  // no reply line of a sane server comes near it

// Takes the socket family from the address, so IPv4 and IPv6 share this path. Failure is reported
// as an invalid Fd, which callers must test with `valid()`. SOCK_CLOEXEC keeps the socket from
// leaking into a program the process executes.
util::Fd connect_to(const sockaddr* address, socklen_t length) {
  util::Fd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int result;
  do {
    result = ::connect(fd.get(), address, length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return util::Fd();
  return fd;
}

// Sends every byte; MSG_NOSIGNAL keeps a peer that went away from raising SIGPIPE.
util::Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return util::fail(util::os_error_text(errno));
    }
    // The kernel may accept only part of the bytes: of 100000, a first send may take 65536, and
    // the loop goes on with the remaining 34464.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

// Reads until the peer ends the data connection.
util::Status receive_all(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return util::fail(
          fmt::format("the FTP data connection failed: {}", util::os_error_text(errno)));
    }
    // A received length of zero is the peer's orderly close. It is the only end mark here, as no
    // length is announced beforehand.
    if (got == 0) return {};
    out.append(buffer, static_cast<size_t>(got));
  }
}

bool is_line_safe(std::string_view argument) {
  // The length 3 is given explicitly because the set holds a NUL; measured as a C string it would
  // end after CR and LF, and a NUL would pass.
  return argument.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The port of a 227 reply "Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address it names is
// not used.
std::optional<std::uint16_t> passive_port(std::string_view text) {
  static const std::regex numbers(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
  // std::smatch works only on std::string iterators, so the match type is spelled out for a
  // string_view.
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, numbers)) return std::nullopt;
  const int high = std::stoi(match[5].str()), low = std::stoi(match[6].str());
  if (high > 255 || low > 255) return std::nullopt;
  // The port arrives as two bytes, high one first: "(10,0,0,5,195,80)" gives 195 * 256 + 80 =
  // 50000. With both at most 255 the sum cannot pass 65535, so the cast loses nothing.
  return static_cast<std::uint16_t>(high * 256 + low);
}

// A 1xx reply means the transfer is starting and another reply will follow once it ends.
bool is_preliminary(const FtpReply& reply) {
  return reply.code >= 100 && reply.code < 200;
}
bool is_done(const FtpReply& reply) {
  return reply.code >= 200 && reply.code < 300;
}

}  // namespace

std::string reply_error_text(const FtpReply& reply) {
  return fmt::format("{} {}", reply.code, reply.text);
}

FtpSession::FtpSession(util::Fd control, sockaddr_storage peer, socklen_t peer_length)
    : control_(std::move(control)), peer_(peer), peer_length_(peer_length) {}

util::Result<FtpSession> FtpSession::connect(std::string_view host, std::uint16_t port) {
  const std::string failure = fmt::format("connect to {}:{}", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host_text(host), port_text = std::to_string(port);
  if (host.empty() || ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found) != 0) {
    return util::fail(failure);
  }
  util::Fd control;
  sockaddr_storage peer{};
  socklen_t peer_length = 0;
  // Addresses are tried in the resolver's order and the first that accepts wins. Its address is
  // copied into `peer` because freeaddrinfo releases the list, while `open_data_connection` needs
  // the address for each later transfer.
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    control = connect_to(candidate->ai_addr, candidate->ai_addrlen);
    if (control.valid()) {
      std::memcpy(&peer, candidate->ai_addr, candidate->ai_addrlen);
      peer_length = candidate->ai_addrlen;
      break;
    }
  }
  ::freeaddrinfo(found);
  if (!control.valid()) return util::fail(failure);

  FtpSession session(std::move(control), peer, peer_length);
  // The server speaks first. Its greeting must be taken off the connection here, or `login` would
  // read it as the reply to USER.
  auto greeting = session.read_reply();
  if (!greeting) return util::fail(greeting.error().context(failure));
  if (!is_done(*greeting)) {
    return util::fail(util::Error(reply_error_text(*greeting)).context(failure));
  }
  return session;
}

util::Status FtpSession::send_line(std::string_view verb, std::string_view argument) {
  if (!is_line_safe(argument)) {
    return util::fail(fmt::format(
        "refused to send {}: its argument holds a line break or a NUL character", verb));
  }
  // An empty argument adds no space, so PASV goes out as the bare verb while CWD with "photos"
  // becomes "CWD photos", each ended by CR LF.
  std::string line(verb);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += "\r\n";
  if (auto sent = send_all(control_.get(), line); !sent) {
    return util::fail(fmt::format("the FTP connection was lost while sending {}: {}", verb,
                                  sent.error().message()));
  }
  return {};
}

util::Result<std::string> FtpSession::read_line() {
  for (;;) {
    // One recv may bring several lines. Only the first is taken and the rest stays in `received_`,
    // so after "220-Hi" and "220 Ready" arrive together the second call returns without touching
    // the socket.
    const size_t end = received_.find('\n');
    if (end != std::string::npos) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked only while no line break has been found, before reading more, so the buffer stops
    // growing at 64 KiB plus one read of 4096 bytes.
    if (received_.size() > kLineLimit) return util::fail("the FTP server sent an overlong reply");
    char buffer[4096];
    const ssize_t got = ::recv(control_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return util::fail(fmt::format("the FTP connection failed: {}", util::os_error_text(errno)));
    }
    if (got == 0) return util::fail("the FTP server closed the connection");
    received_.append(buffer, static_cast<size_t>(got));
  }
}

util::Result<FtpReply> FtpSession::read_reply() {
  auto first = read_line();
  if (!first) return util::fail(first.error());
  // Besides rejecting replies that are not FTP, the three-digit test guarantees that the std::stoi
  // below has a number to parse.
  const auto has_code = [](std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
  };
  if (!has_code(*first)) {
    return util::fail(fmt::format("the FTP server sent a reply without a code: {}", *first));
  }
  FtpReply reply;
  reply.code = std::stoi(first->substr(0, 3));
  // The text starts after the code and its separator, at index 4; a reply of just "220" has an
  // empty text.
  reply.text = first->size() > 4 ? first->substr(4) : "";
  if (first->size() > 3 && (*first)[3] == '-') {
    // A multi-line reply ends at the line that starts with the same code and a space.
    const std::string last_prefix = first->substr(0, 3) + ' ';
    for (;;) {
      auto line = read_line();
      if (!line) return util::fail(line.error());
      // A bare code without the space also ends the reply, while "220-more" does not. Lines in
      // between are kept whole and the last loses its code: "220-Hello", "220-Rules", "220 Ready"
      // become "Hello", "220-Rules", "Ready", joined by line breaks.
      if (line->starts_with(last_prefix) || *line == first->substr(0, 3)) {
        reply.text += '\n';
        reply.text += line->size() > 4 ? line->substr(4) : "";
        break;
      }
      reply.text += '\n';
      reply.text += *line;
    }
  }
  return reply;
}

util::Result<FtpReply> FtpSession::command(std::string_view verb, std::string_view argument) {
  if (auto sent = send_line(verb, argument); !sent) return util::fail(sent.error());
  return read_reply();
}

util::Status FtpSession::expect_done(std::string_view verb, std::string_view argument) {
  auto reply = command(verb, argument);
  if (!reply) return util::fail(reply.error());
  if (!is_done(*reply)) return util::fail(reply_error_text(*reply));
  return {};
}

util::Status FtpSession::login(std::string_view user, std::string_view password) {
  auto reply = command("USER", user);
  // 331 asks for a password. A server that accepts the user name alone answers USER with 2xx, and
  // then PASS is never sent.
  if (reply && reply->code == 331) reply = command("PASS", password);
  // Neither the reply nor a refusal of the argument is passed on: either may hold the password.
  if (!reply || !is_done(*reply)) return util::fail("FTP login failed");
  return {};
}

util::Status FtpSession::binary_mode() {
  return expect_done("TYPE", "I");
}
util::Status FtpSession::cwd(std::string_view folder) {
  return expect_done("CWD", folder);
}
util::Status FtpSession::cdup() {
  return expect_done("CDUP");
}
util::Status FtpSession::mkd(std::string_view folder) {
  return expect_done("MKD", folder);
}
util::Status FtpSession::rmd(std::string_view folder) {
  return expect_done("RMD", folder);
}
util::Status FtpSession::dele(std::string_view file) {
  return expect_done("DELE", file);
}
util::Status FtpSession::quit() {
  return expect_done("QUIT");
}

util::Result<util::Fd> FtpSession::open_data_connection() {
  auto reply = command("PASV");
  if (!reply) return util::fail(reply.error());
  // Only 227 will do, not any 2xx, because the port is parsed from the text of that particular
  // reply.
  if (reply->code != 227) return util::fail(reply_error_text(*reply));
  const auto port = passive_port(reply->text);
  if (!port)
    return util::fail(
        fmt::format("the FTP server's passive reply names no port: {}", reply_error_text(*reply)));
  // Starts from a copy of the control peer's address and replaces just the port, in network byte
  // order; `peer_` itself stays unchanged for later transfers.
  sockaddr_storage address = peer_;
  if (address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(*port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(*port);
  }
  util::Fd data = connect_to(reinterpret_cast<const sockaddr*>(&address), peer_length_);
  if (!data.valid()) {
    return util::fail(
        fmt::format("could not open the FTP data connection: {}", util::os_error_text(errno)));
  }
  return data;
}

util::Status FtpSession::transfer(std::string_view verb, std::string_view argument,
                                  const std::function<util::Status(int)>& move) {
  if (!is_line_safe(argument)) return send_line(verb, argument);  // refused, nothing sent
  // The data connection is opened before the command is sent: after PASV the server listens on the
  // port it named and expects the client to connect.
  auto data = open_data_connection();
  if (!data) return util::fail(data.error());
  auto started = command(verb, argument);
  if (!started) return util::fail(started.error());
  if (!is_preliminary(*started)) {
    // Refused before any data moved (550 for a file that is not there).
    return util::fail(reply_error_text(*started));
  }
  // The outcome is held back instead of returned at once, since the server's closing reply must be
  // read first to keep replies and commands in step. If that reply is an error it wins over a
  // local failure, as it usually tells more.
  util::Status moved = move(data->get());
  (void)data->close();  // the end of the data tells the server a STOR is complete
  auto finished = read_reply();
  if (!finished) return util::fail(finished.error());
  if (!is_done(*finished)) return util::fail(reply_error_text(*finished));
  return moved;
}

util::Result<std::vector<std::string>> FtpSession::nlst() {
  std::string listing;
  auto listed = transfer("NLST", {}, [&listing](int fd) { return receive_all(fd, listing); });
  if (!listed) return util::fail(listed.error());
  std::vector<std::string> names;
  size_t start = 0;
  // Accepts CR LF and bare LF, and a last name without a line break. For "a.jpg", CR, LF, "b.jpg"
  // the first break is at 6, the second name starts at 7 and ends at 12, the size, and `start`
  // becomes 13, which ends the loop.
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string name = listing.substr(start, end - start);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

util::Result<std::string> FtpSession::retr(std::string_view file) {
  std::string content;
  auto fetched = transfer("RETR", file, [&content](int fd) { return receive_all(fd, content); });
  // On failure the bytes received so far are dropped, so a caller never gets a partial file as if
  // it were whole.
  if (!fetched) return util::fail(fetched.error());
  return content;
}

util::Status FtpSession::stor(std::string_view file, std::string_view bytes) {
  // Empty `bytes` send nothing; `transfer` then closes the data connection, which marks the end of
  // a zero-length file.
  return transfer("STOR", file, [bytes](int fd) -> util::Status {
    if (auto sent = send_all(fd, bytes); !sent) {
      return util::fail(fmt::format("the FTP data connection failed: {}", sent.error().message()));
    }
    return {};
  });
}

util::Result<FtpSession> ftp_connect(const FtpConfig& ftp) {
  auto session = FtpSession::connect(ftp.host, ftp.port);
  if (!session) return session;
  if (auto logged_in = session->login(ftp.username, ftp.password); !logged_in) {
    return util::fail(logged_in.error());
  }
  // Images need binary mode: in FTP's ASCII type, line-ending conversion could alter their bytes.
  if (auto binary = session->binary_mode(); !binary) return util::fail(binary.error());
  return session;
}

}  // namespace site
