// The transfer commands through the real router: argument keys, answers as the page reads
// them, errors as one text, and the ingest's progress reaching the window.
#include <gtest/gtest.h>

#include <memory>

#include "app/commands.h"
#include "credentials/credentials.h"
#include "db/db.h"
#include "support/catalogue.h"
#include "support/command_calls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

// The steps form a chain: the folder made by create_dir receives the ingest, the path found by
// ingest_preview is what ingest_run copies, and the paths in its report go to ingest_index. They
// cannot be put in another order.
TEST(TransferCommands, FoldersIngestAndIndexAnswerThePage) {
  testing_support::TestCatalogue catalogue;
  testing_support::CommandCaller commands(app::bind_transfers_commands);
  const fs::path root = catalogue.root();
  testing_support::write_file(root / "card/DCIM/100/a.pdf", "%PDF-1.4 a");
  // Not a media file: it must be missing from the count of list_dirs and from the preview, which
  // both give 1.
  testing_support::write_file(root / "card/DCIM/100/notes.txt", "x");

  const auto drives = Json::parse(commands.call("list_drives").payload);
  // The path of the home folder depends on the machine, so only its label is checked; the root
  // entry is the same everywhere and is compared whole.
  EXPECT_EQ(drives[0]["label"], "Home");
  EXPECT_EQ(drives[1].dump(), R"({"label":"/","path":"/","removable":false})");
  // The spaces around the name are trimmed, and the answer is the full path of the new folder.
  EXPECT_EQ(commands.call("create_dir", {{"parent", root.string()}, {"name", " dest "}}).text(),
            Json((root / "dest").string()).dump());
  // Compared as text, so the order of the keys counts too. DCIM itself holds no media, hence
  // media_here 0; the PDF one level down is counted under "100".
  EXPECT_EQ(commands.call("list_dirs", {{"path", (root / "card/DCIM").string()}}).text(),
            Json({{"dirs",
                   {{{"has_subdirs", false},
                     {"media_count", 1},
                     {"name", "100"},
                     {"path", (root / "card/DCIM/100").string()}}}},
                  {"media_here", 0},
                  {"parent", (root / "card").string()},
                  {"path", (root / "card/DCIM").string()}})
                .dump());
  EXPECT_EQ(commands.call("list_dirs", {{"path", "/no/such"}}).text(),
            "error: Not a folder: /no/such");

  const auto candidates = Json::parse(
      commands.call("ingest_preview", {{"sourceDir", (root / "card").string()}}).payload);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0]["filename"], "a.pdf");
  EXPECT_TRUE(candidates[0]["is_pdf"].get<bool>());

  // No template 77 exists. The refusal must come before any work: the next two checks want no
  // target folder and no progress event.
  EXPECT_EQ(commands
                .call("ingest_run", {{"files", {candidates[0]["path"]}},
                                     {"destRoot", (root / "dest").string()},
                                     {"subfolder", "day"},
                                     {"templateId", 77}})
                .text(),
            "error: IPTC template not found");
  EXPECT_FALSE(fs::exists(root / "dest/day"));
  EXPECT_TRUE(commands.window().events().empty());

  const auto report = Json::parse(commands
                                      .call("ingest_run", {{"files", {candidates[0]["path"]}},
                                                           {"destRoot", (root / "dest").string()},
                                                           {"subfolder", "day"},
                                                           {"templateId", nullptr}})
                                      .payload);
  const std::string day = (root / "dest/day").string();
  EXPECT_EQ(report.dump(), Json({{"cancelled", false},
                                 {"copied", 1},
                                 {"dest", day},
                                 {"failed", 0},
                                 {"paths", {day + "/a.pdf"}}})
                               .dump());
  // One file gives two events: one before the copy, with its name and 0 of 1 done, and one at the
  // end, with an empty name and 1 of 1.
  const auto events = commands.window().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "ingest-progress");
  EXPECT_EQ(events[0].second, R"({"current":"a.pdf","done":0,"total":1})");
  EXPECT_EQ(events[1].second, R"({"current":"","done":1,"total":1})");
  // With no ingest running, cancelling is not an error.
  EXPECT_EQ(commands.call("ingest_cancel").text(), "null");

  // The folder of the day becomes the source, and the answer is its id, which the query below uses
  // to count the photos.
  const auto source =
      commands.call("ingest_index", {{"paths", report["paths"]}, {"destRoot", day}});
  ASSERT_TRUE(source.ok) << source.text();
  // Taken only after the last command, so the connection is not held while commands run.
  auto guard = db::conn();
  EXPECT_EQ(guard
                .query_row("SELECT COUNT(*) FROM photos WHERE source_id = ?1",
                           {Json::parse(source.payload).get<int64_t>()},
                           [](db::Row& row) { return row.integer(0); })
                .value(),
            1);
}

TEST(TransferCommands, ExportAndTheUnpairedServiceRefuseClearly) {
  testing_support::TestCatalogue catalogue;
  // An empty store holds no pairing, so the service commands below refuse without reaching out to
  // anything.
  credentials::use_store_for_testing(std::make_shared<credentials::MemoryStore>());
  testing_support::CommandCaller commands(app::bind_transfers_commands);
  // The folder is checked even when there are no photos to export.
  EXPECT_EQ(commands.call("export_photos", {{"photoIds", Json::array()}, {"dest", ""}}).text(),
            "error: Not a folder: ");
  // A photo that is not in the catalogue is counted as failed, and the command itself still
  // succeeds.
  EXPECT_EQ(commands.call("export_photos", {{"photoIds", {5}}, {"dest", catalogue.root().string()}})
                .text(),
            R"({"copied":0,"failed":1})");
  EXPECT_EQ(commands.call("tamber_status").text(), R"({"email":null,"paired":false,"plan":null})");
  EXPECT_EQ(commands.call("tamber_lists").text(), "error: Not paired with BrivellaHub");
  // The catalogue has no photo 1 either, yet the missing pairing is what gets reported.
  EXPECT_EQ(
      commands
          .call("tamber_send",
                {{"photoIds", {1}}, {"subject", "s"}, {"listId", nullptr}, {"recipients", "a@b"}})
          .text(),
      "error: Not paired with BrivellaHub");
  // Unpairing what was never paired succeeds.
  EXPECT_EQ(commands.call("tamber_unpair").text(), "null");
  credentials::use_store_for_testing(nullptr);
}

}  // namespace
