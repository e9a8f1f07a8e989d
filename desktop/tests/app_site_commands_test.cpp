// The local server's commands through the router, as the page calls them, with a real
// catalogue, a recording opener and curl fetching what the addresses serve.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/commands.h"
#include "credentials/credentials.h"
#include "db/db.h"
#include "shell/opener.h"
#include "support/catalogue.h"
#include "support/command_calls.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

using Fetched = std::pair<std::string, std::string>;  // status code, body

class SiteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An opener that records its arguments and exits with the status in the file "status".
    opener_ = dir_ / "opener.sh";
    // Without a "status" file the script exits with 0. A test makes later launches fail by writing
    // a number to that file, with no need to change the opener. fmt reads this text, so a literal
    // brace in it would have to be doubled.
    write_file(opener_, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{0}/opened'\n"
                                    "exit \"$(cat '{0}/status' 2>/dev/null || echo 0)\"\n",
                                    dir_.path().string()));
    chmod(opener_.c_str(), 0700);
    shell::set_system_opener(shell::Opener(opener_.string()));
  }
  // The opener is shared by the whole process, so the default one is put back for the tests that
  // follow.
  void TearDown() override { shell::set_system_opener(shell::Opener()); }

  testing_support::CommandAnswer call(const std::string& command, const std::string& args_json) {
    return commands_.call(command, args_json);
  }

  // curl's status code and body for an address.
  Fetched curl(const std::string& url) {
    // Each fetch uses the same file, so it is removed first: otherwise a fetch that writes no body
    // would return the body of the one before.
    const fs::path out = dir_ / "curl.out";
    fs::remove(out);
    // The body goes to the file and only the status code to standard output, so run->out is
    // exactly "200" or "403". Without curl's option to fail on HTTP errors, a 403 or 404 still
    // ends with exit status 0 and passes the check below.
    auto run = util::run_process({"/usr/bin/curl", "-sS", "--max-time", "20", "-o", out.string(),
                                  "-w", "%{http_code}", url});
    EXPECT_TRUE(run && run->succeeded()) << (run ? run->err : run.error().message());
    return {run ? run->out : "", fs::exists(out) ? testing_support::read_file(out) : ""};
  }

  // Launches are appended, so this holds the arguments of all launches so far, the oldest first.
  std::string opened() const {
    return fs::exists(dir_ / "opened") ? testing_support::read_file(dir_ / "opened") : "";
  }

  TempDir dir_;
  testing_support::TestCatalogue catalogue_folder_;
  // Derived from catalogue_folder_, which must therefore stay declared before it.
  const fs::path catalogue_ = catalogue_folder_.default_folder();
  fs::path opener_;
  // Declared last, so it is destroyed first, while the folders of the test are still there.
  testing_support::CommandCaller commands_{app::bind_site_commands};
};

TEST_F(SiteCommandsTest, AddressesServeTheCatalogueFiles) {
  const fs::path root = dir_ / "card";
  write_file(root / "DCIM" / "a.jpg", "jpeg bytes");
  write_file(catalogue_ / "tearsheets" / "1.pdf", "%PDF");
  // The photo row below names source 1 outright, so the test stops here if the new source got
  // another id.
  ASSERT_EQ(testing_support::insert_source(root.string(), "Card"), 1);
  testing_support::insert_photos({{.id = db::PhotoId(7),
                                   .sha256 = std::string(64, 'b'),
                                   .source_id = db::SourceId(1),
                                   .relative_path = "DCIM/a.jpg",
                                   .filename = "a.jpg"}});
  {
    // The guard lives only in this block, so the connection is not held while the commands and the
    // fetches below do their work.
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO tearsheets(id, title, file_path) VALUES(3, 'T', ?1)",
                              {(catalogue_ / "tearsheets" / "1.pdf").string()}));
  }
  auto media = call("media_url", R"({"photoId": 7})");
  ASSERT_TRUE(media.ok) << media.payload;
  // The payload is a JSON string; parsing takes off the quotes and escapes before curl gets the
  // address.
  const std::string url = util::Json::parse(media.payload).get<std::string>();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url.find("/media/7?key="), std::string::npos) << url;
  EXPECT_EQ(curl(url), Fetched("200", "jpeg bytes"));
  // The address without its key serves nothing.
  EXPECT_EQ(curl(url.substr(0, url.find('?'))).first, "403");

  // A photo that does not exist still gets an address. Its absence shows only when the address is
  // fetched, as 404.
  auto other = call("media_url", R"({"photoId": 8})");
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(curl(util::Json::parse(other.payload).get<std::string>()).first, "404");

  auto tearsheet = call("tearsheet_file_url", R"({"id": 3})");
  ASSERT_TRUE(tearsheet.ok) << tearsheet.payload;
  EXPECT_EQ(curl(util::Json::parse(tearsheet.payload).get<std::string>()), Fetched("200", "%PDF"));
}

TEST_F(SiteCommandsTest, PreviewOpensTheBaseAddressOnceASiteIsBuilt) {
  auto before = call("preview_site", "{}");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.error(), "No build yet — click Build & Preview first.");
  EXPECT_EQ(opened(), "");

  // An index.html in site_build is all it takes here for the preview to count a site as built.
  write_file(catalogue_ / "site_build" / "index.html", "<h1>Work</h1>");
  auto shown = call("preview_site", "{}");
  ASSERT_TRUE(shown.ok) << shown.payload;
  EXPECT_EQ(shown.payload, "null");
  // The record has one line for each argument, so its first line is the address of the first
  // launch.
  const std::string address = opened().substr(0, opened().find('\n'));
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/")) << address;
  EXPECT_EQ(curl(address), Fetched("200", "<h1>Work</h1>"));

  // From here on the script exits with 3, and the command must pass that on as its error although
  // the site is built.
  write_file(dir_ / "status", "3");
  auto failed = call("preview_site", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error().find("exit status 3"), std::string::npos) << failed.payload;
}

TEST_F(SiteCommandsTest, SettingsRoundTripAndRefusedRecords) {
  auto store = std::make_shared<credentials::MemoryStore>();
  // Passwords go to this memory store and not to the user's own; it is set for the whole process,
  // so the test takes it out again at its end.
  credentials::use_store_for_testing(store);

  auto fresh = call("get_site_config", "{}");
  ASSERT_TRUE(fresh.ok) << fresh.payload;
  // Compared as raw text, so this fixes the order of the first keys as well as the default
  // template.
  EXPECT_TRUE(fresh.payload.starts_with(R"({"template":"editorial","site_url":"",)"))
      << fresh.payload;

  auto saved = call("save_site_config",
                    R"({"config":{"site_title":"Ana","ftp":{"host":"h","password":"pw"}}})");
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload, "null");
  auto read = util::Json::parse(call("get_site_config", "{}").payload);
  EXPECT_EQ(read["site_title"], "Ana");
  EXPECT_EQ(read["ftp"]["password"], "pw") << "the builder shows the password it saved";
  // The saved record named no port; a field that was not sent comes back with its default.
  EXPECT_EQ(read["ftp"]["port"], 21);

  // Each pair holds the arguments and the full error. The error gives the path to the faulty
  // field, with the index for a list: `socials.0` is the first entry, `ftp.port` a member of the
  // nested record.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"config":{"site_title":"B","socials":[{"name":"X","url":"u"}]}})",
       "invalid args `config` for command `save_site_config`: `socials.0`: missing field `icon`"},
      {R"({"config":{"site_title":"B","ftp":{"port":70000}}})",
       "invalid args `config` for command `save_site_config`: `ftp.port`: invalid value: "
       "integer `70000`, expected an integer from 0 to 65535"},
      {R"({"config":"B"})",
       "invalid args `config` for command `save_site_config`: invalid type: string \"B\", "
       "expected a map or a sequence"},
      {R"({})",
       "invalid args `config` for command `save_site_config`: missing required key config"},
  };
  for (const auto& [args, error] : refused) {
    auto answer = call("save_site_config", args);
    EXPECT_EQ(answer.error(), error) << args;
  }
  // The first two refused records carry the title "B", so reading "Ana" shows that neither was
  // stored, not even in part.
  EXPECT_EQ(util::Json::parse(call("get_site_config", "{}").payload)["site_title"], "Ana")
      << "nothing stored";
  // The array form of the record is an argument like the object form.
  ASSERT_TRUE(call("save_site_config", R"({"config":["minimal"]})").ok);
  // Array items are taken by position, and the first position is the template.
  EXPECT_EQ(util::Json::parse(call("get_site_config", "{}").payload)["template"], "minimal");

  // Publishing reads the same settings: without a host it refuses before anything else.
  ASSERT_TRUE(call("save_site_config", R"({"config":{}})").ok);
  // A save replaces the whole record and does not merge: the host "h" of the first save is gone.
  EXPECT_EQ(call("publish_site", "{}").error(),
            "FTP host not set — fill in the FTP details first.");
  credentials::use_store_for_testing(nullptr);
}

TEST_F(SiteCommandsTest, BuildsTheSiteWithTheStoredSettings) {
  EXPECT_EQ(call("list_site_templates", "{}").text(),
            R"(["mono","editorial","noir","gallery-white","frontline","album"])");
  credentials::use_store_for_testing(std::make_shared<credentials::MemoryStore>());
  // Run before any settings are saved, so the refusal comes from an empty choice of collections.
  EXPECT_EQ(call("build_site", "{}").error(),
            "No collections selected — tick at least one collection to publish.");

  const fs::path photo = dir_ / "card" / "a.jpg";
  fs::create_directories(photo.parent_path());
  // A real picture, where the other tests make do with a few bytes, because the build has to
  // export it.
  ASSERT_TRUE(util::run_process({"convert", "-size", "300x200", "xc:gray", photo.string()}));
  const int64_t source = testing_support::insert_source((dir_ / "card").string());
  testing_support::insert_photos(
      {{.id = db::PhotoId(1), .source_id = db::SourceId(source), .relative_path = "a.jpg"}});
  {
    auto guard = db::conn();
    // The id 5 ties three things together: this row, the link to photo 1 and collection_ids in the
    // settings. If they differed, the build would not find the photo.
    ASSERT_TRUE(guard.execute("INSERT INTO collections (id, name) VALUES (5, 'Sport')"));
    ASSERT_TRUE(
        guard.execute("INSERT INTO collection_photos (collection_id, photo_id) VALUES (5, 1)"));
  }
  ASSERT_TRUE(call("save_site_config", R"({"config":{"site_title":"T","collection_ids":[5]}})").ok);

  auto built = call("build_site", "{}");
  ASSERT_TRUE(built.ok) << built.error();
  // The path is written with dump(), so that its quotes and escapes match those in the answer.
  // Doubled braces stand for single ones in fmt.
  EXPECT_EQ(built.payload,
            fmt::format(R"({{"staging_dir":{},"galleries":1,"images":1,"skipped":0}})",
                        util::Json((catalogue_ / "site_build").string()).dump()));
  EXPECT_TRUE(fs::is_regular_file(catalogue_ / "site_build" / "index.html"));
  std::vector<std::string> messages;
  // The window records events of every name; only the build's own are kept, in the order they were
  // sent.
  for (const auto& [name, payload] : commands_.window().events()) {
    if (name == "site-progress") messages.push_back(util::Json::parse(payload).at("message"));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Preparing staging folder...",
                                                "Exporting collection \"Sport\"...",
                                                "Rendering template...", "Build complete."}));
  credentials::use_store_for_testing(nullptr);
}

}  // namespace
