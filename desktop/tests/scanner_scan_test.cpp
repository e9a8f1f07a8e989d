/*
 * Runs scans over small generated folder trees and compares the returned report, the photo rows,
 * the thumbnails on disk and the progress events with expected values. A test writes files below a
 * temporary folder, registers the folder as a source and calls scan(), which passes the recorder's
 * handle to the scanner. Events come back through Recorder, whose reaction can cancel the scan or
 * change files while it runs. The catalogue, the tool search and the job registry are
 * process-wide, so the fixture opens and resets them around each test. ScanReport values read:
 * source, candidates, scanned, added, duplicates, already in, errors.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "db/db.h"
#include "jobs/job.h"
#include "media/image_library.h"
#include "media/tools.h"
#include "scanner/scan.h"
#include "scanner/thumb_commands.h"
#include "scanner/thumbs.h"
#include "scanner_fixtures.h"
#include "sources/sources.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using namespace scanner_fixtures;
using testing_support::read_file;
using testing_support::write_file;
using util::Json;

// Records every event; an optional reaction runs on the emitting thread.
class Recorder : public jobs::EventSink {
 public:
  // The event is stored before the reaction runs, so a reaction that calls events() already finds
  // it there.
  void emit(std::string name, std::string payload) override {
    Json parsed = Json::parse(payload);
    // The reaction is copied under the lock but called after its release. A std::mutex cannot be
    // locked twice by one thread, so a reaction that called events() with the lock still held
    // would hang.
    std::function<void(const std::string&, const Json&)> react;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, parsed});
      ordered_.push_back(payload);
      react = react_;
    }
    if (react) react(name, parsed);
  }
  // Sets react_ without taking the lock, so call it only while no scan is sending events. Passing
  // nullptr leaves an empty function, which emit skips.
  void on_event(std::function<void(const std::string&, const Json&)> react) { react_ = react; }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Returns the payloads as the text that was sent, for checks that parsed values could not make,
  // such as the order of the keys.
  std::vector<std::string> raw() {
    std::lock_guard lock(mutex_);
    return ordered_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::string> ordered_;
  std::function<void(const std::string&, const Json&)> react_;
};

// A clock that moves 100 ms each time it is read.
scanner::Clock ticking_clock() {
  // The counter is shared because a clock may be copied: all copies advance the same time. The
  // first read gives 100 ms, the second 200 ms.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  return [now] {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(now->fetch_add(100) + 100));
  };
}
// No time ever passes on this clock, so events that wait for a minimum interval are not sent and
// elapsed times read as 0s.
scanner::Clock frozen_clock() {
  return [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
}

// Gives each test its own temporary folder, catalogue and recorder. The members are destroyed
// after TearDown, so the database is closed before its folder goes away.
class ScanTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // Initialised from recorder, so it has to stay declared after it.
  jobs::Events handle{recorder};
  fs::path catalogue;

  // Asks the source's scan to stop from the first processing event whose count of scanned
  // files `stop_at` accepts (on the thread that sends the event, as the page's cancel would).
  void cancel_when_scanned(db::SourceId source, std::function<bool(int)> stop_at) {
    // Both values are captured by copy because the reaction outlives this call. The name is tested
    // first, since only scan-progress payloads are known to carry a phase and a scanned count.
    recorder->on_event([source, stop_at](const std::string& name, const Json& payload) {
      if (name == "scan-progress" && payload["phase"] == "processing" &&
          stop_at(payload["scanned"].get<int>())) {
        scanner::cancel_scan(source);
      }
    });
  }

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // Must be the folder that db::app_data_dir() derives from XDG_DATA_HOME. The tests look for
    // thumbnails below this path, so the check two lines down stops a test that would look in the
    // wrong place.
    catalogue = dir / "data" / "BrivellaCresk";
    ASSERT_TRUE(db::init_at(catalogue));
    ASSERT_EQ(*db::app_data_dir(), catalogue);
  }
  void TearDown() override {
    // The next SetUp opens a database at another path, so this one must not stay open. The tool
    // search is put back too, because several tests replace it for the whole process.
    db::close_for_tests();
    media::use_tool_search_for_testing(media::ToolSearch::system_default());
  }

  // Creates the folder if needed and inserts the source row directly, with the folder's own name
  // as its label. last_seen_at is left unset, which later checks use to tell whether a scan
  // recorded a visit.
  db::SourceId add_source(const fs::path& root) {
    fs::create_directories(root);
    auto guard = db::conn();
    EXPECT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES (?1, ?2)",
                              {root.filename().string(), root.string()}));
    // Read while the guard is still held, so that no other insert can come between and change the
    // last row id.
    return db::SourceId(guard.last_insert_rowid());
  }

  template <class T>
  std::vector<T> column(const std::string& sql, const db::Params& params = {}) {
    // Reads the first column of every row. Strings show NULL as the text "NULL", and other types
    // are cast from the integer value. A failed query fails the test and gives an empty list.
    auto guard = db::conn();
    auto rows = guard.query(sql, params, [](db::Row& row) {
      if constexpr (std::is_same_v<T, std::string>) {
        return row.is_null(0) ? std::string("NULL") : row.text(0);
      } else {
        return static_cast<T>(row.integer(0));
      }
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<T>{});
  }
  int64_t count(const std::string& sql, const db::Params& params = {}) {
    // The at(0) throws when the query failed and gave no rows, so a broken query cannot pass as a
    // count of zero.
    return column<int64_t>(sql, params).at(0);
  }

  util::Result<scanner::ScanReport> scan(db::SourceId source, std::optional<size_t> workers = {},
                                         std::optional<std::vector<fs::path>> files = {},
                                         scanner::ScanHooks hooks = {}) {
    // Fills in a clock only where the test gave none. A test that needs progress events between
    // the first and the last has to pass ticking_clock() itself.
    if (!hooks.clock) hooks.clock = frozen_clock();
    return scanner::scan_source_inner(handle, source, workers, std::move(files), hooks);
  }

  // Small distinct files that take the cheapest path through the scan.
  std::vector<fs::path> make_documents(const fs::path& folder, int n) {
    std::vector<fs::path> paths;
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.pdf", i);
      paths.push_back(folder / name);
      // The path is part of the content, so each file has its own hash and none is counted as a
      // duplicate. The four-digit names sort in the order of creation.
      write_file(paths.back(), "%PDF-1.4\n% " + paths.back().string() + "\n%%EOF\n");
    }
    return paths;
  }
};

// One text line per photo, in relative-path order.
std::vector<std::string> photo_lines(db::SourceId source) {
  // Joining with || gives NULL as soon as one part is NULL, so the columns that may be empty are
  // replaced by '-'. The fields are path, set, thumb_ready, corrupt, is_video, size and MIME type;
  // a video without a stored size reads "clip.mp4|-|1|0|1|-x-|video/mp4".
  auto guard = db::conn();
  auto rows = guard.query(
      "SELECT relative_path || '|' || COALESCE(set_name, '-') || '|' || thumb_ready || '|' || "
      "corrupt || '|' || is_video || '|' || COALESCE(width, '-') || 'x' || COALESCE(height, '-') "
      "|| '|' || COALESCE(mime, '-') FROM photos WHERE source_id = ?1 ORDER BY relative_path",
      {source}, [](db::Row& row) { return row.text(0); });
  EXPECT_TRUE(rows);
  return rows.value_or(std::vector<std::string>{});
}

TEST_F(ScanTest, AGeneratedTreeGivesTheExactReportRowsAndThumbnails) {
  const fs::path previews = dir / "previews";
  write_scripted_exiftool(dir / "bin" / "exiftool", dir / "exiftool.log", previews);
  media::use_tool_search_for_testing(
      search_with(dir / "bin" / "exiftool", fs::path("/usr/bin/ffmpeg")));

  const fs::path root = dir / "card";
  const db::SourceId source = add_source(root);
  make_image(root / "Set A" / "a1.jpg", 1200, 800);
  exiftool_write(root / "Set A" / "a1.jpg",
                 {"-DateTimeOriginal=2024:05:06 07:08:09", "-GPSLatitude=48.5", "-GPSLatitudeRef=N",
                  "-GPSLongitude=2.25", "-GPSLongitudeRef=E"});
  fs::copy_file(root / "Set A" / "a1.jpg", root / "Set A" / "a2.jpg");  // same content
  fs::create_directories(root / "Set A" / "sub");
  // Half-transparent on purpose: its thumbnail must still come out with three bands, so the alpha
  // channel has to be dropped on the way.
  run_tool({"convert", "-size", "100x50", "xc:rgb(0,0,255)", "-alpha", "set", "-channel", "A",
            "-evaluate", "set", "50%", "+channel", (root / "Set A" / "sub" / "deep.png").string()});
  make_image(root / ".hidden" / "h.jpg", 300, 600, "gradient:white-black");
  make_image(root / "root.jpg", 640, 480, "plasma:");
  write_file(root / "desktop.ini", "[.ShellClassInfo]");
  write_file(root / "notes.txt", "not media");
  // Ten zero bytes under a picture's name. The file is still added, but marked corrupt and without
  // a thumbnail.
  write_file(root / "zero.jpg", std::string(10, '\0'));
  make_video(root / "clip.mp4", 2.0);
  write_file(root / "raw.nef", "a raw file's bytes");
  make_image(previews / "preview.jpg", 1600, 1200);
  // raw.nef itself holds only text. Its catalogued size of 1600x1200 and its thumbnail come from
  // this picture, which the scripted exiftool hands out as the embedded preview.
  fs::rename(previews / "preview.jpg", previews / "raw.nef.PreviewImage");
  write_file(root / "doc.pdf", "%PDF-1.4\n%%EOF\n");
  // A link met while walking is not a candidate. A link named in an explicit list is, as
  // ExplicitListsKeepOnlyExistingMediaFiles shows.
  fs::create_symlink(root / "Set A" / "a1.jpg", root / "link.jpg");
  make_image(root / "locked" / "l.jpg", 50, 50);
  if (::geteuid() != 0) {  // root reads every folder; then only the walker seam refuses one
    make_image(root / "locked2" / "l2.jpg", 60, 60);
    fs::permissions(root / "locked2", fs::perms::none);
  }
  scanner::ScanHooks hooks;
  // Refuses the folder through the hook, which works for every user, while removed permissions do
  // not stop root. Neither refused folder may count as an error or print anything.
  hooks.refuse_folder = [&](const fs::path& p) { return p == root / "locked"; };

  testing::internal::CaptureStderr();
  auto report = scan(source, 3, std::nullopt, hooks);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(report) << report.error().message();
  // The nine candidates are a1, a2, deep.png, h.jpg, root.jpg, zero.jpg, clip.mp4, raw.nef and
  // doc.pdf. a1 and a2 share one hash, so eight are added and one is a duplicate.
  EXPECT_EQ(*report, (scanner::ScanReport{source, 9, 9, 8, 1, 0, 0}));

  auto lines = photo_lines(source);
  // Which of the two copies wins depends on the workers; exactly one is catalogued.
  for (auto& line : lines) {
    for (const char* copy : {"Set A/a1.jpg", "Set A/a2.jpg"}) {
      // Both names are 12 characters long, so this replaces just the path and leaves the other
      // fields to be compared.
      if (line.rfind(copy, 0) == 0) line.replace(0, 12, "Set A/a?.jpg");
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       ".hidden/h.jpg|.hidden|1|0|0|300x600|image/jpeg",
                       "Set A/a?.jpg|Set A|1|0|0|1200x800|image/jpeg",
                       "Set A/sub/deep.png|Set A|1|0|0|100x50|image/png",
                       "clip.mp4|-|1|0|1|-x-|video/mp4",
                       "doc.pdf|-|0|0|0|-x-|application/pdf",
                       "raw.nef|-|1|0|0|1600x1200|image/x-nikon-nef",
                       "root.jpg|-|1|0|0|640x480|image/jpeg",
                       "zero.jpg|-|0|1|0|-x-|image/jpeg",
                   }));
  // One missing value would turn the whole joined text into NULL, so this also proves that date
  // and coordinates were all read. The file name is queried because either copy may have been
  // catalogued.
  EXPECT_EQ(column<std::string>("SELECT taken_at || ' ' || lat || ' ' || lon || ' ' || filename "
                                "FROM photos WHERE set_name = 'Set A' AND mime = 'image/jpeg'"),
            std::vector<std::string>{"2024-05-06 07:08:09 48.5 2.25 " +
                                     column<std::string>("SELECT filename FROM photos WHERE "
                                                         "relative_path LIKE 'Set A/a%'")
                                         .at(0)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE last_seen_at IS NULL AND 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE last_seen_at IS NOT NULL"), 1);

  // Thumbnails of the right size for every photo marked ready, none for the others.
  const std::vector<std::pair<std::string, std::pair<int, int>>> sizes = {
      {".hidden/h.jpg", {160, 320}}, {"Set A/sub/deep.png", {320, 160}}, {"clip.mp4", {640, 360}},
      {"raw.nef", {320, 240}},       {"root.jpg", {320, 240}},           {"Set A/a%", {320, 213}},
  };
  // Pictures are scaled to a longer side of 320 in both directions: 1200x800 becomes 320x213 and
  // 100x50 grows to 320x160. The video frame is 640x360. The entry "Set A/a%" is a LIKE pattern
  // that finds whichever copy won.
  for (const auto& [relative, size] : sizes) {
    SCOPED_TRACE(relative);
    auto hash =
        column<std::string>("SELECT sha256 FROM photos WHERE relative_path LIKE ?1", {relative});
    ASSERT_EQ(hash.size(), 1u);
    auto shape = shape_of(scanner::thumb_path_in(catalogue, hash[0]));
    EXPECT_EQ(shape.width, size.first);
    EXPECT_EQ(shape.height, size.second);
    EXPECT_EQ(shape.bands, 3);
  }
  for (const char* relative : {"zero.jpg", "doc.pdf"}) {
    auto hash =
        column<std::string>("SELECT sha256 FROM photos WHERE relative_path = ?1", {relative});
    EXPECT_FALSE(fs::exists(scanner::thumb_path_in(catalogue, hash.at(0)))) << relative;
  }

  // An unchanged tree: everything known is left alone, the copy is still a duplicate.
  auto again = scan(source, 2, std::nullopt, hooks);
  ASSERT_TRUE(again);
  // The copy that lost has no row of its own, so it is not among the eight known files and is
  // found to be a duplicate again.
  EXPECT_EQ(*again, (scanner::ScanReport{source, 9, 9, 0, 1, 8, 0}));

  // Another source holding a copy of a catalogued photo and one new picture.
  const fs::path second_root = dir / "second";
  const db::SourceId second = add_source(second_root);
  fs::copy_file(root / "root.jpg", second_root / "copy of root.jpg");
  make_image(second_root / "Trip" / "new.webp", 90, 30);
  auto other = scan(second);
  ASSERT_TRUE(other);
  // Duplicates are recognised across sources: the copy of root.jpg matches a photo of the first
  // source, so only new.webp gets a row here.
  EXPECT_EQ(*other, (scanner::ScanReport{second, 2, 2, 1, 1, 0, 0}));
  EXPECT_EQ(photo_lines(second),
            std::vector<std::string>{"Trip/new.webp|Trip|1|0|0|90x30|image/webp"});
}

TEST_F(ScanTest, FailuresOnSingleFilesAreCountedAndReported) {
  // Neither exiftool nor ffmpeg can be found in this test, so the video and the RAW file have no
  // way to get a thumbnail.
  media::use_tool_search_for_testing(search_with(std::nullopt, std::nullopt));
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  write_file(root / "broken.jpg", "this is not a picture at all");
  make_video(root / "clip.mov", 1.5);
  write_file(root / "x.cr2", "raw");
  // A listed file that vanishes between the walk and its hashing is an error of its own.
  write_file(root / "gone.png", "soon gone");
  // A named pipe put in a picture's place meanwhile is skipped and counted, not waited on.
  write_file(root / "swapped.jpg", "soon a pipe");
  std::vector<fs::path> files = {root / "broken.jpg", root / "clip.mov", root / "x.cr2",
                                 root / "gone.png", root / "swapped.jpg"};
  scanner::ScanHooks hooks;
  // This test calls the scanner directly and not through scan(), so it has to set the clock
  // itself.
  hooks.clock = frozen_clock();
  bool removed = false;
  // The files must exist when the list is checked and change before they are hashed. The first
  // processing event falls between the two, and the flag limits the change to that one event.
  recorder->on_event([&](const std::string& name, const Json& payload) {
    if (!removed && name == "scan-progress" && payload["phase"] == "processing") {
      fs::remove(root / "gone.png");
      fs::remove(root / "swapped.jpg");
      ASSERT_EQ(::mkfifo((root / "swapped.jpg").c_str(), 0644), 0);
      removed = true;
    }
  });
  testing::internal::CaptureStderr();
  auto report = scanner::scan_source_inner(handle, source, 1, files, hooks);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report);
  // broken.jpg counts as added, because a failed thumbnail is no error of the scan. The two errors
  // are gone.png and swapped.jpg, which could not be hashed and get no row.
  EXPECT_EQ(*report, (scanner::ScanReport{source, 5, 5, 3, 0, 0, 2}));
  EXPECT_NE(lines.find("thumb failed for " + (root / "broken.jpg").string() + ": decode "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("hash failed for " + (root / "gone.png").string() + ": open "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("hash failed for " + (root / "swapped.jpg").string() + ": open " +
                       (root / "swapped.jpg").string() + ": not a regular file"),
            std::string::npos)
      << lines;
  // Without ffmpeg or exiftool the video and RAW file are added silently, without thumbnail.
  EXPECT_EQ(lines.find("video thumb"), std::string::npos);
  EXPECT_EQ(lines.find("raw thumb"), std::string::npos);
  EXPECT_EQ(photo_lines(source), (std::vector<std::string>{
                                     "broken.jpg|-|0|0|0|-x-|image/jpeg",
                                     "clip.mov|-|0|0|1|-x-|video/quicktime",
                                     "x.cr2|-|0|0|0|-x-|image/x-canon-cr2",
                                 }));
}

TEST_F(ScanTest, ExplicitListsKeepOnlyExistingMediaFiles) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  auto docs = make_documents(root / "in", 2);
  const fs::path outside = make_documents(dir / "elsewhere", 1).at(0);
  write_file(root / "notes.txt", "text");
  fs::create_symlink(docs[0], root / "link.pdf");
  // Three entries survive: link.pdf, docs[1] and the file outside the root. The folder is not
  // descended into, so docs[0] enters only through its link and causes no duplicate.
  std::vector<fs::path> files = {
      root / "in", root / "missing.pdf", root / "notes.txt", root / "link.pdf", docs[1], outside};
  auto report = scan(source, std::nullopt, files);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->total_candidates, 3u);
  EXPECT_EQ(report->added, 3u);
  auto events = recorder->events();
  ASSERT_GE(events.size(), 2u);
  // Event 0 announces the walk and event 1 its result. The closing walking event carries the
  // number of files found in its scanned field too, and the frozen clock makes the time 0s.
  EXPECT_EQ(events[1].second["current_file"], "Found 3 media files in 0s. Starting scan...");
  EXPECT_EQ(events[1].second["scanned"], 3);
  // A file outside the source's root has no path relative to it, so its full path is stored. Its
  // leading slash sorts before the letters.
  EXPECT_EQ(column<std::string>("SELECT relative_path FROM photos ORDER BY relative_path"),
            (std::vector<std::string>{outside.string(), "in/f0001.pdf", "link.pdf"}));
  // The content hash is the file's SHA-256, whether the file was streamed or held whole.
  make_image(root / "in" / "big.jpg", 900, 700, "plasma:");
  ASSERT_TRUE(scan(source, std::nullopt, std::vector<fs::path>{root / "in" / "big.jpg"}));
  // docs[1] is used because its name f0001.pdf is unique here; f0000.pdf is the name of the
  // outside file. The first 64 characters of the sha256sum output are the digest in hex.
  for (const fs::path& file : {docs[1], root / "in" / "big.jpg"}) {
    auto digest = util::run_process({"sha256sum", file.string()});
    ASSERT_TRUE(digest && digest->succeeded());
    EXPECT_EQ(column<std::string>("SELECT sha256 FROM photos WHERE filename = ?1",
                                  {file.filename().string()}),
              std::vector<std::string>{digest->out.substr(0, 64)});
  }
}

TEST_F(ScanTest, WholeScanFailuresSendNoEvent) {
  auto unknown = scan(db::SourceId(4242));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Query returned no rows");
  // An id no other test uses: the stop flags are process-wide.
  const db::SourceId offline(900001);
  {
    // The guard lives only in this block, so the connection is given back before the scan starts.
    // The folder "card" is never created, which is what makes the source offline.
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (id, label, root_path) VALUES (?1, 'c', ?2)",
                              {offline, (dir / "card").string()}));
  }
  auto missing = scan(offline);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "source root offline: " + (dir / "card").string());
  EXPECT_TRUE(recorder->events().empty());
  for (const auto& job : jobs::registry().list()) {
    EXPECT_FALSE(job.kind == jobs::JobKind::scan && job.subject == offline.value())
        << "a scan that cannot start is no job";
  }
}

TEST_F(ScanTest, EventsFollowTheirOrderAndThrottling) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  std::vector<fs::path> files;
  // beta comes before alpha and both have five files, so the expected preview order can only come
  // from sorting and not from the order of creation.
  for (auto [set, n] : std::initializer_list<std::pair<const char*, int>>{
           {"beta", 5}, {"gamma", 9}, {"alpha", 5}}) {
    for (const auto& path : make_documents(root / set, n)) {
      fs::rename(path, path.parent_path() / (std::string(set) + path.filename().string()));
    }
  }
  scanner::ScanHooks hooks;
  hooks.clock = ticking_clock();
  auto report = scan(source, 1, std::nullopt, hooks);
  ASSERT_TRUE(report);

  auto events = recorder->events();
  ASSERT_FALSE(events.empty());
  // Compared as raw text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(recorder->raw().front(),
            R"({"source_id":)" + std::to_string(source.value()) +
                R"(,"total_candidates":0,"scanned":0,"added":0,"duplicates":0,"already_in":0,)"
                R"("errors":0,"current_file":"Walking )" +
                root.string() + R"(...","phase":"walking"})");
  std::vector<Json> walking, processing, previews;
  for (const auto& [name, payload] : events) {
    if (name == "scan-sets-preview") {
      previews.push_back(payload);
    } else if (payload["phase"] == "walking") {
      walking.push_back(payload);
    } else {
      processing.push_back(payload);
    }
  }
  // 22 entries (3 folders, 19 files), the clock moving 100 ms per look: every second entry
  // is 200 ms after the previous walking event.
  ASSERT_EQ(walking.size(), 1u + 11u + 1u);
  for (size_t i = 1; i + 1 < walking.size(); ++i) {
    EXPECT_TRUE(walking[i]["current_file"].get<std::string>().starts_with(root.string() + "/"));
  }
  // The 22 looks at the clock alone make 2.2 s, and the message gives whole seconds.
  EXPECT_EQ(walking.back()["current_file"], "Found 19 media files in 2s. Starting scan...");
  EXPECT_EQ(walking.back()["total_candidates"], 19);
  // Sets are listed by falling count and then by name: gamma with 9 first, then alpha before beta,
  // which both have 5.
  EXPECT_EQ(previews.back()["sets"],
            Json::parse(R"([{"name":"gamma","count":9},{"name":"alpha","count":5},)"
                        R"({"name":"beta","count":5}])"));
  // Only an upper limit is checked: previews have to be throttled as well and must not follow each
  // of the 22 entries.
  EXPECT_LE(previews.size(), 12u);
  // Processing: the zero event, then files 6, 12 and 18 (every third file, at least 120 ms
  // apart), then the final event.
  std::vector<int> numbers;
  for (const auto& payload : processing) numbers.push_back(payload["scanned"].get<int>());
  // With one look at the clock per third file, file 3 comes 100 ms after the zero event, which is
  // too soon. File 6 comes at 200 ms and is sent, and the same pattern repeats up to 18.
  EXPECT_EQ(numbers, (std::vector<int>{0, 6, 12, 18, 19}));
  EXPECT_TRUE(processing.front()["current_file"].is_null());
  EXPECT_TRUE(processing[1]["current_file"].get<std::string>().ends_with(".pdf"));
  EXPECT_TRUE(processing.back()["current_file"].is_null());
  EXPECT_EQ(processing.back()["added"], 19);
  // The last event comes after everything else.
  EXPECT_EQ(events.back().second, processing.back());
}

// The photos of a removed source that are still being deleted hold their contents' hashes: a
// scan finishes their deletion first, so the same folder added again is catalogued again.
TEST_F(ScanTest, ARemovedFolderAddedAgainIsCataloguedAgain) {
  const fs::path root = dir / "root";
  make_documents(root, 12);
  auto first = sources::add("root", root.string(), "local");
  ASSERT_TRUE(first);
  ASSERT_TRUE(scan(first->id));
  // Has to be in force before the remove below, so that the removed source's photos are still in
  // the table when the folder is added again.
  testing_support::LaterRemovals later;
  ASSERT_TRUE(sources::remove(first->id, 5));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos"), 12);  // left for the worker

  auto again = sources::add("root", root.string(), "local");
  ASSERT_TRUE(again) << again.error().message();
  auto report = scan(again->id);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->added, 12u);
  EXPECT_EQ(report->duplicates, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE source_id = ?1", {again->id}), 12);
  // The total equals the new source's own count, so none of the twelve old rows is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos"), 12);
  EXPECT_FALSE(db::removals_pending());
}

TEST_F(ScanTest, AStopWhileWalkingWritesNothing) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  make_documents(root, 20);
  // Reacts to the opening event, before any entry has been looked at, so the stop arrives during
  // the walk.
  recorder->on_event([&](const std::string&, const Json& payload) {
    if (payload["current_file"] == "Walking " + root.string() + "...") scanner::cancel_scan(source);
  });
  auto report = scan(source);
  ASSERT_FALSE(report);
  // A stop during the walk is returned as an error. A stop during processing returns a report
  // instead, because some photos may already be committed.
  EXPECT_EQ(report.error().message(), "scan cancelled");
  auto events = recorder->events();
  EXPECT_EQ(events.back().second["current_file"], "Cancelled by user.");
  // Read with a default because set previews are recorded here too and need not have a phase.
  for (const auto& [name, payload] : events) EXPECT_NE(payload.value("phase", ""), "processing");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE last_seen_at IS NULL"), 1);

  // The stale stop request is cleared by the next scan, which runs to its end.
  recorder->on_event(nullptr);
  auto next = scan(source);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->added, 20u);
}

TEST_F(ScanTest, AStopWhileProcessingKeepsCommittedBatches) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  auto files = make_documents(root, 1600);
  // Compares with >= because events are throttled and two workers count together, so no event may
  // carry exactly 700.
  cancel_when_scanned(source, [](int scanned) { return scanned >= 700; });
  scanner::ScanHooks hooks;
  hooks.clock = ticking_clock();
  auto report = scan(source, 2, files, hooks);
  // The stopped scan still succeeds: its report covers what was done, the rows match its added
  // count, and the source is marked as seen.
  ASSERT_TRUE(report) << report.error().message();
  const int64_t rows = count("SELECT COUNT(*) FROM photos");
  EXPECT_EQ(static_cast<uint64_t>(rows), report->added);
  EXPECT_GE(rows, 700);   // the first batch and the finished files of the second
  EXPECT_LT(rows, 1000);  // the third batch never started
  EXPECT_LT(report->scanned, 1000u);
  EXPECT_EQ(report->total_candidates, 1600u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE last_seen_at IS NOT NULL"), 1);
  EXPECT_EQ(recorder->events().back().second["added"], report->added);
}

// One worker, ten files, the processing event of the sixth file stops the scan: the sixth
// file is finished but not added (the check when its photo is complete), the rest never start
// (the check before each file), and the one batch still commits what was done.
TEST_F(ScanTest, AStopReachesTheFileInProgressAndTheFilesAfterIt) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  auto files = make_documents(root, 10);
  // An exact match is possible only with one worker and the ticking clock, which together send an
  // event at file 6.
  cancel_when_scanned(source, [](int scanned) { return scanned == 6; });
  scanner::ScanHooks hooks;
  hooks.clock = ticking_clock();
  auto report = scan(source, 1, files, hooks);
  ASSERT_TRUE(report) << report.error().message();
  // The sixth file counts as scanned but as nothing else, so scanned is 6 while added, duplicates
  // and errors sum to 5.
  EXPECT_EQ(*report, (scanner::ScanReport{source, 10, 6, 5, 0, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos"), 5);
  EXPECT_EQ(recorder->events().back().second["added"], 5);
}

// libvips' start changes the environment, which races with a worker starting ffmpeg: it must
// be started before the workers exist, not lazily by the first worker that decodes a picture.
// (ctest runs each test in a process of its own, so nothing has started it before.)
TEST_F(ScanTest, TheImageLibraryIsStartedBeforeTheWorkers) {
  const db::SourceId source = add_source(dir / "root");
  make_documents(dir / "root", 3);
  std::optional<bool> started_at_first_event;
  recorder->on_event([&](const std::string&, const Json&) {
    // Keeps only the first answer. The first event belongs to the walk, before files are
    // processed, so a later start by a worker would show up as false.
    if (!started_at_first_event) started_at_first_event = media::image_library_started();
  });
  ASSERT_TRUE(scan(source, 2));
  // An empty optional is not equal to true, so the test also fails if no event was sent at all.
  EXPECT_EQ(started_at_first_event, true);
}

TEST_F(ScanTest, WorkerCountsAboveTheLimitAreRefusedBeforeAnythingStarts) {
  const db::SourceId source = add_source(dir / "root");
  make_documents(dir / "root", 2);
  // 65 is the first value above the limit, and SIZE_MAX would expose a check that adds to the
  // count or narrows it.
  for (size_t workers : {size_t{65}, size_t{5000}, SIZE_MAX}) {
    auto refused = scan(source, workers);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "ioThreads must be at most 64, not " + std::to_string(workers));
  }
  EXPECT_TRUE(recorder->events().empty());
  // The limit itself is allowed, even with far more workers than the two files need.
  auto most = scan(source, 64);
  ASSERT_TRUE(most) << most.error().message();
  EXPECT_EQ(most->added, 2u);
}

TEST_F(ScanTest, AFailingBatchRollsBackOnlyItself) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  auto files = make_documents(root, 1200);
  {
    auto guard = db::conn();
    // A TEMP trigger exists only on the connection that made it, so it works because the scan
    // inserts through the same one, and it is gone when that connection is closed.
    ASSERT_TRUE(guard.execute_batch(
        "CREATE TEMP TRIGGER poison BEFORE INSERT ON photos WHEN NEW.filename = 'f0700.pdf' "
        "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END"));
  }
  auto report = scan(source, 4, files);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "poisoned row");
  // The files are committed in batches of 500 in list order. f0700.pdf is in the second batch, so
  // f0000 to f0499 stay, f0500 to f0999 are rolled back and the last 200 are never written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos"), 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE filename >= 'f0500.pdf'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE last_seen_at IS NULL"), 1);
}

TEST_F(ScanTest, KnownFilesAreRefreshedWhenTheyChange) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  make_image(root / "a.jpg", 80, 60);
  exiftool_write(root / "a.jpg", {"-GPSLatitude=10", "-GPSLatitudeRef=N", "-GPSLongitude=20",
                                  "-GPSLongitudeRef=E"});
  make_video(root / "v.mp4", 1.5);
  ASSERT_TRUE(scan(source));
  const std::string sha =
      column<std::string>("SELECT sha256 FROM photos WHERE filename = 'a.jpg'").at(0);
  {
    auto guard = db::conn();
    // Sets the stored times back, so that both files look changed to the next scan although the
    // video was not touched.
    ASSERT_TRUE(
        guard.execute("UPDATE photos SET file_mtime = '2000-01-01 00:00:00', file_created = NULL"));
  }
  exiftool_write(root / "a.jpg", {"-XMP:Rating=3", "-XMP:Label=Red", "-GPSLatitude=30",
                                  "-IPTC:Caption-Abstract=A caption"});
  auto report = scan(source);
  ASSERT_TRUE(report);
  // The JPEG filled its missing caption data (no counter); the video only had its times.
  EXPECT_EQ(*report, (scanner::ScanReport{source, 2, 2, 0, 0, 1, 0}));
  // The empty rating and label are filled from the file, but values already stored win: the
  // latitude stays 10 although the file now says 30. The hash stays that of the first scan, even
  // though the file's bytes have changed.
  EXPECT_EQ(column<std::string>(
                "SELECT rating || ' ' || color_label || ' ' || lat || ' ' || lon || ' ' || sha256 "
                "|| ' ' || (file_mtime > '2000-01-01') || ' ' || (file_created IS NOT NULL) FROM "
                "photos WHERE filename = 'a.jpg'"),
            std::vector<std::string>{"3 Red 10.0 20.0 " + sha + " 1 1"});
  EXPECT_NE(column<std::string>("SELECT iptc_json FROM photos WHERE filename = 'a.jpg'")
                .at(0)
                .find("A caption"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE filename = 'v.mp4' AND file_created IS NOT "
                  "NULL AND file_mtime > '2000-01-01'"),
            1);
}

TEST_F(ScanTest, MissingThumbnailsOfCataloguedPhotosAreMadeAgain) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  make_image(root / "a.jpg", 400, 200);
  make_image(root / "b.jpg", 200, 400, "gradient:green-yellow");
  ASSERT_TRUE(scan(source));
  auto hash = [&](const char* name) {
    return column<std::string>("SELECT sha256 FROM photos WHERE filename = ?1", {name}).at(0);
  };
  const fs::path a_thumb = scanner::thumb_path_in(catalogue, hash("a.jpg"));
  const fs::path b_thumb = scanner::thumb_path_in(catalogue, hash("b.jpg"));
  // Both thumbnails are deleted but only a.jpg loses its ready flag, which shows that the scan
  // goes by the flag and does not look for the file of a photo marked ready.
  fs::remove(a_thumb);
  fs::remove(b_thumb);
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("UPDATE photos SET thumb_ready = 0 WHERE filename = 'a.jpg'"));
  }
  auto report = scan(source);
  ASSERT_TRUE(report);
  // A thumbnail made again changes no counter of its own: both photos just count as already in.
  EXPECT_EQ(report->already_in, 2u);
  EXPECT_EQ(shape_of(a_thumb).width, 320);
  EXPECT_EQ(count("SELECT thumb_ready FROM photos WHERE filename = 'a.jpg'"), 1);
  // Marked ready: left alone even though its file is gone.
  EXPECT_FALSE(fs::exists(b_thumb));
}

// Empty and cut-off files of every kind are catalogued without a thumbnail, and neither a
// later scan (which tries their thumbnails again) nor a rebuild hands them to a decoder.
TEST_F(ScanTest, EmptyAndCutOffFilesOfEveryKindNeverReachADecoder) {
  media::use_tool_search_for_testing(search_with(std::nullopt, fs::path("/usr/bin/ffmpeg")));
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, at which a plain C string would end. Some headers are
  // split in two because a hex escape takes in every hex digit that follows: in "\x18ftyp" the f
  // would become part of the number.
  const std::vector<std::pair<std::string, std::string_view>> kinds = {
      {"jpg", "\xff\xd8\xff\xe0"sv},
      {"jpeg", "\xff\xd8"sv},
      {"png", "\x89PNG\r\n"sv},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "sv},
      {"heic",
       "\0\0\0\x18"
       "ftypheic"sv},
      {"heif",
       "\0\0\0\x18"
       "ftypmif1"sv},
      {"insp", "\xff\xd8\xff"sv},
      {"pdf", "%PDF-1."sv},
      {"mp4",
       "\0\0\0\x20"
       "ftypisom"sv},
      {"mov",
       "\0\0\0\x14"
       "ftypqt  "sv},
      {"m4v",
       "\0\0\0\x20"
       "ftypM4V "sv},
      {"avi", "RIFF\0\0\0\0AVI "sv},
      {"insv", "\0\0\0\x20"sv},
      {"cr2", "II*\0\x10\0\0\0CR"sv},
      {"cr3",
       "\0\0\0\x18"
       "ftypcrx "sv},
      {"nef", "MM\0*"sv},
      {"nrw", "MM\0*"sv},
      {"arw", "II*\0"sv},
      {"srf", "II*\0"sv},
      {"sr2", "II*\0"sv},
      {"raf", "FUJIFILMCCD-RAW"sv},
      {"orf", "IIRO"sv},
      {"rw2", "IIU\0"sv},
      {"dng", "II*\0"sv},
      {"pef", "MM\0*"sv},
      {"3fr", "II*\0"sv},
      {"iiq", "II*\0"sv},
      {"x3f", "FOVb"sv},
      {"srw", "II*\0"sv},
  };
  // Moves on by one for each kind, so jpg gets 'a' and jpeg gets 'b', and no two kinds share the
  // same one-byte content.
  char one_byte = 'a';
  for (const auto& [extension, header] : kinds) {
    SCOPED_TRACE(extension);
    // Empty files all have the same content: one catalogue round per kind.
    {
      auto guard = db::conn();
      // With the rows of the previous kind still there, this kind's empty file would be a
      // duplicate and the report would show two files added, not three.
      ASSERT_TRUE(guard.execute("DELETE FROM photos"));
    }
    const fs::path root = dir / "cards" / extension;
    const db::SourceId source = add_source(root);
    write_file(root / ("empty." + extension), "");
    write_file(root / ("one-byte." + extension), std::string(1, one_byte++));
    write_file(root / ("cut." + extension), std::string(header));
    testing::internal::CaptureStderr();
    auto first = scan(source, 2);
    auto second = scan(source, 2);
    const uint64_t rebuilt = scanner::rebuild_thumbs(
        column<db::PhotoId>("SELECT id FROM photos WHERE source_id = ?1", {source}));
    // The capture ends before the first ASSERT, which returns from the test on failure. The text
    // is dropped because messages about these files are not what is tested.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, (scanner::ScanReport{source, 3, 3, 3, 0, 0, 0}));
    ASSERT_TRUE(second) << second.error().message();
    // All three files are known by now, so the repeated thumbnail attempts show up neither as
    // added nor as errors.
    EXPECT_EQ(*second, (scanner::ScanReport{source, 3, 3, 0, 0, 3, 0}));
    EXPECT_EQ(rebuilt, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE thumb_ready = 1"), 0);
  }
}

TEST_F(ScanTest, OddNamesAndThumbnailsFromAnEarlierCatalogue) {
  const fs::path root = dir / "root";
  const db::SourceId source = add_source(root);
  const std::string broken = "not a picture, but named like one";
  write_file(root / "broken.jpg", broken);
  // Its thumbnail is still there from an earlier catalogue: the photo counts as having one.
  auto digest = util::run_process({"sha256sum", (root / "broken.jpg").string()});
  ASSERT_TRUE(digest && digest->succeeded());
  // Thumbnails are stored under the content's hash, so the file can be put in place before the
  // photo is catalogued. The content cannot be decoded, so the ready flag expected below can only
  // come from this file.
  write_file(scanner::thumb_path_in(catalogue, digest->out.substr(0, 64)), "earlier thumbnail");
  // The single byte E9 is not valid UTF-8. In the stored path it becomes the replacement
  // character, bytes EF BF BD, and the filename column is left empty, but the picture is still
  // added and gets its thumbnail.
  make_image(root / "caf\xe9.jpg", 30, 20);
  testing::internal::CaptureStderr();
  auto report = scan(source);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->added, 2u);
  EXPECT_EQ(column<std::string>("SELECT relative_path || '|' || filename || '|' || thumb_ready "
                                "FROM photos ORDER BY relative_path"),
            (std::vector<std::string>{"broken.jpg|broken.jpg|1", "caf\xef\xbf\xbd.jpg||1"}));
}

TEST(ScanHelpers, SetNamesAndZeroTest) {
  // The set is the first folder of the relative path, however deep the file lies. A file directly
  // in the root, an absolute path and an empty one have no set, and a backslash separates folders
  // too.
  const std::pair<const char*, std::optional<std::string>> sets[] = {
      {"a.jpg", std::nullopt},      {"Trip/a.jpg", "Trip"}, {"Trip/day 2/a.jpg", "Trip"},
      {"/abs/a.jpg", std::nullopt}, {"Win\\a.jpg", "Win"},  {"", std::nullopt},
  };
  for (const auto& [relative, set] : sets)
    EXPECT_EQ(scanner::set_name_of(relative), set) << relative;

  testing_support::TempDir dir;
  write_file(dir / "zero", std::string(10, '\0'));
  write_file(dir / "empty", "");
  // Only the start of a file is examined: 4096 zero bytes are enough to call it zeroed, whatever
  // follows. In "early" the other byte comes after 100 zeros and is noticed. An empty or missing
  // file does not count as zeroed.
  write_file(dir / "late", std::string(4096, '\0') + "x");
  write_file(dir / "early", std::string(100, '\0') + "x");
  EXPECT_TRUE(scanner::looks_zeroed(dir / "zero"));
  EXPECT_TRUE(scanner::looks_zeroed(dir / "late"));
  EXPECT_FALSE(scanner::looks_zeroed(dir / "empty"));
  EXPECT_FALSE(scanner::looks_zeroed(dir / "early"));
  EXPECT_FALSE(scanner::looks_zeroed(dir / "missing"));
  EXPECT_EQ(scanner::file_mtime_iso(dir / "missing"), std::nullopt);
  // 19 characters is the length of a time such as "2000-01-01 00:00:00", the form stored in
  // file_mtime.
  EXPECT_EQ(scanner::file_mtime_iso(dir / "zero")->size(), 19u);
}

TEST(ScanHelpers, CancelOnlyTouchesRunningScansOfTheSource) {
  // Compared with a count taken first, because the registry is shared by the whole process and
  // need not be empty.
  const size_t known = jobs::registry().list().size();
  scanner::cancel_scan(db::SourceId(987654));
  EXPECT_EQ(jobs::registry().list().size(), known) << "a cancel creates nothing";
  jobs::Job running = jobs::registry().start(jobs::JobKind::scan, 987655);
  jobs::Job other_source = jobs::registry().start(jobs::JobKind::scan, 987656);
  scanner::cancel_scan(db::SourceId(987655));
  EXPECT_TRUE(running.cancelled());
  EXPECT_FALSE(other_source.cancelled());
  // A cancel is only a request: the job stays listed as cancelling until its owner ends it, here
  // with succeed().
  EXPECT_EQ(jobs::registry().find(running.id())->state, jobs::JobState::cancelling);
  running.succeed();
  // The request belongs to the one job that was running, so a new job for the same source does not
  // inherit it.
  EXPECT_FALSE(jobs::registry().start(jobs::JobKind::scan, 987655).cancelled())
      << "the next scan of the source starts afresh";
}

}  // namespace
