// The application's real command table: every bound command runs with the arguments the page
// sends, under the keys the page uses, and the commands other modules have not bound yet stay
// unknown to the router.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/command_list.h"
#include "app/commands.h"
#include "db/db.h"
#include "shell/opener.h"
#include "support/catalogue.h"
#include "support/command_calls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using util::OrderedJson;

// The lambda replaces the table it is handed with the complete one, so the calls go through the
// same set of commands that the application builds.
struct Commands : testing_support::CommandCaller {
  Commands()
      : CommandCaller([](app::CommandTable& table) { table = app::build_command_table(); }) {}
};

// Each command with every argument the page may send, in the page's order, against a catalogue
// holding source 1 with photo 1. Commands that change what later ones read come later.
std::vector<std::pair<std::string, OrderedJson>> page_calls(const fs::path& second_root,
                                                            const fs::path& attachment) {
  // The same 64 characters are stored as the hash of photo 1 by the test below; the thumbnail
  // calls refer to it by this value.
  const std::string sha(64, 'a');
  // Shared by the listing and the counting command, which take the same filters. The ordered JSON
  // type matters: the test compares key order, and a sorting object would lose the order written
  // here.
  const OrderedJson filters = {{"sourceId", 1},
                               {"setName", ""},
                               {"query", "a"},
                               {"dateFrom", "2000-01-01"},
                               {"dateTo", "2100-01-01"},
                               {"fileType", "image"},
                               {"collectionId", nullptr},
                               {"minRating", 0},
                               {"colorLabel", "none"},
                               {"has360", "no"},
                               {"hidden", "include"}};
  // A copy, so the three paging keys go at the end of the listing's arguments and the count's
  // arguments stay without them.
  OrderedJson list = filters;
  list["sort"] = "name-asc";
  list["limit"] = 10;
  list["offset"] = 0;
  // The literal ids rest on the order of the rows. Creating a collection, a tearsheet and a
  // template gives each its id 1 before the calls that use it, and the source removed near the end
  // is number 2, the one added near the start. Moving the catalogue comes last because it changes
  // where everything before it was stored.
  return {
      {"open_url", {{"url", "https://example.com/"}}},
      {"list_sources", OrderedJson::object()},
      {"add_source", {{"label", "Second"}, {"rootPath", second_root.string()}, {"kind", "usb"}}},
      {"list_photos", list},
      {"count_photos", filters},
      {"photo_by_id", {{"photoId", 1}}},
      {"search_facets", {{"query", "a"}}},
      {"list_sets", {{"sourceId", 1}}},
      {"list_gps_photos", {{"sourceId", 1}, {"collectionId", nullptr}}},
      {"count_gps_photos", OrderedJson::object()},
      {"set_photos_hidden", {{"photoIds", {1}}, {"hidden", false}}},
      {"list_collections", OrderedJson::object()},
      {"create_collection", {{"name", "Picks"}}},
      {"rename_collection", {{"id", 1}, {"name", "Best"}}},
      {"set_collection_cover", {{"collectionId", 1}, {"photoId", 1}}},
      {"set_collection_cover_focus", {{"collectionId", 1}, {"focus", 40.5}}},
      {"add_photos_to_collection", {{"collectionId", 1}, {"photoIds", {1}}}},
      {"remove_photos_from_collection", {{"collectionId", 1}, {"photoIds", {1}}}},
      {"tearsheet_list", OrderedJson::object()},
      {"tearsheet_create",
       {{"kind", "print"},
        {"title", "Front page"},
        {"publication", "Daily"},
        {"publishedAt", "2024-05-01"},
        {"url", "https://example.com/a"},
        {"fee", 120.5},
        {"currency", "EUR"},
        {"notes", "n"},
        {"attachPath", attachment.string()}}},
      {"tearsheet_update",
       {{"id", 1},
        {"status", "paid"},
        {"fee", 150},
        {"currency", "GBP"},
        {"paidAt", "2024-06-01"},
        {"title", "Front"},
        {"publication", "Daily"},
        {"publishedAt", "2024-05-02"},
        {"url", "https://example.com/b"},
        {"notes", "m"},
        {"clearFee", false}}},
      {"tearsheet_link_photos", {{"id", 1}, {"photoIds", {1}}}},
      {"tearsheet_add_image_url", {{"id", 1}, {"imageUrl", "https://example.com/i.jpg"}}},
      {"tearsheet_items", {{"id", 1}}},
      {"tearsheet_file_url", {{"id", 1}}},
      {"map_tile_url", {{"layer", "streets"}}},
      {"tearsheet_unlink", {{"linkId", 2}}},
      {"tearsheet_delete", {{"id", 1}}},
      {"app_data_dir", OrderedJson::object()},
      {"catalogue_info", OrderedJson::object()},
      {"scan_source", {{"sourceId", 1}, {"ioThreads", 1}}},
      {"cancel_scan", {{"sourceId", 1}}},
      {"rebuild_thumbs", {{"photoIds", {1}}}},
      {"caption_preview", {{"photoId", 1}, {"templateJson", R"({"caption":"{filename}"})"}}},
      {"caption_apply",
       {{"photoIds", OrderedJson::array()},
        {"templateJson", R"({"caption":"x"})"},
        {"overwrite", false}}},
      {"helper_tools", OrderedJson::object()},
      {"thumb_data_url", {{"sha256", sha}}},
      {"save_iptc", {{"photoId", 1}, {"iptcJson", R"({"headline":"H"})"}}},
      {"save_video_thumb", {{"sha256", sha}, {"jpegB64", "/9j/"}}},
      {"save_rendered_thumb", {{"photoId", 1}, {"dataUrl", "data:image/jpeg;base64,/9j/"}}},
      {"original_data_url", {{"photoId", 1}}},
      {"reveal_original", {{"photoId", 1}}},
      {"open_original", {{"photoId", 1}}},
      {"media_url", {{"photoId", 1}}},
      {"list_site_templates", OrderedJson::object()},
      {"build_site", OrderedJson::object()},
      {"preview_site", OrderedJson::object()},
      {"list_iptc_templates", OrderedJson::object()},
      {"save_iptc_template", {{"name", "Agency"}, {"fieldsJson", R"({"credit":"Me"})"}}},
      {"delete_iptc_template", {{"id", 1}}},
      {"delete_collection", {{"id", 1}}},
      {"remove_source", {{"id", 2}}},
      {"list_drives", OrderedJson::object()},
      {"list_dirs", {{"path", second_root.string()}}},
      {"create_dir", {{"parent", second_root.string()}, {"name", "New"}}},
      {"ingest_preview", {{"sourceDir", second_root.string()}}},
      {"ingest_thumb", {{"path", (second_root / "none.jpg").string()}}},
      {"ingest_run",
       {{"files", OrderedJson::array()},
        {"destRoot", second_root.string()},
        {"subfolder", ""},
        {"templateId", nullptr}}},
      {"ingest_cancel", OrderedJson::object()},
      {"ingest_index", {{"paths", OrderedJson::array()}, {"destRoot", second_root.string()}}},
      {"export_photos", {{"photoIds", OrderedJson::array()}, {"dest", second_root.string()}}},
      {"reset_catalogue_location", OrderedJson::object()},
      {"move_catalogue", {{"newPath", (second_root.parent_path() / "moved").string()}}},
  };
}

// Works in two passes. The first sends every call from the list and checks its keys and that its
// arguments were accepted; the second goes through the declared commands to catch any that the
// list leaves out. A newly bound command therefore fails here until it gets an entry in the list
// or in the set of exceptions.
TEST(AppCommands, EveryBoundCommandRunsWithThePagesArguments) {
  testing_support::TestCatalogue catalogue;
  const fs::path root = catalogue.root() / "card";
  testing_support::write_file(root / "a.pdf", "%PDF-1.4 a");
  testing_support::write_file(catalogue.root() / "sheet.pdf", "%PDF-1.4 sheet");
  // Adding a source demands an existing folder, so this one has to be there before the calls
  // start.
  fs::create_directories(catalogue.root() / "second");
  {
    // The braces end the guard's life, and with it this test's hold on the connection, before any
    // command runs.
    auto guard = db::conn();
    // The first row of an empty table, so it gets id 1, which the photo below and the page's
    // arguments rely on.
    ASSERT_TRUE(guard.execute("INSERT INTO sources (label, root_path) VALUES ('card', ?1)",
                              {root.string()}));
    ASSERT_TRUE(
        guard.execute("INSERT INTO photos (sha256, source_id, relative_path, filename, mime) "
                      "VALUES (?1, 1, 'a.pdf', 'a.pdf', 'application/pdf')",
                      {std::string(64, 'a')}));
  }
  // The desktop's opener stands in as a program that succeeds.
  const fs::path opener = catalogue.root() / "opener";
  // The script ignores its arguments and reports success, so the opening commands start no real
  // desktop program during the test.
  testing_support::write_file(opener, "#!/bin/sh\nexit 0\n");
  ::chmod(opener.c_str(), 0755);
  // This setting is shared by the whole process, which is why it is put back after the calls.
  shell::set_system_opener(shell::Opener(opener.string()));

  // This table is only read for its declarations; the caller below builds its own from the same
  // function.
  const app::CommandTable table = app::build_command_table();
  const auto calls = page_calls(catalogue.root() / "second", catalogue.root() / "sheet.pdf");
  std::set<std::string> called;
  Commands commands;
  for (const auto& [name, args] : calls) {
    // Names the command in every failure message of this round, since the checks are the same for
    // each.
    SCOPED_TRACE(name);
    called.insert(name);
    const app::CommandTable::Row* row = table.find(name);
    // Has to stop the test: the row is dereferenced just below.
    ASSERT_NE(row, nullptr) << "not bound";
    // The declaration reads exactly the page's keys, in the page's order.
    std::vector<std::string> declared, sent;
    // The keys are gathered into lists, not sets, so a missing key, an extra one or two swapped
    // ones all make the comparison fail.
    for (const auto& arg : row->spec.args) declared.emplace_back(arg.key);
    for (const auto& [key, value] : args.items()) sent.push_back(key);
    EXPECT_EQ(declared, sent);

    // The arguments travel as text, the form in which the page sends them.
    const testing_support::CommandAnswer answer = commands.call(name, args.dump());
    // Searching backwards from position 0 can match only at the very start, so this asks that the
    // error does not begin with these words. Other errors are let through: ingest_thumb, for
    // instance, is given a file that does not exist. What is tested is that the arguments were
    // understood, not that each command succeeded.
    EXPECT_EQ(answer.error().rfind("invalid args", 0), std::string::npos) << answer.text();
    // The same prefix test for errors that begin with a job's name.
    EXPECT_EQ(answer.error().rfind("job `", 0), std::string::npos) << answer.text();
  }
  // Puts the default opener back so that later tests in this process do not use a script whose
  // folder is gone.
  shell::set_system_opener(shell::Opener());

  // Every bound command was called above, but those that reach the online picture service or
  // the session's secret store (the website settings keep the FTP password there), and the
  // update commands, which reach the update host and replace the running executable (their own
  // tests drive them against a local fake, an in-memory store or a private keyring and a local
  // update host); every other declared one is not routed.
  const std::set<std::string> service_commands = {
      "tamber_status",   "tamber_pair",     "tamber_unpair",    "tamber_lists",
      "tamber_send",     "updater_check",   "updater_install",  "updater_release_notes",
      "get_site_config",
      "save_site_config", "publish_site"};
  // Each declared command falls into one of three groups: an exception from the set above,
  // skipped; a bound one, which must have been called; or an unbound one, which the router must
  // turn down.
  for (const app::CommandSpec& spec : app::all_command_specs()) {
    const std::string name(spec.name);
    if (service_commands.contains(name)) continue;
    // Without this check, a command could be bound and then forgotten in the list of calls, and
    // the first pass would never notice.
    if (table.find(name) != nullptr) {
      EXPECT_TRUE(called.contains(name)) << name << " is bound but not called here";
    } else {
      // The reply callback does nothing because only the router's own return value counts here:
      // false means that it knows no such command.
      EXPECT_FALSE(commands.router().route({name, "{}", {[](bool, std::string) {}}})) << name;
    }
  }
}

}  // namespace
