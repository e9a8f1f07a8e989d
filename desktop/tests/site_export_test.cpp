// The website's image export over real files: sizes of the web image and thumbnail, reuse of
// an existing pair, the sources tried in turn, no metadata in what is published, and the
// gallery's results in input order.
#include "site/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>

#include "scanner/thumbs.h"
#include "site/events.h"
#include "support/catalogue.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_tool;
using testing_support::TestCatalogue;
using testing_support::write_file;

// Runs the website export on real files made with command-line tools and judges the result from
// outside: ImageMagick reports sizes and channels, exiftool the tags, stat the file identity. The
// fixture pairs one export run, staged under the test catalogue, with a recorder for progress
// events. A photo's hash ties the pieces together: it names the web image and thumbnail, and finds
// the catalogue thumbnail when the original cannot be decoded. The last tests cover the choice of
// photos and captions, without an export run.
class Recorder : public jobs::EventSink {
 public:
  void emit(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(name + " " + payload_json);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Export names take the first 20 digits: the number goes in front.
std::string hash_of(int n) { return fmt::format("{:08x}{}", n, std::string(56, 'c')); }

// "width height channels" as ImageMagick reads the file.
std::string shape_of(const fs::path& file) {
  // The channel part tells a colour image without alpha, `srgb`, from one with alpha or a single
  // grey channel.
  return run_tool({"identify", "-format", "%w %h %[channels]", file.string()});
}

void make_image(const fs::path& path, int width, int height,
                const std::vector<std::string>& options = {}) {
  fs::create_directories(path.parent_path());
  std::vector<std::string> argv = {"convert", "-size", fmt::format("{}x{}", width, height),
                                   "gradient:red-blue"};
  // ImageMagick applies options in order to what it has read so far, so they must stand between
  // the gradient and the output name. The extension of that name picks the file format.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path.string());
  run_tool(argv);
}

// Shows whether a file was touched: a replacement by rename gives a new inode number, a rewrite in
// place a new modification time. Equal values before and after mean the file was left alone.
struct Inode {
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const Inode& other) const {
    return ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};
Inode inode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return {st.st_ino, st.st_mtim};
}

class SiteExportTest : public ::testing::Test {
 protected:
  site::SelectedPhoto photo(const fs::path& original, int n, std::string caption = "") {
    return {.original = original, .sha256 = hash_of(n), .caption = std::move(caption)};
  }
  fs::path web(int n, std::string_view slug = "g") {
    return run_.staging_dir / "images" / std::string(slug) / site::export_name(hash_of(n));
  }
  fs::path thumb(int n, std::string_view slug = "g") {
    return run_.staging_dir / "thumbs" / std::string(slug) / site::export_name(hash_of(n));
  }

  // Order matters: members are initialised as declared, and run_ uses both catalogue_ and
  // recorder_.
  TestCatalogue catalogue_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  site::ExportRun run_{.staging_dir = catalogue_.root() / "staging",
                       .events = jobs::Events(recorder_)};
};

// The web image is limited to 2048 on its longer side and is not enlarged, while the thumbnail's
// longer side is 640 either way. 6000x4000 gives 2048 by 4000*2048/6000 = 1365, and 640 by 427;
// 300x200 stays as it is, but its thumbnail grows to 640x427. Transparent and grey originals both
// come out as plain srgb.
TEST_F(SiteExportTest, WebImageAndThumbnailSizes) {
  struct Case {
    std::string name;
    int width, height;
    std::vector<std::string> options;
    std::string web, thumb;
  };
  const std::vector<Case> cases = {
      {"large.jpg", 6000, 4000, {}, "2048 1365 srgb", "640 427 srgb"},
      {"alpha.png",
       1000,
       800,
       {"-alpha", "set", "-channel", "A", "-evaluate", "set", "40%"},
       "1000 800 srgb",
       "640 512 srgb"},
      {"limit.jpg", 2048, 1000, {}, "2048 1000 srgb", "640 313 srgb"},
      {"small.webp", 300, 200, {}, "300 200 srgb", "640 427 srgb"},
      {"grey.jpg", 500, 700, {"-colorspace", "Gray"}, "500 700 srgb", "457 640 srgb"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path original = catalogue_.root() / "originals" / c.name;
    make_image(original, c.width, c.height, c.options);
    auto record = site::export_photo(run_, "g", photo(original, i, "A caption"));
    ASSERT_TRUE(record);
    const std::string name = site::export_name(hash_of(i));
    // The record holds the original's size, not that of the web image: large.jpg gives 6000x4000
    // although its web image is 2048 wide.
    EXPECT_EQ(*record, (site::PhotoRecord{.src = "images/g/" + name,
                                          .thumb = "thumbs/g/" + name,
                                          .caption = "A caption",
                                          .width = static_cast<uint32_t>(c.width),
                                          .height = static_cast<uint32_t>(c.height)}));
    EXPECT_EQ(shape_of(web(i)), c.web);
    EXPECT_EQ(shape_of(thumb(i)), c.thumb);
  }
  EXPECT_EQ(site::export_name(hash_of(0)), hash_of(0).substr(0, 20) + ".jpg");
}

TEST_F(SiteExportTest, ExistingPairIsReusedUntilOneOfItsFilesIsGone) {
  const fs::path original = catalogue_.root() / "big.jpg";
  make_image(original, 6000, 4000);
  // A killed run leaves only its temporary files; the images appear by rename alone.
  write_file(web(1).parent_path() / ("." + web(1).filename().string() + ".bctmp"), "\xff\xd8");
  ASSERT_TRUE(site::export_photo(run_, "g", photo(original, 1)));
  for (const auto& entry : fs::recursive_directory_iterator(run_.staging_dir)) {
    EXPECT_FALSE(entry.path().string().ends_with(".bctmp")) << entry.path();
  }
  const Inode web_before = inode_of(web(1));
  const Inode thumb_before = inode_of(thumb(1));

  auto again = site::export_photo(run_, "g", photo(original, 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 2048u);  // read from the web image's header
  EXPECT_EQ(again->height, 1365u);
  EXPECT_EQ(inode_of(web(1)), web_before);
  EXPECT_EQ(inode_of(thumb(1)), thumb_before);

  // A web image whose header is unreadable is still reused, with the stand-in size.
  write_file(web(1), "not a picture");
  // Reuse depends on the files being there, not on what they hold.
  auto unreadable = site::export_photo(run_, "g", photo(original, 1));
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(std::pair(unreadable->width, unreadable->height), std::pair(1600u, 1067u));

  fs::remove(thumb(1));
  auto remade = site::export_photo(run_, "g", photo(original, 1));
  ASSERT_TRUE(remade);
  // One missing file remakes both: the text planted in web(1) is a 2048x1365 picture again, and
  // the width is the original's 6000, where reuse gave 2048.
  EXPECT_EQ(remade->width, 6000u);
  EXPECT_EQ(shape_of(web(1)), "2048 1365 srgb");
  EXPECT_EQ(shape_of(thumb(1)), "640 427 srgb");
}

TEST_F(SiteExportTest, PublishedImagesCarryNoMetadata) {
  const fs::path original = catalogue_.root() / "located.jpg";
  make_image(original, 900, 600);
  // Plants tags of four kinds, EXIF, GPS, IPTC and XMP, so that a copy of any of them into the
  // output would show below.
  run_tool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=51.5", "-GPSLatitudeRef=N",
            "-GPSLongitude=0.12", "-GPSLongitudeRef=W", "-Make=Camera", "-Artist=Someone",
            "-IPTC:Caption-Abstract=Secret", "-XMP:Description=Secret", original.string()});
  ASSERT_TRUE(site::export_photo(run_, "g", photo(original, 2)));
  for (const fs::path& file : {web(2), thumb(2)}) {
    SCOPED_TRACE(file.string());
    const util::Json tags =
        testing_support::exiftool_json(file, {"-G", "-EXIF:all", "-GPS:all", "-IPTC:all",
                                              "-XMP:all", "-ICC_Profile:all", "-Photoshop:all"});
    EXPECT_EQ(tags.size(), 1u) << tags.dump();  // SourceFile alone
  }
}

TEST_F(SiteExportTest, UndecodableOriginalFallsBackToTheCatalogueThumbnail) {
  auto thumb_path = [](int n) { return *scanner::thumb_path_for(hash_of(n)); };
  const fs::path video = catalogue_.root() / "clip.mp4";
  write_file(video, "not decodable here");
  const fs::path broken = catalogue_.root() / "broken.jpg";
  // Begins with JPEG's marker bytes, so the name and the start of the file look right and the
  // fault shows only on decoding.
  write_file(broken, "\xff\xd8\xff cut off");
  // Catalogue thumbnails are found by the photo's hash, so these two belong to photos 3 and 4;
  // photo 5 gets none.
  make_image(thumb_path(3), 320, 180);
  make_image(thumb_path(4), 200, 320);

  auto from_video = site::export_photo(run_, "g", photo(video, 3));
  ASSERT_TRUE(from_video);
  // With a fallback the record takes the size of the catalogue thumbnail, 320x180, and the
  // published thumbnail is enlarged to 640x360.
  EXPECT_EQ(std::pair(from_video->width, from_video->height), std::pair(320u, 180u));
  EXPECT_EQ(shape_of(thumb(3)), "640 360 srgb");
  auto from_broken = site::export_photo(run_, "g", photo(broken, 4));
  ASSERT_TRUE(from_broken);
  EXPECT_EQ(std::pair(from_broken->width, from_broken->height), std::pair(200u, 320u));

  const fs::path lost = catalogue_.root() / "lost.mp4";
  write_file(lost, "no thumbnail either");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(site::export_photo(run_, "g", photo(lost, 5)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with(
      fmt::format("export failed {}: no decodable image for {}", lost.string(), lost.string())))
      << err;
  EXPECT_FALSE(fs::exists(web(5)));
  // Counts successes only: two of the three calls.
  EXPECT_EQ(run_.exported.load(), 2u);
}

TEST_F(SiteExportTest, GalleryAnswersInInputOrderAndAnnouncesEvery25th) {
  std::vector<site::SelectedPhoto> photos;
  for (int i = 0; i < 27; ++i) {
    const fs::path original = catalogue_.root() / fmt::format("p{}.png", i);
    if (i == 13) {
      write_file(original, "broken");
    } else {
      // Each height is different, 10 for the first photo and 36 for the last, so a result in the
      // wrong place shows.
      make_image(original, 40, 10 + i);
    }
    photos.push_back(photo(original, i, fmt::format("c{}", i)));
  }
  ::testing::internal::CaptureStderr();
  auto results = site::export_gallery(run_, "", photos);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(results.size(), photos.size());
  for (int i = 0; i < 27; ++i) {
    SCOPED_TRACE(i);
    if (i == 13) {
      EXPECT_FALSE(results[i]);
      continue;
    }
    ASSERT_TRUE(results[i]);
    EXPECT_EQ(results[i]->height, static_cast<uint32_t>(10 + i));
    EXPECT_EQ(results[i]->caption, fmt::format("c{}", i));
    // An empty slug: the files lie directly in images/ and thumbs/.
    EXPECT_EQ(results[i]->src, "images//" + site::export_name(hash_of(i)));
    // The record's text has two slashes for an empty slug, while on disk the file is found
    // directly under images/.
    EXPECT_TRUE(fs::is_regular_file(run_.staging_dir / "images" / site::export_name(hash_of(i))));
  }
  EXPECT_NE(err.find("export failed " + photos[13].original.string()), std::string::npos);
  // Photo 13 fails, which leaves 26 exports: the mark of 25 is passed once and the next would be
  // 50.
  EXPECT_EQ(recorder_->events(),
            std::vector<std::string>{
                R"(site-progress {"message":"Exported 25 images...","stage":"build"})"});
}

TEST(SitePhotoSelection, LeavesOutRepeatsUnknownSourcesAndMissingOriginals) {
  testing_support::TempDir dir;
  write_file(dir / "a.jpg", "x");
  write_file(dir / "b.jpg", "x");
  // Exists under an image name but is a folder, so a mere existence check would let it through.
  fs::create_directories(dir / "folder.jpg");
  auto listed = [](int64_t id, std::string sha, int64_t source, std::string path) {
    photos::Photo photo;
    photo.id = db::PhotoId(id);
    photo.sha256 = std::move(sha);
    photo.source_id = db::SourceId(source);
    photo.relative_path = std::move(path);
    return photo;
  };
  // Of the six only 1 and 6 remain. Photo 6 shares the path b.jpg with photo 2 but has its own
  // hash: repeats are judged by hash, not by file.
  std::vector<photos::Photo> list = {
      listed(1, "h1", 1, "a.jpg"),       listed(2, "h1", 1, "b.jpg"),  // repeat of a hash
      listed(3, "h3", 2, "a.jpg"),                                     // unknown source
      listed(4, "h4", 1, "missing.jpg"), listed(5, "h5", 1, "folder.jpg"),
      listed(6, "h6", 1, "b.jpg")};
  list[5].is_360 = true;
  list[5].iptc_json = R"({"caption":"Six"})";
  const auto selected = site::select_photos(list, {{db::SourceId(1), dir.path()}});
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].original, dir / "a.jpg");
  EXPECT_EQ(selected[0].sha256, "h1");
  EXPECT_EQ(selected[1].original, dir / "b.jpg");
  EXPECT_EQ(selected[1].caption, "Six");
  EXPECT_TRUE(selected[1].is_360);
  EXPECT_TRUE(site::select_photos(list, {}).empty());
}

// Only a string under `caption` in an object counts; the other rows give an empty caption, not an
// error. The \n in the second row is a JSON escape that becomes a real line break, and `<two>`
// stays as it is, without HTML escaping.
TEST(SitePhotoSelection, CaptionOfTheFieldMap) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""},
      {R"({"caption":"Line one\nline <two>"})", "Line one\nline <two>"},
      {"{not json", ""},
      {R"(["caption"])", ""},
      {R"({"headline":"x"})", ""},
      {R"({"caption":7})", ""},
  };
  for (const auto& [json, caption] : cases) {
    EXPECT_EQ(site::caption_of(json), caption) << json.value_or("(none)");
  }
}

}  // namespace
