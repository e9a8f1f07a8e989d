// The window's GTK-free core: the queue to the main loop, the embedded files, the navigation
// rule, the bridge messages, the opener and the restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "shell/answer_store.h"
#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/main_queue.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "shell/restart.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Set by the build, so the tests find the source tree from any working directory.
const fs::path kRepository = CRESK_REPOSITORY_DIR;

// A program that records its arguments, one per line, and exits with `status`.
fs::path recording_program(const TempDir& dir, const fs::path& record, int status = 0) {
  // The name is fixed, so a second program made in the same folder replaces the first.
  fs::path program = dir / "opener.sh";
  // The quoted "$@" keeps an argument with spaces on one line, and >> appends, so a second start
  // would show as extra lines. The record path sits inside single quotes and must not contain one
  // itself.
  testing_support::write_file(
      program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.string() +
                   "'\nexit " + std::to_string(status) + "\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(MainQueue, RunsTasksInPostingOrderAcrossThreadsAndWakesOncePerDrain) {
  std::atomic<int> wakes = 0;
  // The callback runs on whichever thread posts, hence the atomic counter.
  shell::MainQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::pair<int, int>> ran;  // touched only by drain(), on this thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` and `i` are copied into the task, because both loops have moved on by the time it runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.post([&ran, t, i] { ran.emplace_back(t, i); });
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 * 500 = 2000 posts cause one wake: only the post that finds no drain pending asks for one.
  EXPECT_EQ(wakes, 1) << "one drain serves everything posted before it";
  queue.drain();
  ASSERT_EQ(ran.size(), size_t{kThreads * kPerThread});
  // Counts per thread from 0, since a missing map entry starts at zero. Order is promised within
  // one thread; the mix between threads is free.
  std::map<int, int> next;
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";

  // A task posted while draining waits for the next drain, which its post scheduled.
  std::vector<std::string> order;
  // This post is the first since the drain and brings the second wake; the post of "second" adds
  // none. The nested post happens while the drain runs and brings the third.
  queue.post([&] {
    order.push_back("first");
    queue.post([&] { order.push_back("posted while draining"); });
  });
  queue.post([&] { order.push_back("second"); });
  EXPECT_EQ(wakes, 2);
  queue.drain();
  // A drain runs only the tasks that were queued when it began, so a task that keeps posting
  // itself cannot hold up the main loop.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(wakes, 3);
  queue.drain();
  EXPECT_EQ(order.back(), "posted while draining");
}

TEST(PageFiles, RequestPathsMapToKeysOrToNothing) {
  // The query and fragment are cut off, while a dot segment, an empty segment or a missing leading
  // slash gives no key at all instead of being tidied up. The last path is built with its length,
  // as the literal would otherwise end at the zero byte and become "/a".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/main.js?v=2#top", "/main.js"},
      {"/vendor/pdfjs/pdf.min.mjs", "/vendor/pdfjs/pdf.min.mjs"},
      {"", std::nullopt},
      {"main.js", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/js/./app.js", std::nullopt},
      {"/js//app.js", std::nullopt},
      {"/js/", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(shell::page_file_key(path), key) << path;
}

TEST(PageFiles, MediaTypesFollowTheExtension) {
  // The extension is compared without regard to case. Only a dot in the last segment counts, so
  // /dir.v2/file has no extension and gets the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/vendor/pdf.min.mjs", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/img/Logo.PNG", "image/png"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::media_type_for(path), type) << path;
}

TEST(PageFiles, EveryFileUnderSrcIsEmbeddedExceptThePagesOwnTests) {
  // The tree is read at run time and compared with what was built into the program, so a file
  // edited without a rebuild fails here.
  const fs::path src = kRepository / "src";
  ASSERT_TRUE(fs::exists(src / "index.html"));
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + fs::relative(entry.path(), src).generic_string();
    // The folder is recognised at any depth by its name between slashes.
    bool page_test = key.find("/test/") != std::string::npos;
    auto embedded = shell::page_file(key);
    if (page_test) {
      EXPECT_FALSE(embedded) << key;
    } else {
      ASSERT_TRUE(embedded) << key;
      EXPECT_EQ(*embedded, testing_support::read_file(entry.path())) << key;
      ++checked;
    }
  }
  // Guards against a walk that found no file to compare and would otherwise pass.
  EXPECT_GT(checked, 0);
  EXPECT_FALSE(shell::page_file("/no-such-file.js"));
  // Shell files have a lookup of their own and are named without a leading slash.
  auto bridge = shell::shell_file("bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->find("__CRESK__"), std::string::npos);
  EXPECT_TRUE(shell::shell_file("icon.svg"));
}

TEST(Navigation, KeepsTheWindowOnItsOwnOriginAndHandsOnlyClickedLinksToTheSystem) {
  using shell::NavigationDecision;
  using shell::NavigationKind;
  struct Case {
    std::string name;
    shell::NavigationRequest request;
    NavigationDecision expected;
  };
  // A real click by the user with the left button; the cases below change one property at a time
  // from here.
  auto click = [](std::string uri, NavigationKind kind = NavigationKind::LinkClick) {
    shell::NavigationRequest r;
    r.uri = std::move(uri);
    r.kind = kind;
    r.user_gesture = true;
    r.mouse_button = 1;
    return r;
  };
  // Works on a copy of the request, so one case cannot affect another.
  auto with = [](shell::NavigationRequest r, auto change) {
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"first load", {.uri = "cresk://app/"}, NavigationDecision::Allow},
      {"own page, any case", {.uri = "CRESK://App/index.html#x"}, NavigationDecision::Allow},
      {"own page clicked", click("cresk://app/other.html"), NavigationDecision::Allow},
      {"lookalike origin", {.uri = "cresk://app.evil/"}, NavigationDecision::Refuse},
      {"other host of the scheme", {.uri = "cresk://other/"}, NavigationDecision::Refuse},
      {"own page in a new window", click("cresk://app/", NavigationKind::NewWindow),
       NavigationDecision::Refuse},
      {"target _blank https", click("https://example.com/", NavigationKind::NewWindow),
       NavigationDecision::OpenExternally},
      {"ctrl-click http", with(click("http://example.com/"), [](auto& r) { r.ctrl = true; }),
       NavigationDecision::OpenExternally},
      {"shift-click mailto", with(click("mailto:a@b.c"), [](auto& r) { r.shift = true; }),
       NavigationDecision::OpenExternally},
      {"target _blank tel", click("tel:+4412345", NavigationKind::NewWindow),
       NavigationDecision::OpenExternally},
      {"plain click on https", click("https://example.com/"), NavigationDecision::Refuse},
      {"alt held",
       with(click("https://e.com/", NavigationKind::NewWindow), [](auto& r) { r.alt = true; }),
       NavigationDecision::Refuse},
      {"super held",
       with(click("https://e.com/", NavigationKind::NewWindow), [](auto& r) { r.super = true; }),
       NavigationDecision::Refuse},
      {"middle button",
       with(click("https://e.com/", NavigationKind::NewWindow),
            [](auto& r) { r.mouse_button = 2; }),
       NavigationDecision::Refuse},
      {"script window.open",
       {.uri = "https://e.com/", .kind = NavigationKind::NewWindow},
       NavigationDecision::Refuse},
      {"script sets location", {.uri = "https://e.com/"}, NavigationDecision::Refuse},
      {"file link in new window", click("file:///etc/passwd", NavigationKind::NewWindow),
       NavigationDecision::Refuse},
      {"javascript link", with(click("javascript:alert(1)"), [](auto& r) { r.ctrl = true; }),
       NavigationDecision::Refuse},
      {"http without host", click("http:foo", NavigationKind::NewWindow),
       NavigationDecision::Refuse},
      {"about:blank", {.uri = "about:blank"}, NavigationDecision::Refuse},
      {"data document", {.uri = "data:text/html,<p>x</p>"}, NavigationDecision::Refuse},
      {"the local server in a frame",
       {.uri = "http://127.0.0.1:48213/media/1?key=k"},
       NavigationDecision::Allow},
      {"the local server, bare", {.uri = "http://127.0.0.1:48213"}, NavigationDecision::Allow},
      {"a link to the local server", click("http://127.0.0.1:48213/media/1"),
       NavigationDecision::Refuse},
      {"localhost is not the local server",
       {.uri = "http://localhost:48213/"},
       NavigationDecision::Refuse},
      {"loopback lookalike host",
       {.uri = "http://127.0.0.1.evil.com:80/"},
       NavigationDecision::Refuse},
      {"loopback with credentials",
       {.uri = "http://127.0.0.1:80@evil.com/"},
       NavigationDecision::Refuse},
      {"loopback https", {.uri = "https://127.0.0.1:48213/"}, NavigationDecision::Refuse},
      {"remote page in a frame", {.uri = "https://e.com/"}, NavigationDecision::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::decide_navigation(c.request), c.expected) << c.name;
}

TEST(KeptAnswers, EachIsGivenOnceUnderAnUnguessableNameAndForgottenWhenStale) {
  using namespace std::chrono_literals;
  // Answers of up to 1 MiB travel in the reply itself.
  EXPECT_FALSE(shell::kept_for_fetch(0));
  // The limit is inclusive: 1 << 20 = 1048576 bytes still travel in the reply, and one byte more
  // is kept.
  EXPECT_FALSE(shell::kept_for_fetch(std::size_t{1} << 20));
  EXPECT_TRUE(shell::kept_for_fetch((std::size_t{1} << 20) + 1));

  shell::AnswerStore store;
  // The time is passed into each call, so expiry is tested without waiting.
  const auto start = shell::AnswerStore::Clock::now();
  const std::string big(shell::kKeptAnswerThreshold + 1, 'x');
  const std::string first = store.keep(big, start).value();
  // The store itself takes small answers too; the threshold is applied by its caller.
  const std::string second = store.keep("[2]", start).value();
  // 32 hexadecimal digits hold 128 bits.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  EXPECT_NE(first, second);
  ASSERT_EQ(store.size(), 2u);

  // Unknown names, a prefix of a real one, and the path's own text find nothing.
  for (const std::string& unknown :
       std::vector<std::string>{"", "0", first.substr(0, 31), first + "0", "../" + first}) {
    // A failed take removes nothing, as the successful one just below shows.
    EXPECT_EQ(store.take(unknown, start), std::nullopt) << unknown;
  }
  EXPECT_EQ(store.take(first, start + 1s), big);
  EXPECT_EQ(store.take(first, start + 1s), std::nullopt) << "given once";

  // An answer never fetched goes after its time, with a later keep, a take or on its own.
  EXPECT_EQ(store.take(second, start + shell::AnswerStore::kKeep), std::nullopt);
  // An answer is stale as soon as its age equals kKeep. `third` reaches that age when "[5]" is
  // kept and goes, while `fourth` is 30 seconds younger and stays, which leaves two.
  const std::string third = store.keep("[3]", start).value();
  const std::string fourth = store.keep("[4]", start + 30s).value();
  store.keep("[5]", start + shell::AnswerStore::kKeep).value();
  EXPECT_EQ(store.size(), 2u) << "the stale one went with the next keep";
  EXPECT_EQ(store.take(third, start + shell::AnswerStore::kKeep), std::nullopt);
  // Now `fourth` is exactly kKeep old and is dropped; "[5]" is only 30 seconds old and is the one
  // left.
  store.drop_stale(start + 30s + shell::AnswerStore::kKeep);
  EXPECT_EQ(store.take(fourth, start + 30s + shell::AnswerStore::kKeep), std::nullopt);
  EXPECT_EQ(store.size(), 1u);

  // A page loaded again forgets them all.
  const std::string last = store.keep("[6]", start).value();
  // Forgets answers whatever their age: `last` is asked for at the very time it was kept.
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.take(last, start), std::nullopt);
}

TEST(BridgeMessages, ReadsTheFourCallsAndRefusesEverythingElse) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // Puts the key in as the first member so that the cases stay short. The text must have at least
  // one member of its own, because a comma is added. Input that is not an object goes through
  // unchanged.
  auto parse = [&](std::string message) {
    if (message.starts_with('{')) message.insert(1, R"("key":")" + key + R"(",)");
    return shell::parse_bridge_message(message, key);
  };
  auto invoke = parse(R"({"call":"invoke","cmd":"list_photos","args":{"limit":5}})");
  ASSERT_TRUE(invoke);
  // std::get throws if the message was read as another kind of call, which fails the test.
  auto& call = std::get<shell::InvokeCall>(*invoke);
  EXPECT_EQ(call.command, "list_photos");
  // The arguments are passed on as JSON text, not as a parsed value.
  EXPECT_EQ(call.args_json, R"({"limit":5})");
  auto no_args = parse(R"({"call":"invoke","cmd":"list_sources"})");
  ASSERT_TRUE(no_args);
  // Missing arguments become an empty object, so a command always gets JSON it can read.
  EXPECT_EQ(std::get<shell::InvokeCall>(*no_args).args_json, "{}");

  auto dialog = parse(
      R"({"call":"dialog.open","options":{"directory":false,"multiple":false,"title":"Pick the PDF",)"
      R"("filters":[{"name":"Images","extensions":["png",".JPG"]}]}})");
  ASSERT_TRUE(dialog);
  auto& open = std::get<shell::OpenDialogCall>(*dialog);
  EXPECT_FALSE(open.directory);
  EXPECT_EQ(open.title, "Pick the PDF");
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].name, "Images");
  // A leading dot is removed from an extension, but its case is kept.
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"png", "JPG"}));
  auto folder = parse(R"({"call":"dialog.open","options":{"directory":true}})");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::get<shell::OpenDialogCall>(*folder).directory);

  EXPECT_TRUE(std::holds_alternative<shell::VersionCall>(*parse(R"({"call":"app.getVersion"})")));

  // These carry the right key, so each error comes from the checks made after it. The texts are
  // compared in full because they are the whole answer the page gets for a bad call.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"not json", "bridge message must be a JSON object"},
      {R"(["invoke"])", "bridge message must be a JSON object"},
      {R"({"cmd":"x"})", "bridge message names no call"},
      {R"({"call":"window.close"})", "call window.close not allowed"},
      {R"({"call":"plugin:opener|open_url","url":"file:///"})",
       "call plugin:opener|open_url not allowed"},
      {R"({"call":"invoke"})", "invoke needs a command name"},
      {R"({"call":"invoke","cmd":5})", "invoke needs a command name"},
      {R"({"call":"dialog.open","options":{"directory":"yes"}})",
       "`directory` must be true or false"},
      {R"({"call":"dialog.open","options":{"multiple":true}})",
       "choosing several files at once is not supported"},
      {R"({"call":"dialog.open","options":{"title":3}})", "`title` must be a string"},
      {R"({"call":"dialog.open","options":{"filters":[{"name":"x","extensions":["*"]}]}})",
       "not a file extension: \"*\""},
      {R"({"call":"dialog.open","options":{"filters":[{"name":"x"}]}})",
       "each filter needs a list of `extensions`"},
      {R"({"call":"diagnostic","delayMs":-1})", "`delayMs` must be a whole number from 0 to 60000"},
  };
  for (const auto& [message, error] : refused) {
    auto parsed = parse(message);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.error().message(), error) << message;
  }

  // A frame that is not the app's own page can post to the channel but does not know the key.
  const std::vector<std::string> foreign_messages = {
      R"({"call":"app.getVersion"})", R"({"key":"","call":"app.getVersion"})",
      R"({"key":5,"call":"app.getVersion"})",
      R"({"key":")" + key.substr(1) + R"(0","call":"app.getVersion"})",
      R"({"key":")" + key + R"(0","call":"app.getVersion"})"};
  for (const std::string& foreign : foreign_messages) {
    auto parsed = shell::parse_bridge_message(foreign, key);
    ASSERT_FALSE(parsed) << foreign;
    // One text for every wrong key, so the answer does not tell a foreign frame how close it came.
    EXPECT_EQ(parsed.error().message(), shell::kForeignCaller) << foreign;
  }
}

// The page's JSON.stringify writes a lone surrogate as an escape no UTF-8 text can hold.
TEST(BridgeMessages, ALoneSurrogateIsAnInvalidTextOfTheArgumentThatHoldsIt) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string invalid = ": the text is not valid (it holds a lone UTF-16 surrogate)";
  const std::pair<std::string, std::string> cases[] = {
      {R"("cmd":"create_collection","args":{"name":"a\ud800b"})",
       "invalid args `name` for command `create_collection`" + invalid},
      {R"("cmd":"rename_collection","args":{"id":3,"name":"\udfff"})",
       "invalid args `name` for command `rename_collection`" + invalid},
      {R"("cmd":"caption_apply","args":{"ok":"\ud83d\ude00","photoIds":[1],"keywords":["x","\ud83d"]})",
       "invalid args `keywords` for command `caption_apply`" + invalid},
      {R"("cmd":"create_collection","args":{"name":"\\ud800"})", ""},       // an escaped backslash
      {R"("cmd":"create_collection","args":{"name":"\ud83d\ude00"})", ""},  // a whole pair
  };
  for (const auto& [fields, error] : cases) {
    SCOPED_TRACE(fields);
    auto parsed = shell::parse_bridge_message(
        R"({"key":")" + key + R"(","call":"invoke",)" + fields + "}", key);
    if (error.empty()) {
      EXPECT_TRUE(parsed);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), error);
    }
  }
  // A message with both faults gets the key error, so a foreign frame learns nothing about its
  // arguments.
  auto foreign = shell::parse_bridge_message(
      R"({"key":"x","call":"invoke","cmd":"create_collection","args":{"name":"\ud800"}})", key);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), shell::kForeignCaller);
}

// Treats a missing file as empty, which lets the tests wait for a record or show that none was
// written.
std::string read_or_empty(const fs::path& path) {
  return fs::exists(path) ? testing_support::read_file(path) : std::string();
}

TEST(Opener, PassesTheTargetAsOneArgumentAndWaitsForIt) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  shell::Opener opener(recording_program(dir, record).string());
  // Spaces, $( ), backticks, ; and both kinds of quote would all be changed or run by a shell.
  const std::string address = "https://example.com/a b?x=$(touch pwned);`id`&y='\"";
  ASSERT_TRUE(opener.open(address));
  EXPECT_EQ(read_or_empty(record), address + "\n") << "waited for, one argument, unchanged";
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // A target that begins with a dash would be taken by the opener as one of its own options.
  auto option = opener.open("--help");
  ASSERT_FALSE(option);
  EXPECT_NE(option.error().message().find("would be read as an option"), std::string::npos);
  EXPECT_FALSE(opener.open(""));
  // The program appends on every start, so an unchanged record means that it ran just once.
  EXPECT_EQ(read_or_empty(record), address + "\n") << "nothing started for refused targets";
}

TEST(Opener, AFailingOpenerIsAnErrorNamingTheCommandLineAndStatus) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  // The program records its argument and then exits with 3, so this is a failure after a
  // successful start.
  shell::Opener failing(recording_program(dir, record, 3).string());
  auto failed = failing.open("mailto:desk@example.com");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Launcher " + (dir / "opener.sh").string() +
                                          " mailto:desk@example.com failed with exit status 3");

  // Here the start itself fails, and the error must still name the program.
  shell::Opener missing((dir / "no-such-program").string());
  auto not_started = missing.open("https://example.com/");
  ASSERT_FALSE(not_started);
  EXPECT_NE(not_started.error().message().find("no-such-program"), std::string::npos);
}

// Without a desktop session the opener runs the viewer itself until the user closes it: the
// open has succeeded once the opener is still running after its moment to fail.
TEST(Opener, AnOpenerThatKeepsRunningHasTakenTheTarget) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  const fs::path program = dir / "viewer.sh";
  // The line is written first; exec then turns the shell into the sleeping process, so the program
  // stays alive for 30 seconds.
  testing_support::write_file(
      program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\nexec sleep 30\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(shell::Opener(program.string()).open("/photos/IMG_0001.JPG"));
  // open() may return before the script has written its line, so the record is polled, for at most
  // 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_or_empty(record).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_or_empty(record), "/photos/IMG_0001.JPG\n");
}

TEST(Opener, RevealFallsBackToOpeningTheFolderWhenNoFileManagerAnswers) {
  TempDir dir;
  const fs::path record = dir / "record.txt";
  shell::Opener opener(recording_program(dir, record).string());
  // A relative path is refused outright, before any file manager is asked.
  EXPECT_FALSE(opener.reveal("relative/photo.jpg"));

  // No session bus to ask: the fallback must open the folder that holds the file.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because the setenv below may invalidate the pointer from getenv.
  std::string saved_value = saved ? saved : "";
  // Points at a socket that does not exist, so connecting to the bus fails at once, whatever
  // desktop the test runs on.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  fs::create_directories(dir / "shoot");
  // Has to run while the bus address is replaced; its result is checked after the environment is
  // restored.
  auto nothing_started =
      shell::Opener((dir / "no-such-opener").string()).reveal(dir / "shoot" / "IMG 0001.JPG");
  ASSERT_TRUE(opener.reveal(dir / "shoot" / "IMG 0001.JPG"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_or_empty(record).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A variable that was not set is removed again, since an empty value would not be the same as
  // none.
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The fallback is given the folder and not the photo, which would have opened the picture.
  EXPECT_EQ(read_or_empty(record), (dir / "shoot").string() + "\n");
  ASSERT_FALSE(nothing_started);
  EXPECT_EQ(nothing_started.error().message(), "could not start " +
                                                   (dir / "no-such-opener").string() +
                                                   ": No such file or directory (os error 2)");
}

// Run in the restarted process (see below): reports whether the descriptor named in the
// environment survived the restart, and the arguments the process got.
TEST(RestartedProcess, ReportsWhatItInherited) {
  // Also tells the two uses apart: in an ordinary run the variable is missing and the test skips
  // itself.
  const char* probe = std::getenv("CRESK_RESTART_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "only meaningful inside the restart test";
  int fd = std::atoi(std::getenv("CRESK_RESTART_FD"));
  // F_GETFD gives -1 for a number that is not open. The finding goes into a file because the
  // standard output of this process is discarded.
  std::ofstream(probe) << (fcntl(fd, F_GETFD) == -1 ? "descriptor closed" : "descriptor inherited");
}

TEST(Restart, StartsTheSameProgramWithTheGivenArgumentsAndNoStrayDescriptors) {
  TempDir dir;
  const fs::path probe = dir / "probe.txt";
  // The restart replaces the running process, so it is done in a child and the test runner lives
  // on to judge it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the second run's test report out of this one's output.
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    int stray = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    setenv("CRESK_RESTART_PROBE", probe.c_str(), 1);
    // The descriptor's number is handed over as text, since the environment survives the restart.
    setenv("CRESK_RESTART_FD", std::to_string(stray).c_str(), 1);
    // The first entry is the program name; the filter makes the new process run only the reporting
    // test above.
    auto restarted = shell::restart_process(
        {"test_shell", "--gtest_filter=RestartedProcess.ReportsWhatItInherited"});
    (void)restarted;
    // _exit skips the exit handlers and buffers copied from the parent. 99 sets a failed restart
    // apart from the results 0 and 1 of a test run.
    _exit(99);  // only reached when the restart failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 comes from the restarted run, so the program started and its reporting test did not fail.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The stray descriptor was open without close-on-exec, so only the restart itself can have
  // closed it.
  EXPECT_EQ(read_or_empty(probe), "descriptor closed");
}

}  // namespace
