// Each module's command handlers, bound into the application's command table.
// One function per module, defined in commands_<module>.cpp beside this file.
#pragma once

#include "app/command_table.h"

namespace app {

void bind_shell_commands(CommandTable& table);      // open_url
void bind_site_commands(CommandTable& table);       // website, publishing, local server
void bind_scanner_commands(CommandTable& table);    // scans, thumbnails, helper tools, originals
void bind_catalogue_commands(CommandTable& table);  // sources, photos, collections, location
void bind_iptc_commands(CommandTable& table);       // IPTC editor, IPTC templates, batch captioning
void bind_transfers_commands(CommandTable& table);  // folders, ingest, export, online service
void bind_updater_commands(CommandTable& table);    // update check and install

}  // namespace app
