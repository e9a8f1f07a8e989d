/*
 * Describes the menu bar as plain data: titled submenus, each an ordered list of items and
 * separators. Program items pair an id with a label and sometimes a shortcut, while predefined
 * items name an action and may replace its label. At start the run code installs the result on the
 * window and forwards each clicked id to the page.
 */
#include "app/menu.h"

namespace app {

// The ids are a contract with the page: they are plain strings that the compiler cannot check, so
// renaming one means changing the page too. For example, Rescan Current Source sends
// "file:rescan", whatever its label says. A prefix need not match its menu's title, as Catalog
// uses "cat:". Edit holds two similar entries: the predefined SelectAll acts in the window, while
// "edit:select_all_photos" goes to the page. In GTK's notation an underscore marks the mnemonic
// letter and <Primary> is normally the Control key.
shell::MenuBar build_menu() {
  using shell::MenuItem;
  using shell::PredefinedAction;
  // One separator value serves every submenu, because the braced lists copy their elements.
  const MenuItem sep = MenuItem::separator();
  return {
      {"_File",
       {
           MenuItem::program("file:add_source", "Add Source Folder…", "<Primary>o"),
           MenuItem::program("file:rescan", "Rescan Current Source", "F5"),
           MenuItem::program("file:rescan_all", "Rescan All Sources"),
           sep,
           MenuItem::program("file:ingest", "Ingest from Card/Folder…", "<Primary>i"),
           sep,
           MenuItem::program("file:reveal", "Show Selected in Explorer"),
           MenuItem::program("file:open_default", "Open Selected in Default App"),
           sep,
           MenuItem::program("file:settings", "Settings…"),
           sep,
           MenuItem::predefined(PredefinedAction::Quit, "Quit"),
       }},
      {"_Edit",
       {
           MenuItem::predefined(PredefinedAction::Undo),
           MenuItem::predefined(PredefinedAction::Redo),
           sep,
           MenuItem::predefined(PredefinedAction::Cut),
           MenuItem::predefined(PredefinedAction::Copy),
           MenuItem::predefined(PredefinedAction::Paste),
           MenuItem::predefined(PredefinedAction::SelectAll),
           sep,
           MenuItem::program("edit:select_all_photos", "Select All Photos"),
           MenuItem::program("edit:clear_selection", "Clear Selection"),
           MenuItem::program("edit:invert_selection", "Invert Selection"),
       }},
      {"_Image",
       {
           MenuItem::program("image:iptc", "Edit IPTC…"),
           MenuItem::program("image:caption", "Caption Editor…", "<Primary>k"),
           MenuItem::program("image:view", "Open Large"),
           sep,
           MenuItem::program("image:rotate_l", "Rotate Left"),
           MenuItem::program("image:rotate_r", "Rotate Right"),
       }},
      {"_Catalog",
       {
           MenuItem::program("cat:new_collection", "New Collection…", "<Primary><Shift>n"),
           MenuItem::program("cat:add_to_coll", "Add Selected to Collection…"),
           sep,
           MenuItem::program("cat:relocate", "Change Catalogue Location…"),
       }},
      {"_View",
       {
           MenuItem::program("view:focus_search", "Focus Search"),
           MenuItem::program("view:filters", "Toggle Filters"),
           sep,
           MenuItem::predefined(PredefinedAction::FullScreen),
       }},
      {"_Tools",
       {
           MenuItem::program("tools:send_bhub", "Send Selected to BrivellaHub…"),
           MenuItem::program("tools:publish_site", "Website Builder…"),
           MenuItem::program("tools:tearsheets", "Tearsheets…"),
       }},
      {"_Window",
       {
           MenuItem::predefined(PredefinedAction::Minimise),
           MenuItem::predefined(PredefinedAction::Maximise),
       }},
      {"_Help",
       {
           MenuItem::program("help:about", "About Brivella Cresk"),
       }},
  };
}

}  // namespace app
