#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <pthread.h>

#include "app/command_list.h"
#include "app/router.h"

namespace {

using app::ArgType;
using app::CommandKind;
using util::Json;

// The command structs hand ids to the modules as types of their own: one row's id cannot stand
// for another's, nor a bare number for either.
static_assert(!std::is_convertible_v<db::SourceId, db::PhotoId> &&
              !std::is_convertible_v<std::int64_t, db::PhotoId>);

// Collects the one reply of a request; waits for it from any thread.
struct ReplyProbe {
  // Set by the first reply alone, since a second set_value would throw on the replying thread.
  // Further replies still raise `calls`, so a test can check that there was exactly one.
  std::promise<std::pair<bool, std::string>> promise;
  std::atomic<int> calls{0};
  // The callback holds `this`, so the probe must stay at its address until the reply has come.
  app::Reply reply() {
    return {[this](bool ok, std::string payload) {
      // fetch_add returns the count before the call: the first reply sees 0 and sets the promise,
      // a second sees 1 and is only counted.
      if (calls.fetch_add(1) == 0) promise.set_value({ok, std::move(payload)});
    }};
  }
  // May be called once per probe, because a promise gives out its future a single time and throws
  // on the next request for it.
  std::pair<bool, std::string> wait() { return promise.get_future().get(); }
};

// Routes one request and blocks until its reply, which also keeps the local probe alive long
// enough for the callback. With no reply to expect for an unrouted name, it returns at once; that
// placeholder text is not JSON, so it must not be parsed.
std::pair<bool, std::string> call(app::Router& router, const std::string& command, const Json& args,
                                  bool* routed = nullptr) {
  ReplyProbe probe;
  const bool handled = router.route({command, args.dump(), probe.reply()});
  if (routed) *routed = handled;
  if (!handled) return {false, "<not routed>"};
  return probe.wait();
}

// Gives a valid value that would expose a lossy decoder. -9007199254740993 is -(2^53 + 1), which a
// double cannot hold and would turn into ...992; the integer list ends with the largest signed
// 64-bit value, and the text list holds a space and an empty string.
Json sample_value(ArgType type) {
  switch (type) {
    case ArgType::Integer:
      return -9007199254740993LL;
    case ArgType::Count:
      return 4;
    case ArgType::Number:
      return 42.5;
    case ArgType::Flag:
      return true;
    case ArgType::Text:
      return "some text";
    case ArgType::Integers:
      return Json::array({3, -1, 9223372036854775807LL});
    case ArgType::Texts:
      return Json::array({"/a b/c.jpg", ""});
    case ArgType::SettingsRecord:
      return Json::object({{"template", "mono"}});
  }
  return nullptr;
}

// Gives a value close to the right one but of the wrong type, to show that nothing is converted on
// the quiet: a number in quotes, 1 for a flag, -1 for a count, or a list where only the second
// element, 2.5, is bad.
Json wrong_value(ArgType type) {
  switch (type) {
    case ArgType::Integer:
      return "12";
    case ArgType::Count:
      return -1;
    case ArgType::Number:
      return "1.5";
    case ArgType::Flag:
      return 1;
    case ArgType::Text:
      return 7;
    case ArgType::Integers:
      return Json::array({1, 2.5});
    case ArgType::Texts:
      return "not a list";
    case ArgType::SettingsRecord:
      return "not a record";
  }
  return nullptr;
}

// The decoded value of one argument, written back as JSON; a mode as {"mode": its number}.
template <class T>
Json echo_value(const T& value) {
  // The branches are chosen at compile time for each member type. The enum branch wraps its number
  // in an object so that is_mode can tell a mode from a plain integer argument; an empty optional
  // falls to the last branch and becomes null.
  if constexpr (std::is_same_v<T, app::RecordArg>) {
    return value.value;
  } else if constexpr (std::is_enum_v<T>) {
    return Json{{"mode", static_cast<int>(value)}};
  } else {
    return Json(value);
  }
}

// Recognises a mode by its shape alone. The sample settings record also has one key, but that key
// is "template", so it is not taken for a mode.
bool is_mode(const Json& echoed) {
  return echoed.is_object() && echoed.size() == 1 && echoed.contains("mode");
}

// Echo handlers that answer every decoded argument under its key.
app::CommandTable echo_table() {
  app::CommandTable table;
  // Calls the lambda once per command type, so a command added to AllCommands gets an echo handler
  // with no change here.
  app::AllCommands::for_each([&table]<app::Command C>() {
    table.bind<C>([](const C& decoded) {
      // Keeps keys in the order C::args() lists them, which ArgumentEdgeCases relies on when it
      // compares whole answers as text.
      util::OrderedJson out = util::OrderedJson::object();
      // Unpacks the tuple of argument descriptions and runs one assignment for each, reading the
      // field through its member pointer. A command without arguments leaves the object empty.
      std::apply(
          [&](const auto&... args) {
            ((out[std::string(args.key)] = echo_value(decoded.*(args.member))), ...);
          },
          C::args());
      return out;
    });
  });
  return table;
}

// The name of the thread that runs the caller.
std::string thread_name() {
  // The zeroed buffer is a valid empty string from the start. Linux limits a thread name to 16
  // bytes with its terminator, so 32 is enough.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Where each kind of command must run: its pool's threads carry the pool's name.
std::string_view pool_of(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync:
      return app::kCommandThreadName;
    case CommandKind::Read:
      return app::kReadPoolName;
    case CommandKind::Task:
      return app::kTaskPoolName;
    case CommandKind::TaskPool:
      return app::kBlockingPoolName;
  }
  return "";
}

TEST(CommandSpecs, NamesAreUniqueAndEachCommandRunsWhereItsKindSays) {
  // Every handler answers the name of the thread it ran on and whether that was the routing
  // (UI) thread, where no command may run.
  const std::thread::id routing_thread = std::this_thread::get_id();
  app::CommandTable table;
  app::AllCommands::for_each([&table, routing_thread]<app::Command C>() {
    table.bind<C>([routing_thread](const C&) {
      return Json::array({thread_name(), std::this_thread::get_id() == routing_thread});
    });
  });
  app::Router router(std::move(table), {});

  std::set<std::string_view> names;
  std::set<CommandKind> kinds;
  for (const auto& spec : app::all_command_specs()) {
    SCOPED_TRACE(std::string(spec.name));
    // insert reports false in `second` when the name is already in the set, so a duplicate fails
    // at the second spec that carries it.
    EXPECT_TRUE(names.insert(spec.name).second);
    EXPECT_GE(spec.name.size(), 8u);
    EXPECT_LE(spec.name.size(), 29u);
    kinds.insert(spec.kind);

    // The handler ignores its arguments, but the router decodes them first, so a complete set is
    // needed for the handler to run at all.
    Json full = Json::object();
    for (const auto& arg : spec.args) full[std::string(arg.key)] = sample_value(arg.type);
    auto [ok, payload] = call(router, std::string(spec.name), full);
    ASSERT_TRUE(ok) << payload;
    // The expected pair is the pool's thread name and false, meaning that the handler did not run
    // on the thread that called route.
    EXPECT_EQ(Json::parse(payload), Json::array({pool_of(spec.kind), false}));
  }
  EXPECT_EQ(names.size(), app::all_command_specs().size());
  EXPECT_EQ(kinds.size(), 4u) << "every kind is in use, so each place is checked";
}

// For each command, sends one complete request, then for each argument one request without it and
// one with a wrong value. All else stays valid, so a refusal can only come from the argument under
// test.
TEST(Router, DecodesEveryCommandsArgumentsAndRefusesEachBadOne) {
  app::Router router(echo_table(), {});
  for (const auto& spec : app::all_command_specs()) {
    SCOPED_TRACE(std::string(spec.name));
    Json full = Json::object();
    for (const auto& arg : spec.args) full[std::string(arg.key)] = sample_value(arg.type);

    auto [ok, payload] = call(router, std::string(spec.name), full);
    ASSERT_TRUE(ok) << payload;
    // A mode reads a text it does not know as its default mode, as when the key is absent
    // (the texts it knows are read in ModesAreReadFromThePagesTexts).
    Json echoed = Json::parse(payload);
    // Remembers which keys turned out to be modes, because the specs list them by their JSON type
    // and the check for a missing key needs to know.
    std::map<std::string, Json> default_modes;
    for (const auto& arg : spec.args) {
      const std::string key(arg.key);
      if (!is_mode(echoed[key])) continue;
      EXPECT_EQ(echoed[key], Json({{"mode", 0}})) << key;
      default_modes[key] = echoed[key];
      // Puts the sent text back so that the whole object can be compared below: a mode sent as
      // "some text" comes back as {"mode": 0} and would otherwise differ from the request.
      echoed[key] = full[key];
    }
    EXPECT_EQ(echoed, full);

    for (const auto& arg : spec.args) {
      const std::string key(arg.key);
      Json missing = full;
      missing.erase(key);
      auto [missing_ok, missing_text] = call(router, std::string(spec.name), missing);
      // A key that may be absent still decodes to something definite: a mode gives its default,
      // any other type gives null.
      if (arg.optional) {
        EXPECT_TRUE(missing_ok) << key;
        const Json missing_echo = Json::parse(missing_text)[key];
        if (default_modes.contains(key)) {
          EXPECT_EQ(missing_echo, default_modes[key]) << key;
        } else {
          EXPECT_TRUE(missing_echo.is_null()) << key;
        }
      } else {
        EXPECT_FALSE(missing_ok) << key;
        // The error payload is itself a JSON string, so it is parsed before its text is compared.
        EXPECT_EQ(Json::parse(missing_text), "invalid args `" + key + "` for command `" +
                                                 std::string(spec.name) +
                                                 "`: missing required key " + key);
      }
      // Optional arguments are included here: leaving the key out is allowed, but a value of the
      // wrong type is still refused.
      Json wrong = full;
      wrong[key] = wrong_value(arg.type);
      auto [wrong_ok, wrong_text] = call(router, std::string(spec.name), wrong);
      EXPECT_FALSE(wrong_ok) << key;
      // rfind with position 0 can match only at the very start, so a result of 0 means that the
      // text begins with this prefix. The rest of the message varies with the value.
      EXPECT_EQ(Json::parse(wrong_text)
                    .get<std::string>()
                    .rfind("invalid args `" + key + "` for command `" + std::string(spec.name) +
                               "`: invalid type: ",
                           0),
                0u)
          << wrong_text;
    }
  }
}

TEST(Router, ModesAreReadFromThePagesTexts) {
  using photos::FileType, photos::Has360, photos::HiddenPhotos, photos::SortOrder;
  struct Case {
    const char* key;
    Json text;
    int mode;
  };
  // Texts match exactly, including case: "Video" gives Any and "DATE-ASC" falls back to DateDesc
  // rather than DateAsc. An empty text and null also give the default, without an error.
  const std::vector<Case> cases = {
      {"fileType", "image", int(FileType::Image)},
      {"fileType", "video", int(FileType::Video)},
      {"fileType", "Video", int(FileType::Any)},
      {"fileType", nullptr, int(FileType::Any)},
      {"has360", "yes", int(Has360::Yes)},
      {"has360", "no", int(Has360::No)},
      {"has360", "YES", int(Has360::Any)},
      {"hidden", "only", int(HiddenPhotos::Only)},
      {"hidden", "include", int(HiddenPhotos::Included)},
      {"hidden", "Include", int(HiddenPhotos::Excluded)},
      {"hidden", "", int(HiddenPhotos::Excluded)},
      {"sort", "date-desc", int(SortOrder::DateDesc)},
      {"sort", "date-asc", int(SortOrder::DateAsc)},
      {"sort", "name-asc", int(SortOrder::NameAsc)},
      {"sort", "name-desc", int(SortOrder::NameDesc)},
      {"sort", "size-asc", int(SortOrder::SizeAsc)},
      {"sort", "size-desc", int(SortOrder::SizeDesc)},
      {"sort", "rating-asc", int(SortOrder::RatingAsc)},
      {"sort", "rating-desc", int(SortOrder::RatingDesc)},
      {"sort", "DATE-ASC", int(SortOrder::DateDesc)},
  };
  app::Router router(echo_table(), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.text.dump()));
    for (const char* command : {"list_photos", "count_photos"}) {
      // Sort is tried on list_photos alone. The 11 other rows go to both commands and the 9 sort
      // rows to one, which makes 31 requests.
      if (std::string_view(c.key) == "sort" && std::string_view(command) == "count_photos")
        continue;
      auto [ok, payload] = call(router, command, Json{{c.key, c.text}});
      ASSERT_TRUE(ok) << payload;
      EXPECT_EQ(Json::parse(payload)[c.key], Json({{"mode", c.mode}})) << command;
    }
  }
}

TEST(Router, SelectsOnlyTheExactName) {
  app::Router router(echo_table(), {});
  // Starts as true so that the false expected in the loop must come from call; the loop leaves it
  // false, so the true expected afterwards must as well.
  bool routed = true;
  for (const std::string name : {"List_sources", "list_sources ", "list_source", ""}) {
    call(router, name, Json::object(), &routed);
    EXPECT_FALSE(routed) << name;
  }
  call(router, "list_sources", Json::object(), &routed);
  EXPECT_TRUE(routed);
  EXPECT_EQ(app::unknown_command_text("List_sources"), "command List_sources not found");
}

TEST(Router, ArgumentEdgeCases) {
  app::Router router(echo_table(), {});
  struct Case {
    std::string command;
    Json args;
    bool ok;
    std::string expected;  // the whole answer when ok, else the start of the error text
  };
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit range, and is refused rather than
  // wrapped to -1. The key source_id does not count as sourceId, so that one is reported missing.
  // For tearsheet_create both the absent kind and the numeric title are wrong, yet the answer
  // names kind. In the last row 1,048,576 sevens come back as 200 and an ellipsis, which keeps the
  // error short.
  const std::vector<Case> cases = {
      {"remove_source",
       {{"id", "12"}},
       false,
       "invalid args `id` for command `remove_source`: invalid type: string \"12\""},
      {"remove_source",
       {{"id", 1.5}},
       false,
       "invalid args `id` for command `remove_source`: invalid type: floating point `1.5`"},
      {"remove_source", {{"id", 18446744073709551615ULL}}, false, "invalid args `id`"},
      {"set_collection_cover",
       {{"collectionId", 2}, {"photoId", nullptr}},
       true,
       R"({"collectionId":2,"photoId":null})"},
      {"list_gps_photos",
       {{"sourceId", nullptr}},
       true,
       R"({"sourceId":null,"collectionId":null})"},
      {"list_sets",
       {{"source_id", 3}},
       false,
       "invalid args `sourceId` for command `list_sets`: missing required key sourceId"},
      {"list_photos", {{"hidden", true}}, false, "invalid args `hidden` for command `list_photos`"},
      {"tearsheet_create", {{"title", 5}}, false, "invalid args `kind` for command"},
      {"set_photos_hidden", {{"photoIds", {1}}, {"hidden", "yes"}}, false, "invalid args `hidden`"},
      {"scan_source",
       {{"sourceId", "x"}},
       false,
       "invalid args `sourceId` for command `scan_source`"},
      // A huge value is echoed cut short.
      {"remove_source",
       {{"id", std::string(1 << 20, '7')}},
       false,
       "invalid args `id` for command `remove_source`: invalid type: string \"" +
           std::string(200, '7') + "\u2026\", expected a 64-bit signed integer"},
  };
  for (const auto& c : cases) {
    auto [ok, payload] = call(router, c.command, c.args);
    EXPECT_EQ(ok, c.ok) << c.command << " " << payload;
    if (c.ok) {
      // Compares the raw text, so key order counts and absent optional arguments must appear as
      // null.
      EXPECT_EQ(payload, c.expected);
    } else {
      EXPECT_EQ(Json::parse(payload).get<std::string>().rfind(c.expected, 0), 0u) << payload;
    }
  }
  // An empty object is a complete request here, since each argument of list_photos may be left
  // out.
  auto [ok, payload] = call(router, "list_photos", Json::object());
  EXPECT_TRUE(ok);
}

TEST(Router, FailuresAnswerTheirTextAndAThrowingPoolJobStillAnswers) {
  app::CommandTable table;
  // The error has a cause and a context; the answer expected below is the context alone, without
  // "disk I/O error".
  table.bind<app::ListSources>([](const app::ListSources&) -> util::Status {
    return util::fail(util::Error("disk I/O error").context("list sources"));
  });
  table.bind<app::RebuildThumbs>(
      [](const app::RebuildThumbs&) -> util::Status { throw std::runtime_error("boom"); });
  table.bind<app::HelperTools>(
      [](const app::HelperTools&) -> util::Status { throw std::runtime_error("unexpected"); });
  // Texts carrying a file name's bytes that are not UTF-8, as error and as answer, on the command
  // thread and on the pools: each call still gets its one answer.
  table.bind<app::OriginalDataUrl>([](const app::OriginalDataUrl&) -> util::Status {
    return util::fail("read original (/photos/caf\xe9.jpg): No such file or directory");
  });
  table.bind<app::ListDirs>(
      [](const app::ListDirs&) -> util::Status { return util::fail("Not a folder: /caf\xe9"); });
  table.bind<app::AppDataDir>([](const app::AppDataDir&) { return std::string("/home/caf\xe9"); });
  app::Router router(std::move(table), {});
  EXPECT_EQ(call(router, "list_sources", Json::object()),
            std::make_pair(false, std::string(R"("list sources")")));
  EXPECT_EQ(call(router, "rebuild_thumbs", {{"photoIds", {1}}}),
            std::make_pair(false, std::string(R"("job `rebuild_thumbs` failed: boom")")));
  // Checks only that the exception becomes a failed answer; its wording is left open, unlike that
  // of rebuild_thumbs.
  EXPECT_EQ(call(router, "helper_tools", Json::object()).first, false);
  // The lone byte E9 is not valid UTF-8 and comes back as EF BF BD, the encoding of the
  // replacement character U+FFFD. The rest of the text is unchanged.
  EXPECT_EQ(call(router, "original_data_url", {{"photoId", 1}}),
            std::make_pair(false, std::string("\"read original (/photos/caf\xef\xbf\xbd.jpg): "
                                              "No such file or directory\"")));
  EXPECT_EQ(call(router, "list_dirs", {{"path", "/"}}),
            std::make_pair(false, std::string("\"Not a folder: /caf\xef\xbf\xbd\"")));
  // Unlike an error text, a successful answer is not patched with replacement characters: the call
  // turns into a failure whose message mentions UTF-8.
  auto [written, text] = call(router, "app_data_dir", Json::object());
  EXPECT_FALSE(written) << "an answer that cannot be written as JSON answers that failure";
  EXPECT_NE(Json::parse(text).get<std::string>().find("UTF-8"), std::string::npos) << text;
}

TEST(AppHandle, AnEventWhosePayloadIsNotValidUtf8IsStillSent) {
  struct Recorder : app::EventSink {
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(std::string name, std::string payload) override {
      sent.emplace_back(std::move(name), std::move(payload));
    }
    void restart_after(std::chrono::milliseconds) override {}
  };
  // The test keeps its own shared pointer so that it can read the recorded events after handing
  // the sink to the handle.
  auto recorder = std::make_shared<Recorder>();
  app::AppHandle handle(recorder);
  util::OrderedJson payload = {{"current", "caf\xe9.jpg"}, {"done", 1}};
  handle.emit("ingest-progress", payload);
  // Nothing waits before this check, so emit must have reached the sink by the time it returns.
  ASSERT_EQ(recorder->sent.size(), 1u);
  EXPECT_EQ(recorder->sent[0].first, "ingest-progress");
  EXPECT_EQ(recorder->sent[0].second, "{\"current\":\"caf\xef\xbf\xbd.jpg\",\"done\":1}");
}

TEST(Router, ALongAsynchronousCommandDoesNotDelayALaterSynchronousOne) {
  std::promise<void> release;
  // A shared_future can be copied into the handler and waited on by many calls at once; a single
  // set_value then frees them all.
  std::shared_future<void> released = release.get_future().share();
  app::CommandTable table;
  table.bind<app::ScanSource>([released](const app::ScanSource&) {
    released.wait();
    return std::string("scanned");
  });
  table.bind<app::ListSources>([](const app::ListSources&) { return util::OrderedJson::array(); });
  app::Router router(std::move(table), {});
  // Probes are held by pointer because their callbacks store their address, and a growing vector
  // moves only the pointers.
  std::vector<std::unique_ptr<ReplyProbe>> scans;
  for (int i = 0; i < 16; ++i) {
    scans.push_back(std::make_unique<ReplyProbe>());
    ASSERT_TRUE(router.route({"scan_source", R"({"sourceId":1})", scans.back()->reply()}));
  }
  // All 16 scans are still blocked at this point. If they held this command back, call would never
  // return, so a broken rule shows as a hang rather than a failed check.
  EXPECT_EQ(call(router, "list_sources", Json::object()), std::make_pair(true, std::string("[]")));
  release.set_value();
  for (auto& scan : scans)
    EXPECT_EQ(scan->wait(), std::make_pair(true, std::string("\"scanned\"")));
  for (auto& scan : scans) EXPECT_EQ(scan->calls.load(), 1);
}

// Synchronous commands leave the routing (UI) thread at once and run on the command thread one
// after another, in the order they arrived: a slow one holds the later ones back, never the
// caller.
TEST(Router, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // A previous count other than 0 means that another handler is inside record at the same moment,
  // which sets the flag checked at the end.
  auto record = [&](std::string name) {
    if (running.fetch_add(1) != 0) overlapped = true;
    {
      // Keeps the vector sound even if handlers do overlap, so that a broken rule appears as a
      // failed check and not as a data race.
      std::lock_guard lock(mutex);
      ran.push_back(std::move(name));
    }
    running.fetch_sub(1);
  };
  app::CommandTable table;
  // Waits before it records, so a later command that ran ahead would enter its name before "create
  // Picks" and spoil the expected order.
  table.bind<app::CreateCollection>([&, released](const app::CreateCollection& a) {
    released.wait();
    record("create " + a.name);
    return 1;
  });
  table.bind<app::SetPhotosHidden>([&](const app::SetPhotosHidden& a) {
    record("hide " + std::to_string(a.photo_ids.at(0).value()));
    return 1;
  });
  app::Router router(std::move(table), {});
  std::vector<std::unique_ptr<ReplyProbe>> probes;
  auto route = [&](std::string command, std::string args) {
    probes.push_back(std::make_unique<ReplyProbe>());
    // ASSERT_TRUE leaves only this lambda when it fails; the test itself goes on.
    ASSERT_TRUE(router.route({std::move(command), std::move(args), probes.back()->reply()}));
  };
  // Each route returns while the first command still waits for its release.
  route("create_collection", R"({"name":"Picks"})");
  for (int photo = 1; photo <= 8; ++photo) {
    route("set_photos_hidden", R"({"photoIds":[)" + std::to_string(photo) + R"(],"hidden":true})");
  }
  // Certain rather than a matter of timing, since the first handler cannot finish before the
  // release below.
  EXPECT_EQ(probes.front()->calls.load(), 0);
  release.set_value();
  // Once each reply is in, no handler has anything left to record, so `ran` can be read below
  // without the lock.
  for (auto& probe : probes) EXPECT_EQ(probe->wait(), std::make_pair(true, std::string("1")));
  std::vector<std::string> expected = {"create Picks"};
  for (int photo = 1; photo <= 8; ++photo) expected.push_back("hide " + std::to_string(photo));
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(overlapped);
}

// Reads overlap one another but keep their place among the writes: a long read (the map's
// pins) does not hold a later read back; a later write waits for it, and a read after that
// write waits for the write.
TEST(Router, ReadsOverlapEachOtherButNeverAWriteOnEitherSide) {
  // The pins handler sets pins_started, and a promise can be set once, so this test may send
  // list_gps_photos only a single time.
  std::promise<void> release_pins, pins_started;
  std::shared_future<void> pins_released = release_pins.get_future().share();
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<int> reads_running{0};
  std::atomic<int> writes_running{0};
  std::atomic<bool> broken{false};
  // A read may start while other reads run but not during a write; a write may start only when
  // nothing runs. The counter goes up before the name is logged.
  auto begin = [&](bool read, std::string name) {
    if (writes_running.load() != 0 || (!read && reads_running.load() != 0)) broken = true;
    (read ? reads_running : writes_running).fetch_add(1);
    std::lock_guard lock(mutex);
    log.push_back(std::move(name));
  };
  // Logs before lowering the counter, so a command still counts as running while its last entry is
  // written.
  auto end = [&](bool read, std::string name) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(name));
    }
    (read ? reads_running : writes_running).fetch_sub(1);
  };
  app::CommandTable table;
  table.bind<app::ListGpsPhotos>([&, pins_released](const app::ListGpsPhotos&) {
    begin(true, "pins");
    pins_started.set_value();
    pins_released.wait();
    end(true, "pins done");
    return util::OrderedJson::array();
  });
  table.bind<app::ListSources>([&](const app::ListSources&) {
    begin(true, "sources");
    end(true, "sources done");
    return util::OrderedJson::array();
  });
  table.bind<app::SetPhotosHidden>([&](const app::SetPhotosHidden&) {
    begin(false, "hide");
    end(false, "hide done");
    return 1;
  });
  table.bind<app::ListSets>([&](const app::ListSets&) {
    begin(true, "sets");
    end(true, "sets done");
    return util::OrderedJson::array();
  });
  app::Router router(std::move(table), {});
  ReplyProbe pins, sources, hide, sets;
  ASSERT_TRUE(router.route({"list_gps_photos", "{}", pins.reply()}));
  // Makes sure that the long read is really running before the others are sent; otherwise
  // "sources" could reach the log before "pins".
  pins_started.get_future().wait();
  ASSERT_TRUE(router.route({"list_sources", "{}", sources.reply()}));
  ASSERT_TRUE(
      router.route({"set_photos_hidden", R"({"photoIds":[1],"hidden":true})", hide.reply()}));
  // A read sent behind the waiting write. Reads may overlap, but this one must not pass the write
  // to join the pins.
  ASSERT_TRUE(router.route({"list_sets", R"({"sourceId":1})", sets.reply()}));

  // The sidebar answers while the pins are still being read.
  EXPECT_EQ(sources.wait(), std::make_pair(true, std::string("[]")));
  EXPECT_EQ(pins.calls.load(), 0);
  // Zero replies at this instant could also mean that a command had started but not yet answered;
  // the `broken` flag and the log below settle that.
  EXPECT_EQ(hide.calls.load(), 0);
  EXPECT_EQ(sets.calls.load(), 0);
  // Comes after the wait for sources, which fixes "sources done" ahead of "pins done" in the log.
  release_pins.set_value();
  EXPECT_EQ(pins.wait().first, true);
  EXPECT_EQ(hide.wait(), std::make_pair(true, std::string("1")));
  EXPECT_EQ(sets.wait().first, true);
  EXPECT_FALSE(broken) << "a write overlapped another command";
  // Only one order is possible: sources ends while pins is held, the write starts after "pins
  // done", and sets starts after "hide done". The log is read without the lock because all four
  // replies have arrived.
  EXPECT_EQ(log, (std::vector<std::string>{"pins", "sources", "sources done", "pins done", "hide",
                                           "hide done", "sets", "sets done"}));
}

}  // namespace
