// The messages the page's bridge script (bridge.js) sends to the window, and their checks.
//
// The page posts one JSON object per call: {"call": "invoke", "cmd": name, "args": {...}},
// {"call": "dialog.open", "options": {...}} or {"call": "app.getVersion"}, each with the
// window's "key". Anything else is refused with a clear text. Pure functions, no GTK;
// thread-safe.
//
// The key: every frame of the web view can post to the message channel, but only the app's
// own top frame gets the bridge script, which alone holds the random key the window made for
// this run. A frame of another page (a PDF shown in the viewer, a website preview) cannot
// learn it, so its messages are refused.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "util/error.h"

namespace shell {

struct InvokeCall {
  std::string command;
  std::string args_json;  // the argument object as JSON text ("{}" when the page gave none)
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "jpg"
};

struct OpenDialogCall {
  bool directory = false;  // choose a folder instead of a file
  std::string title;       // empty: the toolkit's own title
  std::vector<FileFilter> filters;
};

struct VersionCall {};

// A call only the end-to-end tests may make (the window accepts it only when started for
// automation with the diagnostics switch): sleeps, then emits `event` with `payload` when one
// is named, then answers `payload`, all from a worker thread.
struct DiagnosticCall {
  int delay_ms = 0;
  std::string event;
  std::string payload_json;  // JSON text
};

using BridgeCall = std::variant<InvokeCall, OpenDialogCall, VersionCall, DiagnosticCall>;

inline constexpr const char* kForeignCaller =
    "calls are only accepted from the application's own page";

// Reads one message of the page (JSON text). Fails with a text for the page when the message
// does not carry `window_key` (kForeignCaller), is not one of the calls above or its fields
// have the wrong types.
util::Result<BridgeCall> parse_bridge_message(std::string_view message_json,
                                              std::string_view window_key);

}  // namespace shell
