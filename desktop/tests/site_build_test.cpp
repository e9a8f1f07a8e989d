// The website build over a real catalogue and real files: galleries, slugs, cover first, the
// counts, reuse and pruning of exports, the portrait, the context the design is rendered with,
// the failures, and the mail script run by PHP's own server.
#include "site/build.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "collections/collections.h"
#include "credentials/credentials.h"
#include "site/export.h"
#include "support/catalogue.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::insert_photos;
using testing_support::insert_source;
using testing_support::paths_below;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::TestCatalogue;
using testing_support::write_file;

// Keeps the progress messages in order of arrival. The mutex is needed because the lock test emits
// from a second thread. The on_event hook runs while the mutex is held, so it must not call
// messages(), which would lock the same mutex again.
class Recorder : public jobs::EventSink {
 public:
  void emit(std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (on_event) on_event();
    messages_.push_back(util::Json::parse(payload_json).at("message").get<std::string>());
    EXPECT_EQ(name, "site-progress");
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Set it before the thread that emits is started: the assignment itself is not guarded by the
  // mutex.
  std::function<void()> on_event;

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A design that shows the context plainly, one value per line.
constexpr std::string_view kTestDesign =
    "title={{ site_title }}\n"
    "url={{ site_url }}\n"
    "year={{ year }}\n"
    "portrait={{ portrait_url }}\n"
    "about={% for p in about_paragraphs %}[{{ p }}]{% endfor %}\n"
    "socials={% for s in socials %}[{{ s.name }} {{ s.url }} {{ s.icon }}]{% endfor %}\n"
    "style={{ accent_color }} {{ font_heading }} {{ font_body }} {{ show_captions }} "
    "{{ watermark_text }} {{ contact_email }} {{ contact_phone }} {{ tagline }} "
    "{{ photographer_name }}\n"
    "{% for g in galleries %}gallery {{ g.name }} #{{ g.slug }} {{ g.cover_focus }}:"
    "{% for p in g.photos %} {{ p.src }}|{{ p.thumb }}|{{ p.width }}x{{ p.height }}|{{ p.caption "
    "}}|{{ p.is360 }}{% endfor %}\n{% endfor %}";

// The page with the HTML escapes of "/" and "'" undone, for plain comparisons.
std::string plain(std::string text) {
  // Only these two escapes are undone. Others such as &lt; stay, so tests can still see that
  // titles and captions were escaped.
  for (auto [from, to] : {std::pair{"&#x2F;", "/"}, std::pair{"&#x27;", "'"}}) {
    // The search resumes at the replaced character. Neither replacement contains an escape, so
    // each round removes one and the loop ends.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
      text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a newline is kept, while a final newline adds no empty line. Empty lines
  // in between are kept, so indexes into the result match the design's lines.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void make_image(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  // ImageMagick picks the format from the file's extension, so the same helper makes the JPEG
  // photos as well as the PNG and TIFF portraits.
  run_tool({"convert", "-size", fmt::format("{}x{}", width, height), "gradient:red-blue",
            path.string()});
}

// Eight hex digits and 56 filler letters make 64 characters, the length of a SHA-256 in hex: 1
// gives 00000001 followed by the filler. It is distinct for each photo number but is not computed
// from the image.
std::string hash_of(int n) {
  return fmt::format("{:08x}{}", n, std::string(56, 'e'));
}
std::string name_of(int n) {
  return site::export_name(hash_of(n));
}

// Lets a test tell a file left in place from one replaced by a new file, even when the contents
// are equal.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

class SiteBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = catalogue_.root() / "card";
    // The source row comes first because each photo row refers to its id, and its folder is where
    // add_photo puts the images.
    source_ = insert_source(root_.string());
    config_.template_name = "plain";
  }

  // A photo of the source: its file (unless `file` is false) and its row.
  void add_photo(int n, int width, int height, std::string taken_at, bool file = true,
                 std::optional<std::string> iptc = std::nullopt, bool is_360 = false) {
    const std::string relative = fmt::format("p{}.jpg", n);
    // Without the file, the row points at an original that does not exist, which the build has to
    // skip and count.
    if (file) make_image(root_ / relative, width, height);
    insert_photos({photos::Photo{.id = db::PhotoId(n),
                                 .sha256 = hash_of(n),
                                 .source_id = db::SourceId(source_),
                                 .relative_path = relative,
                                 .taken_at = std::move(taken_at),
                                 .iptc_json = std::move(iptc),
                                 .is_360 = is_360}});
  }
  db::CollectionId collection(const std::string& name, std::initializer_list<int64_t> photo_ids) {
    auto made = collections::create(name);
    EXPECT_TRUE(made) << made.error().message();
    EXPECT_TRUE(collections::add_photos(made->id, testing_support::photo_ids(photo_ids)));
    return made->id;
  }
  util::Result<site::BuildReport> build() {
    static const site::SiteAsset kFiles[] = {{"assets/viewer/view.js", "// the viewer"}};
    // Small designs stand in for the ones the application offers. The second has an if without a
    // condition, so it fails when rendered, and config_.template_name decides which is used. Each
    // call takes the staging lock anew and hands it to the build.
    const std::vector<site::SiteTemplate> designs = {
        {.name = "plain", .text = std::string(kTestDesign), .files = kFiles},
        {.name = "broken", .text = "{% if %}"}};
    return site::build_site_with(config_, designs, jobs::Events(recorder_), site::staging_lock());
  }
  fs::path staging() const { return catalogue_.default_folder() / "site_build"; }
  std::string page() { return plain(read_file(staging() / "index.html")); }

  // Declared first, so the catalogue exists before the members below and outlives them.
  TestCatalogue catalogue_;
  fs::path root_;
  int64_t source_ = 0;
  site::SiteConfig config_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(SiteBuildTest, GalleriesInSettingsOrderWithCoverFirstAndCounts) {
  add_photo(1, 600, 400, "2024-01-01 10:00:00", true, R"({"caption":"Old <one>"})");
  add_photo(2, 300, 600, "2024-03-01 10:00:00", true, std::nullopt, true);
  add_photo(3, 500, 500, "2024-02-01 10:00:00");
  add_photo(4, 500, 500, "2024-05-01 10:00:00", /*file=*/false);  // original gone
  const db::CollectionId sport = collection("Sport 2024", {1, 2, 3, 4});
  ASSERT_TRUE(collections::set_cover(sport, db::PhotoId(3)));
  const db::CollectionId cafe = collection("Café Société!", {2});
  const db::CollectionId empty = collection("Empty", {});
  // The unknown id 4242 is passed over without failing the build, and the collection listed twice
  // is published twice.
  config_.collection_ids = {sport, db::CollectionId(4242), cafe, empty, sport};

  auto report = build();
  ASSERT_TRUE(report) << report.error().message();
  // Four galleries: Sport, Café, Empty and Sport again. The images are 3 + 1 + 0 + 3 = 7, and
  // photo 4, whose original is gone, is skipped once in each of the two Sport passes.
  EXPECT_EQ(*report,
            (site::BuildReport{
                .staging_dir = staging().string(), .galleries = 4, .images = 7, .skipped = 2}));
  const auto lines = lines_of(page());
  // Seven lines of site values come before the galleries, and each of the four galleries takes one
  // line, so galleries start at index 7.
  ASSERT_EQ(lines.size(), 11u) << page();
  // The cover, photo 3, comes first although it is not the newest; the rest run from newest to
  // oldest, March before January. The 0 only fills position zero, so that {1} to {3} match the
  // photo numbers.
  const std::string sport_photos = fmt::format(
      " images/sport-2024/{3}|thumbs/sport-2024/{3}|500x500||false"
      " images/sport-2024/{2}|thumbs/sport-2024/{2}|300x600||true"
      " images/sport-2024/{1}|thumbs/sport-2024/{1}|600x400|Old &lt;one&gt;|false",
      0, name_of(1), name_of(2), name_of(3));
  EXPECT_EQ(lines[7], "gallery Sport 2024 #sport-2024 30.0:" + sport_photos);
  EXPECT_EQ(lines[8], fmt::format("gallery Café Société! #caf-soci-t 30.0: images/caf-soci-t/{0}|"
                                  "thumbs/caf-soci-t/{0}|300x600||true",
                                  name_of(2)));
  EXPECT_EQ(lines[9], "gallery Empty #empty 30.0:");
  EXPECT_EQ(lines[10], "gallery Sport 2024 #sport-2024 30.0:" + sport_photos);
  // One message for each published gallery, the repeated one included, and none for the unknown
  // id.
  EXPECT_EQ(
      recorder_->messages(),
      (std::vector<std::string>{
          "Preparing staging folder...", "Exporting collection \"Sport 2024\"...",
          "Exporting collection \"Café Société!\"...", "Exporting collection \"Empty\"...",
          "Exporting collection \"Sport 2024\"...", "Rendering template...", "Build complete."}));
  EXPECT_TRUE(fs::is_regular_file(staging() / "contact.php"));
  EXPECT_EQ(read_file(staging() / "assets" / "viewer" / "view.js"), "// the viewer");
  EXPECT_FALSE(fs::exists(staging() / "assets" / "portrait.jpg"));
}

TEST_F(SiteBuildTest, RebuildReusesExportsAndPrunesWhatLeftThePage) {
  // Larger than the web image may be: 3000x2000 is scaled to 2048 wide, and 2000 * 2048 / 3000
  // gives the height 1365 expected further down.
  add_photo(1, 3000, 2000, "2024-01-01 10:00:00");
  add_photo(2, 400, 300, "2024-02-01 10:00:00");
  const db::CollectionId news = collection("News", {1, 2});
  const db::CollectionId gone = collection("Gone", {2});
  config_.collection_ids = {news, gone};
  ASSERT_TRUE(build());
  // Taken before the second build, for comparison with the same file afterwards.
  const ino_t kept_inode = inode_of(staging() / "images" / "news" / name_of(1));
  write_file(staging() / "images" / "stray.txt", "a plain file stays");
  write_file(staging() / "images" / "old-slug" / "x.jpg", "a folder of no gallery goes");
  write_file(staging() / "notes.txt", "the rest of the folder is not touched");

  // Photo 2 leaves News, and the Gone collection is merely no longer selected. After this no
  // published gallery holds photo 2, so both of its exports have to disappear.
  ASSERT_TRUE(collections::remove_photos(news, testing_support::photo_ids({2})));
  config_.collection_ids = {news};
  auto report = build();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->images, 1u);
  // The same inode means the export was reused and not replaced by a newly written file.
  EXPECT_EQ(inode_of(staging() / "images" / "news" / name_of(1)), kept_inode);
  // The reused pair reports the web image's size.
  EXPECT_NE(
      page().find(fmt::format("images/news/{}|thumbs/news/{}|2048x1365", name_of(1), name_of(1))),
      std::string::npos)
      << page();
  // The complete listing shows that the pruning stays within images/ and thumbs/: the folders gone
  // and old-slug are missing, while stray.txt and notes.txt remain.
  EXPECT_EQ(paths_below(staging()),
            (std::vector<std::string>{
                "assets/", "assets/viewer/", "assets/viewer/view.js", "contact.php", "images/",
                "images/news/", "images/news/" + name_of(1), "images/stray.txt", "index.html",
                "notes.txt", "thumbs/", "thumbs/news/", "thumbs/news/" + name_of(1)}));
}

TEST_F(SiteBuildTest, PortraitAndTheContextOfTheDesign) {
  add_photo(1, 200, 100, "2024-01-01 10:00:00");
  config_.collection_ids = {collection("One", {1})};
  config_.site_title = "Ann's <Pictures>";
  config_.site_url = "  https://pictures.example/// ";
  config_.about_text = "One\r\n\r\nTwo\n\n\n\nThree  ";
  config_.socials = {{"Insta", "https://i.example/ann", "instagram"}};
  config_.watermark_text = "W";
  config_.contact_email = "a@b.example";
  config_.contact_phone = "123";
  config_.tagline = "Tag";
  config_.photographer_name = "Ann";
  config_.portrait_path = (catalogue_.root() / "me.png").string();
  make_image(config_.portrait_path, 400, 300);

  ASSERT_TRUE(build());
  const auto lines = lines_of(page());
  EXPECT_EQ(lines[0], "title=Ann's &lt;Pictures&gt;");
  EXPECT_EQ(lines[1], "url=https://pictures.example");
  const std::time_t now = std::time(nullptr);
  // The year is compared in UTC, and tm_year counts from 1900.
  std::tm utc{};
  gmtime_r(&now, &utc);
  EXPECT_EQ(lines[2], fmt::format("year={}", utc.tm_year + 1900));
  EXPECT_EQ(lines[3], "portrait=assets/portrait.jpg");
  EXPECT_EQ(lines[4], "about=[One][Two][Three]");
  EXPECT_EQ(lines[5], "socials=[Insta https://i.example/ann instagram]");
  // The colour, both fonts and the caption switch are not set by this test, so these are the
  // values a new configuration gives.
  EXPECT_EQ(lines[6], "style=#F26B1F Playfair Display Inter true W a@b.example 123 Tag Ann");
  // A small portrait is enlarged: 400x300 becomes 900 wide and 300 * 900 / 400 = 675 high. The PNG
  // has also become a JPEG by name.
  EXPECT_EQ(run_tool({"identify", "-format", "%w %h %[channels]",
                      (staging() / "assets" / "portrait.jpg").string()}),
            "900 675 srgb");

  // A portrait in a format the build does not read: the site has none, and the old one goes.
  config_.portrait_path = (catalogue_.root() / "me.tiff").string();
  // The image is a real one, so it is its format that keeps it off the page. The build still
  // succeeds, with an empty address in the context.
  make_image(config_.portrait_path, 400, 300);
  ASSERT_TRUE(build());
  EXPECT_EQ(lines_of(page())[3], "portrait=");
  EXPECT_FALSE(fs::exists(staging() / "assets" / "portrait.jpg"));
}

TEST_F(SiteBuildTest, Failures) {
  // Nothing selected: nothing on disk is touched.
  auto none = build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "No collections selected — tick at least one collection to publish.");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(recorder_->messages().empty());

  add_photo(1, 200, 100, "2024-01-01 10:00:00");
  config_.collection_ids = {collection("One", {1})};
  // The two designs fail at different stages: the first is not found by name, the second is found
  // but cannot be rendered. Both come after the export step, so the photo's file exists in either
  // case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain", "unknown template"},  // names are matched exactly
      {"broken", "site.html"},        // the engine's message names the design
  };
  for (const auto& [design, error] : cases) {
    SCOPED_TRACE(design);
    config_.template_name = design;
    auto failed = build();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find(error), std::string::npos) << failed.error().message();
    // The exports were made before the design was looked for; no page is left.
    EXPECT_TRUE(fs::is_regular_file(staging() / "images" / "one" / name_of(1)));
    EXPECT_FALSE(fs::exists(staging() / "index.html"));
    // A failed build must not end by announcing success.
    EXPECT_NE(recorder_->messages().back(), "Build complete.");
  }
}

TEST_F(SiteBuildTest, BuildsWaitForTheStagingLock) {
  add_photo(1, 200, 100, "2024-01-01 10:00:00");
  config_.collection_ids = {collection("One", {1})};
  // Installed before the settings are saved and kept until the thread has finished, so that saving
  // and building use a store in memory instead of the system's.
  credentials::use_store_for_testing(std::make_shared<credentials::MemoryStore>());
  ASSERT_TRUE(site::save_config(config_));
  std::atomic<bool> released = false;
  // Called on the second thread for each event, hence the atomic flag. Any progress reported while
  // the lock is still held here fails the test.
  recorder_->on_event = [&] { EXPECT_TRUE(released.load()) << "a build ran under another's lock"; };
  site::StagingLock held = site::staging_lock();
  // Unlike the fixture's build(), this entry point is given no lock, configuration or designs. It
  // has to take the lock itself and read the settings saved above.
  std::thread second([&] { EXPECT_FALSE(site::build_site(jobs::Events(recorder_))); });
  // Set before the unlock. In the other order the second build could report progress between the
  // two steps and fail the test wrongly.
  released = true;
  held.unlock();
  // The thread uses this function's locals by reference, so it must end before they do and before
  // the credential store is put back.
  second.join();
  credentials::use_store_for_testing(nullptr);
  // The stored settings name a design the test does not have; it got as far as looking for it.
  EXPECT_EQ(recorder_->messages().back(), "Rendering template...");
}

}  // namespace
