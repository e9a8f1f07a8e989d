/*
 * Tearsheets are created, listed, updated, linked and removed against a real catalogue in a
 * temporary folder, and the results are read back mostly through `tearsheets::list` and
 * `tearsheets::items`. Each database test opens its own `TestCatalogue` first, so ids start at 1
 * and the expected JSON can name them. Direct SQL through `db::conn` only sets up states or checks
 * rows that the tearsheet functions do not show. Such a guard sits in its own block when tearsheet
 * calls follow, so that it is released before them.
 */
#include "tearsheets/tearsheets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/db.h"
#include "support/catalogue.h"
#include "util/text.h"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// Searches the full list, so checks made on the result also cover what `list` answers. An unknown
// id gives JSON null.
util::Json row_of(db::TearsheetId id) {
  const util::Json rows = tearsheets::list().value();
  for (const auto& row : rows) {
    if (row["id"] == id.value()) return row;
  }
  return nullptr;
}

TEST(Tearsheets, AttachmentExtension) {
  // Only the last extension counts and it is lowercased. No extension, a name that merely starts
  // with a dot, and bytes that are not UTF-8 fall back to "pdf", but a trailing dot gives an empty
  // extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/page.PDF", "pdf"},     {"/a/shot.JPEG", "jpeg"}, {"/a/noext", "pdf"},
      {"/a/.hidden", "pdf"},      {"/a/trailing.", ""},     {"/a/x.tar.GZ", "gz"},
      {"/a/bad.\xff\xfe", "pdf"},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(tearsheets::attachment_extension(path), extension) << path;
  }
}

TEST(Tearsheets, CreateWithAttachmentListAndDelete) {
  testing_support::TestCatalogue catalogue;
  EXPECT_EQ(tearsheets::list().value(), util::Json::array());
  // Asking for the items of a tearsheet that does not exist gives an empty list, not an error.
  EXPECT_EQ(tearsheets::items(db::TearsheetId(1)).value(), util::Json::array());

  fs::path source = catalogue.root() / "Page One.PDF";
  testing_support::write_file(source, "%PDF-1.4 test");
  auto id = tearsheets::create({.kind = "print",
                                .title = "Match report",
                                .publication = "Daily",
                                .published_at = "2024-05-02",
                                .fee = 120.5,
                                .attach_path = source.string()});
  ASSERT_TRUE(id) << id.error().message();
  // The copy is named after the row id and the lowercased extension, so "Page One.PDF" becomes
  // ts-1.pdf.
  fs::path copy = catalogue.default_folder() / "tearsheets" / fmt::format("ts-{}.pdf", id->value());
  EXPECT_EQ(testing_support::read_file(copy), "%PDF-1.4 test");
  EXPECT_EQ(testing_support::read_file(source), "%PDF-1.4 test");  // the original stays

  util::Json row = row_of(*id);
  // Comparing the whole text pins the set of fields and the defaults too: no currency was given,
  // yet GBP is stored, and the status starts as unpaid. An added field has to be entered here.
  EXPECT_EQ(row.dump(),
            R"({"currency":"GBP","fee":120.5,"has_file":true,"id":1,"kind":"print","linked":0,)"
            R"("notes":null,"paid_at":null,"publication":"Daily","published_at":"2024-05-02",)"
            R"("status":"unpaid","title":"Match report","url":null})");

  // A failed copy answers its cause and keeps the row without attachment.
  auto failed = tearsheets::create({.kind = "online",
                                    .title = "t",
                                    .currency = "",
                                    .attach_path = (catalogue.root() / "gone.png").string()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("copy attachment: ", 0), 0u) << failed.error().message();
  auto listed = tearsheets::list().value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["has_file"], false);  // created today: its stamp sorts after 2024-05-02
  // An empty currency counts as given, so GBP does not replace it.
  EXPECT_EQ(listed[0]["currency"], "");

  // Removing the tearsheet deletes the copied attachment along with the row.
  ASSERT_TRUE(tearsheets::remove(*id));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(tearsheets::remove(*id));  // gone already: still no error
  // The row left over is the one whose attachment could not be copied.
  EXPECT_EQ(tearsheets::list().value().size(), 1u);
}

TEST(Tearsheets, OrderAndUpdates) {
  testing_support::TestCatalogue catalogue;
  auto make = [](std::optional<std::string> published) {
    return tearsheets::create({.kind = "print", .title = "t", .published_at = published}).value();
  };
  const db::TearsheetId dated = make("2024-05-02");
  const db::TearsheetId same_day = make("2024-05-02");
  const db::TearsheetId undated = make(std::nullopt);
  // An empty date is a value and not an absent one, so it gets no creation stamp in its place when
  // sorting.
  const db::TearsheetId empty = make("");
  {
    auto guard = db::conn();
    // Without a publication date the creation stamp is the sort key. It is set to the same day as
    // the dated rows so that the order among them gets tested.
    ASSERT_TRUE(guard.execute(
        "UPDATE tearsheets SET created_at = '2024-05-02 08:00:00' WHERE id = ?1", {undated}));
  }
  std::vector<db::TearsheetId> order;
  const util::Json rows = tearsheets::list().value();
  for (const auto& row : rows) order.push_back(row["id"].get<db::TearsheetId>());
  // Newest first, compared as text: "2024-05-02 08:00:00" is longer than "2024-05-02" and so comes
  // before it, the two equal dates put the later row first, and "" ends up last.
  EXPECT_EQ(order, (std::vector<db::TearsheetId>{undated, same_day, dated, empty}));

  const std::string today = util::utc_now_text().substr(0, 10);
  // Becoming paid without a date fills in the current UTC day.
  ASSERT_TRUE(tearsheets::update(dated, {.status = "paid"}));
  EXPECT_EQ(row_of(dated)["paid_at"], today);
  ASSERT_TRUE(tearsheets::update(dated, {.status = "paid"}));  // keeps the stored date
  // A date alone changes the date and leaves the status as it was.
  ASSERT_TRUE(tearsheets::update(dated, {.paid_at = "2024-01-01"}));
  EXPECT_EQ(row_of(dated)["status"], "paid");
  EXPECT_EQ(row_of(dated)["paid_at"], "2024-01-01");
  // A date sent together with "paid" wins over the current day.
  ASSERT_TRUE(tearsheets::update(dated, {.status = "paid", .paid_at = "2024-02-02"}));
  EXPECT_EQ(row_of(dated)["paid_at"], "2024-02-02");
  // The status is matched by exact case: "Paid" is stored as written but does not count as paid,
  // so the payment date is cleared even though one was sent.
  ASSERT_TRUE(tearsheets::update(dated, {.status = "Paid", .paid_at = "2024-03-03"}));
  EXPECT_EQ(row_of(dated)["status"], "Paid");
  EXPECT_EQ(row_of(dated)["paid_at"], nullptr);

  // An empty address is stored as "", distinct from null.
  ASSERT_TRUE(tearsheets::update(same_day, {.currency = "EUR", .url = ""}));
  util::Json row = row_of(same_day);
  EXPECT_EQ(row["currency"], "EUR");
  EXPECT_EQ(row["url"], "");
  EXPECT_EQ(row["title"], "t");
  ASSERT_TRUE(tearsheets::update(same_day, {.fee = 3.5, .title = "new", .notes = "n"}));
  row = row_of(same_day);
  EXPECT_EQ(row["url"], "");  // absent: unchanged
  EXPECT_EQ(row["fee"], 3.5);
  EXPECT_EQ(row["title"], "new");
  ASSERT_TRUE(tearsheets::update(same_day, {.currency = "USD"}));
  EXPECT_EQ(row_of(same_day)["fee"], 3.5);  // a fee not given stays
  // An absent fee means unchanged, so emptying it takes a flag of its own.
  ASSERT_TRUE(tearsheets::update(same_day, {.clear_fee = true}));
  EXPECT_EQ(row_of(same_day)["fee"], nullptr);
  // Updating an unknown id succeeds and changes nothing.
  ASSERT_TRUE(tearsheets::update(db::TearsheetId(999), {.status = "paid"}));
}

TEST(Tearsheets, LinksToPhotosAndAddresses) {
  testing_support::TestCatalogue catalogue;
  {
    auto guard = db::conn();
    // The source goes in first because the photos refer to it. The fixed ids 1 and 2 are used in
    // the calls and the expected JSON below.
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO sources (id, label, root_path) VALUES (1, 's', '/s');"
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename) VALUES"
        " (1, 'h1', 1, 'a.jpg', 'a.jpg'), (2, 'h2', 1, 'b.jpg', 'b.jpg');"));
  }
  const db::TearsheetId id = tearsheets::create({.kind = "print", .title = "t"}).value();
  // An empty list of photos is accepted and adds nothing.
  ASSERT_TRUE(tearsheets::link_photos(id, {}));
  // The repeated photo is linked once: this link gets id 1 and the address below id 2.
  ASSERT_TRUE(tearsheets::link_photos(id, testing_support::photo_ids({1, 1})));
  ASSERT_TRUE(tearsheets::add_image_url(id, "https://example.org/p.jpg"));
  // Photo 2 is linked before 404 breaks the foreign key, and that link stays although the call
  // fails; it is item 3 below.
  auto failed = tearsheets::link_photos(id, testing_support::photo_ids({2, 404, 1}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(tearsheets::add_image_url(db::TearsheetId(999), "x"));

  {
    auto guard = db::conn();
    // Deleting a photo keeps its link row and empties the reference, so item 1 remains with null
    // fields and still counts among the 3 linked.
    ASSERT_TRUE(guard.execute("DELETE FROM photos WHERE id = 1"));
  }
  util::Json items = tearsheets::items(id).value();
  EXPECT_EQ(
      items.dump(),
      R"([{"filename":null,"id":1,"image_url":null,"photo_id":null,"sha256":null},)"
      R"({"filename":null,"id":2,"image_url":"https://example.org/p.jpg","photo_id":null,"sha256":null},)"
      R"({"filename":"b.jpg","id":3,"image_url":null,"photo_id":2,"sha256":"h2"}])");
  EXPECT_EQ(row_of(id)["linked"], 3);

  ASSERT_TRUE(tearsheets::unlink(db::TearsheetLinkId(2)));
  // Unlinking the same link again is no error, and the count drops only once, from 3 to 2.
  ASSERT_TRUE(tearsheets::unlink(db::TearsheetLinkId(2)));
  EXPECT_EQ(row_of(id)["linked"], 2);
  ASSERT_TRUE(tearsheets::remove(id));
  auto guard = db::conn();
  // Two links were left before the removal; zero rows show that they go with their tearsheet.
  EXPECT_EQ(guard
                .query_row("SELECT count(*) FROM tearsheet_photos", {},
                           [](db::Row& r) { return r.integer(0); })
                .value(),
            0);
}

}  // namespace
