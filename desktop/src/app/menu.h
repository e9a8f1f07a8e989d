// The application's native menu bar, described without GTK (the shell renders it).
//
// Eight submenus; the program's own items carry ids of the form "menu:item" and do nothing in
// the backend: a click becomes the event "menu-action" with the id as a JSON string, and the
// page performs the action. The predefined items (quit, editing, full screen, minimise,
// maximise) act natively in the window.
#pragma once

#include <string_view>

#include "shell/menu_model.h"

namespace app {

inline constexpr std::string_view kMenuActionEvent = "menu-action";

// The menu bar, built afresh on each call. Thread-safe, never fails.
shell::MenuBar build_menu();

}  // namespace app
