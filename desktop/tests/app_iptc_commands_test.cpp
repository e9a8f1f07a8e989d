// The IPTC and caption commands through the router, as the page calls them, on a real
// catalogue and real files.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "db/db.h"
#include "iptc/iptc.h"
#include "support/catalogue.h"
#include "support/command_calls.h"
#include "support/jpeg_fixtures.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

// Gives each test a fresh catalogue with source 1 pointing at a real folder. The photo files and
// their rows are left to the test.
class IptcCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (id, label, root_path) VALUES (1, 's', ?1)",
                              {root_.string()}));
  }
  testing_support::CommandAnswer call(const std::string& command, const std::string& args_json) {
    return commands_.call(command, args_json);
  }

  // The order of these members matters: the folder path is computed from the catalogue, so the
  // catalogue must be declared first.
  testing_support::TestCatalogue catalogue_;
  fs::path root_ = catalogue_.root() / "photos";
  testing_support::CommandCaller commands_{app::bind_iptc_commands};
};

TEST_F(IptcCommandsTest, EditorSaveTemplatesAndBatchCaptioning) {
  // A real JPEG is needed because the commands write their fields into the file and the checks
  // read them back from it.
  testing_support::run_tool(
      {"/usr/bin/convert", "-size", "16x16", "xc:gray", (root_ / "a.jpg").string()});
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, mime, taken_at) "
        "VALUES (1, 'h1', 1, 'a.jpg', 'a.jpg', 'image/jpeg', '2026-08-31 14:05:09')"));
  }

  // The outer arguments are well formed; only the JSON text nested inside them is broken. The
  // error therefore comes from the command, not from argument decoding.
  auto bad = call("save_iptc", R"({"photoId": 1, "iptcJson": "{oops"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.error().starts_with("invalid JSON: ")) << bad.payload;
  auto saved = call("save_iptc", R"({"photoId": 1, "iptcJson": "{\"city\":\"Portsby\"}"})");
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload, "null");
  // Read from the file itself, which proves that the save reached the photo and not just the
  // catalogue.
  EXPECT_EQ(iptc::extract(root_ / "a.jpg").fields, (Json{{"city", "Portsby"}}));

  ASSERT_TRUE(call("save_iptc_template", R"({"name": " Sport ", "fieldsJson": "{}"})").ok);
  auto listed = call("list_iptc_templates", "{}");
  ASSERT_TRUE(listed.ok) << listed.payload;
  const Json templates = Json::parse(listed.payload);
  ASSERT_EQ(templates.size(), 1u);
  // Sent as " Sport ": the spaces around the name are dropped before it is stored.
  EXPECT_EQ(templates[0]["name"], "Sport");
  EXPECT_EQ(templates[0]["fields_json"], "{}");
  EXPECT_EQ(call("save_iptc_template", R"({"name": "", "fieldsJson": "{}"})").error(),
            "Template name required");
  // Deleting a template that does not exist is not an error.
  EXPECT_EQ(call("delete_iptc_template", R"({"id": 99})").payload, "null");

  auto preview = call("caption_preview",
                      R"({"photoId": 1, "templateJson": "{\"caption\":\"{date} {seq}\"}"})");
  ASSERT_TRUE(preview.ok) << preview.payload;
  // The date is the first part of the photo's taken_at, without the time, and a single photo is
  // number 001 in its sequence.
  EXPECT_EQ(Json::parse(preview.payload), (Json{{"caption", "2026-08-31 001"}}));

  // An empty array is valid JSON, so it passes parsing and is refused for its type instead.
  auto not_object =
      call("caption_apply", R"({"photoIds": [1], "templateJson": "[]", "overwrite": true})");
  EXPECT_FALSE(not_object.ok);
  EXPECT_EQ(not_object.error(), "template must be an object");
  // Photo 5 has no row. It is counted as failed while photo 1 is still written, so one bad id does
  // not stop the batch.
  auto applied = call("caption_apply",
                      R"({"photoIds": [1, 5], "templateJson": "{\"caption\":\"{city} {seq}\"}",)"
                      R"( "overwrite": false})");
  ASSERT_TRUE(applied.ok) << applied.payload;
  EXPECT_EQ(applied.payload, R"({"written":1,"indexed_only":0,"failed":1})");
  // {city} refers to the template's own fields only, so it stays as written.
  EXPECT_EQ(iptc::extract(root_ / "a.jpg").fields,
            (Json{{"caption", "{city} 001"}, {"city", "Portsby"}}));
}

}  // namespace
