// What the window does with a navigation the page starts: the rule that keeps the window on
// the application's own origin and sends web, mail and telephone links to the system.
//
// Pure functions, no GTK: the window translates WebKit's policy decisions into a
// NavigationRequest and acts on the answer. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The application's fixed origin; the page is served under it.
inline constexpr std::string_view kAppOrigin = "cresk://app";

enum class NavigationKind {
  LinkClick,  // the user clicked a link in this frame
  NewWindow,  // a link with target "_blank", or a script's window.open()
  Other,      // a form, a reload, a script setting location, the first load
};

struct NavigationRequest {
  std::string uri;
  // WebKit does not say which frame navigates: the rule below holds for every frame.
  NavigationKind kind = NavigationKind::Other;
  bool user_gesture = false;  // a click, not a script
  unsigned mouse_button = 0;  // 1 = left, 0 = none
  bool ctrl = false;
  bool shift = false;
  bool alt = false;    // Option on the other platform: such a click is not ours to open
  bool super = false;  // the Command key's place
};

enum class NavigationDecision {
  Allow,           // stay in the web view (the app's own pages)
  OpenExternally,  // refuse here, hand the address to the system's default application
  Refuse,          // nothing happens
};

// True for an address on the app's origin ("cresk://app/..."), compared case-insensitively
// in scheme and host as a browser would.
bool is_app_address(std::string_view uri);

// True for an http, https, mailto or tel address: the only ones ever handed to the system.
bool is_external_address(std::string_view uri);

// True for an address of the application's local server ("http://127.0.0.1:PORT/..."), whose
// media and PDF files the page shows inside its own frames.
bool is_local_server_address(std::string_view uri);

// The decision for one navigation:
// - the app's own origin stays in the window, except that it never opens a new window;
// - a left click with neither Alt nor Super held, on an http, https, mailto or tel link that
//   opens a new window (target "_blank") or is clicked with Ctrl or Shift, opens externally;
// - an address of the local server loads when the page itself asks for it (a frame or an
//   embedded document showing a PDF), never from a click on a link;
// - everything else is refused.
NavigationDecision decide_navigation(const NavigationRequest& request);

}  // namespace shell
