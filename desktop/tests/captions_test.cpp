/*
 * Checks how caption templates are resolved and how captions reach the photo files and the
 * catalogue. The first tests work on values in memory. The others use a temporary catalogue with
 * one source folder: they make small pictures, add rows for them, call the caption functions, then
 * read back both the stored text and the file's own metadata. The two can differ by design,
 * because a text is also stored for photos whose file is missing or cannot take it.
 */
#include "captions/captions.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "iptc/iptc.h"
#include "media/kinds.h"
#include "media/tools.h"
#include "support/catalogue.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TestCatalogue;
using testing_support::write_file;
using util::Json;

photos::Photo photo_named(std::string filename, std::optional<std::string> taken_at = {}) {
  photos::Photo photo;
  photo.filename = std::move(filename);
  photo.taken_at = std::move(taken_at);
  return photo;
}

TEST(CaptionVariables, ResolveCases) {
  auto dated = photo_named("DSC_1234.CR3", "2026-08-31 14:05:09");
  dated.width = 6000;
  dated.height = 4000;
  const auto undated = photo_named("archive.tar.gz");
  // {seq} is padded to three digits and may grow longer: 12 gives "012", 1000 stays "1000".
  // {basename} drops only the last extension. Dates are cut by bytes: in "202é-08-31" the é takes
  // bytes 3 and 4, so a year of four bytes would split it and comes out empty, while the month,
  // bytes 5 and 6, is "-0".
  const struct {
    std::string name;
    Json caption_template;
    photos::Photo photo;
    std::uint64_t seq;
    Json expected;
  } cases[] = {
      {"field_references",
       {{"city", "Portsby"}, {"headline", "Match day {date}"}, {"caption", "{city}: {headline}"}},
       dated,
       1,
       {{"city", "Portsby"},
        {"headline", "Match day 2026-08-31"},
        {"caption", "Portsby: Match day 2026-08-31"}}},
      {"all_variables",
       {{"caption",
         "{filename}|{basename}|{date}|{time}|{year}|{month}|{day}|{seq}|{width}x{height}|{"
         "today}"}},
       dated,
       12,
       {{"caption",
         "DSC_1234.CR3|DSC_1234|2026-08-31|14:05:09|2026|08|31|012|6000x4000|2030-01-02"}}},
      {"undated_and_unknown_sizes",
       {{"caption", "{basename}:{date}:{year}:{width}:{seq}"}},
       undated,
       1000,
       {{"caption", "archive.tar::::1000"}}},
      {"blank_result_left_out",
       {{"caption", "{time}"}, {"headline", "  "}},
       undated,
       1,
       Json::object()},
      {"unknown_reference_stays",
       {{"caption", "In {country} {Caption}"}},
       dated,
       1,
       {{"caption", "In {country} {Caption}"}}},
      {"lists_keep_empty_items_and_other_values",
       {{"keywords", {"{date}", "news", 7}},
        {"persons_shown", Json::array()},
        {"n", 3},
        {"b", true},
        {"z", nullptr}},
       undated,
       1,
       {{"keywords", {"", "news", 7}}, {"n", 3}, {"b", true}, {"z", nullptr}}},
      {"date_without_space_and_short_date",
       {{"caption", "{date}/{time}/{year}/{day}"}},
       photo_named("x.jpg", "2026-08"),
       1,
       {{"caption", "2026-08//2026/"}}},
      {"non_boundary_cut_gives_empty",
       {{"caption", "[{year}][{month}]"}},
       photo_named("x.jpg", "202é-08-31 10:00"),
       1,
       {{"caption", "[][-0]"}}},
  };
  for (const auto& c : cases) {
    // The day for {today} is passed in, so the results do not depend on when the test runs. Texts
    // that come out blank and empty lists are left out, while an empty item inside a list,
    // numbers, booleans and null are kept.
    EXPECT_EQ(captions::resolve_caption_vars(c.caption_template, c.photo, c.seq, "2030-01-02"),
              c.expected)
        << c.name;
  }
}

TEST(CaptionTemplateText, ParseErrors) {
  auto bad = captions::parse_caption_template("{\"caption\": ");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse error at line 1")) << bad.error().message();
  // The text is valid JSON here, so the refusal is about its shape and not its syntax.
  EXPECT_EQ(captions::parse_caption_template("[1]").error().message(),
            "template must be an object");
}

// The source has the fixed id 1, which add_photo writes into each row, so tests name photos by ids
// of their own choice and paths relative to root.
class CaptionsCatalogue : public ::testing::Test {
 protected:
  TestCatalogue catalogue;
  fs::path root = catalogue.root() / "source";

  void SetUp() override {
    fs::create_directories(root);
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (id, label, root_path) VALUES (1, 's', ?1)",
                              {root.string()}));
  }
  // The tool search is set for the whole process, and one test replaces it; putting the default
  // back after each test keeps exiftool available to the others.
  void TearDown() override {
    media::use_tool_search_for_testing(media::ToolSearch::system_default());
  }

  // Adds only the row. The file need not exist, which is how the tests get an offline photo, and
  // mime and is_video are stored as given, so a JPEG can be catalogued as a video. The sha256 is
  // just a distinct text for each id, such as "h1".
  void add_photo(std::int64_t id, const std::string& relative, const std::string& mime,
                 std::optional<std::string> iptc_json = {}, bool is_video = false,
                 std::optional<std::string> taken_at = "2026-08-31 14:05:09") {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (id, sha256, source_id, relative_path, filename, mime, iptc_json, "
        "is_video, taken_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8)",
        {id, "h" + std::to_string(id), relative, fs::path(relative).filename().string(), mime,
         iptc_json, is_video, taken_at}));
  }

  std::optional<std::string> stored(std::int64_t id) {
    auto guard = db::conn();
    return guard
        .query_row("SELECT iptc_json FROM photos WHERE id = ?1", {id},
                   [](db::Row& row) { return row.optional_text(0); })
        .value();
  }

  // Use this one where only the values matter, and stored() where the exact text does. A photo
  // with no stored text gives JSON null.
  Json stored_json(std::int64_t id) { return Json::parse(stored(id).value_or("null")); }

  // convert picks the format from the extension of the name, so the same call makes a JPEG, a PNG
  // or a WebP.
  void make_image(const std::string& relative) {
    testing_support::run_tool(
        {"/usr/bin/convert", "-size", "24x16", "gradient:red-blue", (root / relative).string()});
  }
};

TEST_F(CaptionsCatalogue, SaveIptcWritesTheJpegThenStoresTheTextAsReceived) {
  make_image("a.jpg");
  add_photo(1, "a.jpg", "image/jpeg");
  // The uneven spacing is deliberate: parsing and writing the text anew would change it, and the
  // comparison with the stored text would fail.
  const std::string text = R"({ "caption":"Zürich", "keywords":["a","b"],"event":"Cup" })";
  ASSERT_TRUE(captions::save_iptc(db::PhotoId(1), text));
  EXPECT_EQ(stored(1), text);
  // The event is in the stored text but not among the fields read back from the JPEG.
  EXPECT_EQ(iptc::extract(root / "a.jpg").fields,
            (Json{{"caption", "Zürich"}, {"keywords", {"a", "b"}}}));

  // An empty object clears the fields in the file. The mark for UTF-8 text stays in its IPTC,
  // although no caption is left.
  ASSERT_TRUE(captions::save_iptc(db::PhotoId(1), "{}"));
  EXPECT_EQ(stored(1), "{}");
  EXPECT_TRUE(iptc::extract(root / "a.jpg").empty());
  const Json read_back = testing_support::exiftool_json(root / "a.jpg", {"-IPTC:all"});
  EXPECT_EQ(read_back.value("CodedCharacterSet", ""), "UTF8");
  EXPECT_FALSE(read_back.contains("Caption-Abstract"));

  // Other kinds and missing files change only the catalogue.
  make_image("b.png");
  add_photo(2, "b.png", "image/png");
  const std::string png_before = read_file(root / "b.png");
  ASSERT_TRUE(captions::save_iptc(db::PhotoId(2), R"({"caption":"png"})"));
  EXPECT_EQ(read_file(root / "b.png"), png_before);
  EXPECT_EQ(stored(2), R"({"caption":"png"})");
  // No such file or folder exists under the source, and the save still succeeds.
  add_photo(3, "offline/c.jpg", "image/jpeg");
  ASSERT_TRUE(captions::save_iptc(db::PhotoId(3), R"({"caption":"offline"})"));
  EXPECT_EQ(stored(3), R"({"caption":"offline"})");
}

TEST_F(CaptionsCatalogue, SaveIptcRefusalsChangeNothing) {
  make_image("a.jpg");
  add_photo(1, "a.jpg", "image/jpeg", R"({"caption":"old"})");
  const std::string before = read_file(root / "a.jpg");

  auto invalid = captions::save_iptc(db::PhotoId(1), "{nope");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message().starts_with("invalid JSON: parse error at line 1, column "))
      << invalid.error().message();
  EXPECT_EQ(captions::save_iptc(db::PhotoId(1), "[]").error().message(),
            "iptc_json must be an object");
  // The text is valid here, so the error comes from looking up the photo.
  EXPECT_EQ(captions::save_iptc(db::PhotoId(99), "{}").error().message(), "Query returned no rows");

  // The rewrite fails (its temporary name is taken by a folder): file and catalogue unchanged.
  fs::create_directories(root / "a.jpg.bctmp" / "keep");
  // The folder in the way has content, so simply removing the temporary name does not help. As the
  // row still holds "old" afterwards, the catalogue is changed only once the file was written; the
  // other order would leave a new text beside an old file.
  auto failed = captions::save_iptc(db::PhotoId(1), R"({"caption":"new"})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("JPEG write-back failed: write tmp "))
      << failed.error().message();
  EXPECT_EQ(read_file(root / "a.jpg"), before);
  EXPECT_EQ(stored(1), R"({"caption":"old"})");
}

TEST_F(CaptionsCatalogue, TemplatesUpsertByTrimmedNameAndListIgnoringCase) {
  // The name is empty too, but the JSON error is the one that is reported, so the text is checked
  // first.
  auto bad_json = captions::save_iptc_template("", "{x");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().message().starts_with("invalid JSON: "))
      << bad_json.error().message();
  EXPECT_EQ(captions::save_iptc_template("   ", "{}").error().message(), "Template name required");

  ASSERT_TRUE(captions::save_iptc_template("  Sport  ", R"({"credit": "A"})"));
  // A template is stored for any valid JSON, even a list; that it must be an object is checked
  // only when it is used for captions.
  ASSERT_TRUE(captions::save_iptc_template("news", "[1, 2]"));
  ASSERT_TRUE(captions::save_iptc_template("Agency", "{}"));
  auto first = captions::list_iptc_templates().value();
  ASSERT_EQ(first.size(), 3u);
  // Plain byte order would put "Sport" before "news", as capitals sort first.
  EXPECT_EQ(first[0].name, "Agency");
  EXPECT_EQ(first[1].name, "news");
  EXPECT_EQ(first[2].name, "Sport");
  EXPECT_EQ(first[2].fields_json, R"({"credit": "A"})");

  // The name equals the trimmed one saved above, so this updates that row. "sport" in lower case
  // is another name and gets a row of its own, which makes four.
  ASSERT_TRUE(captions::save_iptc_template("Sport", R"({"credit":"B"})"));
  ASSERT_TRUE(captions::save_iptc_template("sport", "{}"));
  auto second = captions::list_iptc_templates().value();
  ASSERT_EQ(second.size(), 4u);
  // The two names are equal when case is ignored, so either may come first. The test accepts both
  // orders and then picks "Sport" by its exact name.
  EXPECT_EQ(second[2].name.size(), 5u);
  EXPECT_EQ(util::to_lower_ascii(second[2].name), "sport");
  EXPECT_EQ(util::to_lower_ascii(second[3].name), "sport");
  const auto sport = second[2].name == "Sport" ? second[2] : second[3];
  // The id is unchanged, so the row was updated in place and not deleted and added again.
  EXPECT_EQ(sport.id, first[2].id);
  EXPECT_EQ(sport.fields_json, R"({"credit":"B"})");
  util::OrderedJson as_json = sport;
  EXPECT_EQ(as_json.dump().substr(0, 6), R"({"id":)");
  EXPECT_FALSE(as_json.contains("created_at"));

  ASSERT_TRUE(captions::delete_iptc_template(sport.id));
  // Deleting an id that does not exist succeeds and removes nothing, so three templates are left.
  ASSERT_TRUE(captions::delete_iptc_template(db::IptcTemplateId(12345)));
  EXPECT_EQ(captions::list_iptc_templates().value().size(), 3u);
}

TEST_F(CaptionsCatalogue, ApplyMergesWritesThroughOurWriterAndExiftoolAndCounts) {
  make_image("a.jpg");
  make_image("b.png");
  make_image("c.webp");
  add_photo(1, "a.jpg", "image/jpeg", R"({"caption":"","event":"Cup"})");
  // Stored text that cannot be parsed counts as no fields at all: this photo takes every field of
  // the template, the event included.
  add_photo(2, "b.png", "image/png", "not json");
  add_photo(3, "c.webp", "image/webp");
  add_photo(4, "gone.jpg", "image/jpeg");
  make_image("v.jpg");  // catalogued as a video: never written
  add_photo(5, "v.jpg", "video/mp4", {}, true);
  const std::string video_before = read_file(root / "v.jpg");

  const Json caption_template = {
      {"city", "Portsby"},
      {"headline", "Match day {date}"},
      {"caption", "{city}: {headline} #{seq}"},
      {"keywords", {"{basename}", "news"}},
      {"event", "Final"},
  };
  // {seq} follows the position in this list, so the unknown id 404 uses up number 3: photo 3 gets
  // 004, photo 4 gets 005 and photo 5 gets 006.
  const std::vector<db::PhotoId> ids = testing_support::photo_ids({1, 2, 404, 3, 4, 5});
  const auto report = captions::caption_apply(ids, caption_template, false);
  // Written are photos 1, 2 and 3; only indexed are 4, whose file is missing, and 5, the video;
  // 404 is the failure.
  EXPECT_EQ(report, (captions::CaptionReport{3, 2, 1}));
  util::OrderedJson report_json = report;
  EXPECT_EQ(report_json.dump(), R"({"written":3,"indexed_only":2,"failed":1})");

  // Stored caption (even empty) and event kept without overwrite.
  EXPECT_EQ(stored_json(1), (Json{{"caption", ""},
                                  {"city", "Portsby"},
                                  {"event", "Cup"},
                                  {"headline", "Match day 2026-08-31"},
                                  {"keywords", {"a", "news"}}}));
  EXPECT_EQ(stored(1), stored_json(1).dump());  // compact form
  Json jpeg = testing_support::exiftool_json(root / "a.jpg", {"-IPTC:all"});
  EXPECT_EQ(jpeg.value("City", ""), "Portsby");
  EXPECT_EQ(jpeg["Keywords"], (Json{"a", "news"}));
  // The default "?" would show a tag that is absent, so this tells an empty caption in the file
  // from none.
  EXPECT_EQ(jpeg.value("Caption-Abstract", "?"), "");

  const Json png_expected = {{"caption", "Portsby: Match day 2026-08-31 #002"},
                             {"city", "Portsby"},
                             {"event", "Final"},
                             {"headline", "Match day 2026-08-31"},
                             {"keywords", {"b", "news"}}};
  EXPECT_EQ(stored_json(2), png_expected);
  // The event is read from XMP, while the other fields are read from IPTC.
  Json png = testing_support::exiftool_json(root / "b.png", {"-IPTC:all", "-XMP:Event"});
  EXPECT_EQ(png.value("Caption-Abstract", ""), "Portsby: Match day 2026-08-31 #002");
  EXPECT_EQ(png["Keywords"], (Json{"b", "news"}));
  EXPECT_EQ(png.value("Event", ""), "Final");

  EXPECT_EQ(stored_json(3).value("caption", ""), "Portsby: Match day 2026-08-31 #004");
  EXPECT_EQ(stored_json(4).value("caption", ""), "Portsby: Match day 2026-08-31 #005");
  // The video file keeps its bytes, but its caption is still resolved and stored.
  EXPECT_EQ(read_file(root / "v.jpg"), video_before);
  EXPECT_EQ(stored_json(5).value("caption", ""), "Portsby: Match day 2026-08-31 #006");

  // With overwrite the template wins over stored members.
  const auto again =
      captions::caption_apply(testing_support::photo_ids({1, 2}),
                              Json{{"caption", "New {seq}"}, {"keywords", "solo"}}, true);
  // Numbering starts again at 1 with each call, hence "New 001" and "New 002" below.
  EXPECT_EQ(again, (captions::CaptionReport{2, 0, 0}));
  EXPECT_EQ(stored_json(1).value("caption", ""), "New 001");
  EXPECT_EQ(stored_json(1)["keywords"], "solo");
  jpeg = testing_support::exiftool_json(root / "a.jpg", {"-IPTC:all"});
  EXPECT_EQ(jpeg.value("Caption-Abstract", ""), "New 001");
  // exiftool gives a single keyword as a plain text and not as a list, so it can be read as a
  // string here.
  EXPECT_EQ(jpeg.value("Keywords", ""), "solo");
  png = testing_support::exiftool_json(root / "b.png", {"-IPTC:all"});
  EXPECT_EQ(png.value("Caption-Abstract", ""), "New 002");
  // A single keyword text replaces the list with that one keyword, never clears it.
  EXPECT_EQ(png.value("Keywords", ""), "solo");

  // With no photos the template is not applied to anything, and all three counts stay 0.
  EXPECT_EQ(captions::caption_apply({}, caption_template, true), (captions::CaptionReport{}));

  // exiftool ends well on a WebP but cannot put IPTC into it: not counted as written.
  make_image("d.webp");
  add_photo(6, "d.webp", "image/webp");
  EXPECT_EQ(captions::caption_apply(testing_support::photo_ids({6}), Json{{"caption", "iptc only"}},
                                    true),
            (captions::CaptionReport{0, 1, 0}));
  EXPECT_EQ(stored_json(6), (Json{{"caption", "iptc only"}}));
  // The same write called directly gives an error, and it is this error that the call above turns
  // into "indexed only".
  auto webp = captions::write_iptc_exiftool(root / "c.webp", Json{{"caption", "iptc only"}});
  ASSERT_FALSE(webp);
  EXPECT_TRUE(webp.error().message().starts_with("exiftool did not update "))
      << webp.error().message();
}

// A batch caption killed half-way leaves a full copy of the photo under a temporary name; the
// scan never takes it for a photo, and the next write of that photo removes it (exiftool would
// otherwise refuse to write the file at all).
TEST_F(CaptionsCatalogue, ApplyAfterAKilledWriteRemovesTheStaleTemporaryCopy) {
  make_image("a.jpg");
  make_image("b.png");
  add_photo(1, "a.jpg", "image/jpeg");
  add_photo(2, "b.png", "image/png");
  // Two writers, two temporary names: the JPEG writer adds ".bctmp", exiftool adds
  // "_exiftool_tmp". Both hold a full copy, as a write that was cut short would leave.
  const fs::path stale[] = {root / "a.jpg.bctmp", root / "b.png_exiftool_tmp"};
  write_file(stale[0], read_file(root / "a.jpg"));
  write_file(stale[1], read_file(root / "b.png"));
  // The names alone must rule them out, because their content is a complete picture.
  for (const auto& name : stale) EXPECT_FALSE(media::is_media(name)) << name;

  EXPECT_EQ(captions::caption_apply(testing_support::photo_ids({1, 2}),
                                    Json{{"caption", "after the crash"}}, true),
            (captions::CaptionReport{2, 0, 0}));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  for (const char* file : {"a.jpg", "b.png"}) {
    EXPECT_EQ(
        testing_support::exiftool_json(root / file, {"-IPTC:all"}).value("Caption-Abstract", ""),
        "after the crash")
        << file;
  }
}

TEST_F(CaptionsCatalogue, WithoutExiftoolOtherFormatsAreIndexedOnly) {
  auto search = media::ToolSearch::system_default();
  // Both ways of finding exiftool are closed: the list of candidate paths is emptied, and the bare
  // name is one that no machine should have.
  search.exiftool_candidates.clear();
  search.exiftool_bare_name = "cresk-test-no-such-exiftool";
  media::use_tool_search_for_testing(search);

  make_image("b.png");
  add_photo(2, "b.png", "image/png");
  const std::string before = read_file(root / "b.png");
  EXPECT_EQ(captions::caption_apply(testing_support::photo_ids({2}), Json{{"caption", "x"}}, true),
            (captions::CaptionReport{0, 1, 0}));
  EXPECT_EQ(stored_json(2), (Json{{"caption", "x"}}));
  EXPECT_EQ(read_file(root / "b.png"), before);
  // Called directly, the missing tool is an error; in a batch it only moves the photo to "indexed
  // only".
  EXPECT_EQ(captions::write_iptc_exiftool(root / "b.png", Json{{"caption", "x"}}).error().message(),
            "exiftool unavailable");
}

TEST_F(CaptionsCatalogue, ExiftoolWritesALinkedOriginalAtItsTarget) {
  make_image("real.png");
  fs::create_symlink(root / "real.png", root / "link.png");
  ASSERT_TRUE(captions::write_iptc_exiftool(root / "link.png", Json{{"caption", "linked"}}));
  // A writer that renames a new file over the name it was given would turn the link into a plain
  // file and leave the original without the caption.
  EXPECT_TRUE(fs::is_symlink(root / "link.png"));
  EXPECT_EQ(testing_support::exiftool_json(root / "real.png", {"-IPTC:all"})
                .value("Caption-Abstract", ""),
            "linked");
}

TEST_F(CaptionsCatalogue, ExiftoolKeywordsReplaceTheFilesList) {
  const struct {
    std::string name;
    Json keywords;
    Json expected;  // exiftool's view: absent (null), one text, or a list
  } cases[] = {
      {"empty_item_keeps_the_others", {"news", "", "z"}, {"news", "z"}},
      {"only_empty_items_clear_the_list", {""}, nullptr},
      {"single_text_is_one_keyword", "solo", "solo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root / (c.name + ".png");
    make_image(file.filename().string());
    // The old keywords are put in by exiftool itself. If the writer added to the list and did not
    // replace it, old1 and old2 would still be there afterwards.
    testing_support::run_tool({"exiftool", "-q", "-m", "-overwrite_original", "-IPTC:Keywords=old1",
                               "-IPTC:Keywords=old2", file.string()});
    ASSERT_TRUE(captions::write_iptc_exiftool(file, Json{{"keywords", c.keywords}}));
    const Json read_back = testing_support::exiftool_json(file, {"-IPTC:Keywords"});
    // An absent tag is turned into null, so that a cleared list can be compared like the other
    // results.
    EXPECT_EQ(read_back.contains("Keywords") ? read_back["Keywords"] : Json(), c.expected);
  }
}

TEST_F(CaptionsCatalogue, ExiftoolWriterSkipsRunsWithNothingToWrite) {
  // A run on a missing file would fail, so success shows exiftool was not started.
  const fs::path missing = root / "missing.png";
  EXPECT_TRUE(captions::write_iptc_exiftool(missing, Json{{"date_created", "20260831"}}));
  // An empty list writes nothing, unlike a list with one empty item, which clears the keywords in
  // the test above.
  EXPECT_TRUE(captions::write_iptc_exiftool(missing, Json{{"keywords", Json::array()}, {"n", 3}}));
  // The counter-check: with a caption to write, the same missing file does lead to an error.
  auto failed = captions::write_iptc_exiftool(missing, Json{{"caption", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("exiftool write failed: "))
      << failed.error().message();
}

TEST_F(CaptionsCatalogue, PreviewResolvesForOnePhoto) {
  add_photo(7, "DSC_1.jpg", "image/jpeg");
  // Only the row is needed, as no picture was made for this photo. A preview counts as the first
  // of a batch, so {seq} gives 001.
  EXPECT_EQ(
      captions::caption_preview(db::PhotoId(7), R"({"caption":"{basename} {seq} {date}"})").value(),
      (Json{{"caption", "DSC_1 001 2026-08-31"}}));
  EXPECT_EQ(captions::caption_preview(db::PhotoId(8), "{}").error().message(),
            "Query returned no rows");
  // "3" is valid JSON but not an object, so it is refused for its shape.
  EXPECT_EQ(captions::caption_preview(db::PhotoId(7), "3").error().message(),
            "template must be an object");
}

}  // namespace
