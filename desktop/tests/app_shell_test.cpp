// The shell's own command (open_url) through the router, and the native menu's description.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/commands.h"
#include "app/menu.h"
#include "app/router.h"
#include "shell/opener.h"
#include "support/command_calls.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Answer {
  bool ok;
  util::Json value;  // the answer, or the error text as a JSON string
};

// open_url runs as a task: the answer comes from the router's pool.
Answer route_sync(std::string_view command, const util::Json& args) {
  testing_support::CommandCaller commands(&app::bind_shell_commands);
  auto answer = commands.call(std::string(command), args);
  return Answer{answer.ok, util::Json::parse(answer.payload)};
}

// The fixture puts a small script in the place of the system opener. The script appends each
// argument it gets, one to a line, to record_, so a test reads back exactly what would have been
// launched. The address tel:000 is its agreed failure: it is recorded like the others, then the
// script exits with status 4.
class OpenUrl : public testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_ / "opener.sh";
    // The quoted "$@" keeps an address with spaces as one argument and so as one line. The line is
    // written before the first argument is tested, so a launch that fails leaves its trace too,
    // and attempts can be counted.
    testing_support::write_file(
        program_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                      record_.string() + "'\n[ \"$1\" = 'tel:000' ] && exit 4\nexit 0\n");
    // The script is started by its path, so it needs the execute bit, which a newly written file
    // does not have.
    fs::permissions(program_, fs::perms::owner_all);
    shell::set_system_opener(shell::Opener(program_.string()));
  }
  // The opener is set for the whole process, not for this object; left in place, later tests would
  // go on starting this test's script.
  void TearDown() override { shell::set_system_opener(shell::Opener()); }

  // No record file means that the script never ran. That reads as empty text, so comparing with ""
  // proves that nothing was launched.
  std::string recorded() const {
    return fs::exists(record_) ? testing_support::read_file(record_) : std::string();
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path record_ = dir_ / "record.txt";
  fs::path program_;
};

TEST_F(OpenUrl, OpensWebMailAndTelephoneAddressesUnchanged) {
  // The last address has an upper-case scheme, spaces and a semicolon. It must arrive as one
  // argument: had a shell read it, the recorded line would end before the semicolon.
  const std::vector<std::string> addresses = {
      "https://example.com/tearsheet?id=1&page=2#top",
      "http://127.0.0.1:8080/site/index.html",
      "mailto:picture.desk@example.com?subject=Hello world",
      "tel:+441234567890",
      "HTTPS://EXAMPLE.COM/with space; rm -rf ~",
  };
  std::string expected;
  for (const std::string& address : addresses) {
    Answer answer = route_sync("open_url", {{"url", address}});
    EXPECT_TRUE(answer.ok) << address << ": " << answer.value;
    EXPECT_TRUE(answer.value.is_null()) << address;
    // The same form as the script's record, one line for each argument. The single comparison
    // after the loop therefore checks the order, the number of launches and that no extra argument
    // was passed.
    expected += address + "\n";
  }
  EXPECT_EQ(recorded(), expected);
}

TEST_F(OpenUrl, RefusesEveryOtherTextWithoutStartingAnything) {
  // "https:" and "mailto:" have an accepted scheme but nothing after it; "-n" and "--help" would
  // look like options to a launcher; the empty text must be refused as well.
  for (const std::string url :
       {"file:///etc/passwd", "/home/me/photo.jpg", "-n", "--help", "javascript:alert(1)",
        "ftp://example.com/", "smb://nas/share", "https:", "mailto:", "", "cresk://app/"}) {
    Answer answer = route_sync("open_url", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.value,
              "cannot open \"" + url + "\": only http, https, mailto and tel addresses are opened");
  }
  // The record grows over the whole loop, so this one check covers all eleven texts.
  EXPECT_EQ(recorded(), "");
}

TEST_F(OpenUrl, AnOpenerFailureAnswersTheCommandLineAndStatusOnce) {
  // The scheme is an accepted one, so the refusal can only come from the script's exit status and
  // not from the check of the address.
  Answer answer = route_sync("open_url", {{"url", "tel:000"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Launcher " + program_.string() + " tel:000 failed with exit status 4");
  // A second attempt would have added a second "tel:000" line.
  EXPECT_EQ(recorded(), "tel:000\n") << "not retried";
}

TEST(Menu, HasTheEightSubmenusWithTheProgramItemsInOrder) {
  const shell::MenuBar menu = app::build_menu();
  std::vector<std::string> titles;
  for (const auto& submenu : menu) titles.push_back(submenu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"_File", "_Edit", "_Image", "_Catalog", "_View",
                                              "_Tools", "_Window", "_Help"}));

  struct Program {
    std::string id, label, accelerator;
    bool operator==(const Program&) const = default;
  };
  // The items of all submenus in one list, in menu order. An empty accelerator means that the item
  // has no shortcut.
  const std::vector<Program> expected = {
      {"file:add_source", "Add Source Folder…", "<Primary>o"},
      {"file:rescan", "Rescan Current Source", "F5"},
      {"file:rescan_all", "Rescan All Sources", ""},
      {"file:ingest", "Ingest from Card/Folder…", "<Primary>i"},
      {"file:reveal", "Show Selected in Explorer", ""},
      {"file:open_default", "Open Selected in Default App", ""},
      {"file:settings", "Settings…", ""},
      {"edit:select_all_photos", "Select All Photos", ""},
      {"edit:clear_selection", "Clear Selection", ""},
      {"edit:invert_selection", "Invert Selection", ""},
      {"image:iptc", "Edit IPTC…", ""},
      {"image:caption", "Caption Editor…", "<Primary>k"},
      {"image:view", "Open Large", ""},
      {"image:rotate_l", "Rotate Left", ""},
      {"image:rotate_r", "Rotate Right", ""},
      {"cat:new_collection", "New Collection…", "<Primary><Shift>n"},
      {"cat:add_to_coll", "Add Selected to Collection…", ""},
      {"cat:relocate", "Change Catalogue Location…", ""},
      {"view:focus_search", "Focus Search", ""},
      {"view:filters", "Toggle Filters", ""},
      {"tools:send_bhub", "Send Selected to BrivellaHub…", ""},
      {"tools:publish_site", "Website Builder…", ""},
      {"tools:tearsheets", "Tearsheets…", ""},
      {"help:about", "About Brivella Cresk", ""},
  };
  std::vector<Program> programs;
  for (const auto& submenu : menu) {
    for (const auto& item : submenu.items) {
      // Separators and predefined items are passed over here; the next test covers their places.
      if (item.kind != shell::MenuItemKind::Program) continue;
      programs.push_back({item.id, item.label, item.accelerator});
      // Each id belongs to its own submenu: "file:" items under _File, and so on.
      static const std::map<std::string, std::string> areas = {
          {"_File", "file"}, {"_Edit", "edit"},   {"_Image", "image"}, {"_Catalog", "cat"},
          {"_View", "view"}, {"_Tools", "tools"}, {"_Help", "help"}};
      // For "cat:relocate" the colon is at 3, so "cat" is compared with the entry of _Catalog.
      // _Window has no entry, so a program item placed there would make at() throw and fail the
      // test.
      EXPECT_EQ(item.id.substr(0, item.id.find(':')), areas.at(submenu.title)) << item.id;
    }
  }
  EXPECT_EQ(programs, expected);

  // Every accelerator names a real key (what GTK binds) with at most Primary and Shift, and no
  // two items share one.
  std::set<std::string> seen;
  for (const auto& program : programs) {
    if (program.accelerator.empty()) continue;
    std::string key = program.accelerator;
    // "<Primary><Shift>n" loses its two prefixes in this order and leaves "n". Written the other
    // way round, it would leave "<Primary>n", which is no key name, and fail below.
    for (const char* modifier : {"<Primary>", "<Shift>"}) {
      if (key.starts_with(modifier)) key.erase(0, std::string_view(modifier).size());
    }
    if (key.starts_with("<Shift>")) key.erase(0, 7);
    // GDK answers VoidSymbol for a name it does not know, so a misspelt key or a modifier left in
    // front fails here.
    EXPECT_NE(gdk_keyval_from_name(key.c_str()), static_cast<guint>(GDK_KEY_VoidSymbol))
        << program.accelerator;
    // The whole text is compared, modifiers included, so the same key with and without Shift
    // counts as two shortcuts.
    EXPECT_TRUE(seen.insert(program.accelerator).second) << program.accelerator;
  }
}

// Each item is turned into one text: "---" for a separator, the id for a program item, the action
// in angle brackets for a predefined one. One comparison for each submenu then fixes the order of
// all three kinds together.
TEST(Menu, PlacesThePredefinedItemsWhereTheyActNatively) {
  using shell::MenuItemKind;
  using shell::PredefinedAction;
  const shell::MenuBar menu = app::build_menu();
  std::map<std::string, std::vector<std::string>> layout;
  for (const auto& submenu : menu) {
    for (const auto& item : submenu.items) {
      std::string shown;
      if (item.kind == MenuItemKind::Separator) shown = "---";
      if (item.kind == MenuItemKind::Program) shown = item.id;
      if (item.kind == MenuItemKind::Predefined) {
        static const std::map<PredefinedAction, std::string> names = {
            {PredefinedAction::Quit, "quit"},
            {PredefinedAction::Undo, "undo"},
            {PredefinedAction::Redo, "redo"},
            {PredefinedAction::Cut, "cut"},
            {PredefinedAction::Copy, "copy"},
            {PredefinedAction::Paste, "paste"},
            {PredefinedAction::SelectAll, "select all"},
            {PredefinedAction::FullScreen, "full screen"},
            {PredefinedAction::Minimise, "minimise"},
            {PredefinedAction::Maximise, "maximise"},
        };
        // An action without a label of its own gives "<undo>"; Quit, which has one, gives "<quit:
        // Quit>". An action that is not in the table makes at() throw.
        shown = "<" + names.at(item.action) + (item.label.empty() ? "" : ": " + item.label) + ">";
      }
      layout[submenu.title].push_back(shown);
    }
  }
  using V = std::vector<std::string>;
  // Indexing the map makes an empty list for a title that is absent, so a missing submenu shows up
  // as a failed comparison.
  EXPECT_EQ(layout["_File"],
            (V{"file:add_source", "file:rescan", "file:rescan_all", "---", "file:ingest", "---",
               "file:reveal", "file:open_default", "---", "file:settings", "---", "<quit: Quit>"}));
  EXPECT_EQ(layout["_Edit"],
            (V{"<undo>", "<redo>", "---", "<cut>", "<copy>", "<paste>", "<select all>", "---",
               "edit:select_all_photos", "edit:clear_selection", "edit:invert_selection"}));
  EXPECT_EQ(layout["_Image"], (V{"image:iptc", "image:caption", "image:view", "---",
                                 "image:rotate_l", "image:rotate_r"}));
  EXPECT_EQ(layout["_Catalog"],
            (V{"cat:new_collection", "cat:add_to_coll", "---", "cat:relocate"}));
  EXPECT_EQ(layout["_View"], (V{"view:focus_search", "view:filters", "---", "<full screen>"}));
  EXPECT_EQ(layout["_Tools"], (V{"tools:send_bhub", "tools:publish_site", "tools:tearsheets"}));
  EXPECT_EQ(layout["_Window"], (V{"<minimise>", "<maximise>"}));
  EXPECT_EQ(layout["_Help"], (V{"help:about"}));
}

}  // namespace
