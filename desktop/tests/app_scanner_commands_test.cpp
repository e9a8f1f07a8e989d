// The scanner's commands through the real router: argument keys, answers as the page reads
// them, errors as one text, and scan events reaching the window's sink.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/commands.h"
#include "app/router.h"
#include "db/db.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

class EventLog : public app::EventSink {
 public:
  void emit(std::string name, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::move(name), std::move(payload));
  }
  void restart_after(std::chrono::milliseconds) override {}
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

struct Commands {
  Commands() : sink(std::make_shared<EventLog>()), router(table(), app::AppHandle(sink)) {}
  static app::CommandTable table() {
    app::CommandTable t;
    app::bind_scanner_commands(t);
    return t;
  }
  // The answer's JSON text, or "error: <text>".
  std::string call(const std::string& command, const Json& args = Json::object()) {
    std::promise<std::string> answered;
    bool routed = router.route(
        {command, args.dump(), {[&](bool ok, std::string payload) {
           answered.set_value(ok ? payload : "error: " + Json::parse(payload).get<std::string>());
         }}});
    EXPECT_TRUE(routed) << command;
    return answered.get_future().get();
  }
  std::shared_ptr<EventLog> sink;
  app::Router router;
};

TEST(ScannerCommands, ScanAnswersItsReportAndSendsItsEvents) {
  testing_support::TestCatalogue catalogue;
  Commands commands;
  const fs::path root = catalogue.root() / "card";
  testing_support::write_file(root / "Set" / "a.pdf", "%PDF-1.4 a");
  testing_support::write_file(root / "b.pdf", "%PDF-1.4 b");
  int64_t source = 0;
  {
    auto guard = db::conn();
    ASSERT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('card', ?1)",
                              {root.string()}));
    source = guard.last_insert_rowid();
  }
  const std::string id = std::to_string(source);
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}, {"ioThreads", 0}}),
            R"({"source_id":)" + id +
                R"(,"total_candidates":2,"scanned":2,"added":2,"duplicates":0,"already_in":0,)"
                R"("errors":0})");
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}}),
            R"({"source_id":)" + id +
                R"(,"total_candidates":2,"scanned":2,"added":0,"duplicates":0,"already_in":2,)"
                R"("errors":0})");
  {
    std::lock_guard lock(commands.sink->mutex);
    ASSERT_FALSE(commands.sink->events.empty());
    EXPECT_EQ(commands.sink->events.front().first, "scan-progress");
    EXPECT_EQ(commands.sink->events.back().second,
              R"({"source_id":)" + id +
                  R"(,"total_candidates":2,"scanned":2,"added":0,"duplicates":0,"already_in":2,)"
                  R"("errors":0,"current_file":null,"phase":"processing"})");
  }
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", 4040}}), "error: Query returned no rows");
  EXPECT_EQ(commands.call("scan_source", {{"sourceId", source}, {"ioThreads", -1}})
                .rfind("error: invalid args `ioThreads` for command `scan_source`: ", 0),
            0u);
  EXPECT_EQ(commands.call("cancel_scan", {{"sourceId", 4040}}), "null");
  EXPECT_EQ(commands.call("rebuild_thumbs", {{"photoIds", Json::array()}}), "0");
}

TEST(ScannerCommands, ThumbnailsAndToolsAnswerAsThePageReadsThem) {
  testing_support::TestCatalogue catalogue;
  Commands commands;
  const std::string hash(64, 'c');
  EXPECT_EQ(commands.call("save_video_thumb",
                          {{"sha256", hash}, {"jpegB64", "data:image/jpeg;base64,AAEC"}}),
            "null");
  EXPECT_EQ(commands.call("thumb_data_url", {{"sha256", hash}}),
            R"("data:image/jpeg;base64,AAEC")");
  EXPECT_EQ(commands.call("thumb_data_url", {{"sha256", "../x"}}),
            "error: not a content hash: ../x");
  EXPECT_EQ(commands.call("save_rendered_thumb", {{"photoId", 5}, {"dataUrl", "plain"}}),
            "error: not a data URL");
  EXPECT_EQ(commands.call("original_data_url", {{"photoId", 5}}), "error: Query returned no rows");
  EXPECT_EQ(commands.call("open_original", {{"photoId", 5}}), "error: Query returned no rows");
  EXPECT_EQ(commands.call("reveal_original", {{"photoId", 5}}), "error: Query returned no rows");
  Json tools = Json::parse(commands.call("helper_tools"));
  const std::string text = commands.call("helper_tools");
  EXPECT_LT(text.find("\"exiftool\""), text.find("\"ffmpeg\""));
  EXPECT_EQ(tools.size(), 2u);
}

}  // namespace
