// Publishing to a real FTP server (pyftpdlib on loopback): backup, clean and upload, with faults
// injected on the server side.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "credentials/credentials.h"
#include "site/config.h"
#include "site/events.h"
#include "site/publish.h"
#include "site/staging.h"
#include "support/catalogue.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FtpFaults;
using testing_support::FtpServer;
using testing_support::tree_of;
using testing_support::write_file;

using Event = std::pair<std::string, std::string>;  // stage, message

// Keeps each event both as a parsed pair, for checking order and wording, and as the raw JSON,
// which the password search reads. The mutex is needed because one test reads the events from a
// second thread.
class RecordingSink final : public jobs::EventSink {
 public:
  void emit(std::string name, std::string payload_json) override {
    EXPECT_EQ(name, "site-progress");
    const auto payload = util::Json::parse(payload_json);
    // The payload must hold exactly two fields, so a field added to the event fails every publish
    // test that emits one.
    EXPECT_EQ(payload.size(), 2u) << payload_json;
    std::lock_guard lock(mutex_);
    events_.emplace_back(payload["stage"], payload["message"]);
    payloads_.push_back(payload_json);
  }
  // Returns a copy made under the lock, so callers can loop over it while more events arrive.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> payloads_;
};

// Joins a temporary catalogue, a credential store in memory and a recording sink. A test fills the
// server's root and the staging folder, calls configure(), then publish(), and compares the trees
// and events left behind.
class Publish : public ::testing::Test {
 protected:
  // The store is replaced before any settings are saved, so the test password does not go to the
  // user's own credential store.
  void SetUp() override { credentials::use_store_for_testing(store_); }
  void TearDown() override { credentials::use_store_for_testing(nullptr); }

  // Saves the settings that point at the server, with the given remote folder and backup choice.
  void configure(const FtpServer& server, const std::string& remote_dir, bool backup) {
    site::SiteConfig config;
    config.ftp = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpServer::kUser,
                  FtpServer::kPassword, remote_dir};
    config.backup_before_publish = backup;
    // A failed assertion here leaves only this helper, not the test that called it; the test is
    // still marked as failed.
    ASSERT_TRUE(site::save_config(config));
  }

  // With the default empty build step, the publish sends whatever the test has already put in the
  // staging folder.
  util::Result<site::PublishReport> publish(const site::BuildStep& build = {}) {
    return site::publish_site(jobs::Events(sink_), build);
  }

  // The events apart from the per-file ones ("Backed up …", "Uploaded … files..."), which are
  // checked on their own.
  std::vector<Event> milestones() const {
    // Events are sorted out by their wording, since a stage such as "backup" carries both kinds.
    // "Backing up current site to" is kept because it does not begin with "Backed up ".
    std::vector<Event> kept;
    for (const auto& event : sink_->events()) {
      if (!event.second.starts_with("Backed up ") && !event.second.starts_with("Uploaded ")) {
        kept.push_back(event);
      }
    }
    return kept;
  }

  // No trace of the password in what the publish left or said.
  void expect_password_nowhere() {
    for (const auto& payload : sink_->payloads()) {
      EXPECT_EQ(payload.find("Süß"), std::string::npos) << payload;
    }
    for (const auto& folder : {staging_, catalogue_.default_folder()}) {
      // A refused publish may leave no staging folder, and the directory iterator throws on a path
      // that does not exist.
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Database files and their companions, such as "name.db-wal", are left out, so the check
        // speaks for settings files, staged pages and backups but not for the database.
        if (entry.is_regular_file() && entry.path().extension() != ".db" &&
            entry.path().filename().string().find(".db-") == std::string::npos) {
          EXPECT_EQ(testing_support::read_file(entry.path()).find("Süß"), std::string::npos)
              << entry.path();
        }
      }
    }
  }

  testing_support::TestCatalogue catalogue_;
  // Built from catalogue_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const fs::path staging_ = catalogue_.default_folder() / "site_build";
  std::shared_ptr<credentials::MemoryStore> store_ = std::make_shared<credentials::MemoryStore>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(Publish, BacksUpThenReplacesTheRemoteSite) {
  FtpServer server;
  // Outside the site folder: never touched.
  write_file(server.root() / "private.txt", "mine");
  // The old site: 45 files, nested folders, bytes that are not text.
  for (int i = 0; i < 40; ++i)
    write_file(server.root() / "www" / fmt::format("old-{}.jpg", i), "j");
  write_file(server.root() / "www" / "index.html", "old page");
  // The length is given because the first byte is a NUL, which would otherwise end the string at
  // once. The line end and the high byte would show a transfer made in text mode instead of
  // binary.
  write_file(server.root() / "www" / "images" / "sport" / "a.jpg", std::string("\0\r\n\xff", 4));
  write_file(server.root() / "www" / "images" / "sport" / "deep" / "b.jpg", "b");
  write_file(server.root() / "www" / "thumbs" / "x.jpg", "x");
  write_file(server.root() / "www" / "contact.php", "<?php");
  // An empty folder is part of the tree too, so the backup must recreate it although there is no
  // file to download into it.
  fs::create_directories(server.root() / "www" / "empty");
  // Taken now, because the publish replaces this tree and the backup is later compared with it.
  const auto before = tree_of(server.root() / "www");

  // The new build: 12 files.
  write_file(staging_ / "index.html", "<h1>New</h1>");
  write_file(staging_ / "contact.php", "<?php // new");
  write_file(staging_ / "assets" / "portrait.jpg", std::string("\xff\xd8\0", 3));
  for (int i = 0; i < 9; ++i) {
    // The names are padded to twenty hex digits. These nine images with the page, the form and the
    // portrait make the 12 files expected below.
    write_file(staging_ / "images" / "sport" / fmt::format("{:020x}.jpg", i), std::to_string(i));
  }
  configure(server, "/www", /*backup=*/true);

  std::vector<std::string> built;
  // The build step runs inside the publish, which already holds the staging lock and hands it
  // over. Its event must land between the publish's own first message and the backup.
  auto report = publish([&built](const site::StagingLock&, const jobs::Events& events) {
    site::emit(events, "build", "Build complete.");
    built.push_back("built");
    return util::Status{};
  });
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(built.size(), 1u);
  EXPECT_EQ(report->uploaded, 12u);

  // The remote site is the staging folder, the backup the remote site as it was.
  EXPECT_EQ(tree_of(server.root() / "www"), tree_of(staging_));
  const fs::path backup = report->backed_up_to;
  EXPECT_EQ(backup.parent_path(), catalogue_.default_folder() / "site_backups");
  // Eight date digits, a hyphen and six time digits make 15 characters.
  EXPECT_EQ(backup.filename().string().size(), 15u) << backup;  // %Y%m%d-%H%M%S
  EXPECT_EQ(tree_of(backup), before);
  EXPECT_EQ(testing_support::read_file(server.root() / "private.txt"), "mine");

  // Removal is reported at every twentieth file and once at the end, so 45 files give 20, 40 and
  // 45. The folders that go with them are not counted.
  EXPECT_EQ(milestones(),
            (std::vector<Event>{
                {"build", "Building latest site before publish..."},
                {"build", "Build complete."},
                {"backup", "Connecting for backup..."},
                {"backup", fmt::format("Backing up current site to {}...", backup.string())},
                {"clean", "Removing old site files..."},
                {"clean", "Removed 20 old files..."},
                {"clean", "Removed 40 old files..."},
                {"clean", "Removed 45 old files."},
                {"upload", "Uploading new build..."},
                {"done", "Published 12 files. Backup saved locally."},
            }));
  // One "Backed up" per remote file, within the backup; upload counts at 5, 10 and index.html.
  int backed_up = 0;
  std::set<int> upload_counts;
  std::vector<std::string> stages;
  for (const auto& [stage, message] : sink_->events()) {
    // Runs of the same stage are folded into one entry, so a stage that came back after another
    // had begun would show up twice and fail the comparison.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    if (message.starts_with("Backed up ")) {
      ++backed_up;
      EXPECT_EQ(stage, "backup");
    }
    if (message.starts_with("Uploaded ")) {
      // Nine is the length of "Uploaded ", and stoi stops at the space after the digits, so
      // "Uploaded 5 files..." gives 5. The message is then rebuilt from that number to check the
      // rest of its wording.
      const int count = std::stoi(message.substr(9));
      EXPECT_EQ(message, fmt::format("Uploaded {} files...", count));
      // The last element of the set is the largest count so far, so each report must be higher
      // than the one before.
      EXPECT_TRUE(upload_counts.empty() || count > *upload_counts.rbegin()) << message;
      upload_counts.insert(count);
    }
  }
  EXPECT_EQ(backed_up, 45);
  EXPECT_EQ(stages, (std::vector<std::string>{"build", "backup", "clean", "upload", "done"}));
  EXPECT_TRUE(upload_counts.contains(5) && upload_counts.contains(10));
  // The third count is whatever position index.html has in the upload; it adds nothing if that is
  // already 5 or 10.
  EXPECT_LE(upload_counts.size(), 3u);
  expect_password_nowhere();
}

TEST_F(Publish, AFileThatCannotBeBackedUpStopsBeforeAnythingIsDeleted) {
  // The server lists this file but refuses to send it, so the failure comes in the middle of the
  // backup and not at its start.
  FtpServer server(FtpFaults{.unreadable_files = {"secret.jpg"}});
  write_file(server.root() / "a.jpg", "a");
  write_file(server.root() / "images" / "secret.jpg", "s");
  write_file(server.root() / "z.jpg", "z");
  const auto before = tree_of(server.root());
  write_file(staging_ / "index.html", "new");
  configure(server, "/", /*backup=*/true);

  auto report = publish();
  ASSERT_FALSE(report);
  // The path is given relative to the remote folder. Only the reply code is compared, as the text
  // after it is the server's own.
  EXPECT_TRUE(report.error().message().starts_with(
      "Backup failed, nothing was deleted on the server: could not download images/secret.jpg: "
      "550 "))
      << report.error().message();
  EXPECT_EQ(tree_of(server.root()), before);
  for (const auto& [stage, message] : sink_->events()) {
    EXPECT_TRUE(stage == "build" || stage == "backup") << stage << ": " << message;
  }
}

TEST_F(Publish, WithoutBackupAFolderThatStaysIsPassedOver) {
  // The folder itself cannot be removed, but the file in it can, so both old files are counted and
  // "locked/" remains, empty, beside the new page.
  FtpServer server(FtpFaults{.unremovable_folders = {"locked"}});
  write_file(server.root() / "locked" / "old.jpg", "o");
  write_file(server.root() / "old.html", "o");
  write_file(staging_ / "index.html", "new");
  // An empty remote folder works on the directory the login lands in, here the server's root.
  configure(server, "", /*backup=*/false);

  auto report = publish();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->backed_up_to, "");
  EXPECT_EQ(report->uploaded, 1u);
  EXPECT_EQ(tree_of(server.root()),
            (std::map<std::string, std::string>{{"locked/", ""}, {"index.html", "new"}}));
  // Skipping the backup must not even create the folder backups are kept in.
  EXPECT_FALSE(fs::exists(catalogue_.default_folder() / "site_backups"));
  EXPECT_EQ(milestones(), (std::vector<Event>{
                              {"build", "Building latest site before publish..."},
                              {"backup", "Backup skipped (unticked)."},
                              {"clean", "Removing old site files..."},
                              {"clean", "Removed 2 old files."},
                              {"upload", "Uploading new build..."},
                              {"done", "Published 1 files (no backup taken)."},
                          }));
  expect_password_nowhere();
}

TEST_F(Publish, AFullDiskStopsTheUploadNamingTheFile) {
  // The quota is 1000 bytes and the image 4 MiB, so the transfer is cut off while the data is
  // being sent.
  FtpServer server(FtpFaults{.quota_bytes = 1000});
  write_file(staging_ / "big.jpg", std::string(4 << 20, 'b'));
  write_file(staging_ / "index.html", "new");
  configure(server, "/", /*backup=*/false);
  auto report = publish();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "upload big.jpg");
  // The server's own words on the aborted transfer stay in the error's causes.
  EXPECT_NE(report.error().long_form().find("426 "), std::string::npos)
      << report.error().long_form();
  EXPECT_NE(sink_->events().back().first, "done");
}

TEST_F(Publish, RefusalsBeforeAndAtTheRemoteFolder) {
  FtpServer server;
  write_file(server.root() / "keep.txt", "k");
  write_file(staging_ / "index.html", "new");

  // Default settings name no host. That is checked before anything else, so not even the build
  // message is emitted.
  ASSERT_TRUE(site::save_config(site::SiteConfig{}));
  auto no_host = publish();
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().message(), "FTP host not set — fill in the FTP details first.");
  EXPECT_TRUE(sink_->events().empty()) << "refused before the build";

  // The same missing folder fails at different steps: with a backup the first change of directory
  // reports it, without one the cleaning step passes on the server's 550. In both cases the files
  // at the root stay.
  configure(server, "/missing", /*backup=*/true);
  EXPECT_EQ(publish().error().message(), "cwd /missing");
  configure(server, "/missing", /*backup=*/false);
  auto clean_side = publish();
  ASSERT_FALSE(clean_side);
  EXPECT_TRUE(clean_side.error().message().starts_with("550 ")) << clean_side.error().message();
  EXPECT_EQ(tree_of(server.root()), (std::map<std::string, std::string>{{"keep.txt", "k"}}));

  // A failing build is the answer; nothing is connected to.
  configure(server, "/", /*backup=*/true);
  auto failed_build = publish([](const site::StagingLock&, const jobs::Events&) -> util::Status {
    return util::fail("unknown template");
  });
  EXPECT_EQ(failed_build.error().message(), "unknown template");
  EXPECT_EQ(tree_of(server.root()), (std::map<std::string, std::string>{{"keep.txt", "k"}}));
  expect_password_nowhere();
}

// The staging folder is never filled and no build step is given. The refusal has to come before
// the cleaning step, or the live page would be deleted with nothing to replace it.
TEST_F(Publish, ASiteNeverBuiltIsNotPublishedAndNothingIsDeleted) {
  FtpServer server;
  write_file(server.root() / "index.html", "live page");
  configure(server, "/", /*backup=*/false);
  auto report = publish();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "Nothing to publish: " + staging_.string() +
                                          " holds no built site. Build it first.");
  EXPECT_EQ(testing_support::read_file(server.root() / "index.html"), "live page");
}

TEST_F(Publish, HoldsTheStagingFolderUntilItEnds) {
  FtpServer server;
  write_file(staging_ / "index.html", "new");
  configure(server, "/", /*backup=*/false);

  // A build started during the publish gets the folder only once the publish is done.
  std::future<size_t> waiting;
  auto report = publish([&](const site::StagingLock&, const jobs::Events&) {
    // The future is kept outside the build step because the destructor of a future from std::async
    // waits for its task. Inside, it would wait for a lock that the publish releases only after
    // the step returns, and neither would end.
    waiting = std::async(std::launch::async, [this] {
      const site::StagingLock lock = site::staging_lock();
      return sink_->events().size();
    });
    return util::Status{};
  });
  ASSERT_TRUE(report) << report.error().message();
  // The task counts the events once it has the lock. Had it got in early, the later stages would
  // be missing from its count.
  EXPECT_EQ(waiting.get(), sink_->events().size());
  EXPECT_EQ(sink_->events().back().first, "done");
}

}  // namespace
