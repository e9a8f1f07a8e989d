/*
 * Checks how exiftool and ffmpeg are located and when the answer is remembered. Each test builds a
 * search confined to a temporary folder, puts small scripts where a tool may be found, installs
 * the search for the process and then asks for paths, availability and the JSON summary.
 * Installing a search also forgets what was settled before, so it has to come before the questions
 * it should affect.
 */
#include <gtest/gtest.h>

#include "media/tools.h"
#include "scanner_fixtures.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using scanner_fixtures::write_script;

// Gives each test its own folder tree and restores the process-wide default search at the end, so
// that no later test looks into a deleted folder.
class ToolsTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  void TearDown() override {
    media::use_tool_search_for_testing(media::ToolSearch::system_default());
  }
  media::ToolSearch search() {
    auto search = media::ToolSearch::system_default();
    // Bundled tools are looked up relative to this folder.
    search.executable_dir = dir / "app" / "bin";
    // The folder must exist, because the system resolves a path like app/bin/../Resources by
    // passing through app/bin.
    fs::create_directories(*search.executable_dir);
    // Only what the test puts into place: no system folder.
    std::erase_if(search.exiftool_candidates, [](const fs::path& p) { return p.is_absolute(); });
    search.exiftool_candidates.push_back(dir / "usr" / "bin" / "exiftool");
    std::erase_if(search.ffmpeg_late_candidates, [](const fs::path& p) { return p.is_absolute(); });
    search.ffmpeg_late_candidates.push_back(dir / "usr" / "bin" / "ffmpeg");
    // Names that no installed program has, so a tool on the machine's own search path cannot
    // change a result.
    search.exiftool_bare_name = "cresk-test-no-such-exiftool";
    search.ffmpeg_bare_name = "cresk-test-no-such-ffmpeg";
    return search;
  }
};

TEST_F(ToolsTest, BundledExiftoolIsShownAsJoined) {
  const fs::path bundled = dir / "app" / "Resources" / "binaries" / "mac" / "exiftool" / "exiftool";
  write_script(bundled, "exit 0\n");
  media::use_tool_search_for_testing(search());
  // The ".." is kept as joined. Path comparison is by text, so a normalised path to the same file
  // would fail here.
  const std::string shown =
      (dir / "app" / "bin" / "../Resources/binaries/mac/exiftool/exiftool").string();
  EXPECT_EQ(media::find_bundled_exiftool(), fs::path(shown));
  EXPECT_EQ(media::exiftool_cmd(), shown);
  EXPECT_TRUE(media::exiftool_available());
  EXPECT_EQ(media::helper_tools()["exiftool"], shown);
}

TEST_F(ToolsTest, SearchPathAndMissingTools) {
  auto s = search();
  // A program on the search path that answers -ver with a failure still counts as available.
  const fs::path on_path = dir / "path-exiftool";
  write_script(on_path, "exit 3\n");
  // A name containing a slash is started directly, so the script is reached without changing PATH.
  s.exiftool_bare_name = on_path.string();
  media::use_tool_search_for_testing(s);
  EXPECT_EQ(media::find_bundled_exiftool(), std::nullopt);
  EXPECT_EQ(media::exiftool_cmd(), on_path.string());
  auto tools = media::helper_tools();
  // The summary shows a label instead of a location for a tool found by its bare name, and null
  // for a missing one.
  EXPECT_EQ(tools.dump(), R"j({"exiftool":"exiftool (PATH)","ffmpeg":null})j");

  // The same process now answers false, because installing a search drops the settled
  // availability.
  media::use_tool_search_for_testing(search());
  EXPECT_FALSE(media::exiftool_available());
  EXPECT_EQ(media::helper_tools().dump(), R"({"exiftool":null,"ffmpeg":null})");
}

TEST_F(ToolsTest, FfmpegOnTheSearchPathWinsOverSystemFoldersAndIsSettledOnce) {
  auto s = search();
  const fs::path on_path = dir / "path-ffmpeg";
  // Exits with a failure and is still chosen, so being able to start is enough.
  write_script(on_path, "exit 1\n");
  write_script(dir / "usr" / "bin" / "ffmpeg", "exit 0\n");
  s.ffmpeg_bare_name = on_path.string();
  media::use_tool_search_for_testing(s);
  EXPECT_EQ(media::ffmpeg_path(), on_path);

  // Settled: removing it afterwards changes nothing until the next process.
  fs::remove(on_path);
  EXPECT_EQ(media::ffmpeg_path(), on_path);

  // Installing the same search again clears the settled path. The bare name now leads to a removed
  // file, so the late candidate is taken.
  media::use_tool_search_for_testing(s);
  EXPECT_EQ(media::ffmpeg_path(), dir / "usr" / "bin" / "ffmpeg");
}

TEST_F(ToolsTest, ExiftoolAvailabilityIsSettledOnceButItsPlaceIsSearchedEachTime) {
  media::use_tool_search_for_testing(search());
  // This first question settles the answer as false, and the script written next does not change
  // it.
  EXPECT_FALSE(media::exiftool_available());
  write_script(dir / "usr" / "bin" / "exiftool", "exit 0\n");
  // The location is searched afresh, so it can name a tool while exiftool_available() still says
  // false.
  EXPECT_EQ(media::find_bundled_exiftool(), dir / "usr" / "bin" / "exiftool");
  EXPECT_FALSE(media::exiftool_available());
}

TEST_F(ToolsTest, DebianLocationsAreSearched) {
  auto s = media::ToolSearch::system_default();
  // Only the lists are inspected, so the test passes on machines without the tools.
  EXPECT_NE(std::find(s.exiftool_candidates.begin(), s.exiftool_candidates.end(),
                      fs::path("/usr/bin/exiftool")),
            s.exiftool_candidates.end());
  EXPECT_NE(std::find(s.ffmpeg_late_candidates.begin(), s.ffmpeg_late_candidates.end(),
                      fs::path("/usr/bin/ffmpeg")),
            s.ffmpeg_late_candidates.end());
}

}  // namespace
