// The local HTTP server against real clients: a raw socket client that sends exactly the bytes
// a case needs, and curl.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "site/server.h"
#include "site_http_client.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "util/text.h"

namespace {

using namespace site_test;
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Files on disk standing in for the catalogue: photo ids and tearsheet ids map to paths.
class FolderContent : public site::ServerContent {
 public:
  // Tests fill these maps directly. A path is handed out without looking at the disk, so missing
  // files, folders and empty paths reach the server and it has to deal with them itself.
  std::map<int64_t, fs::path> media;
  std::map<int64_t, fs::path> tearsheets;
  std::optional<fs::path> staging;

  std::optional<fs::path> media_file(db::PhotoId id) const override {
    // A lookup with find leaves the map unchanged, which the const method requires, and tells an
    // unknown id apart from one mapped to an empty path.
    auto it = media.find(id.value());
    if (it == media.end()) return std::nullopt;
    return it->second;
  }
  std::optional<fs::path> tearsheet_file(db::TearsheetId id) const override {
    auto it = tearsheets.find(id.value());
    if (it == tearsheets.end()) return std::nullopt;
    return it->second;
  }
  util::Result<fs::path> staging_dir() const override {
    // An unset folder plays the part of a data folder that cannot be resolved, which is a
    // different failure from a folder that does not exist.
    if (!staging) return util::fail("could not resolve app data dir");
    return *staging;
  }
};

// Bytes that differ at every position within a period that no range aligns with.
std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the bytes from repeating every 256. Byte 0 is 0, while byte 256 is
  // (1792 + 1) % 256 = 1, so a piece sent from the wrong multiple of 256 is noticed.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// An answer the page reads: its status, type and body, with the page's origin allowed to read it.
void expect_answer(Reply& reply, int status, const std::string& type, const std::string& body) {
  // The reply is taken by non-const reference because looking up a header with [] may insert an
  // empty entry. A missing header therefore compares as an empty string.
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.headers["content-type"], type);
  EXPECT_EQ(reply.headers["access-control-allow-origin"], "cresk://app");
  EXPECT_EQ(reply.body, body);
}

// Tests set up files and ids first and then call start() themselves, which lets them choose the
// options. The helpers that build requests read the port and key from the running server.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a closed connection must never end the process: make sure the default action
    // of SIGPIPE (ending the process) is in force, as it is in the application.
    std::signal(SIGPIPE, SIG_DFL);
    content_ = std::make_shared<FolderContent>();
    content_->staging = dir_ / "site_build";
    // The staging folder exists but is empty; a test that needs it missing removes it.
    fs::create_directories(*content_->staging);
  }

  void start(site::ServerOptions options = {}) {
    auto server = site::LocalServer::start(content_, std::move(options));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // These three dereference server_, so they may be called only after start() has succeeded.
  uint16_t port() const { return server_->port(); }
  std::string host() const { return fmt::format("127.0.0.1:{}", port()); }
  std::string key() const { return server_->access_key(); }

  // A GET (or another method) with our Host and the given extra header lines.
  Reply request(const std::string& target, const std::string& extra = "",
                const std::string& method = "GET") {
    // The extra text goes between the Host line and the blank line that ends the head, so each
    // line in it must bring its own line end.
    return exchange(
        port(), fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", method, target, host(), extra));
  }
  Reply media(const std::string& id, const std::string& extra = "",
              const std::string& method = "GET") {
    return request(fmt::format("/media/{}?key={}", id, key()), extra, method);
  }

  // Writes the file and maps the id to it in one step, so the test knows the exact bytes behind
  // "/media/{id}".
  fs::path add_media(int64_t id, const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / "originals" / name;
    write_file(path, bytes);
    content_->media[id] = path;
    return path;
  }

  // Members are destroyed in reverse order: the server stops first, then its content goes, and the
  // folder is deleted last, when nothing serves from it any more.
  TempDir dir_;
  std::shared_ptr<FolderContent> content_;
  std::unique_ptr<site::LocalServer> server_;
};

TEST_F(ServerTest, StartsOnLoopbackWithAddressesCarryingAFreshKey) {
  start();
  EXPECT_NE(port(), 0);
  EXPECT_EQ(server_->base_url(), fmt::format("http://127.0.0.1:{}/", port()));
  EXPECT_EQ(key().size(), 32u);
  // The key is 32 lowercase hex digits, so it can stand in a query string without escaping.
  EXPECT_EQ(key().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->media_url(db::PhotoId(42)),
            fmt::format("http://127.0.0.1:{}/media/42?key={}", port(), key()));
  // The address is only formatted, not checked: a negative id comes through as it is.
  EXPECT_EQ(server_->tearsheet_file_url(db::TearsheetId(-7)),
            fmt::format("http://127.0.0.1:{}/tsfile/-7?key={}", port(), key()));

  // Two servers run at once in one process over the same content, and each must pick a port and a
  // key of its own.
  auto second = site::LocalServer::start(content_);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port(), port());
  EXPECT_NE((*second)->access_key(), key());
}

TEST_F(ServerTest, ByteRangesOfAThousandByteFile) {
  const std::string bytes = pattern_bytes(1000);
  // The extension is in capitals to show that the type of an original does not depend on case.
  add_media(5, "clip.MP4", bytes);
  start();

  struct Case {
    std::string range_line;  // empty: no range header
    int status;
    // Both have defaults so that the 416 rows, which have no body to compare, can leave them out.
    uint64_t start = 0, end = 0;  // for 200 and 206
  };
  // An end past the file is cut to 999, and a suffix longer than the file starts at 0. A start
  // that cannot be read counts as 0 and an unreadable end as 999, so "abc-5" gives 0 to 5. Only a
  // range left with no bytes is refused: a start at 1000, an end before its start, or a suffix of
  // 0.
  const std::vector<Case> cases = {
      {"", 200, 0, 999},
      {"Range: bytes=0-", 206, 0, 999},
      {"Range: bytes=100-199", 206, 100, 199},
      {"Range: bytes=900-5000", 206, 900, 999},
      {"Range: bytes=-100", 206, 900, 999},
      {"Range: bytes=-5000", 206, 0, 999},
      {"RANGE: BYTES=100-199", 206, 100, 199},
      {"range:   bytes = 10 - 19  ", 206, 0, 999},  // "bytes =" is not "bytes="
      {"Range: bytes= 10 - 19 ", 206, 10, 19},
      {"Range: bytes=+10-+19", 206, 10, 19},
      {"Range: items=0-5", 206, 0, 999},
      {"Range: bytes=abc-5", 206, 0, 5},
      {"Range: bytes=10-x", 206, 10, 999},
      {"Range: bytes=0-1,5-6", 206, 0, 999},
      {"Range: bytes=99999999999999999999-", 206, 0, 999},  // overflow reads as 0
      {"Range: bytes=1000-", 416},
      {"Range: bytes=5-2", 416},
      {"Range: bytes=-0", 416},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_line);
    Reply reply = media("5", c.range_line.empty() ? "" : c.range_line + "\r\n");
    ASSERT_EQ(reply.status, c.status);
    if (c.status == 416) {
      // The whole head is compared, which also pins what is absent: a 416 has no type and no
      // length, and its end is marked by the connection closing.
      EXPECT_EQ(reply.head, "HTTP/1.1 416 X\r\nContent-Range: bytes */1000\r\nConnection: close");
      EXPECT_EQ(reply.body, "");
      continue;
    }
    // Both ends of a range are inclusive, hence the one added: 100 to 199 is 100 bytes.
    const std::string expected_body = bytes.substr(c.start, c.end - c.start + 1);
    EXPECT_EQ(reply.body, expected_body);
    if (c.status == 200) {
      EXPECT_EQ(reply.head, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                        "Access-Control-Allow-Origin: cresk://app\r\n"
                                        "Accept-Ranges: bytes\r\nContent-Length: 1000\r\n"
                                        "Connection: close"));
    } else {
      EXPECT_EQ(reply.head,
                fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\n"
                            "Access-Control-Allow-Origin: cresk://app\r\nAccept-Ranges: bytes\r\n"
                            "Content-Range: bytes {}-{}/1000\r\nContent-Length: {}\r\n"
                            "Connection: close",
                            c.start, c.end, expected_body.size()));
    }
  }
}

TEST_F(ServerTest, MediaPathsIdsAndTypes) {
  add_media(5, "a.jpeg", "five");
  add_media(6, "b.avi", "six");
  add_media(7, "scan", "seven");
  add_media(8, "doc.Pdf", "eight");
  add_media(9, "empty.png", "");
  // This id and the next are mapped without writing a file, since the row is there but nothing can
  // be served from it.
  content_->media[10] = dir_ / "originals";  // a folder where the file should be
  content_->media[11] = dir_ / "gone.mov";
  add_media(12, "x.insv", "twelve");
  start();
  const std::string bare_404 = "HTTP/1.1 404 X\r\nContent-Length: 0\r\nConnection: close";
  struct Case {
    std::string target;
    int status;
    std::string type_or_head;  // the type of a 200, the exact head of a bare 404
    std::string body;
    std::string method = "GET";
  };
  // The key exists only once the server runs, so the targets are put together after start().
  const std::string k = "key=" + key();
  // An id that is not a number gets a text answer, while a well-formed id with nothing to serve
  // gets a bare 404. One plus sign is accepted, so "+5" is 5. A number too large for 64 bits
  // counts as no number at all.
  const std::vector<Case> cases = {
      {"/media/5?" + k, 200, "image/jpeg", "five"},
      {"/media/5?t=1&" + k, 200, "image/jpeg", "five"},
      {"//media/5?" + k, 200, "image/jpeg", "five"},
      {"/media/+5?" + k, 200, "image/jpeg", "five"},
      {"/media/6?" + k, 200, "video/x-msvideo", "six"},
      {"/media/7?" + k, 200, "application/octet-stream", "seven"},
      {"/media/8?" + k, 200, "application/pdf", "eight"},
      {"/media/12?" + k, 200, "video/mp4", "twelve"},
      {"/media/5?" + k, 200, "image/jpeg", "five", "POST"},
      {"/media/5?" + k, 200, "image/jpeg", "five", "HEAD"},  // answered like GET, body too
      {"/media/abc?" + k, 404, "text/plain", "bad media id"},
      {"/media/?" + k, 404, "text/plain", "bad media id"},
      {"/media/+-5?" + k, 404, "text/plain", "bad media id"},
      {"/media/--5?" + k, 404, "text/plain", "bad media id"},
      {"/media/5/x?" + k, 404, "text/plain", "bad media id"},
      {"/media/99999999999999999999?" + k, 404, "text/plain", "bad media id"},
      {"/media/-3?" + k, 404, bare_404, ""},
      {"/media/99?" + k, 404, bare_404, ""},
      {"/media/9?" + k, 404, bare_404, ""},   // 0 bytes
      {"/media/10?" + k, 404, bare_404, ""},  // a folder
      {"/media/11?" + k, 404, bare_404, ""},  // missing on disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply reply = request(c.target, "", c.method);
    ASSERT_EQ(reply.status, c.status);
    // The expected text tells the two kinds of row apart: one that begins with "HTTP/" is a
    // complete head, the others are a content type.
    if (c.type_or_head.starts_with("HTTP/")) {
      EXPECT_EQ(reply.head, c.type_or_head);
      EXPECT_EQ(reply.body, c.body);
    } else {
      expect_answer(reply, c.status, c.type_or_head, c.body);
      EXPECT_EQ(reply.headers["content-length"], std::to_string(c.body.size()));
    }
  }
}

TEST_F(ServerTest, OriginalsAndAttachmentsNeedTheKey) {
  add_media(5, "a.jpg", "five");
  write_file(dir_ / "t.pdf", "pdf");
  content_->tearsheets[3] = dir_ / "t.pdf";
  start();
  // One character is changed and the length kept, so only comparing the contents can refuse it.
  // The choice between two letters makes sure that the character really differs.
  std::string wrong = key();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Besides the wrong key these try none, an empty one, one character too many, one too few, and a
  // parameter whose name merely ends in "key". The last row shows that the key is checked before
  // the id: a bad id without a key is 403, not 404.
  for (const std::string& target : std::vector<std::string>{
           "/media/5", "/media/5?key=", "/media/5?key=" + wrong, "/media/5?key=" + key() + "0",
           "/media/5?key=" + key().substr(0, 31), "/media/5?xkey=" + key(), "/tsfile/3",
           "/tsfile/3?key=" + wrong, "/media/abc"}) {
    SCOPED_TRACE(target);
    Reply reply = request(target);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "forbidden");
  }
  // With the right key the same attachment is served, so the refusals above come from the key
  // alone.
  EXPECT_EQ(request("/tsfile/3?key=" + key()).body, "pdf");
}

TEST_F(ServerTest, RefusesRequestsForAnotherHost) {
  write_file(*content_->staging / "index.html", "<p>hi</p>");
  start();
  const std::string line = "GET / HTTP/1.1\r\n";
  struct Case {
    std::string host_lines;
    int status;
  };
  // The name is compared without regard to case and surrounding spaces are dropped, but the port
  // must be there and must match. At port 65535 the neighbouring port would not exist, so 1 is
  // used. Two Host lines are refused even though the first is right.
  const std::vector<Case> cases = {
      {fmt::format("Host: 127.0.0.1:{}\r\n", port()), 200},
      {fmt::format("HOST:  LocalHost:{}  \r\n", port()), 200},
      {"", 403},
      {"Host: evil.example\r\n", 403},
      {fmt::format("Host: evil.example:{}\r\n", port()), 403},
      {"Host: 127.0.0.1\r\n", 403},
      {fmt::format("Host: 127.0.0.1:{}\r\n", port() == 65535 ? 1 : port() + 1), 403},
      {fmt::format("Host: 127.0.0.1:{0}\r\nHost: evil.example:{0}\r\n", port()), 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_lines);
    Reply reply = exchange(port(), line + c.host_lines + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.status == 200 ? "<p>hi</p>" : "forbidden");
  }
}

TEST_F(ServerTest, StagingFilesTypesAndPaths) {
  const fs::path& staging = *content_->staging;
  write_file(staging / "index.html", "<html>");
  write_file(staging / "style.css", "body{}");
  // Two names that differ only in case are two files here, so the test needs a file system that
  // tells them apart.
  write_file(staging / "STYLE.CSS", "BODY{}");
  write_file(staging / "images" / "wed" / "abc.jpg", "jpeg");
  write_file(staging / "README", "plain");
  fs::create_directories(staging / "thumbs");
  start();
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
    std::string method = "GET";
  };
  // The query is dropped and extra leading slashes are ignored. Unlike for originals, the type
  // depends on the case of the extension: "STYLE.CSS" goes out as plain bytes. The POST gets its
  // JSON although no contact.php exists, and a folder is answered like a missing file.
  const std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"/?x=1", 200, "text/html; charset=utf-8", "<html>"},
      {"///index.html", 200, "text/html; charset=utf-8", "<html>"},
      {"/style.css", 200, "text/css", "body{}"},
      {"/STYLE.CSS", 200, "application/octet-stream", "BODY{}"},
      {"/images/wed/abc.jpg", 200, "image/jpeg", "jpeg"},
      {"/images/wed/abc.jpg", 200, "image/jpeg", "jpeg", "HEAD"},
      {"/README", 200, "application/octet-stream", "plain"},
      {"/contact.php", 200, "application/json", R"({"ok":false,"preview":true})", "POST"},
      {"/missing.html", 404, "text/plain", "not found"},
      {"/thumbs", 404, "text/plain", "not found"},
      {"/images/", 404, "text/plain", "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply reply = request(c.target, "", c.method);
    expect_answer(reply, c.status, c.type, c.body);
    EXPECT_EQ(reply.headers["connection"], "close");
  }

  // An empty request line is the path "/".
  Reply empty_line = exchange(port(), fmt::format("\r\nHost: {}\r\n\r\n", host()));
  EXPECT_EQ(empty_line.body, "<html>");
}

TEST_F(ServerTest, StagingPathsNeverLeaveTheStagingFolder) {
  const fs::path& staging = *content_->staging;
  write_file(dir_ / "secret.txt", "secret");
  write_file(staging / "inside.txt", "inside");
  // A folder whose name really is "%2e%2e": it can be reached only if the path is used without
  // decoding.
  write_file(staging / "%2e%2e" / "decoy.txt", "literal folder");
  // Links that lead out of the staging folder, one to a folder and two to files, beside one that
  // stays inside. Their names look harmless, so only the place a link resolves to can tell them
  // apart.
  fs::create_directory_symlink(dir_.path(), staging / "out");
  fs::create_symlink(dir_ / "secret.txt", staging / "secret-link.txt");
  fs::create_symlink("/etc/passwd", staging / "passwd");
  fs::create_symlink("inside.txt", staging / "alias.txt");
  // Opening a named pipe for reading normally blocks until someone writes to it, so a server that
  // opened it like a file would hang on this request.
  ASSERT_EQ(mkfifo((staging / "pipe").c_str(), 0600), 0);
  start();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Two dots anywhere in the path, even within a file name, or a colon are refused with 403 from
  // the text alone. A path that passes this but resolves outside the folder, or to something other
  // than a file, is 404.
  const std::vector<Case> cases = {
      {"/../secret.txt", 403, "forbidden"},
      {"/images/../../secret.txt", 403, "forbidden"},
      {"/a..b.jpg", 403, "forbidden"},
      {"/c:/secret.txt", 403, "forbidden"},
      {"/media:5", 403, "forbidden"},
      {"/%2e%2e/secret.txt", 404, "not found"},  // no decoding: a literal folder name
      {"/%2e%2e/decoy.txt", 200, "literal folder"},
      {"/%2E%2E/secret.txt", 404, "not found"},
      {"/out/secret.txt", 404, "not found"},
      {"/secret-link.txt", 404, "not found"},
      {"/passwd", 404, "not found"},
      {"/alias.txt", 200, "inside"},  // a link that stays inside is followed
      {"/pipe", 404, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = request(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // Absolute targets and a NUL in the path do not escape either.
  EXPECT_EQ(request((dir_ / "secret.txt").string()).status, 404);
  // The length is passed so that the string keeps its NUL: 11 characters, the NUL and "../x" make
  // 16. The dots after the NUL must still be seen, hence 403.
  EXPECT_EQ(request(std::string("/inside.txt\0../x", 16)).status, 403);
  // Cut off at the NUL this path would name inside.txt and return its content; "not found" shows
  // that the whole path counts.
  EXPECT_EQ(request(std::string("/inside.txt\0x", 13)).body, "not found");
}

TEST_F(ServerTest, MissingStagingFolderAndUnresolvableOne) {
  fs::remove_all(*content_->staging);
  start();
  EXPECT_EQ(request("/").body, "not found");
  // Changed while the server runs: the folder is asked for again on the next request, so the
  // answer turns from 404 to 500 without a restart.
  content_->staging.reset();
  Reply reply = request("/");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "no staging dir");
  // A POST does not need the staging folder.
  EXPECT_EQ(request("/contact.php", "Content-Length: 5\r\n", "POST").status, 200);
}

TEST_F(ServerTest, TearsheetAttachments) {
  write_file(dir_ / "ts" / "print.PDF", "%PDF");
  write_file(dir_ / "ts" / "shot.gif", "GIF89a");
  write_file(dir_ / "ts" / "shot.webp", "RIFF");
  write_file(dir_ / "ts" / "shot.png", "PNG");
  // Ids 5 to 7 are an empty path, a missing file and a folder; 8 is not in the map.
  content_->tearsheets = {{1, dir_ / "ts" / "print.PDF"},
                          {2, dir_ / "ts" / "shot.gif"},
                          {3, dir_ / "ts" / "shot.webp"},
                          {4, dir_ / "ts" / "shot.png"},
                          {5, ""},
                          {6, dir_ / "ts" / "gone.pdf"},
                          {7, dir_ / "ts"}};
  start();
  struct Case {
    std::string id;
    int status;
    std::string type;
    std::string body;
  };
  // The PDF is recognised in spite of its capitals, and the GIF is sent as image/jpeg, the type
  // given to an extension the server does not know here. Every failure has the same text, even an
  // id that is not a number.
  const std::vector<Case> cases = {
      {"1", 200, "application/pdf", "%PDF"},
      {"+2", 200, "image/jpeg", "GIF89a"},
      {"3", 200, "image/webp", "RIFF"},
      {"4", 200, "image/png", "PNG"},
      {"5", 404, "text/plain", "no tearsheet file"},
      {"6", 404, "text/plain", "no tearsheet file"},
      {"7", 404, "text/plain", "no tearsheet file"},
      {"8", 404, "text/plain", "no tearsheet file"},
      {"x", 404, "text/plain", "no tearsheet file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Reply reply = request(fmt::format("/tsfile/{}?key={}", c.id, key()));
    expect_answer(reply, c.status, c.type, c.body);
  }
}

// curl as the client a browser stands for: whole files across many 64 KiB pieces, ranges, and
// the refusal of a foreign Host.
TEST_F(ServerTest, CurlFetchesWholeFilesAndRanges) {
  // At 64 KiB a piece, 300,000 bytes take five pieces, the last one only partly filled.
  const std::string bytes = pattern_bytes(300'000);
  add_media(1, "clip.mov", bytes);
  write_file(*content_->staging / "index.html", "<h1>site</h1>");
  start();
  const fs::path out = dir_ / "out.bin";
  // Runs curl with the body going to out, which the next call writes again, and returns the status
  // and content type that -w prints. Without its fail option curl exits with 0 even on a 403 or
  // 416, so the exit check catches only broken transfers.
  auto curl = [&](std::vector<std::string> extra, const std::string& url) {
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "-sS",
                                     "--max-time",
                                     "20",
                                     "-o",
                                     out.string(),
                                     "-w",
                                     "%{http_code} %{content_type}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    auto run = util::run_process(argv);
    EXPECT_TRUE(run && run->succeeded()) << (run ? run->err : run.error().message());
    return run ? run->out : std::string();
  };

  EXPECT_EQ(curl({}, server_->media_url(db::PhotoId(1))), "200 video/mp4");
  EXPECT_EQ(testing_support::read_file(out), bytes);
  EXPECT_EQ(curl({"-r", "70000-200000"}, server_->media_url(db::PhotoId(1))), "206 video/mp4");
  // From 70,000 to 200,000 with both ends included is 130,001 bytes, which crosses the borders
  // between pieces.
  EXPECT_EQ(testing_support::read_file(out), bytes.substr(70000, 130001));
  EXPECT_EQ(curl({"-r", "-1000"}, server_->media_url(db::PhotoId(1))), "206 video/mp4");
  // The last 1000 of 300,000 bytes start at 299,000.
  EXPECT_EQ(testing_support::read_file(out), bytes.substr(299000));
  // The space after the number is from the -w format; nothing follows because a 416 carries no
  // content type.
  EXPECT_EQ(curl({"-r", "400000-"}, server_->media_url(db::PhotoId(1))), "416 ");
  EXPECT_EQ(curl({}, server_->base_url()), "200 text/html; charset=utf-8");
  EXPECT_EQ(testing_support::read_file(out), "<h1>site</h1>");
  EXPECT_EQ(curl({}, fmt::format("http://localhost:{}/", port())), "200 text/html; charset=utf-8");
  EXPECT_EQ(curl({"-H", "Host: rebound.example"}, server_->base_url()), "403 text/plain");
  EXPECT_EQ(curl({}, server_->base_url() + "media/1"), "403 text/plain");
  // No file is mapped to photo 2, so even with a valid key the answer is the 404 without a type.
  EXPECT_EQ(curl({"-H", "Origin: cresk://app"}, server_->media_url(db::PhotoId(2))), "404 ");
}

// ffmpeg as the media player: an MP4 written with its index after the media data can only be
// read by seeking, which over HTTP means range requests answered with 206.
TEST_F(ServerTest, FfmpegPlaysAVideoThatNeedsRangeRequests) {
  const fs::path video = dir_ / "originals" / "clip.mp4";
  fs::create_directories(video.parent_path());
  // Four seconds at 25 frames a second give the 100 frames that the probe is expected to count.
  auto made = util::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:rate=25", "-t", "4", "-pix_fmt", "yuv420p",
                                 video.string()});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->err : made.error().message());
  const std::string bytes = testing_support::read_file(video);
  // The index box "moov" must come after the media data in "mdat"; with the index in front a
  // player could read straight through, and the test would prove nothing about ranges.
  ASSERT_GT(bytes.find("moov"), bytes.find("mdat")) << "the fixture must need a seek";
  content_->media[3] = video;
  start();

  // The timeout is in microseconds, so a stalled answer fails the probe after ten seconds and does
  // not hang the test.
  auto probe = util::run_process({"ffprobe", "-v", "error", "-rw_timeout", "10000000",
                                  "-show_entries", "format=duration:stream=codec_type,nb_frames",
                                  "-of", "compact", server_->media_url(db::PhotoId(3))});
  ASSERT_TRUE(probe && probe->succeeded()) << (probe ? probe->err : probe.error().message());
  EXPECT_NE(probe->out.find("codec_type=video|nb_frames=100"), std::string::npos) << probe->out;
  EXPECT_NE(probe->out.find("duration=4.0"), std::string::npos) << probe->out;

  // Decodes the whole video and throws the pictures away. At this log level only errors are
  // printed, so an empty error stream means that every byte needed arrived intact.
  auto decode = util::run_process({"ffmpeg", "-v", "error", "-rw_timeout", "10000000", "-i",
                                   server_->media_url(db::PhotoId(3)), "-f", "null", "-"});
  ASSERT_TRUE(decode && decode->succeeded()) << (decode ? decode->err : decode.error().message());
  EXPECT_EQ(decode->err, "");
}

TEST_F(ServerTest, ClientThatLeavesMidBodyEndsOnlyItsOwnConnection) {
  // 8 MiB is meant to be far more than the socket buffers take in, so the server is still sending
  // when the client leaves.
  add_media(1, "big.mp4", pattern_bytes(8 << 20));
  add_media(2, "small.jpg", "small");
  start();
  for (int round = 0; round < 3; ++round) {
    int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    std::string get =
        fmt::format("GET /media/1?key={} HTTP/1.1\r\nHost: {}\r\n\r\n", key(), host());
    send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char some[4096];
    // Waiting for the first bytes makes sure that the answer has begun before the connection is
    // dropped.
    ASSERT_GT(recv(fd, some, sizeof some, 0), 0);
    // Leave with unread bytes: the connection is reset and the server's next write fails.
    linger abort{1, 0};
    // With a linger time of zero, close() drops the connection with a reset and skips the orderly
    // end.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
  }
  // A normal answer after three such clients shows that neither the process nor its accepting of
  // connections was harmed.
  EXPECT_EQ(media("2").body, "small");
}

TEST_F(ServerTest, SlowIdleAndOversizedHeads) {
  write_file(*content_->staging / "index.html", "ok");
  site::ServerOptions options;
  // Both bounds are set low so that the test can pass them quickly and with little data.
  options.head_timeout = std::chrono::milliseconds(300);
  options.max_head_bytes = 4096;
  start(options);

  // Sends nothing at all.
  {
    int fd = connect_to(port());
    Reply reply = parse_reply(read_to_end(fd));
    close(fd);
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(reply.body, "request timeout");
  }
  // Sends a head a byte at a time, never finishing it within the time allowed.
  {
    int fd = connect_to(port());
    std::string start_of_head = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nX-Slow: ", host());
    send(fd, start_of_head.data(), start_of_head.size(), MSG_NOSIGNAL);
    std::string raw;
    // Forty rounds of 25 ms make a second, well over the 300 ms allowed. Each byte arrives long
    // before that time is up, so a limit that started again with every byte would not be reached
    // here.
    for (int i = 0; i < 40 && raw.empty(); ++i) {
      send(fd, "a", 1, MSG_NOSIGNAL);
      // The short read does two things: it paces the bytes, and it ends the loop as soon as an
      // answer begins to arrive.
      raw = read_to_end(fd, std::chrono::milliseconds(25));
    }
    raw += read_to_end(fd, std::chrono::seconds(2));
    close(fd);
    EXPECT_EQ(parse_reply(raw).status, 408);
  }
  // A head larger than the bound: one long line, and many short ones.
  for (const std::string& filler : {std::string(8000, 'x'), std::string(200, 'x')}) {
    SCOPED_TRACE(filler.size());
    std::string head = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host());
    while (head.size() < 6000) head += "X-Fill: " + filler + "\r\n";
    // With the long filler one line already passes 4096 bytes; with the short one each line is 210
    // bytes and it takes many. Both the size of a line and the sum of all lines must count.
    Reply reply = exchange(port(), head + "\r\n");
    EXPECT_EQ(reply.status, 431);
    EXPECT_EQ(reply.body, "request head too large");
  }
  // A head just under the bound is served.
  std::string head = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host());
  while (head.size() < 3900) head += "X-Fill: abc\r\n";
  // Lines of 13 bytes are added until 3900 is reached, so with the blank line the head is at most
  // 3914 bytes, below the bound of 4096.
  EXPECT_EQ(exchange(port(), head + "\r\n").body, "ok");
}

// Clients that never finish their head hold no thread of the server and do not keep others
// waiting; each still gets its 408 when its time is up.
TEST_F(ServerTest, SlowClientsHoldNoThreadAndDelayNoOne) {
  write_file(*content_->staging / "index.html", "ok");
  site::ServerOptions options;
  // Long enough for 200 clients to connect and another request to be answered before the first of
  // them times out.
  options.head_timeout = std::chrono::seconds(3);
  start(options);
  // Linux lists one entry for each thread of the process in this folder, so the distance is the
  // number of threads.
  auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto threads_before = threads();
  std::vector<int> slow;
  // Every second client sends a request line and then stops; the others stay silent from the
  // start. Both kinds must be held without a thread.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    if (i % 2) send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // Accepted in order: once this one is answered, every slow client has been taken in.
  EXPECT_EQ(request("/").body, "ok");
  // One thread more is allowed, as the one that answered the request above may not have ended yet.
  EXPECT_LE(threads(), threads_before + 1);
  for (int fd : slow) {
    EXPECT_EQ(parse_reply(read_to_end(fd)).status, 408);
    close(fd);
  }
  EXPECT_EQ(request("/").body, "ok");
}

TEST_F(ServerTest, BytesThatAreNotUtf8CloseWithoutAnAnswer) {
  write_file(*content_->staging / "index.html", "ok");
  start();
  // A lone 0xFF occurs nowhere in UTF-8. In the next request 0xC3 announces a second byte but a
  // line end follows, so a header is checked as strictly as the path.
  EXPECT_FALSE(
      exchange(port(), fmt::format("GET /\xff HTTP/1.1\r\nHost: {}\r\n\r\n", host())).answered);
  EXPECT_FALSE(
      exchange(port(), fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nX: \xc3\r\n\r\n", host()))
          .answered);
  // 0xC3 0xA9 is a complete character, so this head is accepted and simply names a file that does
  // not exist.
  EXPECT_EQ(
      exchange(port(), fmt::format("GET /caf\xc3\xa9 HTTP/1.1\r\nHost: {}\r\n\r\n", host())).body,
      "not found");
}

TEST_F(ServerTest, ServesConnectionsInParallel) {
  const std::string bytes = pattern_bytes(200'000);
  add_media(1, "clip.mp4", bytes);
  start();
  // One client holds its connection open mid-head; the others are served meanwhile.
  int idle = connect_to(port());
  ASSERT_GE(idle, 0);
  // Counted with an atomic because the clients add to it from their own threads; the result is
  // checked once they have all been joined.
  std::atomic<int> correct{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    // The index is copied, since the loop changes it while the thread runs. The references stay
    // valid because every thread is joined before the test ends.
    clients.emplace_back([&, i] {
      // Each client asks for 30,000 bytes starting 20,000 after the one before, so neighbours
      // overlap. The last range ends at 169,999, inside the file, and none is cut short.
      uint64_t start = static_cast<uint64_t>(i) * 20'000;
      Reply reply = media("1", fmt::format("Range: bytes={}-{}\r\n", start, start + 29'999));
      if (reply.status == 206 && reply.body == bytes.substr(start, 30'000)) ++correct;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(correct.load(), 8);
  // The idle connection is closed only now, so it was open during all eight answers.
  close(idle);
}

TEST_F(ServerTest, StoppingClosesConnectionsThatAreStillOpen) {
  add_media(1, "big.mp4", pattern_bytes(16 << 20));
  start();
  // A client that asked for a large file and stopped reading, and one that never finished
  // its head: neither may keep the server from stopping. The stalled answer's next write hits a
  // closed socket, which must not raise SIGPIPE (its default action would end this test).
  int stalled = connect_to(port());
  std::string get = fmt::format("GET /media/1?key={} HTTP/1.1\r\nHost: {}\r\n\r\n", key(), host());
  send(stalled, get.data(), get.size(), MSG_NOSIGNAL);
  int half = connect_to(port());
  send(half, "GET / HT", 8, MSG_NOSIGNAL);
  // Gives the server time to accept both clients and to fill the first one's buffers until its
  // write stalls.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The port is read first because port() goes through server_, which the next line destroys.
  const uint16_t old_port = port();
  // Destroying the server stops it. If it waited for either client the test would hang here, as
  // neither of them reads, writes or closes any more.
  server_.reset();
  int after = connect_to(old_port);
  EXPECT_LT(after, 0) << "still accepting after stop";
  if (after >= 0) close(after);
  close(stalled);
  close(half);
}

// Heads assembled at random from pieces that have tripped servers before (dots, colons,
// percent signs, stray line ends, huge numbers, bytes that are not UTF-8), run under the
// sanitizers: every answer is a well-formed status line from the known set, or the connection
// closes, and the server keeps serving.
TEST_F(ServerTest, SurvivesRandomlyAssembledHeads) {
  add_media(1, "clip.mp4", pattern_bytes(5000));
  write_file(*content_->staging / "index.html", "ok");
  start();
  // Methods the server knows beside an empty one, one that is not UTF-8, one with a letter too
  // many and one in lower case.
  const std::vector<std::string> methods = {"GET", "POST", "HEAD", "", "G\xff", "POSTX", "get"};
  const std::vector<std::string> paths = {"/",
                                          "/media/1",
                                          "/media/",
                                          "/tsfile/1",
                                          "//media/+1",
                                          "/..",
                                          "/%2e%2e/",
                                          "/a:b",
                                          "/index.html",
                                          "?",
                                          "/media/1?",
                                          "/media/-9223372036854775808",
                                          "/media/9223372036854775808",
                                          "/\xc3(",
                                          "",
                                          "/media/1#x",
                                          "/media/1?key=&key="};
  // These may be added beside the correct Host line or without it, so a head can carry two Host
  // lines, a range with numbers beyond 64 bits, or a stray line end in the middle.
  const std::vector<std::string> headers = {
      "Range: bytes=0-10",
      "Range: bytes=-",
      "Range: bytes=",
      "Range:",
      "range: bytes=18446744073709551615-18446744073709551616",
      "Range: bytes=--5",
      "Range: bytes=5",
      "Host: 127.0.0.1:1",
      "Host:",
      "X: \xf0\x28\x8c\x28",
      "Content-Length: 99",
      "\r",
      " folded",
      std::string(300, 'h')};
  // The seed is fixed and this generator is defined exactly by the standard, so the choices do not
  // change by chance from run to run. The port and key in the heads still do.
  std::mt19937 random(20261217);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 150; ++round) {
    std::string head = pick(methods) + " " + pick(paths);
    // Half the heads get the right key, so some get past the key check to the code that reads ids
    // and ranges. Added to a path that already has a query, it gives a second question mark.
    if (random() % 2) head += "?key=" + key();
    head += random() % 4 ? " HTTP/1.1\r\n" : "\n";
    if (random() % 4) head += fmt::format("Host: {}\r\n", host());
    for (unsigned n = random() % 4; n > 0; --n)
      head += pick(headers) + (random() % 3 ? "\r\n" : "\n");
    // One head in five lacks its closing blank line, which together with the shutdown below tests
    // a stream that ends in mid-head.
    if (random() % 5) head += "\r\n";
    SCOPED_TRACE(head);
    int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);  // a head left unfinished ends with the stream
    Reply reply = parse_reply(read_to_end(fd));
    close(fd);
    // Closing without an answer is allowed, as for bytes that are not UTF-8.
    if (!reply.answered) continue;
    EXPECT_TRUE(reply.status_line.starts_with("HTTP/1.1 ")) << reply.status_line;
    // A 408 is not in the set because the stream ends at once and nothing is left to wait for; a
    // 500 is not because the staging folder can be resolved.
    EXPECT_THAT((std::vector<int>{200, 206, 403, 404, 416}), ::testing::Contains(reply.status));
  }
  // After all rounds an ordinary range request must still work, which a crash or a stuck server
  // would prevent.
  EXPECT_EQ(media("1", "Range: bytes=0-1\r\n").status, 206);
}

}  // namespace
