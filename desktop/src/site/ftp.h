// A plain FTP client over POSIX sockets, for publishing the website: one control connection,
// passive data connections, binary transfers whole in memory.
//
// What it promises:
//   - Replies are read whole, multi-line ones included ("220-…" up to "220 …"). A failed command
//     answers an error whose text is the server's last reply as it came ("550 No such file.").
//   - A data connection always goes to the address the control connection is connected to;
//     only the port is taken from the server's 227 reply, so a server cannot send us elsewhere.
//   - A command argument holding CR, LF or NUL is refused before anything is sent, since it
//     would start a command of its own. Such an error never repeats the argument.
//   - The password is sent once, in PASS, and appears in no error text.
//   - A write to a connection the server closed fails with an error; it never raises SIGPIPE.
//   - No time-outs beyond the system's own: a server that stops answering holds the caller.
//
// Threads: a session is used by one thread at a time; separate sessions are independent.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "site/config.h"
#include "util/error.h"
#include "util/fd.h"

namespace site {

struct FtpReply {
  int code = 0;
  std::string text;  // every line of the reply, joined by "\n", without the final line break
};

class FtpSession {
 public:
  // Opens the control connection to `host`:`port` (a name or an address, resolved by the
  // system) and reads the greeting. Error: "connect to {host}:{port}".
  static util::Result<FtpSession> connect(std::string_view host, std::uint16_t port);

  FtpSession(FtpSession&&) noexcept = default;
  FtpSession& operator=(FtpSession&&) noexcept = default;

  // USER, then PASS when the server asks for it. Error: "FTP login failed" (the server's words
  // are left out: some repeat what they were sent).
  util::Status login(std::string_view user, std::string_view password);
  util::Status binary_mode();  // TYPE I
  util::Status cwd(std::string_view folder);
  util::Status cdup();
  util::Status mkd(std::string_view folder);
  util::Status rmd(std::string_view folder);
  util::Status dele(std::string_view file);
  // NLST of the current folder: the names it lists, in its order; empty lines are dropped.
  util::Result<std::vector<std::string>> nlst();
  // RETR: the whole file in memory.
  util::Result<std::string> retr(std::string_view file);
  // STOR: the bytes as the whole file.
  util::Status stor(std::string_view file, std::string_view bytes);
  // QUIT; the connection stays open until the session ends.
  util::Status quit();

 private:
  FtpSession(util::Fd control, sockaddr_storage peer, socklen_t peer_length);

  // Sends "VERB argument" (or the verb alone) and reads the reply.
  util::Result<FtpReply> command(std::string_view verb, std::string_view argument = {});
  // Sends the command; the reply must be 2xx.
  util::Status expect_done(std::string_view verb, std::string_view argument = {});
  util::Status send_line(std::string_view verb, std::string_view argument);
  util::Result<FtpReply> read_reply();
  util::Result<std::string> read_line();
  // PASV, then a connection to the control peer at the port it names.
  util::Result<util::Fd> open_data_connection();
  // Runs a transfer command over a fresh data connection: `move` reads or writes the data.
  util::Status transfer(std::string_view verb, std::string_view argument,
                        const std::function<util::Status(int data_fd)>& move);

  util::Fd control_;
  sockaddr_storage peer_{};
  socklen_t peer_length_ = 0;
  std::string received_;  // control bytes read but not yet taken as lines
};

// Connects to the settings' host and port, logs in with their user name and password and sets
// binary mode. Errors: "connect to {host}:{port}", "FTP login failed", or the server's reply to
// TYPE I.
util::Result<FtpSession> ftp_connect(const FtpConfig& ftp);

// The FTP error text of a reply: its code and text ("550 No such file.").
std::string reply_error_text(const FtpReply& reply);

}  // namespace site
