// A menu bar described without GTK: what the window renders into its GtkMenuBar.
//
// Program items carry an id that the window hands to its item callback when clicked; the
// window attaches no meaning to it. Predefined items act natively (window, editing, quit).
#pragma once

#include <string>
#include <vector>

namespace shell {

enum class PredefinedAction {
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimise,
  Maximise,
};

enum class MenuItemKind { Program, Predefined, Separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Separator;
  std::string id;           // Program items: "file:add_source"
  std::string label;        // shown as written (no mnemonic); empty for a predefined item
                            // means the toolkit's usual label
  std::string accelerator;  // GTK accelerator syntax ("<Primary>o", "F5"); empty for none
  PredefinedAction action = PredefinedAction::Quit;  // Predefined items

  static MenuItem program(std::string id, std::string label, std::string accelerator = {}) {
    return {MenuItemKind::Program, std::move(id), std::move(label), std::move(accelerator)};
  }
  static MenuItem predefined(PredefinedAction action, std::string label = {}) {
    MenuItem item;
    item.kind = MenuItemKind::Predefined;
    item.action = action;
    item.label = std::move(label);
    return item;
  }
  static MenuItem separator() { return {}; }
};

struct Submenu {
  std::string title;  // with a GTK mnemonic: "_File"
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

}  // namespace shell
