/*
 * Fills one table from every module; the order is free, but a name bound twice throws
 * std::logic_error.
 */
#include "app/commands.h"

namespace app {

CommandTable build_command_table() {
  CommandTable table;
  bind_shell_commands(table);
  bind_site_commands(table);
  bind_scanner_commands(table);
  bind_catalogue_commands(table);
  bind_iptc_commands(table);
  bind_transfers_commands(table);
  bind_updater_commands(table);
  return table;
}

}  // namespace app
