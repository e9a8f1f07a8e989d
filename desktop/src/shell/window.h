// The application window: GTK 3 + WebKitGTK 4.1, one GtkWindow holding the menu bar above the
// web view that shows the embedded page on the origin cresk://app.
//
// The window knows nothing of the application's commands: page calls of `core.invoke` reach
// the InvokeHandler given at creation, menu clicks reach the item callback given to
// install_menu. Threads: create(), install_menu() and run() on the UI thread (the thread that
// called init_toolkit); emit(), post() and every InvokeRequest::answer from any thread. All of
// them travel through one MainQueue drained on the main loop, so the page receives events and
// answers in the order in which they were sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/main_queue.h"
#include "shell/menu_model.h"
#include "util/error.h"

namespace shell {

struct WindowOptions {
  std::string title = "Brivella Cresk";
  std::string version;  // answered to app.getVersion()
  int width = 1600;
  int height = 1000;
  int min_view_width = 900;  // the web view, not the window, is never smaller
  int min_view_height = 600;
  std::filesystem::path web_data_dir;  // the web view's persistent storage (local storage)
  // Lets WebKitWebDriver drive the window (end-to-end tests only).
  bool automation = false;
  // Test seams, honoured only together with `automation`: dialog.open answers this path
  // without showing a dialog ("" answers null, as a cancelled dialog), and the page may make
  // the diagnostic bridge call.
  std::optional<std::string> dialog_answer;
  bool diagnostics = false;
  // The page's alerts and confirmations are the application's own dialogs, titled `title`.
  // Under automation they are the web view's own, which WebDriver answers, unless a test
  // asks for the application's with this.
  bool own_script_dialogs_under_automation = false;
};

struct InvokeRequest {
  std::string command;
  std::string args_json;
  // Call exactly once, from any thread: ok with the answer's JSON text, or not ok with the
  // error as a JSON string. Answers not given before the window ends are dropped.
  std::function<void(bool ok, std::string payload_json)> answer;
};

using InvokeHandler = std::function<void(InvokeRequest request)>;

// Connects to the display. Fails with a text when there is none or GTK cannot start. Also
// sends every GLib log line to standard error.
util::Status init_toolkit(int& argc, char**& argv);

class Window {
 public:
  // Builds the window and its web view and starts loading the page. Fails with a text when
  // the web view cannot be set up.
  static util::Result<std::unique_ptr<Window>> create(WindowOptions options,
                                                      InvokeHandler on_invoke);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Renders the menu bar above the web view (replacing any earlier one). A program item's
  // click calls `on_item` with its id on the UI thread. Fails, installing nothing, when an
  // accelerator cannot be parsed.
  util::Status install_menu(const MenuBar& menu,
                            std::function<void(const std::string& id)> on_item);

  // Any thread: sends an application event to the page (`payload_json` is JSON text).
  void emit(std::string name, std::string payload_json);
  // Any thread: runs `task` on the UI thread behind everything posted before.
  void post(MainQueue::Task task);
  // Any thread: after `delay`, on the UI thread, replaces the process with a fresh start of
  // the same executable with `argv`. A failed restart writes one line to standard error and
  // the application goes on.
  void restart_after(std::chrono::milliseconds delay, std::vector<std::string> argv);

  // Shows the window and runs the main loop until the user quits.
  void run();

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
