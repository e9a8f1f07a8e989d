/*
 * Checks the dealings with the online service: pairing by token, the account status, the recipient
 * lists, the rule for service addresses and the upload of photos. The fixture replaces the system
 * keyring with one in memory and points the base URL setting at a local server that gives prepared
 * answers and records requests. A test prepares an answer, calls the command, then compares the
 * result with the keyring, the settings and the recorded requests. Uploads go in two steps:
 * collect_send_photos reads the catalogue, and send_photos takes its result together with the
 * access from paired_access.
 */
#include <gtest/gtest.h>

#include <memory>

#include "credentials/credentials.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/catalogue.h"
#include "support/recording_service.h"
#include "transfers/online.h"

namespace {

namespace fs = std::filesystem;
using testing_support::header_of;
using testing_support::write_file;

class OnlineServiceTest : public ::testing::Test {
 protected:
  // The store is shared with the code under test, so tests can look into it and make it
  // unreachable. The catalogue member is constructed before this body runs, and state_set needs
  // it.
  OnlineServiceTest() : keyring_(std::make_shared<credentials::MemoryStore>()) {
    credentials::use_store_for_testing(keyring_);
    settings::state_set("tamber_base_url", service_.base_url());
  }
  // The store was set for the whole process, so it is taken back before the next test.
  ~OnlineServiceTest() override { credentials::use_store_for_testing(nullptr); }

  std::optional<std::string> kept_token() {
    return keyring_->read("BrivellaHub", "access-token").value();
  }
  // Puts the token straight into the keyring. No pairing request is made, so the recorded requests
  // are just those of the call under test.
  void pair_with(const std::string& token) {
    ASSERT_TRUE(keyring_->write("BrivellaHub", "access-token", token));
  }

  // A catalogued photo whose original lies in the test's folder.
  db::PhotoId add_photo(const std::string& filename, const std::string& bytes,
                        std::optional<std::string> iptc_json, bool write_original = true) {
    // The file on disk is named by number and not by the catalogued filename, so a test can
    // catalogue names with quotes or line breaks in them.
    const fs::path root = catalogue_.root() / "originals";
    fs::create_directories(root);
    // Leaving the file out gives a photo whose row is fine and whose original is missing.
    if (write_original) write_file(root / ("file" + std::to_string(next_) + ".jpg"), bytes);
    auto guard = db::conn();
    // The photos of a test share one source, added with the first of them.
    if (!source_id_) {
      EXPECT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('o', ?1)",
                                {root.string()}));
      source_id_ = guard.last_insert_rowid();
    }
    EXPECT_TRUE(guard.execute(
        "INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes, iptc_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {std::string(64, static_cast<char>('a' + next_)), *source_id_,
         "file" + std::to_string(next_) + ".jpg", filename, static_cast<int64_t>(bytes.size()),
         iptc_json}));
    ++next_;
    return db::PhotoId(guard.last_insert_rowid());
  }

  testing_support::TestCatalogue catalogue_;
  testing_support::RecordingService service_;
  std::shared_ptr<credentials::MemoryStore> keyring_;
  std::optional<int64_t> source_id_;
  int next_ = 0;
};

// "user" stands before "subscription", which is not alphabetical: the comparison with this text
// also shows that the reply keeps the service's field order.
const char kAccount[] = R"({"user":{"email":"ann@desk.example"},"subscription":{"plan":"pro"}})";

// Without a token the commands answer or fail by themselves; the empty request list shows that the
// service is not contacted.
TEST_F(OnlineServiceTest, UnpairedCommandsAskNothing) {
  EXPECT_EQ(transfers::tamber_status().dump(), R"({"email":null,"paired":false,"plan":null})");
  EXPECT_EQ(transfers::tamber_lists().error().message(), "Not paired with BrivellaHub");
  EXPECT_EQ(transfers::paired_access().error().message(), "Not paired with BrivellaHub");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(OnlineServiceTest, PairingKeepsTheTokenInTheKeyringOnly) {
  // A token stored as a plain setting. Pairing has to remove it as well as write the new one to
  // the keyring.
  settings::state_set("tamber_token", "legacy");
  service_.answer("GET /api/v1/me", 200, kAccount);
  // The blanks and the line break that come along with copying are cut before the token is sent
  // and kept.
  auto reply = transfers::tamber_pair("  fresh-token \n");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->dump(), kAccount);
  EXPECT_EQ(kept_token(), "fresh-token");
  EXPECT_EQ(settings::state_get("tamber_token"), std::nullopt) << "the plain-text row is gone";
  EXPECT_EQ(transfers::tamber_status().dump(),
            R"({"email":"ann@desk.example","paired":true,"plan":"pro"})");

  const auto requests = service_.requests();
  // The status was asked for just before and caused no request: it is answered from what pairing
  // stored.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/v1/me");
  EXPECT_EQ(header_of(requests[0], "Authorization"), "Bearer fresh-token");
  // Nothing of ours but the authorisation: no user agent, no Accept.
  std::vector<std::string> names;
  for (const auto& header : requests[0]["headers"]) names.push_back(header[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization"}));

  // Unpairing forgets the email and the plan along with the token.
  transfers::tamber_unpair();
  EXPECT_EQ(kept_token(), std::nullopt);
  EXPECT_EQ(transfers::tamber_status().dump(), R"({"email":null,"paired":false,"plan":null})");
}

// A refused token gets its own message; other failures quote the status and the reply's JSON, in
// its own field order. The keyring has to stay empty after each of them.
TEST_F(OnlineServiceTest, PairingRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, R"({"error":"nope"})",
       "Token not recognised - copy it again from your BrivellaHub profile."},
      {500, R"({"b":1,"a":2})", R"(BrivellaHub said 500 Internal Server Error: {"b":1,"a":2})"},
      {403, "[]", "BrivellaHub said 403 Forbidden: []"},
  };
  for (const auto& c : cases) {
    service_.answer("GET /api/v1/me", c.status, c.body);
    auto reply = transfers::tamber_pair("t");
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error().message(), c.error);
    EXPECT_EQ(kept_token(), std::nullopt);
  }
  // An unreadable reply is the decoder's error, even with status 401.
  service_.answer("GET /api/v1/me", 401, "not json");
  // Pairing decodes the body before it looks at the status. The lists command does it the other
  // way round for 401.
  EXPECT_TRUE(
      transfers::tamber_pair("t").error().message().starts_with("error decoding response body: "));
  EXPECT_FALSE(transfers::tamber_status()["paired"].get<bool>());
}

TEST_F(OnlineServiceTest, PairingWithoutAPlanKeepsTheStoredOne) {
  settings::state_set("tamber_plan", "basic");
  // The plan is a number here, not text. It is passed over and the stored plan stays, while the
  // email is still taken.
  service_.answer("GET /api/v1/me", 200, R"({"user":{"email":"b@x"},"subscription":{"plan":7}})");
  ASSERT_TRUE(transfers::tamber_pair("t"));
  EXPECT_EQ(settings::state_get("tamber_email"), "b@x");
  EXPECT_EQ(settings::state_get("tamber_plan"), "basic");
}

// The service accepts the token but it cannot be stored. Pairing then fails as a whole: were the
// email saved before the token, a half-made pairing would remain.
TEST_F(OnlineServiceTest, PairingFailsClearlyWhenTheKeyringCannotKeepTheToken) {
  service_.answer("GET /api/v1/me", 200, kAccount);
  keyring_->set_reachable(false);
  auto reply = transfers::tamber_pair("t");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(),
            "Could not keep the token in the system keyring: the credential store is not "
            "reachable");
  EXPECT_EQ(settings::state_get("tamber_email"), std::nullopt);
  EXPECT_EQ(settings::state_get("tamber_token"), std::nullopt) << "no plain-text fallback";
  EXPECT_FALSE(transfers::tamber_status()["paired"].get<bool>());
}

// A keyring that cannot be reached does not hide a token in the settings, which is still used for
// requests. Unpairing removes that row even though the keyring cannot be cleared.
TEST_F(OnlineServiceTest, UnreachableKeyringStillReadsTheLegacyToken) {
  settings::state_set("tamber_token", "legacy");
  keyring_->set_reachable(false);
  service_.answer("GET /api/v1/lists", 200, R"({"lists":[]})");
  EXPECT_TRUE(transfers::tamber_status()["paired"].get<bool>());
  ASSERT_TRUE(transfers::tamber_lists());
  EXPECT_EQ(header_of(service_.requests().at(0), "Authorization"), "Bearer legacy");
  transfers::tamber_unpair();
  EXPECT_EQ(settings::state_get("tamber_token"), std::nullopt);
}

TEST_F(OnlineServiceTest, ListsAnswerTheServiceWhateverTheStatusBut401) {
  pair_with("tok");
  service_.answer("GET /api/v1/lists", 200, R"({"lists":[{"id":4,"name":"Desk","count":3}]})");
  EXPECT_EQ(transfers::tamber_lists().value().dump(),
            R"({"lists":[{"id":4,"name":"Desk","count":3}]})");
  // An error status with a JSON body is handed on like a normal reply, so the caller has to look
  // for "error" in it.
  service_.answer("GET /api/v1/lists", 500, R"({"error":"down"})");
  EXPECT_EQ(transfers::tamber_lists().value().dump(), R"({"error":"down"})");
  // Here 401 is decided by the status alone, so the unreadable body does not matter.
  service_.answer("GET /api/v1/lists", 401, "not json");
  EXPECT_EQ(transfers::tamber_lists().error().message(), "Pairing expired - re-pair in Settings.");
  service_.answer("GET /api/v1/lists", 200, "<html>");
  EXPECT_TRUE(
      transfers::tamber_lists().error().message().starts_with("error decoding response body: "));
  EXPECT_EQ(header_of(service_.requests().at(0), "Authorization"), "Bearer tok");
}

TEST_F(OnlineServiceTest, ClosedPortIsUnreachable) {
  pair_with("tok");
  // Nothing is expected to listen on port 1, so the connection is refused at once. The rest of the
  // message comes from the network layer, so just its start is compared.
  settings::state_set("tamber_base_url", "http://127.0.0.1:1");
  EXPECT_TRUE(
      transfers::tamber_lists().error().message().starts_with("Could not reach BrivellaHub: "));
  EXPECT_TRUE(
      transfers::tamber_pair("t").error().message().starts_with("Could not reach BrivellaHub: "));
  auto sent = transfers::send_photos(transfers::paired_access().value(), {.subject = "s"}, {});
  EXPECT_TRUE(sent.error().message().starts_with("Upload failed: "));
}

TEST_F(OnlineServiceTest, TheTokenTravelsOnlyOverHttpsOrToThisMachine) {
  // Plain http is accepted for this machine alone, and the whole host name has to match:
  // "127.0.0.1.evil.example" merely begins like a local address. The scheme is compared without
  // regard to case.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://api.brivellahub.com", true},
      {"HTTPS://Example.org:8443/base", true},
      {"http://127.0.0.1:9", true},
      {"http://localhost:9", true},
      {"http://[::1]:9", true},
      {"http://api.brivellahub.com", false},
      {"http://127.0.0.1.evil.example", false},
      {"ftp://127.0.0.1", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto checked = transfers::check_service_url(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "BrivellaHub address must use https: " + c.url);
    }
  }
  // The same rule holds when the address comes from the settings: the commands fail before a token
  // is sent.
  pair_with("tok");
  settings::state_set("tamber_base_url", "http://api.brivellahub.com");
  EXPECT_EQ(transfers::tamber_lists().error().message(),
            "BrivellaHub address must use https: http://api.brivellahub.com");
  EXPECT_FALSE(transfers::tamber_pair("t"));
}

TEST_F(OnlineServiceTest, SendStreamsTheFormInOrder) {
  pair_with("tok");
  // The length is given because the text has a zero byte in it, at which a plain C string would
  // end. Eleven bytes are written out, and the twelfth is the literal's own closing zero.
  const db::PhotoId first = add_photo("IMG_1.JPG", std::string("\xFF\xD8 first \x00\x01", 12),
                                      R"({"caption":"Mayor","keywords":["a","b"]})");
  // Awkward in two ways: a filename with quotes and a line break, and metadata that is not valid
  // JSON.
  const db::PhotoId second = add_photo("say \"cheese\"\r\nX.jpg", "second", "{broken");
  const db::PhotoId third = add_photo("c.JPG", "third", std::nullopt);
  service_.answer("POST /api/v1/cresk-send", 200, R"({"message":"Queued 3"})");

  auto photos = transfers::collect_send_photos({first, second, third});
  ASSERT_TRUE(photos) << photos.error().message();
  // Recipients and message are blank and must be left out of the form, while the empty delivery
  // mode is sent as it is. A negative list id is passed on unchanged.
  auto reply = transfers::send_photos(transfers::paired_access().value(),
                                      {.list_id = -12,
                                       .recipients = "  ",
                                       .subject = "Photos · 2026-12-17",
                                       .message = " \t",
                                       .delivery_mode = ""},
                                      *photos);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->dump(), R"({"message":"Queued 3"})");

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["path"], "/api/v1/cresk-send");
  EXPECT_EQ(header_of(request, "Authorization"), "Bearer tok");
  // As with the other requests, no user agent is named, and no Expect header is sent ahead of the
  // body.
  EXPECT_EQ(header_of(request, "User-Agent"), "");
  EXPECT_EQ(header_of(request, "Expect"), "");
  const auto& parts = request["parts"];
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part["name"]);
  // Text fields come first, then each photo directly followed by its metadata. The repeated names
  // tie the two together by order alone, so the order has to hold.
  EXPECT_EQ(names, (std::vector<std::string>{"subject", "delivery_mode", "list_id", "photos[]",
                                             "metadata[]", "photos[]", "metadata[]", "photos[]",
                                             "metadata[]"}));
  EXPECT_EQ(parts[0]["text"], "Photos · 2026-12-17");
  EXPECT_EQ(parts[0]["content_type"], nullptr);
  EXPECT_EQ(parts[0]["filename"], nullptr);
  EXPECT_EQ(parts[1]["text"], "");
  EXPECT_EQ(parts[2]["text"], "-12");

  EXPECT_EQ(parts[3]["filename"], "IMG_1.JPG");
  EXPECT_EQ(parts[3]["content_type"], "image/jpeg");
  // All twelve bytes arrived, the zero byte among them.
  EXPECT_EQ(parts[3]["size"], 12);
  EXPECT_EQ(parts[4]["text"], R"({"iptc":{"caption":"Mayor","keywords":["a","b"]}})");
  EXPECT_EQ(parts[4]["filename"], "IMG_1.JPG.json");
  EXPECT_EQ(parts[4]["content_type"], "application/json");
  // A quote or line break in a file name cannot end the header or start another.
  for (const auto& line : parts[5]["headers"]) {
    const std::string text = line;
    if (text.starts_with("Content-Disposition")) {
      EXPECT_EQ(
          text,
          R"(Content-Disposition: form-data; name="photos[]"; filename="say %22cheese%22%0D%0AX.jpg")");
    }
  }
  EXPECT_EQ(parts[5]["text"], "second");
  // Broken metadata is replaced by an empty object, the same as for the photo that has none. The
  // photo is sent either way.
  EXPECT_EQ(parts[6]["text"], R"({"iptc":{}})");
  EXPECT_EQ(parts[8]["text"], R"({"iptc":{}})");
}

TEST_F(OnlineServiceTest, SendOptionalFieldsWhenGiven) {
  pair_with("tok");
  service_.answer("POST /api/v1/cresk-send", 200, "{}");
  ASSERT_TRUE(transfers::send_photos(
      transfers::paired_access().value(),
      {.recipients = " a@x, b@y ", .subject = "S", .message = " Hi ", .delivery_mode = "attach"},
      {}));
  const auto parts = service_.requests().at(0)["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["name"], "subject");
  EXPECT_EQ(parts[1]["name"], "message");
  // Blanks decide whether a field is sent at all, but a field that is sent keeps them.
  EXPECT_EQ(parts[1]["text"], " Hi ");
  EXPECT_EQ(parts[2]["name"], "delivery_mode");
  EXPECT_EQ(parts[3]["name"], "recipients");
  EXPECT_EQ(parts[3]["text"], " a@x, b@y ");
}

TEST_F(OnlineServiceTest, NothingIsSentWhenAPhotoCannotBeRead) {
  pair_with("tok");
  const db::PhotoId present = add_photo("a.jpg", "a", std::nullopt);
  const db::PhotoId offline = add_photo("b.jpg", "b", std::nullopt, /*write_original=*/false);
  // Collecting succeeds although the second original is missing: it resolves paths and does not
  // open the files.
  auto photos = transfers::collect_send_photos({present, offline});
  ASSERT_TRUE(photos);
  auto sent = transfers::send_photos(transfers::paired_access().value(), {.subject = "s"}, *photos);
  // The first photo could be read, yet nothing goes out. The originals are checked before the
  // request begins, so the service never gets half a set.
  EXPECT_EQ(sent.error().message(), "Original offline: " + (*photos)[1].original.string());
  // An id without a row fails already while collecting, with the database's own message.
  EXPECT_EQ(transfers::collect_send_photos({present, db::PhotoId(999)}).error().message(),
            "Query returned no rows");
  EXPECT_TRUE(service_.requests().empty());
}

// The reason is "error" if that is text, otherwise "message", otherwise "unknown error". The
// number 5 is not text and so does not count. A body that is not JSON is reported as unreadable
// along with the status.
TEST_F(OnlineServiceTest, RefusedUploadsSayWhy) {
  pair_with("tok");
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {422, R"({"error":"Too big","message":"m"})", "422 - Too big"},
      {422, R"({"message":"Bad list"})", "422 - Bad list"},
      {500, "oops", "500 - unreadable response"},
      {400, R"({"error":5})", "400 - unknown error"},
      {403, R"({})", "403 - unknown error"},
  };
  for (const auto& c : cases) {
    service_.answer("POST /api/v1/cresk-send", c.status, c.body);
    auto sent = transfers::send_photos(transfers::paired_access().value(), {.subject = "s"}, {});
    ASSERT_FALSE(sent) << c.body;
    EXPECT_EQ(sent.error().message(), c.error);
  }
  // The upload was accepted here, so an unreadable reply is not a failure: the caller gets a
  // success whose JSON tells of the problem, and is not led to send again.
  service_.answer("POST /api/v1/cresk-send", 200, "fine");
  EXPECT_EQ(
      transfers::send_photos(transfers::paired_access().value(), {.subject = "s"}, {})->dump(),
      R"({"error":"unreadable response"})");
}

}  // namespace
