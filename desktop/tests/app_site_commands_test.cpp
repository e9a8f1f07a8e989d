// The local server's commands through the router, as the page calls them, with a real
// catalogue, a recording opener and curl fetching what the addresses serve.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/router.h"
#include "db/db.h"
#include "shell/opener.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

using Fetched = std::pair<std::string, std::string>;  // status code, body

struct Answer {
  bool ok = false;
  std::string payload;
};

class SiteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("XDG_DATA_HOME")) old_data_home_ = old;
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    auto folder = db::app_data_dir();
    ASSERT_TRUE(folder) << folder.error().message();
    catalogue_ = *folder;
    ASSERT_TRUE(db::init_at(catalogue_));
    app::CommandTable table;
    app::bind_site_commands(table);
    router_ = std::make_unique<app::Router>(std::move(table), app::AppHandle());
    // An opener that records its arguments and exits with the status in the file "status".
    opener_ = dir_ / "opener.sh";
    write_file(opener_, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{0}/opened'\n"
                                    "exit \"$(cat '{0}/status' 2>/dev/null || echo 0)\"\n",
                                    dir_.path().string()));
    chmod(opener_.c_str(), 0700);
    shell::set_system_opener(shell::Opener(opener_.string()));
  }
  void TearDown() override {
    shell::set_system_opener(shell::Opener());
    router_.reset();
    db::close_for_tests();
    if (old_data_home_) {
      setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // Routes a synchronous command; it answers before route() returns. An error's payload is
  // its text, decoded from JSON.
  Answer call(const std::string& command, const std::string& args_json) {
    Answer answer;
    bool replied = false;
    bool routed = router_->route({command, args_json, {[&](bool ok, std::string payload) {
                                    answer = {ok, std::move(payload)};
                                    replied = true;
                                  }}});
    EXPECT_TRUE(routed && replied) << command;
    if (replied && !answer.ok)
      answer.payload = util::Json::parse(answer.payload).get<std::string>();
    return answer;
  }

  // curl's status code and body for an address.
  Fetched curl(const std::string& url) {
    const fs::path out = dir_ / "curl.out";
    fs::remove(out);
    auto run = util::run_process({"/usr/bin/curl", "-sS", "--max-time", "20", "-o", out.string(),
                                  "-w", "%{http_code}", url});
    EXPECT_TRUE(run && run->succeeded()) << (run ? run->err : run.error().message());
    return {run ? run->out : "", fs::exists(out) ? testing_support::read_file(out) : ""};
  }

  std::string opened() const {
    return fs::exists(dir_ / "opened") ? testing_support::read_file(dir_ / "opened") : "";
  }

  TempDir dir_;
  fs::path catalogue_;
  fs::path opener_;
  std::optional<std::string> old_data_home_;
  std::unique_ptr<app::Router> router_;
};

TEST_F(SiteCommandsTest, AddressesServeTheCatalogueFiles) {
  const fs::path root = dir_ / "card";
  write_file(root / "DCIM" / "a.jpg", "jpeg bytes");
  write_file(catalogue_ / "tearsheets" / "1.pdf", "%PDF");
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources(id, label, root_path) VALUES(1, 'Card', ?1)",
                              {root.string()}));
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos(id, sha256, source_id, relative_path, filename) "
                      "VALUES(7, ?1, 1, 'DCIM/a.jpg', 'a.jpg')",
                      {std::string(64, 'b')}));
    ASSERT_TRUE(guard.execute("INSERT INTO tearsheets(id, title, file_path) VALUES(3, 'T', ?1)",
                              {(catalogue_ / "tearsheets" / "1.pdf").string()}));
  }
  Answer media = call("media_url", R"({"photoId": 7})");
  ASSERT_TRUE(media.ok) << media.payload;
  const std::string url = util::Json::parse(media.payload).get<std::string>();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url.find("/media/7?key="), std::string::npos) << url;
  EXPECT_EQ(curl(url), Fetched("200", "jpeg bytes"));
  // The address without its key serves nothing.
  EXPECT_EQ(curl(url.substr(0, url.find('?'))).first, "403");

  Answer other = call("media_url", R"({"photoId": 8})");
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(curl(util::Json::parse(other.payload).get<std::string>()).first, "404");

  Answer tearsheet = call("tearsheet_file_url", R"({"id": 3})");
  ASSERT_TRUE(tearsheet.ok) << tearsheet.payload;
  EXPECT_EQ(curl(util::Json::parse(tearsheet.payload).get<std::string>()), Fetched("200", "%PDF"));
}

TEST_F(SiteCommandsTest, PreviewOpensTheBaseAddressOnceASiteIsBuilt) {
  Answer before = call("preview_site", "{}");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.payload, "No build yet — click Build & Preview first.");
  EXPECT_EQ(opened(), "");

  write_file(catalogue_ / "site_build" / "index.html", "<h1>Work</h1>");
  Answer shown = call("preview_site", "{}");
  ASSERT_TRUE(shown.ok) << shown.payload;
  EXPECT_EQ(shown.payload, "null");
  const std::string address = opened().substr(0, opened().find('\n'));
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/")) << address;
  EXPECT_EQ(curl(address), Fetched("200", "<h1>Work</h1>"));

  write_file(dir_ / "status", "3");
  Answer failed = call("preview_site", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.payload.find("exit status 3"), std::string::npos) << failed.payload;
}

}  // namespace
