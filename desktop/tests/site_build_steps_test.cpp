// The build's parts that need no settings: slugs, paragraphs, addresses and hosts, the pruning
// of stale exports, and the mail script checked by PHP and run by PHP's own server.
#include "site/build_steps.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::paths_below;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::write_file;

// Each case writes its files into a folder of its own, prunes it and compares the complete
// listing, so a file wrongly deleted and a file wrongly left both fail.
TEST(SitePrune, KeepsOnlyWhatTheGalleriesNamed) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // files (folders end in "/")
    // Slug to the file names that stay. One set serves both trees: with {"a", {"1.jpg"}},
    // images/a/1.jpg and thumbs/a/1.jpg stay, while images/a/2.jpg and the leftover
    // thumbs/a/.2.jpg.bctmp go. A slug that is no key here loses its whole folder.
    std::map<std::string, std::set<std::string>> kept;
    // The listing expected from paths_below, folders included and in the order it returns them. An
    // emptied images/ or thumbs/ still appears here, because pruning leaves the two top folders
    // standing.
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"stale name in a kept slug",
       {"images/a/1.jpg", "images/a/2.jpg", "thumbs/a/1.jpg", "thumbs/a/.2.jpg.bctmp"},
       {{"a", {"1.jpg"}}},
       {"images/", "images/a/", "images/a/1.jpg", "thumbs/", "thumbs/a/", "thumbs/a/1.jpg"}},
      {"a slug no longer published",
       {"images/b/1.jpg", "thumbs/b/1.jpg"},
       {},
       {"images/", "thumbs/"}},
      {"two galleries of one slug share the set",
       {"images/s/1.jpg", "images/s/2.jpg"},
       {{"s", {"1.jpg", "2.jpg"}}},
       {"images/", "images/s/", "images/s/1.jpg", "images/s/2.jpg"}},
      {"plain files directly inside stay, the empty slug's among them",
       {"images/1.jpg", "thumbs/1.jpg", "images/z/9.jpg"},
       {{"", {"1.jpg"}}},
       {"images/", "images/1.jpg", "thumbs/", "thumbs/1.jpg"}},
      {"no export folders at all", {"index.html"}, {}, {"index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& file : c.before) write_file(dir / file, "x");
    site::prune_exports(dir.path(), c.kept);
    EXPECT_EQ(paths_below(dir.path()), c.after);
  }
}

TEST(SiteBuildText, SlugsParagraphsAddressesAndHosts) {
  // A run of characters that are not kept becomes one dash, with none at either end, so "  A  -- b
  // " gives "a-b" and "***" gives an empty slug. Accented letters act as separators rather than
  // losing their accent. The last two rows show that lowercasing reaches beyond ASCII before the
  // filter: one sequence turns into a plain k, the other into an i followed by a separator.
  const std::vector<std::pair<std::string, std::string>> slugs = {{"Sport 2024", "sport-2024"},
                                                                  {"Café Société!", "caf-soci-t"},
                                                                  {"Élan", "lan"},
                                                                  {"***", ""},
                                                                  {"  A  -- b ", "a-b"},
                                                                  {"\xE2\x84\xAA"
                                                                   "elvin",
                                                                   "kelvin"},
                                                                  {"\xC4\xB0stanbul", "i-stanbul"}};
  for (const auto& [name, slug] : slugs) EXPECT_EQ(site::slug_of(name), slug) << name;

  // A blank line splits paragraphs even when it holds a space, and a single newline stays inside
  // its paragraph. Windows line ends count as newlines, trailing spaces are dropped, and empty
  // text gives no paragraphs rather than one empty one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> about = {
      {"One\r\n\r\nTwo\n\n\n\nThree  ", {"One", "Two", "Three"}},
      {"", {}},
      {"a\nb\n\n \n\nc", {"a\nb", "c"}},
  };
  for (const auto& [text, paragraphs] : about) EXPECT_EQ(site::about_paragraphs(text), paragraphs);

  // Outer spaces and every trailing slash go, so a lone "/" ends up the same as no address.
  const std::vector<std::pair<std::string, std::string>> urls = {
      {" https://x.example/// ", "https://x.example"}, {"", ""}, {"/", ""}};
  for (const auto& [url, clean] : urls) EXPECT_EQ(site::clean_site_url(url), clean) << url;

  // What remains is the lowercased host without scheme, user, port, path or query, and the scheme
  // may be absent. A bracketed IPv6 host keeps its brackets, so the colons inside are not taken
  // for the start of a port.
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"https://WWW.Example.com:8443/path?q", "www.example.com"},
      {"http://user@host.example", "host.example"},
      {"example.org/portfolio", "example.org"},
      {"http://[::1]:8080/", "[::1]"},
      {"", ""}};
  for (const auto& [url, host] : hosts) EXPECT_EQ(site::site_host(url), host) << url;
}

// PHP's built-in server on a free loopback port, serving one folder, its mail function handing
// each message to a script that appends it to `mail.txt` in that folder.
class PhpServer {
 public:
  explicit PhpServer(const fs::path& root) : root_(root) {
    // PHP pipes each message to this script's standard input. Appending keeps earlier messages, so
    // mail.txt holds everything sent since the server started, with a ===== line after each
    // message.
    write_file(root / "sendmail.sh", "#!/bin/sh\ncat >> '" + (root / "mail.txt").string() +
                                         "'\nprintf '\\n=====\\n' >> '" +
                                         (root / "mail.txt").string() + "'\n");
    ::chmod((root / "sendmail.sh").c_str(), 0755);
    port_ = free_port();
    const std::string pid_file = (root / "php.pid").string();
    // The shell writes its own process id and then becomes php through exec, which keeps that id,
    // so the file names the server itself and not a parent shell. The values arrive as $0 to $3
    // instead of being pasted into the command, so they need no quoting there. The -n switch
    // ignores the machine's php.ini.
    auto started = util::start_detached(
        {"/bin/sh", "-c",
         "echo $$ > \"$0\"; exec php -n -d \"sendmail_path=$1\" -S \"$2\" -t \"$3\"", pid_file,
         (root / "sendmail.sh").string(), fmt::format("127.0.0.1:{}", port_), root.string()});
    if (!started) throw std::runtime_error(started.error().message());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answers()) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("php -S not up");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read after the server has answered: the shell writes the id before it starts php, so by now
    // the file is complete.
    pid_ = std::stoi(read_file(pid_file));
  }
  // Tests declare their TempDir before the server, so the server is signalled before its folder is
  // removed.
  ~PhpServer() { ::kill(pid_, SIGTERM); }

  // curl's "status body" for a request with the given form fields and Host header.
  std::string post(const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::string& host = "") {
    // The -w format puts a space and the status code after the body, which is why expected values
    // read like {"ok":true} 200.
    std::vector<std::string> argv = {"curl", "-s", "-w", " %{http_code}"};
    if (!host.empty()) argv.insert(argv.end(), {"-H", "Host: " + host});
    for (const auto& [key, value] : fields) {
      // This option makes the request a POST and encodes the value, so newlines and quotes survive
      // the trip. The key is sent as given and must be plain text.
      argv.insert(argv.end(), {"--data-urlencode", key + "=" + value});
    }
    argv.push_back(fmt::format("http://127.0.0.1:{}/contact.php", port_));
    auto done = util::run_process(argv);
    // If curl cannot be run, its error text is returned, so the caller's comparison fails and
    // shows the reason.
    return done ? done->out : done.error().message();
  }
  std::string get() {
    auto done = util::run_process({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   fmt::format("http://127.0.0.1:{}/contact.php", port_)});
    return done ? done->out : done.error().message();
  }
  // The file does not exist until the first message is sent; an empty string stands for that, so
  // texts from before and after a request can be compared.
  std::string mail() {
    std::error_code ec;
    return fs::exists(root_ / "mail.txt", ec) ? read_file(root_ / "mail.txt") : "";
  }

 private:
  // The port is left at zero for bind, which makes the kernel choose a free one; getsockname then
  // reads it back in network byte order. The socket is closed so that php can bind the same port.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // Without its -f option curl succeeds on any HTTP status, so a 404 for "/" already counts as an
  // answer. A refused connection does not.
  bool answers() {
    auto done = util::run_process(
        {"curl", "-s", "-o", "/dev/null", fmt::format("http://127.0.0.1:{}/", port_)});
    return done && done->succeeded();
  }

  fs::path root_;
  int port_ = 0;
  int pid_ = 0;
};

TEST(SiteContactScript, IsValidPhpWhateverTheSettingsHold) {
  TempDir dir;
  // The apostrophe and the final backslash are the characters that could end or escape a quoted
  // PHP string too early. The address below carries both as well.
  const std::string title = "Ann's pictures \\";
  write_file(dir / "contact.php",
             site::contact_php("o'brien\\@example.com", title, "https://example.com"));
  EXPECT_NE(run_tool({"php", "-n", "-l", (dir / "contact.php").string()})
                .find("No syntax errors detected"),
            std::string::npos);
  // The syntax check alone would not notice a changed value, so the script is run and its two
  // settings printed. The shutdown function is registered before the include because it still runs
  // if the script exits early.
  EXPECT_EQ(run_tool({"php", "-n", "-r",
                      "$_SERVER['REQUEST_METHOD'] = 'GET'; register_shutdown_function(function () "
                      "{ global $to, $site; "
                      "echo $to, '|', $site; }); include $argv[1];",
                      (dir / "contact.php").string()}),
            "o'brien\\@example.com|" + title);
}

TEST(SiteContactScript, MailsThroughTheHostsMailFunction) {
  TempDir dir;
  write_file(dir / "contact.php", site::contact_php("owner@example.com", "Ann's \"Pictures\" \\",
                                                    "https://Example.com"));
  PhpServer php(dir.path());

  EXPECT_EQ(php.get(), "405");
  EXPECT_EQ(php.post({{"name", "Bo"}, {"email", "bo@example.org"}, {"message", "Hello\nthere"}}),
            R"({"ok":true} 200)");
  std::string mail = php.mail();
  EXPECT_NE(mail.find("To: owner@example.com"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Website enquiry from Bo"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Reply-To: bo@example.org"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Hello\nthere\n\nFrom: Bo <bo@example.org>"), std::string::npos) << mail;

  struct Share {
    std::string url;
    std::string host;  // the request's Host
    bool sent;
  };
  const std::vector<Share> shares = {
      {"https://www.example.com/images/a/1.jpg", "example.com:8080", true},
      {"http://example.com:8443/images/a/1.jpg", "127.0.0.1", true},    // the site's own host
      {"https://elsewhere.example/x.jpg", "elsewhere.example", false},  // not the site
      {"javascript:alert(1)//example.com", "example.com", false},
      {"https://example.com.evil.example/", "example.com", false},
  };
  for (const Share& share : shares) {
    SCOPED_TRACE(share.url);
    const std::string before = php.mail();
    EXPECT_EQ(php.post({{"kind", "share"},
                        {"to", "friend@example.net"},
                        {"url", share.url},
                        {"cap", "A caption"},
                        {"msg", "Look"}},
                       share.host),
              share.sent ? R"({"ok":true} 200)" : R"({"ok":false} 200)");
    // The reply's flag is checked against the mail file too: a refused share must leave it
    // unchanged, and an accepted one must add to it.
    EXPECT_EQ(php.mail() != before, share.sent);
  }
  mail = php.mail();
  EXPECT_NE(mail.find("Subject: Photo from Ann's \"Pictures\" \\"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Look\n\nA caption\n\nhttps://www.example.com/images/a/1.jpg\n\n--\n"
                      "Shared via Ann's \"Pictures\" \\"),
            std::string::npos)
      << mail;
  // The sender's host is the request's, without its port.
  EXPECT_NE(mail.find("From: website@example.com"), std::string::npos) << mail;
  // This is what would result if the colon were filtered out of example.com:8080 and the port's
  // digits kept.
  EXPECT_EQ(mail.find("website@example.com8080"), std::string::npos) << mail;
  // A field missing or a bad address: nothing is sent.
  EXPECT_EQ(php.post({{"name", "Bo"}, {"email", "not an address"}, {"message", "x"}}),
            R"({"ok":false} 200)");
}

TEST(SiteContactScript, WithoutASiteAddressTheRequestsHostIsTheSite) {
  TempDir dir;
  write_file(dir / "contact.php", site::contact_php("owner@example.com", "T", ""));
  PhpServer php(dir.path());
  // The caption and message fields are left out, so the accepted share below also shows that
  // neither is required.
  auto share = [&](const std::string& url, const std::string& host) {
    return php.post({{"kind", "share"}, {"to", "f@example.net"}, {"url", url}}, host);
  };
  // With no address configured, the link's host is compared with the request's Host after the port
  // is removed: photos.example:8080 matches photos.example.
  EXPECT_EQ(share("https://photos.example/i.jpg", "photos.example:8080"), R"({"ok":true} 200)");
  EXPECT_EQ(share("https://other.example/i.jpg", "photos.example"), R"({"ok":false} 200)");
}

}  // namespace
