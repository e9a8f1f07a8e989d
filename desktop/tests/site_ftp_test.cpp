// The FTP client against a real server (pyftpdlib on loopback), whose greeting spans several
// lines and whose passive replies name a foreign address.
#include <gtest/gtest.h>

#include <string>

#include "site/ftp.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FtpServer;
using testing_support::read_file;
using testing_support::write_file;

site::FtpConfig settings_for(const FtpServer& server) {
  site::FtpConfig ftp;
  ftp.host = "127.0.0.1";
  ftp.port = static_cast<std::uint16_t>(server.port());
  ftp.username = FtpServer::kUser;
  ftp.password = FtpServer::kPassword;
  return ftp;
}

TEST(FtpClient, EveryCommandAgainstARealServer) {
  FtpServer server;
  write_file(server.root() / "old.txt", "old");
  auto session = site::ftp_connect(settings_for(server));
  ASSERT_TRUE(session) << session.error().message();

  // Binary bytes come back as sent, whatever line ends and NULs they hold.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\xff", 10) + std::string(200000, 'x');
  ASSERT_TRUE(session->mkd("gallery"));
  ASSERT_TRUE(session->cwd("gallery"));
  ASSERT_TRUE(session->stor("a b.jpg", bytes));
  ASSERT_TRUE(session->stor("empty", ""));
  EXPECT_EQ(session->retr("a b.jpg").value(), bytes);
  EXPECT_EQ(session->retr("empty").value(), "");
  auto names = session->nlst();
  ASSERT_TRUE(names);
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
            (std::set<std::string>{"a b.jpg", "empty"}));
  ASSERT_TRUE(session->cdup());
  EXPECT_EQ(read_file(server.root() / "gallery" / "a b.jpg"), bytes);

  // Failures carry the server's reply.
  auto missing = session->retr("nothing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("550 ")) << missing.error().message();
  EXPECT_FALSE(session->cwd("nothing"));
  EXPECT_FALSE(session->rmd("gallery")) << "not empty";

  ASSERT_TRUE(session->dele("old.txt"));
  ASSERT_TRUE(session->dele("gallery/a b.jpg"));
  ASSERT_TRUE(session->dele("gallery/empty"));
  ASSERT_TRUE(session->rmd("gallery"));
  EXPECT_TRUE(session->nlst().value().empty());
  EXPECT_TRUE(session->quit());
  EXPECT_TRUE(fs::is_empty(server.root()));
}

TEST(FtpClient, ArgumentsThatWouldStartAnotherCommandAreRefused) {
  FtpServer server;
  write_file(server.root() / "index.html", "keep");
  auto session = site::ftp_connect(settings_for(server));
  ASSERT_TRUE(session) << session.error().message();
  for (const std::string& name : {std::string("x\r\nDELE index.html"), std::string("x\nRMD ."),
                                  std::string("x\0DELE index.html", 17)}) {
    SCOPED_TRACE(name);
    auto fetched = session->retr(name);
    const util::Status retr = fetched ? util::Status{} : util::Status(util::fail(fetched.error()));
    for (const util::Status& result :
         {session->stor(name, "data"), session->dele(name), session->cwd(name), session->mkd(name),
          session->rmd(name), retr}) {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message().find("line break or a NUL"), std::string::npos)
          << result.error().message();
    }
  }
  // Nothing was sent: the session is still in step and the file is still there.
  EXPECT_EQ(session->retr("index.html").value(), "keep");
  EXPECT_EQ(session->nlst().value(), std::vector<std::string>{"index.html"});
}

TEST(FtpClient, LoginAndConnectionFailures) {
  FtpServer server;
  site::FtpConfig wrong = settings_for(server);
  wrong.password = "not-the-password";
  auto refused = site::ftp_connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "FTP login failed");

  // A password that would smuggle in a command is not sent, and not repeated.
  wrong.password = "pw\r\nDELE x";
  refused = site::ftp_connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "FTP login failed");
  EXPECT_EQ(refused.error().long_form().find("DELE"), std::string::npos);

  site::FtpConfig nobody = settings_for(server);
  nobody.host = "127.0.0.1";
  nobody.port = 1;
  auto unreachable = site::ftp_connect(nobody);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(), "connect to 127.0.0.1:1");

  nobody.host = "";
  EXPECT_EQ(site::ftp_connect(nobody).error().message(), "connect to :1");
}

TEST(FtpClient, AServerThatGoesAwayIsAnErrorNotASignal) {
  FtpServer server;
  auto session = site::ftp_connect(settings_for(server));
  ASSERT_TRUE(session) << session.error().message();
  server.stop();
  // The first writes may still reach the socket's buffer; from then on they fail, and SIGPIPE
  // would have ended this process.
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) failed = !session->stor("a", std::string(100000, 'a'));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(session->cdup());
}

}  // namespace
