/*
 * Hands addresses and files to a program outside the process, and keeps that program's path for
 * the whole application. The free functions copy the shared path into a short-lived Opener under
 * the mutex, then call open() or reveal() on the copy after the lock is released. A caller that
 * waits for a slow launcher therefore holds up no other caller.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <mutex>

#include <fmt/format.h>

#include "util/process.h"

namespace shell {
namespace {

// Set once by the start-up (tests and automation name another program).
std::mutex g_opener_mutex;
std::string g_opener_program = Opener().program();

// Asks a running file manager to show the file; false when there is none on the session bus.
bool show_item_over_dbus(const std::filesystem::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    // The ^as in the format below reads a null-terminated string array, so the list needs its
    // closing nullptr; the s after it takes the empty string.
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

util::Status Opener::open(std::string_view target) const {
  if (target.empty()) return util::fail("nothing to open: the address is empty");
  if (target.front() == '-') {
    return util::fail(fmt::format("cannot open \"{}\": it would be read as an option", target));
  }
  std::vector<std::string> argv{program_, std::string(target)};
  // There are three outcomes: an error means the program could not be run, an empty optional means
  // it was still running after 2000 ms and counts as success, and a value carries its exit status.
  auto ended = util::run_process_for(argv, kFailurePatience);
  if (!ended) return util::fail(ended.error().message());
  if (*ended && !(*ended)->succeeded()) {
    return util::fail(fmt::format("Launcher {} failed with {}", util::command_line_text(argv),
                                  (*ended)->status_text()));
  }
  return {};
}

util::Status Opener::reveal(const std::filesystem::path& path) const {
  if (!path.is_absolute()) {
    return util::fail(fmt::format("cannot show {}: not an absolute path", path.string()));
  }
  if (show_item_over_dbus(path)) return {};
  // For /photos/a.jpg the opener is given /photos.
  if (auto started = util::start_detached({program_, path.parent_path().string()}); !started) {
    return util::fail(started.error().message());
  }
  return {};
}

Opener system_opener() {
  std::lock_guard lock(g_opener_mutex);
  return Opener(g_opener_program);
}

void set_system_opener(const Opener& opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener_program = opener.program();
}

util::Status open_with_default_app(std::string_view path_or_url) {
  return system_opener().open(path_or_url);
}

util::Status reveal_in_file_manager(const std::filesystem::path& path) {
  return system_opener().reveal(path);
}

}  // namespace shell
