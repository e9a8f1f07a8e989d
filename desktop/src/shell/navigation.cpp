/*
 * Sorts addresses by their leading text and combines that with how the navigation began.
 * decide_navigation tries the app's origin, then the local server, then a deliberate click on an
 * external address, and refuses whatever is left. A caller needs only that function; the address
 * tests keep no state.
 */
#include "shell/navigation.h"

#include "util/text.h"

namespace shell {
namespace {

std::string_view scheme_of(std::string_view uri) {
  size_t colon = uri.find(':');
  // An empty result means no usable scheme, and it matches none of the schemes callers compare
  // with.
  if (colon == std::string_view::npos || colon == 0) return {};
  for (char c : uri.substr(0, colon)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return uri.substr(0, colon);
}

}  // namespace

bool is_app_address(std::string_view uri) {
  if (uri.size() < kAppOrigin.size()) return false;
  if (util::to_lower_ascii(uri.substr(0, kAppOrigin.size())) != kAppOrigin) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_external_address(std::string_view uri) {
  std::string scheme = util::to_lower_ascii(scheme_of(uri));
  if (scheme == "http" || scheme == "https") {
    // Only a hierarchical address with a host: "http:foo" is no web address.
    return uri.substr(scheme.size()).starts_with("://") && uri.size() > scheme.size() + 3;
  }
  // A bare "mailto:" with nothing after the colon is refused.
  return (scheme == "mailto" || scheme == "tel") && uri.size() > scheme.size() + 1;
}

bool is_local_server_address(std::string_view uri) {
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  if (uri.size() <= kLoopback.size() ||
      util::to_lower_ascii(uri.substr(0, kLoopback.size())) != kLoopback) {
    return false;
  }
  std::string_view rest = uri.substr(kLoopback.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // "8080/a.pdf" passes with four digits. "8080@host" fails, because there the part before "@"
  // would be user information and the real host would follow it.
  return digits > 0 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
}

NavigationDecision decide_navigation(const NavigationRequest& request) {
  // An app address in a new window skips this branch and, not being external either, ends as
  // Refuse.
  if (request.kind != NavigationKind::NewWindow && is_app_address(request.uri)) {
    return NavigationDecision::Allow;
  }
  if (request.kind == NavigationKind::Other && is_local_server_address(request.uri)) {
    return NavigationDecision::Allow;
  }
  // A plain left click on a web link in the same frame does not count; it needs Ctrl or Shift, or
  // a link that opens a new window.
  bool link_click =
      request.user_gesture && request.mouse_button == 1 && !request.alt && !request.super &&
      (request.kind == NavigationKind::NewWindow ||
       (request.kind == NavigationKind::LinkClick && (request.ctrl || request.shift)));
  if (link_click && is_external_address(request.uri)) return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

}  // namespace shell
