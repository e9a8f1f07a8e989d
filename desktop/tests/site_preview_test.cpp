// The application's one local server over a real catalogue: addresses from the commands'
// functions, originals and attachments found through the catalogue, and opening the preview.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include "db/db.h"
#include "site/preview.h"
#include "site/staging.h"
#include "site_http_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace site_test;
using testing_support::TempDir;
using testing_support::write_file;

// Each test runs against a catalogue of its own under a temporary data home, so the files behind
// an address are ones the test wrote. The fixture swaps the environment variable and the open
// database together and puts both back afterwards.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv, because the pointer getenv returns need not
    // survive that call. Nullopt records that the variable was unset, which is not the same as set
    // but empty.
    old_data_home_ = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME"))
                                             : std::nullopt;
    // The redirect has to be in place before app_data_dir() is asked for the folder, or the test
    // would open a catalogue outside its temporary folder.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    auto folder = db::app_data_dir();
    ASSERT_TRUE(folder) << folder.error().message();
    catalogue_ = *folder;
    auto opened = db::init_at(catalogue_);
    ASSERT_TRUE(opened) << opened.error().message();
  }
  void TearDown() override {
    // The database is closed here, while its files still exist: dir_ is destroyed only after
    // TearDown has returned.
    db::close_for_tests();
    if (old_data_home_) {
      setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // The insert and the row id are taken under one guard, so no other use of the connection can
  // come between them. A failed insert is recorded, but the caller still gets a number back.
  int64_t insert(std::string_view sql, const db::Params& params) {
    auto guard = db::conn();
    auto done = guard.execute(sql, params);
    EXPECT_TRUE(done) << done.error().message();
    return guard.last_insert_rowid();
  }

  // GET of an address handed out by the server, with its own Host.
  Reply fetch(const std::string& url, const std::string& extra = "") {
    // The port is dereferenced unchecked, so the server must already be running. The prefix stops
    // before the slash, so what is cut from ".../media/7?key=k" is the request target
    // "/media/7?key=k".
    const std::string prefix = fmt::format("http://127.0.0.1:{}", *site::preview_port());
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    return exchange(*site::preview_port(),
                    fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n",
                                url.substr(prefix.size()), *site::preview_port(), extra));
  }

  TempDir dir_;
  fs::path catalogue_;
  std::optional<std::string> old_data_home_;
};

TEST_F(PreviewTest, AddressesShareOnePortAndReachTheCatalogue) {
  const fs::path root = dir_ / "photos";
  write_file(root / "2024" / "clip.mp4", "0123456789");
  write_file(catalogue_ / "tearsheets" / "page.pdf", "%PDF-1.4");
  // The file is reached by joining this root with the photo's relative path: "photos" and
  // "2024/clip.mp4". The digest below is only 64 letters, so it cannot lead to the file.
  const int64_t source =
      insert("INSERT INTO sources(label, root_path) VALUES('Card', ?1)", {root.string()});
  const int64_t photo = insert(
      "INSERT INTO photos(sha256, source_id, relative_path, filename) VALUES(?1, ?2, ?3, ?4)",
      {std::string(64, 'a'), source, "2024/clip.mp4", "clip.mp4"});
  const int64_t with_file = insert("INSERT INTO tearsheets(title, file_path) VALUES('P', ?1)",
                                   {(catalogue_ / "tearsheets" / "page.pdf").string()});
  const int64_t without_file = insert("INSERT INTO tearsheets(title) VALUES('Q')", {});
  // A path stored as a blob is not text: refused even though it names a file.
  const int64_t blob_path =
      insert("INSERT INTO tearsheets(title, file_path) VALUES('R', CAST(?1 AS BLOB))",
             {(catalogue_ / "tearsheets" / "page.pdf").string()});

  // An address is asked for first, since the port is expected to be known only from then on.
  auto first = site::media_url(db::PhotoId(photo));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(site::preview_port());
  const uint16_t port = *site::preview_port();
  auto base = site::preview_url();
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, fmt::format("http://127.0.0.1:{}/", port));
  EXPECT_TRUE(first->starts_with(fmt::format("{}media/{}?key=", *base, photo))) << *first;
  auto missing = site::media_url(db::PhotoId(photo + 100));  // not checked: the address still comes
  ASSERT_TRUE(missing);
  // A second address must come from the server that is already running; a new port would make the
  // first address useless.
  EXPECT_EQ(*site::preview_port(), port);

  Reply whole = fetch(*first);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.body, "0123456789");
  // A suffix range asks for the last bytes: three of ten are offsets 7 to 9, "789".
  Reply part = fetch(*first, "Range: bytes=-3\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "789");
  Reply none = fetch(*missing);
  EXPECT_EQ(none.head, "HTTP/1.1 404 X\r\nContent-Length: 0\r\nConnection: close");

  struct Case {
    int64_t id;
    int status;
    std::string body;
  };
  // The rows are a stored text path, a NULL path, a blob, and an id no row has. The last three
  // give the same answer.
  for (const Case& c : std::vector<Case>{{with_file, 200, "%PDF-1.4"},
                                         {without_file, 404, "no tearsheet file"},
                                         {blob_path, 404, "no tearsheet file"},
                                         {blob_path + 50, 404, "no tearsheet file"}}) {
    SCOPED_TRACE(c.id);
    auto url = site::tearsheet_file_url(db::TearsheetId(c.id));
    ASSERT_TRUE(url);
    // The key is cut out of the photo's address, four characters past "key=", which shows that
    // both kinds of address carry the same one.
    EXPECT_EQ(*url, fmt::format("{}tsfile/{}?key={}", *base, c.id,
                                first->substr(first->find("key=") + 4)));
    Reply reply = fetch(*url);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(PreviewTest, OpensThePreviewOnlyAfterABuild) {
  std::vector<std::string> opened;
  // Stands in for the program that opens a browser. It copies the address, as a view may not
  // outlive the call, and an empty status means success.
  auto record = [&](std::string_view address) -> util::Status {
    opened.emplace_back(address);
    return {};
  };
  auto staging = site::staging_dir();
  ASSERT_TRUE(staging);
  EXPECT_EQ(*staging, catalogue_ / "site_build");

  auto before = site::open_preview(record);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "No build yet — click Build & Preview first.");
  fs::create_directories(*staging / "index.html");  // a folder is no build either
  EXPECT_FALSE(site::open_preview(record));
  EXPECT_TRUE(opened.empty());

  // The folder has to go first, because a file cannot be written under a name a folder holds.
  fs::remove(*staging / "index.html");
  write_file(*staging / "index.html", "<h1>Portfolio</h1>");
  ASSERT_TRUE(site::open_preview(record));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], *site::preview_url());
  Reply page = fetch(opened[0]);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<h1>Portfolio</h1>");

  // An opener that fails after a good build must have its own message passed on unchanged.
  auto refused = site::open_preview([](std::string_view) -> util::Status {
    return util::fail("/usr/bin/xdg-open: exit status 4");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "/usr/bin/xdg-open: exit status 4");
}

}  // namespace
