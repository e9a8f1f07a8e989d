#include "app/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/menu.h"
#include "app/router.h"
#include "app/upkeep.h"
#include "app/worker_pool.h"
#include "db/db.h"
#include "media/image_library.h"
#include "photos/photos.h"
#include "scanner/thumbs.h"
#include "shell/opener.h"
#include "shell/restart.h"
#include "shell/window.h"
#include "site/tiles.h"
#include "updater/updater.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/log.h"

namespace app {
namespace {

// Standard output belongs to nobody: GTK, WebKit and the child processes they start inherit
// the null device instead, so not even a stray library message can reach it.
void silence_standard_output() {
  std::fflush(stdout);
  const util::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null.valid()) ::dup2(null.get(), STDOUT_FILENO);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Events and restarts reach the window through its one queue to the main loop.
class WindowEvents final : public EventSink {
 public:
  WindowEvents(shell::Window& window, std::vector<std::string> argv)
      : window_(window), argv_(std::move(argv)) {}

  void emit(std::string name, std::string payload_json) override {
    window_.emit(std::move(name), std::move(payload_json));
  }
  void restart_after(std::chrono::milliseconds delay) override {
    window_.restart_after(delay, argv_);
  }

 private:
  shell::Window& window_;
  const std::vector<std::string> argv_;
};

// How much lower than the window's the tending's CPU priority is (a nice value; 19 is lowest).
constexpr int kTendingNiceness = 10;

// Catalogue work that can wait for the window: the query indexes a large catalogue lacked,
// taking photos catalogued before the search index existed into it and dropping the index rows
// of removed photos. Queries answer the same meanwhile, only slower. Its progress shows in the
// window once it has taken a second (app/upkeep.h).
// It runs at every start, while the window loads its page and first lists (the look for rows of
// removed photos alone reads the whole search index): at a lower CPU priority, so that on a
// machine with few cores it gives way to them. `pool` runs nothing else, so no other work
// inherits the lowered priority of its thread.
void tend_catalogue(WorkerPool& pool, jobs::Events events) {
  pool.submit([events = std::move(events)] {
    // Linux gives each thread a priority of its own; failing to lower it changes only speed.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kTendingNiceness);
    UpkeepProgress upkeep(events);
    auto made =
        db::make_missing_indexes([&](const db::IndexProgress& index) { upkeep.indexes(index); });
    if (!made) {
      std::fprintf(stderr, "catalogue indexes: %s\n", made.error().long_form().c_str());
    }
    auto tended = photos::tend_search_index(
        [&](std::int64_t done, std::int64_t total) { upkeep.search_index(done, total); });
    if (!tended) {
      std::fprintf(stderr, "search index: %s\n", tended.error().long_form().c_str());
    }
    upkeep.finish();
  });
}

// The photo rows of removed sources are deleted on the pool after each removal, and at start
// when the last run quit before it was done. Reads leave them out meanwhile.
void finish_removals_on(WorkerPool& pool) {
  photos::set_removal_runner([&pool] {
    pool.submit([] {
      if (auto finished = photos::finish_removals(); !finished) {
        std::fprintf(stderr, "source removal: %s\n", finished.error().long_form().c_str());
      }
    });
  });
  (void)photos::start_finishing_removals();
}

}  // namespace

int run(int argc, char** argv) {
  silence_standard_output();
  shell::collect_inherited_children();
  const std::vector<std::string> original_argv(argv, argv + argc);
  // Process-wide libraries start here, before any worker or pool thread exists: their start
  // changes the environment that a thread starting a helper program reads.
  media::start_image_library();

  if (auto opened = db::init(); !opened) {
    util::log_line(fmt::format("FATAL: failed to init SQLite: {}", opened.error().long_form()));
    return 1;
  }

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::string_view(argv[i]) == "--automation";

  if (auto started = shell::init_toolkit(argc, argv); !started) {
    util::log_line(fmt::format("failed to start the application: {}", started.error().message()));
    return 101;
  }

  shell::WindowOptions options;
  options.title = std::string(kAppName);
  options.version = std::string(updater::running_version());
  // The page's local storage stays in the default folder when the catalogue moves.
  auto default_folder = db::pointer_dir();
  options.web_data_dir = (default_folder ? *default_folder : db::open_folder()) / "webview";
  options.automation = automation;
  // Map tiles are fetched by the application under its own name; the end-to-end run serves them
  // from a local stand-in.
  site::TileSettings tiles{.user_agent = fmt::format("BrivellaCresk/{} (desktop photo catalogue)",
                                                     updater::running_version())};
  if (automation) {
    if (auto origin = environment("CRESK_TEST_TILE_ORIGIN"); origin && !origin->empty()) {
      tiles.test_origin = *origin;
    }
  }
  site::configure_tiles(std::move(tiles));
  if (automation) {
    options.dialog_answer = environment("CRESK_TEST_DIALOG_ANSWER");
    options.diagnostics = environment("CRESK_TEST_DIAGNOSTICS") == "1";
    options.own_script_dialogs_under_automation =
        environment("CRESK_TEST_OWN_SCRIPT_DIALOGS") == "1";
    if (auto opener = environment("CRESK_TEST_OPENER"); opener && !opener->empty()) {
      shell::set_system_opener(shell::Opener(*opener));
    }
    updater::Settings update_settings = updater::built_in_settings();
    if (auto endpoint = environment("CRESK_TEST_UPDATE_ENDPOINT")) {
      update_settings.endpoint = *endpoint;
    }
    if (auto key = environment("CRESK_TEST_UPDATE_PUBLIC_KEY")) update_settings.public_key = *key;
    if (auto ca_file = environment("CRESK_TEST_UPDATE_CA_FILE")) update_settings.ca_file = *ca_file;
    updater::configure(std::move(update_settings));
  }

  // The router answers through the window, and the window hands page calls to the router: the
  // router is made once the window exists, before the main loop delivers the first call.
  std::unique_ptr<Router> router;
  auto window = shell::Window::create(options, [&router](shell::InvokeRequest request) {
    auto answer = request.answer;
    std::string name = request.command;
    Request routed{
        std::move(request.command), std::move(request.args_json),
        Reply{[answer](bool ok, std::string payload) { answer(ok, std::move(payload)); }}};
    if (!router->route(std::move(routed))) {
      answer(false, util::Json(unknown_command_text(name)).dump());
    }
  });
  if (!window) {
    util::log_line(fmt::format("failed to start the application: {}", window.error().message()));
    return 101;
  }
  AppHandle handle(std::make_shared<WindowEvents>(**window, original_argv));
  router = std::make_unique<Router>(build_command_table(), handle);

  // The setup step: the menu, once the window exists. Its clicks only tell the page.
  auto installed = (*window)->install_menu(build_menu(), [handle](const std::string& id) {
    handle.emit(kMenuActionEvent, util::OrderedJson(id));
  });
  if (!installed) {
    util::log_line(
        fmt::format("failed to set up the application: {}", installed.error().long_form()));
    return 101;
  }

  WorkerPool tending("cresk-tend");
  tend_catalogue(tending, handle.events());
  WorkerPool upkeep("cresk-upkeep");
  finish_removals_on(upkeep);

  (*window)->run();

  // The user quit. Background jobs may still be running (a scan, an upload): like the window,
  // they end with the process, which does not wait for them.
  std::_Exit(0);
}

}  // namespace app
