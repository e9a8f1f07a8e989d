// The website settings record: its JSON form, the strict reader, storage in the catalogue and
// the FTP password kept in the credential store.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "credentials/credentials.h"
#include "db/db.h"
#include "site/config.h"
#include "support/catalogue.h"

namespace {

using site::SiteConfig;

// Checks the website settings record on its way from C++ object to JSON text, to the catalogue row
// and back. The JSON tests call the writer and reader directly; the storage tests run save_config
// and load_config on a fixture with its own catalogue and in-memory credential store, and look
// into both places by other means. The FTP password is the one field with two homes: saving moves
// it to the credential store and blanks it in the row, loading joins the two again.
constexpr std::string_view kDefaultJson =
    R"({"template":"editorial","site_url":"","site_title":"","tagline":"",)"
    R"("photographer_name":"","about_text":"","portrait_path":"","contact_email":"",)"
    R"("contact_phone":"","socials":[],"accent_color":"#F26B1F","font_heading":"Playfair Display",)"
    R"("font_body":"Inter","show_captions":true,"watermark_text":"","collection_ids":[],)"
    R"("ftp":{"host":"","port":21,"username":"","password":"","remote_dir":"/"},)"
    R"("backup_before_publish":true})";

TEST(SiteConfigJson, DefaultRecordIsWrittenCompactInFieldOrder) {
  EXPECT_EQ(site::to_json(SiteConfig{}).dump(), kDefaultJson);
  // What it writes, it reads back.
  SiteConfig full;
  full.site_title = "Ana \"Reportage\"";
  full.socials = {{"Insta", "https://i.example/a", "instagram"}};
  // The largest 64-bit id would be rounded if it passed through a double; the negative one shows
  // that ids are read as signed.
  full.collection_ids = {db::CollectionId(3), db::CollectionId(-1),
                       db::CollectionId(9223372036854775807)};
  full.ftp = {"ftp.example.org", 0, "ana", "s3cret", "/www"};
  full.show_captions = false;
  EXPECT_EQ(site::config_from_text(site::to_json(full).dump()).value(), full);
}

// Each row: the JSON text read, and either the record it gives (built from the default by
// `expect`) or a part of the error text.
struct ReadCase {
  std::string text;
  std::function<void(SiteConfig&)> expect;  // empty when the text is refused
  std::string error_part;
};

// Accepted rows change only the fields they name and are compared as whole records, so they also
// prove that absent keys keep their defaults. Refused rows check the message, where a path such as
// `collection_ids.1` means the second id, counted from 0.
TEST(SiteConfigJson, ReaderTable) {
  const std::vector<ReadCase> cases = {
      {"{}", [](SiteConfig&) {}, ""},
      {R"({"site_title":"Sport"})", [](SiteConfig& c) { c.site_title = "Sport"; }, ""},
      {R"({"ftp":{"host":"h"}})", [](SiteConfig& c) { c.ftp.host = "h"; }, ""},
      {R"({"ftp":{"port":0}})", [](SiteConfig& c) { c.ftp.port = 0; }, ""},
      {R"({"ftp":{"port":65535}})", [](SiteConfig& c) { c.ftp.port = 65535; }, ""},
      // Unknown keys are skipped whatever they hold.
      {R"({"colour":null,"extra":[1,{"a":2}],"tagline":"t"})",
       [](SiteConfig& c) { c.tagline = "t"; }, ""},
      // The array forms: trailing values default.
      {R"(["minimal","https://x.example"])",
       [](SiteConfig& c) {
         // Array values go to fields by position, in the order of kDefaultJson: the first is
         // `template`, the second `site_url`.
         c.template_name = "minimal";
         c.site_url = "https://x.example";
       },
       ""},
      {R"({"ftp":["h",2121],"socials":[["X","https://x","x"]]})",
       [](SiteConfig& c) {
         // Nested records take the array form too. `ftp` gives two of its five values and the rest
         // default, while a `socials` entry needs all three, as the refused two-value row shows.
         c.ftp.host = "h";
         c.ftp.port = 2121;
         c.socials = {{"X", "https://x", "x"}};
       },
       ""},
      {R"({"collection_ids":[1,9223372036854775807,-9223372036854775808]})",
       [](SiteConfig& c) {
         // The smallest value comes from numeric_limits because C++ reads -9223372036854775808 as
         // a minus applied to a literal too large for int64_t.
         c.collection_ids = {db::CollectionId(1), db::CollectionId(9223372036854775807),
                             db::CollectionId(std::numeric_limits<int64_t>::min())};
       },
       ""},
      // Refused.
      {R"({"site_title":null})", nullptr, "`site_title`: invalid type: null, expected a string"},
      {R"({"ftp":null})", nullptr, "`ftp`: invalid type: null"},
      {R"({"show_captions":"yes"})", nullptr, "`show_captions`: invalid type"},
      {R"({"ftp":{"port":70000}})", nullptr,
       "`ftp.port`: invalid value: integer `70000`, expected an integer from 0 to 65535"},
      {R"({"ftp":{"port":-1}})", nullptr, "`ftp.port`: invalid value: integer `-1`"},
      {R"({"ftp":{"port":21.5}})", nullptr, "`ftp.port`: invalid type: floating point `21.5`"},
      {R"({"collection_ids":[9223372036854775808]})", nullptr, "`collection_ids.0`: invalid type"},
      {R"({"collection_ids":[1,2.0]})", nullptr, "`collection_ids.1`: invalid type"},
      {R"({"socials":[{"name":"X","url":"u"}]})", nullptr, "`socials.0`: missing field `icon`"},
      {R"({"socials":[["X","u"]]})", nullptr, "`socials.0`: invalid length 2, expected 3 values"},
      {R"({"ftp":["h",21,"u","p","/","surplus"]})", nullptr, "`ftp`: invalid length 6"},
      {R"({"tagline":"a","tagline":"b"})", nullptr, "duplicate field `tagline`"},
      {R"({"ftp":{"host":"a","host":"b"}})", nullptr, "duplicate field `host`"},
      {R"([{"a":1,"a":2}])", nullptr, "duplicate field `a`"},
      {"7", nullptr, "invalid type: integer `7`, expected a map or a sequence"},
      {"{\"site_title\":", nullptr, "not a JSON text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = site::config_from_text(c.text);
    if (c.expect) {
      ASSERT_TRUE(read) << read.error().message();
      SiteConfig expected;
      c.expect(expected);
      EXPECT_EQ(*read, expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().message().find(c.error_part), std::string::npos)
          << read.error().message();
    }
  }
  // A full array form with one value too many is refused.
  util::Json values = util::Json::array();
  // The ordered JSON type keeps the writer's field order, which the array form depends on. The
  // named variable keeps the object alive while the loop walks its items.
  const util::OrderedJson defaults = site::to_json(SiteConfig{});
  for (const auto& [key, value] : defaults.items()) {
    values.push_back(util::Json::parse(value.dump()));
  }
  EXPECT_TRUE(site::config_from_json(values));
  // The record has 18 fields, so the array so far is exactly full and this is the nineteenth
  // value.
  values.push_back(true);
  EXPECT_FALSE(site::config_from_json(values));
}

class SiteConfigStorage : public ::testing::Test {
 protected:
  void SetUp() override { credentials::use_store_for_testing(store_); }
  void TearDown() override { credentials::use_store_for_testing(nullptr); }

  // Reads the row by SQL instead of load_config, so a test sees the stored text before any default
  // or password is filled in. Gives nullopt when the query yields no value.
  std::optional<std::string> row_json() {
    auto guard = db::conn();
    auto json = guard.query_row("SELECT json FROM site_config WHERE id = 1", {},
                                [](db::Row& row) { return row.text(0); });
    if (!json) return std::nullopt;
    return *json;
  }
  // Plants text as it is, even text that save_config would not write. It creates the table itself
  // because a test may call it before any load or save. A failed ASSERT_TRUE leaves only this
  // helper, not the calling test.
  void store_row(const std::string& json) {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute(
        "CREATE TABLE IF NOT EXISTS site_config (id INTEGER PRIMARY KEY CHECK (id = 1), json "
        "TEXT NOT NULL)",
        {}));
    ASSERT_TRUE(
        guard.execute("INSERT OR REPLACE INTO site_config (id, json) VALUES (1, ?1)", {json}));
  }
  // Nullopt means the store has no such entry. The two names must match the ones the settings code
  // uses, or the tests would look at a different entry.
  std::optional<std::string> kept_password() {
    return store_->read("Brivella Cresk website", "ftp-password").value();
  }

  testing_support::TestCatalogue catalogue_;
  std::shared_ptr<credentials::MemoryStore> store_ = std::make_shared<credentials::MemoryStore>();
};

TEST_F(SiteConfigStorage, NeverSavedGivesTheDefaultAndCreatesTheTable) {
  EXPECT_EQ(site::load_config().value(), SiteConfig{});
  EXPECT_EQ(row_json(), std::nullopt);
  auto guard = db::conn();
  // COUNT(*) gives a row even for an empty table, so success here proves that the table exists.
  EXPECT_TRUE(guard.query_row("SELECT COUNT(*) FROM site_config", {},
                              [](db::Row& row) { return row.integer(0); }));
}

TEST_F(SiteConfigStorage, PasswordLivesInTheCredentialStoreOnly) {
  SiteConfig config;
  config.site_title = "Ana";
  config.ftp = {"ftp.example.org", 2121, "ana", "pa\"ss word", "/www"};
  ASSERT_TRUE(site::save_config(config));
  EXPECT_EQ(kept_password(), "pa\"ss word");
  const std::string stored = row_json().value();
  // Searches for the escaped form, with a backslash before the quote, because that is how JSON
  // text would hold this password.
  EXPECT_EQ(stored.find("pa\\\"ss"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("password":"")"), std::string::npos) << stored;
  EXPECT_EQ(site::load_config().value(), config);
  // A reader that does not log in (the build) gets the record without it.
  SiteConfig without_password = config;
  without_password.ftp.password.clear();
  EXPECT_EQ(site::load_config(site::Password::leave_empty).value(), without_password);

  // Saving twice keeps one row; an empty password removes the entry.
  config.ftp.password.clear();
  ASSERT_TRUE(site::save_config(config));
  EXPECT_EQ(kept_password(), std::nullopt);
  auto guard = db::conn();
  EXPECT_EQ(guard
                .query_row("SELECT COUNT(*) || ':' || MIN(id) FROM site_config", {},
                           [](db::Row& row) { return row.text(0); })
                .value(),
            "1:1");
}

TEST_F(SiteConfigStorage, OlderCatalogueKeepsItsPasswordUntilTheNextSave) {
  // Both places hold a password here, and the one in the row must win.
  ASSERT_TRUE(store_->write("Brivella Cresk website", "ftp-password", "from the store"));
  store_row(R"({"site_title":"Old","ftp":{"host":"h","password":"legacy"},"retired_key":1})");
  SiteConfig config = site::load_config().value();
  EXPECT_EQ(config.ftp.password, "legacy");
  EXPECT_EQ(config.site_title, "Old");

  ASSERT_TRUE(site::save_config(config));
  // The save overwrites the store's earlier entry. The row is written anew from the record, so a
  // key that the reader skipped is gone afterwards.
  EXPECT_EQ(kept_password(), "legacy");
  EXPECT_EQ(row_json()->find("legacy"), std::string::npos);
  EXPECT_EQ(row_json()->find("retired_key"), std::string::npos);
  EXPECT_EQ(site::load_config().value().ftp.password, "legacy");
}

TEST_F(SiteConfigStorage, UnreadableStoredTextGivesTheDefaultUntilReplaced) {
  // Three ways to fail: no JSON at all, a value out of range, and a repeated key that would be
  // skipped if it appeared once.
  for (const std::string text : {"not json", R"({"ftp":{"port":70000}})", R"({"a":1,"a":2})"}) {
    SCOPED_TRACE(text);
    store_row(text);
    // Calling value() also shows that bad text is no error for the caller: the load succeeds with
    // the defaults.
    EXPECT_EQ(site::load_config().value(), SiteConfig{});
    EXPECT_EQ(row_json(), text) << "the row stays until the next save";
  }
  SiteConfig config;
  config.tagline = "new";
  ASSERT_TRUE(site::save_config(config));
  EXPECT_EQ(site::load_config().value(), config);
}

TEST_F(SiteConfigStorage, CredentialStoreOutOfReach) {
  SiteConfig config;
  config.site_title = "First";
  ASSERT_TRUE(site::save_config(config));

  store_->set_reachable(false);
  SiteConfig with_password = config;
  with_password.site_title = "Second";
  with_password.ftp.password = "secret";
  // When the password cannot be kept the whole save must fail and leave the row alone, otherwise
  // the new title would be stored without the password that belongs to it.
  auto refused = site::save_config(with_password);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "the FTP password could not be kept in the system's credential store: "))
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos);
  EXPECT_EQ(site::load_config().value().site_title, "First") << "nothing stored";

  // Without a password there is nothing to keep: the save goes through, and a load reads an
  // empty password.
  config.site_title = "Third";
  ASSERT_TRUE(site::save_config(config));
  EXPECT_EQ(site::load_config().value().site_title, "Third");
}

}  // namespace
