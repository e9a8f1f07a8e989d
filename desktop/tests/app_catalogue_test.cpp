// The catalogue commands through the real router: argument keys, defaults, answers and restarts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.h"
#include "db/db.h"
#include "support/catalogue.h"
#include "support/command_calls.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

// Binds the catalogue commands alone, so a call to another module's command would not be routed
// here.
struct Commands : testing_support::CommandCaller {
  Commands() : CommandCaller(app::bind_catalogue_commands) {}
};

// A catalogue whose source 1 ("Pics") holds photos 1 to 600, one second apart from 00:00:01.
struct PhotoCatalogue {
  // The body runs after both members exist, so the inserts go into the open test catalogue. The
  // source goes in first because the photos refer to it as id 1.
  PhotoCatalogue() {
    std::filesystem::create_directories(catalogue.root() / "pics");
    testing_support::insert_source((catalogue.root() / "pics").string(), "Pics");
    std::vector<photos::Photo> photos;
    for (int i = 1; i <= 600; ++i) {
      // The id, the hash and the file name all derive from i, which lets a test work out its
      // matches by arithmetic. The time splits i into minutes and seconds: 75 becomes 00:01:15 and
      // 600 becomes 00:10:00.
      photos.push_back({.id = db::PhotoId(i),
                        .sha256 = "h" + std::to_string(i),
                        .source_id = db::SourceId(1),
                        .filename = "h" + std::to_string(i),
                        .taken_at = fmt::format("2024-01-01 00:{:02}:{:02}", i / 60, i % 60)});
    }
    testing_support::insert_photos(photos);
  }
  // Declared before the commands, so it is built first and destroyed last; the commands never
  // outlive the catalogue they work on.
  testing_support::TestCatalogue catalogue;
  Commands commands;
};

TEST(CatalogueCommands, AddSourceDefaultsItsKindAndNamesWhatItRefuses) {
  testing_support::TestCatalogue catalogue;
  Commands commands;
  fs::create_directories(catalogue.root() / "pics");
  const std::string root = (catalogue.root() / "pics").string();

  Json source = Json::parse(
      commands.call("add_source", {{"label", "Pics"}, {"rootPath", root}, {"kind", ""}}).text());
  // The blank kind sent above is stored as "local".
  EXPECT_EQ(source["kind"], "local");
  // The folder is checked before anything is inserted, and the answer names the path it refused.
  EXPECT_EQ(commands.call("add_source", {{"label", "x"}, {"rootPath", "/no/such"}, {"kind", "usb"}})
                .text(),
            "error: path does not exist or is not a directory: /no/such");
  // This folder exists but was already added by the first call, so the refusal comes from the
  // insert itself and the answer names that step.
  EXPECT_EQ(
      commands.call("add_source", {{"label", "x"}, {"rootPath", root}, {"kind", "usb"}}).text(),
      "error: insert source");
}

TEST(CatalogueCommands, PhotoListPagesCountsAndLooksUp) {
  PhotoCatalogue fixture;
  auto& commands = fixture.commands;
  Json page = Json::parse(commands.call("list_photos").text());
  ASSERT_EQ(page.size(), 500u);  // the default page
  // The newest photo leads: id 600 has the latest time in the fixture.
  EXPECT_EQ(page[0]["id"], 600);
  EXPECT_EQ(commands.call("count_photos").text(), "600");
  // A null limit acts like a missing one and does not fail. Skipping 550 of the 600 photos leaves
  // 50, fewer than the default page of 500.
  EXPECT_EQ(Json::parse(commands.call("list_photos", {{"limit", nullptr}, {"offset", 550}}).text())
                .size(),
            50u);
  // The database's own message for a missing row reaches the page, with no wording of the
  // command's own.
  EXPECT_EQ(commands.call("photo_by_id", {{"photoId", 9999}}).text(),
            "error: Query returned no rows");
}

TEST(CatalogueCommands, HidingCountsEachListedIdAndLeavesTheSourceCount) {
  PhotoCatalogue fixture;
  auto& commands = fixture.commands;
  // The answer counts entries in the list as sent, so the repeated id 1 is counted twice: 1, 1 and
  // 2 make 3.
  EXPECT_EQ(commands.call("set_photos_hidden", {{"photoIds", {1, 1, 2}}, {"hidden", true}}).text(),
            "3");
  // The source count drops by distinct photos instead: 600 less photos 1 and 2 is 598.
  EXPECT_EQ(Json::parse(commands.call("list_sources").text())[0]["photo_count"], 598);
}

TEST(CatalogueCommands, SetsFacetsAndPinsAnswerTheirRecords) {
  PhotoCatalogue fixture;
  auto& commands = fixture.commands;
  // Compared as raw text, which pins the order of the keys as well as their values. The latest
  // date is that of photo 600, ten minutes after midnight.
  EXPECT_EQ(commands.call("list_sets", {{"sourceId", 1}}).text(),
            R"([{"source_id":1,"name":"","count":600,"latest_date":"2024-01-01 00:10:00"}])");
  // The fixture gives no photo a position, and the answer is then an empty list, not null.
  EXPECT_EQ(commands.call("list_gps_photos").text(), "[]");
  EXPECT_EQ(commands.call("count_gps_photos").text(), "0");
  // Eleven names contain "h59": h59 itself and h590 to h599.
  EXPECT_EQ(commands.call("search_facets", {{"query", "h59"}}).text(),
            R"([{"source_id":1,"source_label":"Pics","set_name":"","count":11}])");
}

TEST(CatalogueCommands, CollectionsAddCoverAndClampTheFocus) {
  PhotoCatalogue fixture;
  auto& commands = fixture.commands;
  // A name made only of spaces is refused like a missing one.
  EXPECT_EQ(commands.call("create_collection", {{"name", " "}}).text(),
            "error: Collection name required");
  Json collection = Json::parse(commands.call("create_collection", {{"name", "Picks"}}).text());
  EXPECT_EQ(commands
                .call("add_photos_to_collection",
                      {{"collectionId", collection["id"]}, {"photoIds", {3, 4}}})
                .text(),
            "2");
  // The three cover calls answer null on success, so their effect shows only in the listing read
  // afterwards.
  EXPECT_EQ(
      commands.call("set_collection_cover", {{"collectionId", collection["id"]}, {"photoId", 3}})
          .text(),
      "null");
  // A null photo id removes the cover set just before.
  EXPECT_EQ(
      commands
          .call("set_collection_cover", {{"collectionId", collection["id"]}, {"photoId", nullptr}})
          .text(),
      "null");
  // The focus is out of range on purpose; it is accepted and stored as 100, not refused.
  EXPECT_EQ(
      commands
          .call("set_collection_cover_focus", {{"collectionId", collection["id"]}, {"focus", 500}})
          .text(),
      "null");
  Json listed = Json::parse(commands.call("list_collections").text());
  EXPECT_EQ(listed[0]["cover_focus"], 100.0);
  EXPECT_EQ(listed[0]["cover_photo_id"], nullptr);
  // Both added photos are still members, so clearing the cover did not take photo 3 out of the
  // collection.
  EXPECT_EQ(listed[0]["count"], 2);
}

TEST(CatalogueCommands, TearsheetsAnswerSortedKeysAndTheForeignKeyError) {
  PhotoCatalogue fixture;
  auto& commands = fixture.commands;
  // The answer is the new tearsheet's id, which the later calls use as a literal 1.
  EXPECT_EQ(commands.call("tearsheet_create", {{"kind", "print"}, {"title", "T"}}).text(), "1");
  EXPECT_EQ(
      commands.call("tearsheet_update", {{"id", 1}, {"currency", "EUR"}, {"url", nullptr}}).text(),
      "null");
  Json sheets = Json::parse(commands.call("tearsheet_list").text());
  EXPECT_EQ(sheets[0]["currency"], "EUR");
  EXPECT_EQ(sheets[0].begin().key(), "currency");  // keys sorted
  // An emptied Fee: a null fee alone keeps the stored one, clearFee removes it.
  ASSERT_EQ(commands.call("tearsheet_update", {{"id", 1}, {"fee", 40}}).text(), "null");
  ASSERT_EQ(commands.call("tearsheet_update", {{"id", 1}, {"fee", nullptr}}).text(), "null");
  EXPECT_EQ(Json::parse(commands.call("tearsheet_list").text())[0]["fee"], 40.0);
  ASSERT_EQ(
      commands.call("tearsheet_update", {{"id", 1}, {"fee", nullptr}, {"clearFee", true}}).text(),
      "null");
  EXPECT_EQ(Json::parse(commands.call("tearsheet_list").text())[0]["fee"], nullptr);
  // Tearsheet 1 exists, but the fixture stops at photo 600, so 4040 is the reference that breaks
  // the constraint.
  EXPECT_EQ(commands.call("tearsheet_link_photos", {{"id", 1}, {"photoIds", {4040}}}).text(),
            "error: FOREIGN KEY constraint failed");
}

TEST(CatalogueCommands, MoveAnswersNullAndRestarts) {
  testing_support::TestCatalogue catalogue;
  Commands commands;
  EXPECT_EQ(Json::parse(commands.call("app_data_dir").text()), catalogue.default_folder().string());
  Json info = Json::parse(commands.call("catalogue_info").text());
  EXPECT_EQ(info["path"], catalogue.default_folder().string());
  EXPECT_EQ(info["is_default"], true);
  EXPECT_GT(info["db_bytes"].get<std::uint64_t>(), 0u);

  // A fresh test catalogue already lies in the default folder, so there is nothing to reset.
  EXPECT_EQ(commands.call("reset_catalogue_location").text(),
            "error: Catalogue is already at the default location");
  // The trailing slash makes the text differ while the folder stays the same, so the comparison
  // has to look past the spelling of the path.
  EXPECT_EQ(
      commands.call("move_catalogue", {{"newPath", catalogue.default_folder().string() + "/"}})
          .text(),
      "error: Source and destination are the same");
  // Neither refused call may ask for a restart. This has to be checked before the move below,
  // which does ask for one.
  EXPECT_TRUE(commands.window().restarts().empty());

  const fs::path dest = catalogue.root() / "moved";
  EXPECT_EQ(commands.call("move_catalogue", {{"newPath", dest.string()}}).text(), "null");
  // The whole list is compared, so a second restart request would fail the test as surely as a
  // different delay.
  EXPECT_EQ(commands.window().restarts(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400)}));
  // The database file is already in place when the command has answered; the test does no waiting
  // for it.
  EXPECT_TRUE(fs::is_regular_file(dest / "catalogue.db"));
}

}  // namespace
