/*
 * Exercises the way of pictures from a memory card into the library and out again: preview,
 * thumbnails, the copying run with its progress, cancelling and metadata stamping, the cataloguing
 * of the copies, and export. The fixture gives each test a catalogue with a folder of its own, and
 * the tests lay cards, destinations and libraries side by side in it. Sources and photos are
 * inserted by plain SQL where a test needs known rows. run_ingest records the progress events, and
 * its hook lets a test cancel or hold a run from inside the callback.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "db/db.h"
#include "scanner_fixtures.h"
#include "support/catalogue.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "transfers/export.h"
#include "transfers/ingest.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using scanner_fixtures::make_image;
using scanner_fixtures::run_tool;
using testing_support::read_file;
using testing_support::write_file;

db::SourceId add_source(const fs::path& root) {
  // last_insert_rowid belongs to the connection, so the id is read through the same guard that did
  // the insert.
  auto guard = db::conn();
  EXPECT_TRUE(
      guard.execute("INSERT INTO sources (label, root_path) VALUES ('s', ?1)", {root.string()}));
  return db::SourceId(guard.last_insert_rowid());
}

void add_photo(db::SourceId source_id, const std::string& relative, const std::string& filename,
               int64_t size) {
  // Counts on across tests in the process, so that no two rows share a hash: 60 letters and four
  // digits from 1000 up make the usual 64 characters.
  static int next = 0;
  auto guard = db::conn();
  EXPECT_TRUE(guard.execute(
      "INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      {std::string(60, 'f') + std::to_string(1000 + next++), source_id, relative, filename, size}));
}

// The order is whatever the file system gives; files of equal name are expected in that order.
std::vector<std::string> directory_order(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// A memory card as cameras and desktops leave them.
class FakeCard {
 public:
  // The preview is to offer eight of these files. The "._" companion, desktop.ini and the link are
  // to be passed over, while the picture inside the hidden .Trashes folder counts. The two
  // IMG_0001.JPG differ in picture size, and so in file size, which lets the duplicate check tell
  // them apart.
  explicit FakeCard(const fs::path& root) : root_(root) {
    make_image(root / "DCIM/100CANON/IMG_0001.JPG", 60, 40);
    make_image(root / "DCIM/101CANON/IMG_0001.JPG", 90, 60);
    write_file(root / "DCIM/100CANON/._IMG_0001.JPG", "apple double");
    make_image(root / ".Trashes/501/IMG_0002.JPG", 30, 20);
    write_file(root / "desktop.ini", "[.ShellClassInfo]");
    fs::create_symlink(root / "DCIM/100CANON/IMG_0001.JPG", root / "DCIM/LINK.JPG");
    write_file(root / "DCIM/100CANON/IMG_0003.CR2", "II*\0 not really a raw file");
    scanner_fixtures::make_video(root / "DCIM/100CANON/MVI_0004.MOV", 1.5, 160, 90);
    write_file(root / "DCIM/DOC.pdf", "%PDF-1.4\n%%EOF\n");
    // Half transparent, so that the thumbnail test can see the fourth channel go.
    make_image(root / "DCIM/Z_alpha.png", 100, 50, "xc:rgba(255,0,0,0.5)");
    make_image(root / "DCIM/a_thumbed.jpg", 640, 480);
    make_image(root / "thumb.jpg", 160, 120, "xc:green");
    // "-ThumbnailImage<=" takes the tag's value from the content of a file. Without
    // -overwrite_original, exiftool would leave a backup copy on the card.
    run_tool({"/usr/bin/exiftool", "-q", "-overwrite_original",
              "-ThumbnailImage<=" + (root / "thumb.jpg").string(),
              (root / "DCIM/a_thumbed.jpg").string()});
    // The picture has served its purpose as embedded thumbnail; left here it would be one more
    // candidate in the preview.
    fs::remove(root / "thumb.jpg");
  }
  fs::path operator/(const std::string& relative) const { return root_ / relative; }

 private:
  fs::path root_;
};

class IngestTest : public ::testing::Test {
 protected:
  testing_support::TestCatalogue catalogue_;
  // Builds a path under the catalogue's folder and creates nothing. Tests depend on that where a
  // folder has to be missing.
  fs::path dir(const std::string& name) const { return catalogue_.root() / name; }
};

// A candidate is marked as duplicate when the catalogue has a photo with exactly its filename and
// size; neither content nor path is compared. Sorting goes by filename alone, so the folders are
// mixed in the result.
TEST_F(IngestTest, PreviewOffersTheCardsMediaSortedByName) {
  const fs::path card_root = dir("card");
  FakeCard card(card_root);
  const auto size_of = [&](const std::string& relative) {
    return static_cast<int64_t>(fs::file_size(card / relative));
  };
  const db::SourceId source = add_source(dir("library"));
  // Same name and size as the 100CANON file: marked, whatever its content.
  add_photo(source, "x/IMG_0001.JPG", "IMG_0001.JPG", size_of("DCIM/100CANON/IMG_0001.JPG"));
  // The size matches but the first letter is in the other case, which must not be enough for a
  // duplicate.
  add_photo(source, "Z_alpha.png", "z_alpha.png", size_of("DCIM/Z_alpha.png"));

  // Through a link to the card: the start may be one, nothing below it is followed.
  fs::create_symlink(card_root, dir("card-link"));
  const auto candidates = transfers::ingest_preview(dir("card-link"));

  std::vector<std::string> same_named;
  // Both folders hold an IMG_0001.JPG. Equal names stay in the order the card was walked, so that
  // order is read from the disk.
  for (const auto& name : directory_order(card / "DCIM")) {
    if (name == "100CANON" || name == "101CANON") same_named.push_back(name);
  }
  // The paths are expected to begin with the link as it was given, not with the folder it leads
  // to.
  const fs::path start = dir("card-link");
  std::vector<std::pair<std::string, bool>> expected = {
      {"DCIM/DOC.pdf", false},
      {"DCIM/" + same_named[0] + "/IMG_0001.JPG", same_named[0] == "100CANON"},
      {"DCIM/" + same_named[1] + "/IMG_0001.JPG", same_named[1] == "100CANON"},
      {".Trashes/501/IMG_0002.JPG", false},
      {"DCIM/100CANON/IMG_0003.CR2", false},
      {"DCIM/100CANON/MVI_0004.MOV", false},
      {"DCIM/Z_alpha.png", false},  // the catalogued name differs in case
      {"DCIM/a_thumbed.jpg", false},
  };
  // Stops the test here if the counts differ, because the loop indexes both lists.
  ASSERT_EQ(candidates.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& c = candidates[i];
    EXPECT_EQ(c.path, (start / expected[i].first).string()) << i;
    EXPECT_EQ(c.filename, fs::path(expected[i].first).filename().string());
    EXPECT_EQ(c.duplicate, expected[i].second) << c.path;
    EXPECT_EQ(c.size_bytes, static_cast<uint64_t>(size_of(expected[i].first)));
    EXPECT_EQ(c.is_video, c.filename == "MVI_0004.MOV");
    EXPECT_EQ(c.is_pdf, c.filename == "DOC.pdf");
    ASSERT_TRUE(c.modified.has_value());
    // The files were made a moment ago, so the exact time is not known; just the length of the
    // text is compared.
    EXPECT_EQ(c.modified->size(), 16u) << *c.modified;
  }
  // OrderedJson keeps the order in which fields were added, so this pins the order of the fields
  // as well as their values.
  EXPECT_EQ(util::OrderedJson(candidates[0]).dump(),
            util::OrderedJson({{"path", candidates[0].path},
                               {"filename", "DOC.pdf"},
                               {"size_bytes", candidates[0].size_bytes},
                               {"modified", *candidates[0].modified},
                               {"is_video", false},
                               {"is_pdf", true},
                               {"duplicate", false}})
                .dump());

  // A card that is gone gives an empty list, not an error.
  EXPECT_TRUE(transfers::ingest_preview(dir("no such card")).empty());
}

// In byte order "IMG_10" comes before "IMG_9", because '1' is below '9', and the lower-case "a"
// comes after "Z". A natural or case-blind sort would fail here.
TEST_F(IngestTest, PreviewSortsByBytes) {
  for (const char* name : {"a.JPG", "IMG_9.JPG", "Z.JPG", "IMG_10.JPG"}) {
    write_file(dir("card") / name, "x");
  }
  std::vector<std::string> names;
  for (const auto& c : transfers::ingest_preview(dir("card"))) names.push_back(c.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_10.JPG", "IMG_9.JPG", "Z.JPG", "a.JPG"}));
}

// The picture in a data URL, written to a file for reading back.
fs::path picture_of(const std::string& data_url, const fs::path& file) {
  // The prefix is checked and then cut off, as what follows it is plain base64.
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(data_url.starts_with(prefix));
  write_file(file, util::base64_decode(data_url.substr(prefix.size())).value());
  return file;
}

// Pictures without an embedded thumbnail are scaled to fit, up as well as down: 6000 by 4000
// becomes 260 by 173, as 260 * 4000 / 6000 is 173.3, and 100 by 50 grows to 260 by 130. Three
// bands are expected even for the PNG with transparency.
TEST_F(IngestTest, ThumbnailsFitTheBoxOrPassTheEmbeddedOneThrough) {
  FakeCard card(dir("card"));
  make_image(dir("card/big.jpg"), 6000, 4000, "xc:gray");

  struct Case {
    std::string file;
    int width, height;
  } cases[] = {{"big.jpg", 260, 173}, {"DCIM/Z_alpha.png", 260, 130}};
  for (const auto& c : cases) {
    auto url = transfers::ingest_thumb(dir("card") / c.file);
    ASSERT_TRUE(url) << c.file << ": " << url.error().message();
    const auto shape = scanner_fixtures::shape_of(picture_of(*url, dir("out.jpg")));
    EXPECT_EQ(shape.width, c.width) << c.file;
    EXPECT_EQ(shape.height, c.height) << c.file;
    EXPECT_EQ(shape.bands, 3) << c.file;
  }

  auto embedded = transfers::ingest_thumb(dir("card/DCIM/a_thumbed.jpg"));
  ASSERT_TRUE(embedded);
  auto exiftool = util::run_process(
      {"/usr/bin/exiftool", "-b", "-ThumbnailImage", dir("card/DCIM/a_thumbed.jpg")});
  // Compared byte for byte with what exiftool extracts: a thumbnail that was decoded and encoded
  // again would look alike but differ here.
  EXPECT_EQ(read_file(picture_of(*embedded, dir("embedded.jpg"))), exiftool->out);

  // A raw file with no preview in it is an error that names the file, and so a caller can show it.
  // The movie is refused as well.
  auto raw = transfers::ingest_thumb(dir("card/DCIM/100CANON/IMG_0003.CR2"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(),
            "no embedded preview in " + dir("card/DCIM/100CANON/IMG_0003.CR2").string());
  EXPECT_FALSE(transfers::ingest_thumb(dir("card/DCIM/100CANON/MVI_0004.MOV")));
}

// What one run produced. The report needs a value before there is one, so it starts as a failure
// that run_ingest overwrites.
struct Run {
  std::vector<transfers::IngestProgress> events;
  util::Result<transfers::IngestReport> report = util::fail("not run");
};

// Calls ingest_run and keeps the events in the order they came. The extra hook is called from
// within the progress callback, after the event is stored, so whatever it does happens while the
// run is under way.
Run run_ingest(const std::vector<std::string>& files, const fs::path& dest,
               const std::string& subfolder, const std::optional<util::Json>& fields = std::nullopt,
               std::function<void(const transfers::IngestProgress&)> also = {}) {
  Run run;
  run.report = transfers::ingest_run(files, dest.string(), subfolder, fields,
                                     [&](const transfers::IngestProgress& progress) {
                                       run.events.push_back(progress);
                                       if (also) also(progress);
                                     });
  return run;
}

// A missing source and a folder count as failed, and the run goes on with the next entry. They use
// up no number: the three good files become (1), (2) and (3) beside the file that was already
// there.
TEST_F(IngestTest, CopiesUnderFreeNamesIntoTheDatedFolder) {
  write_file(dir("card/100/IMG_0001.JPG"), "first");
  write_file(dir("card/101/IMG_0001.JPG"), "second");
  write_file(dir("card/102/IMG_0001.JPG"), "third");
  write_file(dir("dest/2024-05-01_1230/IMG_0001.JPG"), "already there");
  fs::create_directories(dir("card/folder.JPG"));
  const std::vector<std::string> files = {dir("card/100/IMG_0001.JPG"), dir("card/gone.JPG"),
                                          dir("card/101/IMG_0001.JPG"), dir("card/folder.JPG"),
                                          dir("card/102/IMG_0001.JPG")};

  testing::internal::CaptureStderr();
  // The blanks around the subfolder name include a tab and the ideographic space U+3000, so
  // trimming by ASCII blanks alone would leave a strange folder name.
  auto run = run_ingest(files, dir("dest"), " \t2024-05-01_1230\u3000 ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "missing entries write no line";
  ASSERT_TRUE(run.report) << run.report.error().message();
  const fs::path folder = dir("dest/2024-05-01_1230");
  EXPECT_EQ(util::OrderedJson(*run.report).dump(),
            util::OrderedJson(
                {{"copied", 3},
                 {"failed", 2},
                 {"dest", folder.string()},
                 {"cancelled", false},
                 {"paths",
                  {(folder / "IMG_0001 (1).JPG").string(), (folder / "IMG_0001 (2).JPG").string(),
                   (folder / "IMG_0001 (3).JPG").string()}}})
                .dump());
  EXPECT_EQ(read_file(folder / "IMG_0001.JPG"), "already there");
  // The numbers follow the order of the list, so the second good file is found under (2).
  EXPECT_EQ(read_file(folder / "IMG_0001 (2).JPG"), "second");

  // One event before each of the five files and a closing one. "done" is the number of entries
  // already dealt with, failed ones included, so the second event says 1 while gone.JPG is about
  // to be tried.
  ASSERT_EQ(run.events.size(), 6u);
  EXPECT_EQ(util::OrderedJson(run.events[1]).dump(),
            R"({"current":"gone.JPG","done":1,"total":5})");
  EXPECT_EQ(util::OrderedJson(run.events[5]).dump(), R"({"current":"","done":5,"total":5})");
}

TEST_F(IngestTest, EmptyListMakesTheFolderAndClosesTheProgress) {
  auto run = run_ingest({}, dir("dest"), "");
  ASSERT_TRUE(run.report);
  // An empty subfolder is still joined to the destination, which leaves the slash at the end.
  EXPECT_EQ(run.report->dest, dir("dest").string() + "/");
  EXPECT_TRUE(fs::is_directory(dir("dest")));
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(util::OrderedJson(run.events[0]).dump(), R"({"current":"","done":0,"total":0})");
  EXPECT_EQ(util::OrderedJson(*run.report).dump(), R"({"copied":0,"failed":0,"dest":")" +
                                                       dir("dest").string() +
                                                       R"(/","cancelled":false,"paths":[]})");
}

TEST_F(IngestTest, CancelStopsBeforeTheNextFile) {
  std::vector<std::string> files;
  // Ten files leave plenty to do after the request, so a run that ignored it would show in the
  // counts.
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir("card/IMG_" + std::to_string(i) + ".JPG"));
    write_file(files.back(), "x");
  }
  transfers::ingest_cancel();  // an old request is cleared by the new run
  auto run = run_ingest(files, dir("dest"), "day", std::nullopt,
                        [](const transfers::IngestProgress& progress) {
                          // This event announces the third file. The request is looked at between
                          // files, so that file is still copied and the fourth is not started:
                          // three copies in all.
                          if (progress.done == 2) transfers::ingest_cancel();
                        });
  ASSERT_TRUE(run.report);
  EXPECT_TRUE(run.report->cancelled);
  EXPECT_EQ(run.report->copied + run.report->failed, 3u);
  EXPECT_EQ(run.report->paths.size(), 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir("dest/day")), fs::directory_iterator()), 3);
  // The closing event reports the full total even for a cancelled run, so the progress display
  // ends. How much was copied has to be taken from the report.
  EXPECT_EQ(util::OrderedJson(run.events.back()).dump(), R"({"current":"","done":10,"total":10})");
}

// The first run is held inside its progress callback by two promises: "started" tells that it is
// under way, "release" lets it go on. Between the two it is certain to be running, without any
// sleeping.
TEST_F(IngestTest, OneRunAtATime) {
  write_file(dir("card/a.JPG"), "a");
  std::promise<void> started, release;
  auto first = std::async(std::launch::async, [&] {
    return run_ingest({dir("card/a.JPG")}, dir("dest"), "one", std::nullopt,
                      [&, waited = false](const transfers::IngestProgress&) mutable {
                        // The callback comes again for the closing event, and a promise can be set
                        // just once; a second set_value would throw.
                        if (waited) return;
                        waited = true;
                        started.set_value();
                        release.get_future().wait();
                      });
  });
  // Without this wait the second call could get in first and be the one that runs.
  started.get_future().wait();
  auto second = run_ingest({dir("card/a.JPG")}, dir("dest"), "two");
  ASSERT_FALSE(second.report);
  EXPECT_EQ(second.report.error().message(),
            "An ingest is already running - wait for it to finish.");
  // The refusal comes before the destination is touched, so no empty folder is left.
  EXPECT_FALSE(fs::exists(dir("dest/two")));
  // Has to come before first.get(), which would otherwise wait forever for the held run.
  release.set_value();
  EXPECT_EQ(first.get().report->copied, 1u);
  EXPECT_TRUE(run_ingest({}, dir("dest"), "three").report) << "the next run may start";
}

TEST_F(IngestTest, FolderThatCannotBeMadeFailsTheRun) {
  write_file(dir("dest-file"), "x");
  // A plain file stands where the parent folder should be, so the folder cannot be made. This ends
  // the run before the first event, even though there is nothing to copy.
  auto run = run_ingest({}, dir("dest-file"), "day");
  ASSERT_FALSE(run.report);
  EXPECT_EQ(run.report.error().message(),
            "create " + dir("dest-file/day").string() + ": Not a directory (os error 20)");
  EXPECT_TRUE(run.events.empty());
}

TEST_F(IngestTest, TemplateFieldsAreStampedIntoJpegCopies) {
  {
    auto guard = db::conn();
    // The rows get the ids 1 and 2 in the fresh catalogue. The second holds valid JSON that is an
    // array, not an object.
    ASSERT_TRUE(guard.execute(
        "INSERT INTO iptc_templates (name, fields_json) VALUES ('desk', ?1), ('odd', '[1]')",
        {R"({"caption":"Harbour at dawn","byline":"Ann Vale","keywords":["port","sea"]})"}));
  }
  EXPECT_EQ(transfers::ingest_template_fields(db::IptcTemplateId(999)).error().message(),
            "IPTC template not found");
  // A template without an object of fields counts as having none, just like no template at all. An
  // unknown id, in contrast, is an error.
  EXPECT_EQ(transfers::ingest_template_fields(db::IptcTemplateId(2)).value(), std::nullopt);
  EXPECT_EQ(transfers::ingest_template_fields(std::nullopt).value(), std::nullopt);
  auto fields = transfers::ingest_template_fields(db::IptcTemplateId(1));
  // Two layers are checked: the result must be a success, and the optional inside it must hold
  // fields.
  ASSERT_TRUE(fields && *fields);

  make_image(dir("card/IMG_1.JPG"), 40, 30);
  // These bytes are no real raw file, so stamping them fails. The copy still counts and keeps its
  // content; the failure is merely a line on stderr that names the copy.
  write_file(dir("card/IMG_2.CR2"), "raw bytes");
  testing::internal::CaptureStderr();
  auto run = run_ingest({dir("card/IMG_1.JPG"), dir("card/IMG_2.CR2")}, dir("dest"), "d", *fields);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.report);
  EXPECT_EQ(run.report->copied, 2u);
  EXPECT_TRUE(
      lines.starts_with("ingest iptc stamp failed " + dir("dest/d/IMG_2.CR2").string() + ": "))
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') >= 1, true);
  EXPECT_EQ(lines.find("IMG_1"), std::string::npos);
  // Read back with exiftool rather than with our own code, so a mistake shared by writer and
  // reader would show.
  const auto read_back = testing_support::exiftool_json(
      dir("dest/d/IMG_1.JPG"), {"-IPTC:Caption-Abstract", "-IPTC:By-line", "-IPTC:Keywords"});
  EXPECT_EQ(read_back["Caption-Abstract"], "Harbour at dawn");
  EXPECT_EQ(read_back["By-line"], "Ann Vale");
  EXPECT_EQ(read_back["Keywords"], util::Json({"port", "sea"}));
  EXPECT_EQ(read_file(dir("dest/d/IMG_2.CR2")), "raw bytes");
}

// Cataloguing takes the list of copied paths and does not scan the folder, so a picture that lay
// there already stays out. The folder becomes a source of kind "local", labelled with its last
// part.
TEST_F(IngestTest, IndexCataloguesExactlyTheCopies) {
  const fs::path folder = dir("Photos/2024-05-01_1230");
  make_image(folder / "IMG_1.JPG", 40, 30);
  make_image(folder / "IMG_2.JPG", 40, 30, "xc:red");
  make_image(folder / "not-copied.JPG", 40, 30, "xc:blue");

  auto id =
      transfers::ingest_index({}, {folder / "IMG_1.JPG", folder / "IMG_2.JPG"}, folder.string());
  ASSERT_TRUE(id) << id.error().message();
  {
    auto guard = db::conn();
    auto source = guard.query_row(
        "SELECT label, root_path, kind FROM sources WHERE id = ?1", {*id},
        [](db::Row& row) { return row.text(0) + "|" + row.text(1) + "|" + row.text(2); });
    EXPECT_EQ(source.value(), "2024-05-01_1230|" + folder.string() + "|local");
    auto names = guard.query("SELECT filename FROM photos WHERE source_id = ?1 ORDER BY filename",
                             {*id}, [](db::Row& row) { return row.text(0); });
    EXPECT_EQ(names.value(), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));
  }
  // The same folder written another way is the same source.
  EXPECT_EQ(transfers::find_or_add_ingest_source(folder.string() + "//").value(), *id);
  // With nothing to index the source is still looked up, and the slash at the end does not make a
  // second one.
  EXPECT_EQ(transfers::ingest_index({}, {}, folder.string() + "/").value(), *id);
}

TEST_F(IngestTest, SourceKeysMatchOnlyTheSameFolder) {
  // The key is lower-cased beyond ASCII, has its slashes turned into backslashes and loses the
  // separators at its end. For "/" that leaves nothing.
  EXPECT_EQ(transfers::root_key("/Users/Ann/Pictures/"), "\\users\\ann\\pictures");
  EXPECT_EQ(transfers::root_key("/ÉTÉ\\\\"), "\\été");
  EXPECT_EQ(transfers::root_key("/"), "");

  // Both folders have to exist, so that they can be compared on disk: the key is the same for both
  // and cannot tell them apart.
  fs::create_directories(dir("Photos"));
  fs::create_directories(dir("photos"));
  const db::SourceId upper = add_source(dir("Photos"));
  // On a disk that tells case apart, /photos is another folder: it gets its own source.
  auto lower = transfers::find_or_add_ingest_source(dir("photos").string());
  ASSERT_TRUE(lower);
  EXPECT_NE(*lower, upper);
  // A key match whose folder cannot be checked is not taken for the same folder either.
  const db::SourceId offline = add_source(dir("Offline"));
  EXPECT_NE(transfers::find_or_add_ingest_source(dir("offline").string()).value(), offline);
  EXPECT_EQ(transfers::find_or_add_ingest_source(dir("Offline").string()).value(), offline);

  // The root has no last part to use as a label, so a fixed one is taken.
  const db::SourceId root = transfers::find_or_add_ingest_source("/").value();
  auto guard = db::conn();
  EXPECT_EQ(guard
                .query_row("SELECT label FROM sources WHERE id = ?1", {root},
                           [](db::Row& row) { return row.text(0); })
                .value(),
            "Ingested");
}

TEST_F(IngestTest, ExportCopiesOriginalsWithoutOverwriting) {
  const fs::path library = dir("library");
  const db::SourceId source = add_source(library);
  write_file(library / "set/IMG_1.JPG", "one");
  write_file(library / "README", "plain");
  // The ids count up from 1 in the fresh catalogue, which is what the list below relies on. The
  // third photo has a row but no file.
  add_photo(source, "set/IMG_1.JPG", "IMG_1.JPG", 3);
  add_photo(source, "README", "README", 5);
  add_photo(source, "set/offline.JPG", "offline.JPG", 1);
  fs::create_directories(dir("out"));

  testing::internal::CaptureStderr();
  // Repeated ids are exported again under the next number: photo 1 three times and photo 2 twice
  // make five copies. The photo without a file and the unknown 999 are the two failures.
  auto report = transfers::export_photos(testing_support::photo_ids({1, 1, 2, 2, 3, 999, 1}),
                                         dir("out").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(report);
  EXPECT_EQ(util::OrderedJson(*report).dump(), R"({"copied":5,"failed":2})");
  for (const char* name : {"IMG_1.JPG", "IMG_1 (1).JPG", "IMG_1 (2).JPG"}) {
    EXPECT_EQ(read_file(dir("out") / name), "one") << name;
  }
  EXPECT_EQ(read_file(dir("out/README (1)")), "plain");
}

TEST_F(IngestTest, ConcurrentExportsIntoOneFolderNeverCollide) {
  const fs::path library = dir("library");
  const db::SourceId source = add_source(library);
  std::vector<db::PhotoId> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".JPG";
    // Each photo is filled with its own letter, so two exports writing into one file would show as
    // mixed or short content.
    write_file(library / name, std::string(200000, static_cast<char>('a' + i)));
    add_photo(source, name, name, 200000);
    ids.emplace_back(i + 1);
  }
  fs::create_directories(dir("out"));
  // Both exports want the same ten names at the same time. A name must be claimed in one step; a
  // check followed by a separate create would let both take it. Which of them gets the number is
  // open, so the test asks that each name exists in both forms.
  auto first =
      std::async(std::launch::async, [&] { return transfers::export_photos(ids, dir("out")); });
  auto second =
      std::async(std::launch::async, [&] { return transfers::export_photos(ids, dir("out")); });
  EXPECT_EQ(first.get()->copied, 10u);
  EXPECT_EQ(second.get()->copied, 10u);
  for (int i = 0; i < 10; ++i) {
    for (const std::string suffix : {".JPG", " (1).JPG"}) {
      const fs::path copy = dir("out") / ("IMG_" + std::to_string(i) + suffix);
      EXPECT_EQ(read_file(copy), std::string(200000, static_cast<char>('a' + i))) << copy;
    }
  }
  // Ten names in two forms make 20 entries. A temporary file left behind would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir("out")), fs::directory_iterator()), 20);
}

}  // namespace
