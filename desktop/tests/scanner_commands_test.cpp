/*
 * Tests the calls that store, serve and rebuild thumbnails and that hand originals to the page or
 * the desktop. A test puts a row into photos, a file under the card root, or both, then calls the
 * scanner and compares the result or its exact error text. Where a call changes state, the test
 * also reads the thumbnail file and the row's thumb_ready and corrupt columns. The content hash
 * links a row to its thumbnail file, while source and relative path link it to the original. The
 * search for outside programs is shared by the process, so tests replace it and TearDown puts it
 * back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/db.h"
#include "media/tools.h"
#include "photos/photos.h"
#include "scanner/originals.h"
#include "scanner/thumb_commands.h"
#include "scanner/thumbs.h"
#include "scanner_fixtures.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace {
namespace fs = std::filesystem;
using namespace scanner_fixtures;
using testing_support::read_file;
using testing_support::write_file;

// Repeats one character 64 times, the length of a SHA-256 in hex. Photos within one test get
// different characters, so their thumbnails do not land on the same file.
std::string hash_of(char c) {
  return std::string(64, c);
}

class ThumbCommandsTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  fs::path catalogue;
  fs::path root;
  // Row id of the card source, set by SetUp; add_photo ties its photos to it.
  int64_t source = 0;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // thumb_data_url and save_video_thumb take no folder argument, so this must be the folder they
    // find by themselves. thumb() builds the expected paths on it.
    catalogue = dir / "data" / "BrivellaCresk";
    ASSERT_TRUE(db::init_at(catalogue));
    root = dir / "card";
    fs::create_directories(root);
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('card', ?1)",
                              {root.string()}));
    // Read on the same connection right after the insert; another insert in between would change
    // the value.
    source = guard.last_insert_rowid();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion, and before dir is destroyed, so the database is
    // closed while its folder still exists.
    db::close_for_tests();
    media::use_tool_search_for_testing(media::ToolSearch::system_default());
  }

  // Adds the row alone; a test that needs the original or an old thumbnail writes that file
  // itself. Passing thumb_ready as true imitates a photo whose thumbnail was made earlier. EXPECT
  // is used because ASSERT cannot return from a function with a result.
  db::PhotoId add_photo(const std::string& relative, const std::string& sha,
                        std::optional<std::string> mime = std::nullopt, bool thumb_ready = false) {
    auto guard = db::conn();
    EXPECT_TRUE(guard.execute(
        "INSERT INTO photos (sha256, source_id, relative_path, filename, mime, thumb_ready) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {sha, source, relative, fs::path(relative).filename().string(), mime, thumb_ready}));
    return db::PhotoId(guard.last_insert_rowid());
  }
  // Returns thumb_ready first and corrupt second. The result is dereferenced unchecked, so the id
  // must belong to an existing row.
  std::pair<int64_t, int64_t> ready_and_corrupt(db::PhotoId id) {
    auto guard = db::conn();
    return *guard.query_row("SELECT thumb_ready, corrupt FROM photos WHERE id = ?1", {id},
                            [](db::Row& r) {
                              return std::pair{r.integer(0), r.integer(1)};
                            });
  }
  fs::path thumb(const std::string& sha) { return scanner::thumb_path_in(catalogue, sha); }
};

TEST_F(ThumbCommandsTest, ThumbDataUrl) {
  EXPECT_EQ(scanner::thumb_data_url("../../etc/passwd").error().message(),
            "not a content hash: ../../etc/passwd");
  // No photo row is added in this test: the lookup goes by the hash and the file, so the same hash
  // succeeds as soon as the file is written.
  auto missing = scanner::thumb_data_url(hash_of('a'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read thumb: " + util::os_error_text(ENOENT));
  write_file(thumb(hash_of('a')), "\xff\xd8jpeg bytes");
  EXPECT_EQ(*scanner::thumb_data_url(hash_of('a')),
            "data:image/jpeg;base64," + util::base64_encode("\xff\xd8jpeg bytes"));
}

TEST_F(ThumbCommandsTest, SaveVideoThumb) {
  const db::PhotoId a = add_photo("a.mp4", hash_of('a'));
  const db::PhotoId b = add_photo("b.mp4", hash_of('b'));
  // The space after the last \xff matters: a hex escape takes in as many hex digits as follow, so
  // an f directly behind it would become part of the number.
  const std::string bytes = "\xff\xd8\xff frame";
  const std::string b64 = util::base64_encode(bytes);
  struct Case {
    std::string sha, text, error;
  };
  // Repeated JPEG prefixes are stripped before decoding, but a PNG prefix is not, so the decoder
  // stops at its colon (character 58) at offset 4, after "data". The line break (character 10) put
  // in after four characters fails at the same offset. The 9 bytes encode to 12 characters without
  // padding, so dropping one leaves 11 and a padding error. The last case shows that an upper-case
  // hash digit is refused.
  const Case cases[] = {
      {hash_of('a'), b64, ""},
      {hash_of('a'), "data:image/jpeg;base64,data:image/jpeg;base64," + b64, ""},
      {hash_of('c'), b64, ""},  // no photo has it: stored all the same
      {hash_of('b'), "data:image/png;base64," + b64, "bad base64: Invalid symbol 58, offset 4."},
      {hash_of('b'), b64.substr(0, 4) + "\n" + b64.substr(4),
       "bad base64: Invalid symbol 10, offset 4."},
      {hash_of('b'), b64.substr(0, b64.size() - 1), "bad base64: Invalid padding"},
      {"A" + hash_of('b').substr(1), b64, "not a content hash: A" + hash_of('b').substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto saved = scanner::save_video_thumb(c.sha, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(read_file(thumb(c.sha)), bytes);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
    }
  }
  EXPECT_EQ(ready_and_corrupt(a).first, 1);
  // The rejected texts were sent for b, so its untouched row and absent file show that a failed
  // save leaves nothing behind.
  EXPECT_EQ(ready_and_corrupt(b).first, 0);
  EXPECT_FALSE(fs::exists(thumb(hash_of('b'))));
}

// This call takes a photo id and finds the hash through the row, so an unknown id is an error
// here, unlike in save_video_thumb. Of the text, the part between the first and second comma is
// decoded, which is why ",ignored" does no harm.
TEST_F(ThumbCommandsTest, SaveRenderedThumb) {
  const db::PhotoId doc = add_photo("doc.pdf", hash_of('d'), "application/pdf");
  EXPECT_EQ(scanner::save_rendered_thumb(doc, "no comma here").error().message(), "not a data URL");
  EXPECT_EQ(scanner::save_rendered_thumb(doc, "data:image/jpeg;base64,ab\ncd").error().message(),
            "Invalid symbol 10, offset 2.");
  EXPECT_EQ(scanner::save_rendered_thumb(db::PhotoId(9999), "data:x," + util::base64_encode("x"))
                .error()
                .message(),
            "Query returned no rows");
  ASSERT_TRUE(scanner::save_rendered_thumb(
      doc, "data:image/jpeg;base64," + util::base64_encode("page one") + ",ignored"));
  EXPECT_EQ(read_file(thumb(hash_of('d'))), "page one");
  EXPECT_EQ(ready_and_corrupt(doc).first, 1);
}

// Two rounds over the same photos: first with neither exiftool nor ffmpeg to be found, then with
// ffmpeg and a repaired original. The returned number counts thumbnails made, not photos asked
// for.
TEST_F(ThumbCommandsTest, RebuildThumbs) {
  media::use_tool_search_for_testing(search_with(std::nullopt, std::nullopt));
  EXPECT_EQ(scanner::rebuild_thumbs({}), 0u);

  make_image(root / "ok.jpg", 640, 320);
  const db::PhotoId ok = add_photo("ok.jpg", hash_of('1'));
  // A hundred zero bytes make a file that exists but cannot be decoded, which is a different case
  // from gone.jpg, whose file is absent.
  write_file(root / "zero.jpg", std::string(100, '\0'));
  const db::PhotoId zero = add_photo("zero.jpg", hash_of('2'), std::nullopt, true);
  write_file(thumb(hash_of('2')), "old thumbnail");
  write_file(root / "doc.pdf", "%PDF-1.4");
  const db::PhotoId doc = add_photo("doc.pdf", hash_of('3'), std::nullopt, true);
  write_file(thumb(hash_of('3')), "rendered by the page");
  make_video(root / "clip.mp4", 2.0);
  const db::PhotoId clip = add_photo("clip.mp4", hash_of('4'), std::nullopt, true);
  write_file(thumb(hash_of('4')), "old frame");
  const db::PhotoId gone = add_photo("gone.jpg", hash_of('5'));

  // Only ok.jpg counts. The id without a row and the photo without a file do not stop the batch,
  // as the results for the photos listed after the unknown id show.
  EXPECT_EQ(scanner::rebuild_thumbs({ok, db::PhotoId(424242), zero, doc, clip, gone}), 1u);
  EXPECT_EQ(shape_of(thumb(hash_of('1'))).width, 320);
  EXPECT_EQ(ready_and_corrupt(ok), (std::pair<int64_t, int64_t>(1, 0)));
  // An undecodable original clears thumb_ready and sets corrupt, yet the old thumbnail file stays
  // on disk.
  EXPECT_EQ(ready_and_corrupt(zero), (std::pair<int64_t, int64_t>(0, 1)));
  EXPECT_EQ(read_file(thumb(hash_of('2'))), "old thumbnail");
  // For a PDF the old thumbnail is deleted and the flag cleared, and no new one is drawn here;
  // save_rendered_thumb is the call that stores one.
  EXPECT_EQ(ready_and_corrupt(doc).first, 0);
  EXPECT_FALSE(fs::exists(thumb(hash_of('3'))));
  EXPECT_EQ(ready_and_corrupt(clip).first, 0);  // no ffmpeg: old frame deleted, not counted
  EXPECT_FALSE(fs::exists(thumb(hash_of('4'))));

  // The zero-filled original restored; ffmpeg present; a clip shorter than ffmpeg's seek.
  make_image(dir / "restored.jpg", 100, 100);
  // zero.jpg is still there from the first round, and copy_file fails on an existing target
  // without this option.
  fs::copy_file(dir / "restored.jpg", root / "zero.jpg", fs::copy_options::overwrite_existing);
  media::use_tool_search_for_testing(search_with(std::nullopt, fs::path("/usr/bin/ffmpeg")));
  make_video(root / "brief.mp4", 0.5);
  const db::PhotoId brief = add_photo("brief.mp4", hash_of('6'));
  // zero and clip succeed, brief does not, hence 2. Success also resets the corrupt mark that the
  // first round set on zero.
  EXPECT_EQ(scanner::rebuild_thumbs({zero, clip, brief}), 2u);
  EXPECT_EQ(ready_and_corrupt(zero), (std::pair<int64_t, int64_t>(1, 0)));
  // The video frame keeps the clip's width of 640, while the 640 wide still above was reduced to
  // 320.
  EXPECT_EQ(shape_of(thumb(hash_of('4'))).width, 640);
  EXPECT_EQ(ready_and_corrupt(brief).first, 0);
  // A clip that yields no frame gives the value false, not an error, so the result can be
  // dereferenced.
  EXPECT_EQ(*scanner::rebuild_thumb(brief), false);
}

TEST_F(ThumbCommandsTest, OriginalsAndTheirDataUrls) {
  // No file is written for this row: original_path joins the source's root and the relative path
  // without needing the file, and reading it then fails with the full path in the message.
  const db::PhotoId deep = add_photo("DCIM/100/IMG_1.JPG", hash_of('a'), "image/jpeg");
  EXPECT_EQ(*photos::original_path(deep), root / "DCIM/100/IMG_1.JPG");
  EXPECT_EQ(photos::original_path(db::PhotoId(777)).error().message(), "Query returned no rows");
  EXPECT_EQ(scanner::original_data_url(db::PhotoId(777)).error().message(),
            "Query returned no rows");

  auto missing = scanner::original_data_url(deep);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read original (" + (root / "DCIM/100/IMG_1.JPG").string() +
                                           "): " + util::os_error_text(ENOENT));

  struct Case {
    const char* name;
    std::optional<std::string> mime;
    std::string prefix;
  };
  // a.heic holds plain text that cannot be decoded as a picture, so its bytes go out unchanged
  // under the stored type. c.insp has no stored type and is labelled image/jpeg.
  const Case cases[] = {{"a.heic", "image/heic", "data:image/heic;base64,"},
                        {"b.pdf", "application/pdf", "data:application/pdf;base64,"},
                        {"c.insp", std::nullopt, "data:image/jpeg;base64,"}};
  // Starts at b because a belongs to the row above; the three cases use b, c and d.
  char c = 'b';
  for (const auto& k : cases) {
    write_file(root / k.name, std::string("bytes of ") + k.name);
    const db::PhotoId id = add_photo(k.name, hash_of(c++), k.mime);
    EXPECT_EQ(*scanner::original_data_url(id),
              k.prefix + util::base64_encode(std::string("bytes of ") + k.name));
  }

  // A real HEIC picture, as a phone makes it, reaches the page as a JPEG of the same size.
  make_image(dir / "phone.jpg", 96, 64, "gradient:orange-navy");
  // vips chooses the output format from the file's extension, so this copy is a conversion from
  // JPEG to HEIC.
  run_tool({"vips", "copy", (dir / "phone.jpg").string(), (root / "IMG_0001.HEIC").string()});
  const db::PhotoId heic = add_photo("IMG_0001.HEIC", hash_of('h'), "image/heic");
  auto url = scanner::original_data_url(heic);
  ASSERT_TRUE(url) << url.error().message();
  const std::string prefix = "data:image/jpeg;base64,";
  // rfind from position 0 tests for a prefix without searching further. The failure text is cut to
  // 40 characters because the URL holds the whole picture.
  ASSERT_EQ(url->rfind(prefix, 0), 0u) << url->substr(0, 40);
  write_file(dir / "shown.jpg", *util::base64_decode(url->substr(prefix.size())));
  EXPECT_EQ(shape_of(dir / "shown.jpg").width, 96);
  EXPECT_EQ(shape_of(dir / "shown.jpg").height, 64);
  EXPECT_EQ(read_file(dir / "shown.jpg").substr(0, 3), "\xff\xd8\xff");

  // RAW: without exiftool the thumbnail stands in; with neither, a clear error.
  media::use_tool_search_for_testing(search_with(std::nullopt, std::nullopt));
  write_file(root / "r.cr2", "raw");
  const db::PhotoId raw = add_photo("r.cr2", hash_of('f'), "image/x-canon-cr2");
  EXPECT_EQ(scanner::original_data_url(raw).error().message(),
            "no preview available for RAW file " + (root / "r.cr2").string());
  write_file(thumb(hash_of('f')), "thumb");
  EXPECT_EQ(*scanner::original_data_url(raw),
            "data:image/jpeg;base64," + util::base64_encode("thumb"));

  const fs::path previews = dir / "previews";
  write_scripted_exiftool(dir / "bin" / "exiftool", dir / "log", previews);
  write_file(previews / "r.cr2.PreviewImage", "preview");
  media::use_tool_search_for_testing(search_with(dir / "bin" / "exiftool", std::nullopt));
  // The thumbnail from the previous step is still on disk, so this also proves that exiftool's
  // preview is preferred to it.
  EXPECT_EQ(*scanner::original_data_url(raw),
            "data:image/jpeg;base64," + util::base64_encode("preview"));
}

TEST_F(ThumbCommandsTest, OpenAndRevealHandTheAbsolutePathToTheDesktop) {
  // Passed on its own, this name would look like command-line options; the absolute path starts
  // with a slash instead. The file is not created, so success here depends on the launcher's
  // answer alone.
  const db::PhotoId id = add_photo("-rf.jpg", hash_of('a'));
  std::vector<fs::path> opened, revealed;
  scanner::Launcher launcher{.open_and_wait = [&](const fs::path& p) -> util::Status {
                               opened.push_back(p);
                               return {};
                             },
                             .reveal = [&](const fs::path& p) -> util::Status {
                               revealed.push_back(p);
                               return {};
                             }};
  ASSERT_TRUE(scanner::open_original(id, launcher));
  ASSERT_TRUE(scanner::reveal_original(id, launcher));
  EXPECT_EQ(opened, std::vector<fs::path>{root / "-rf.jpg"});
  EXPECT_EQ(revealed, std::vector<fs::path>{root / "-rf.jpg"});
  EXPECT_TRUE(opened[0].is_absolute());

  // Launcher errors are passed on behind a prefix that differs between opening and revealing. An
  // unknown photo id, tested last, gives the database error without either prefix.
  scanner::Launcher failing{
      .open_and_wait = [](const fs::path&) -> util::Status {
        return util::fail("Launcher /usr/bin/xdg-open failed with exit status 2");
      },
      .reveal = [](const fs::path&) -> util::Status { return util::fail("No such file"); }};
  EXPECT_EQ(scanner::open_original(id, failing).error().message(),
            "open failed: Launcher /usr/bin/xdg-open failed with exit status 2");
  EXPECT_EQ(scanner::reveal_original(id, failing).error().message(),
            "open -R failed: No such file");
  EXPECT_EQ(scanner::open_original(db::PhotoId(31337), launcher).error().message(),
            "Query returned no rows");
  EXPECT_EQ(scanner::reveal_original(db::PhotoId(31337), launcher).error().message(),
            "Query returned no rows");
}

}  // namespace
