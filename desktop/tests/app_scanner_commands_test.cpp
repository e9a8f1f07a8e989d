// The scanner's commands through the real router: argument keys, answers as the page reads
// them, errors as one text, and scan events reaching the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands.h"
#include "db/db.h"
#include "shell/opener.h"
#include "support/catalogue.h"
#include "support/command_calls.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

TEST(ScannerCommands, ScanAnswersItsReportAndSendsItsEvents) {
  testing_support::TestCatalogue catalogue;
  testing_support::CommandCaller commands(app::bind_scanner_commands);
  const fs::path root = catalogue.root() / "card";
  // One file lies in a subfolder and one at the top, so finding both shows that the scan goes down
  // into folders.
  testing_support::write_file(root / "Set" / "a.pdf", "%PDF-1.4 a");
  testing_support::write_file(root / "b.pdf", "%PDF-1.4 b");
  int64_t source = 0;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('card', ?1)",
                              {root.string()}));
    // Read under the same guard as the insert, so that it is the id of this very row.
    source = guard.last_insert_rowid();
  }
  const std::string id = std::to_string(source);
  // Zero threads is a valid request, and the scan still handles both files.
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}, {"ioThreads", 0}}).text(),
            R"({"source_id":)" + id +
                R"(,"total_candidates":2,"scanned":2,"added":2,"duplicates":0,"already_in":0,)"
                R"("errors":0})");
  // The same scan again, now without a thread count. Both files are known, so the two move from
  // added to already_in and nothing is inserted twice.
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}}).text(),
            R"({"source_id":)" + id +
                R"(,"total_candidates":2,"scanned":2,"added":0,"duplicates":0,"already_in":2,)"
                R"("errors":0})");
  {
    const auto events = commands.window().events();
    // Must stop the test when it fails, since the first and last elements of an empty list cannot
    // be read.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, "scan-progress");
    // The last event belongs to the second scan, as its already_in of 2 shows. It repeats the
    // totals of the report and names no current file.
    EXPECT_EQ(events.back().second,
              R"({"source_id":)" + id +
                  R"(,"total_candidates":2,"scanned":2,"added":0,"duplicates":0,"already_in":2,)"
                  R"("errors":0,"current_file":null,"phase":"processing"})");
  }
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", 4040}}).text(),
            "error: Query returned no rows");
  // A negative count fails while the arguments are decoded, before the command's own limit is
  // looked at. Only the start of the message is compared, so the decoder's wording after it may
  // vary.
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}, {"ioThreads", -1}})
                .text()
                .rfind("error: invalid args `ioThreads` for command `scan_source`: ", 0),
            0u);
  // These values do decode and then meet the limit of 64. The largest unsigned value must be
  // printed in full; held in a signed type it would show as -1.
  for (const auto& [threads, text] : std::vector<std::pair<Json, std::string>>{
           {5000, "5000"}, {UINT64_MAX, "18446744073709551615"}}) {
    EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}, {"ioThreads", threads}}).text(),
              "error: ioThreads must be at most 64, not " + text);
  }
  // Cancelling when no such scan is running succeeds quietly.
  EXPECT_EQ(commands.call("cancel_scan", {{"sourceId", 4040}}).text(), "null");
  EXPECT_EQ(commands.call("rebuild_thumbs", {{"photoIds", Json::array()}}).text(), "0");
}

TEST(ScannerCommands, ThumbnailsAndToolsAnswerAsThePageReadsThem) {
  testing_support::TestCatalogue catalogue;
  testing_support::CommandCaller commands(app::bind_scanner_commands);
  const std::string hash(64, 'c');
  // The image is sent with its data URL prefix. Reading it back with exactly one prefix shows that
  // the prefix was taken off before storing.
  EXPECT_EQ(
      commands
          .call("save_video_thumb", {{"sha256", hash}, {"jpegB64", "data:image/jpeg;base64,AAEC"}})
          .text(),
      "null");
  EXPECT_EQ(commands.call("thumb_data_url", {{"sha256", hash}}).text(),
            R"("data:image/jpeg;base64,AAEC")");
  // The text has to look like a content hash before it is used to find a thumbnail.
  EXPECT_EQ(commands.call("thumb_data_url", {{"sha256", "../x"}}).text(),
            "error: not a content hash: ../x");
  // There is no photo 5 either, so this answer shows that the data URL is checked before the photo
  // is looked up.
  EXPECT_EQ(commands.call("save_rendered_thumb", {{"photoId", 5}, {"dataUrl", "plain"}}).text(),
            "error: not a data URL");
  EXPECT_EQ(commands.call("original_data_url", {{"photoId", 5}}).text(),
            "error: Query returned no rows");
  EXPECT_EQ(commands.call("open_original", {{"photoId", 5}}).text(),
            "error: Query returned no rows");
  EXPECT_EQ(commands.call("reveal_original", {{"photoId", 5}}).text(),
            "error: Query returned no rows");
  Json tools = Json::parse(commands.call("helper_tools").text());
  const std::string text = commands.call("helper_tools").text();
  // The order is checked on the raw answer, as the page receives it; the parsed copy serves only
  // for the count.
  EXPECT_LT(text.find("\"exiftool\""), text.find("\"ffmpeg\""));
  EXPECT_EQ(tools.size(), 2u);
}

// The original goes to the desktop's opener as one absolute path, even when its name begins
// with "-"; an opener that fails is named with its command line and exit status.
TEST(ScannerCommands, OpenOriginalWaitsForTheDesktopOpener) {
  testing_support::TestCatalogue catalogue;
  testing_support::CommandCaller commands(app::bind_scanner_commands);
  const fs::path root = catalogue.root() / "card";
  const fs::path original = root / "-rf.jpg";
  testing_support::write_file(original, "jpeg bytes");
  int64_t photo = 0;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('card', ?1)",
                              {root.string()}));
    // The id read inside the argument list is still that of the source, because this insert has
    // not run yet. After it, the same call returns the photo's id.
    ASSERT_TRUE(guard.execute(
        "INSERT INTO photos (sha256, source_id, relative_path, filename) VALUES (?1, ?2, ?3, ?4)",
        {std::string(64, 'a'), guard.last_insert_rowid(), "-rf.jpg", "-rf.jpg"}));
    photo = guard.last_insert_rowid();
  }
  const fs::path opener = catalogue.root() / "opener";
  const fs::path log = catalogue.root() / "opened";
  // Each case pairs the script's exit status with the expected answer. The failure text uses the
  // same command line helper as the program, so any quoting of the temporary paths agrees.
  const std::pair<int, std::string> cases[] = {
      {0, "null"},
      {4, "error: open failed: Launcher " +
              util::command_line_text({opener.string(), original.string()}) +
              " failed with exit status 4"},
  };
  for (const auto& [status, answer] : cases) {
    SCOPED_TRACE(status);
    // Prints each argument followed by a bar, so an argument split in two or an added one would
    // show in the log. It appends, which keeps the first round's entry, and logs before exiting so
    // that the failing round is recorded too.
    testing_support::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() +
                                            "'\nexit " + std::to_string(status) + "\n");
    ::chmod(opener.c_str(), 0755);
    shell::set_system_opener(shell::Opener(opener.string()));
    // The exit status can appear in the answer only if the command waited for the opener to
    // finish.
    EXPECT_EQ(commands.call("open_original", {{"photoId", photo}}).text(), answer);
  }
  shell::set_system_opener(shell::Opener());
  // Two rounds with one argument each leave the path twice, each time followed by a bar.
  EXPECT_EQ(testing_support::read_file(log), original.string() + "|" + original.string() + "|");
}

}  // namespace
