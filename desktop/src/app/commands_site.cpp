// The local server's commands: addresses of originals and tearsheet attachments, and the
// site preview.
#include "app/command_list.h"
#include "app/commands.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "site/preview.h"

namespace app {

// The server lets only the page's own origin read its answers from a script.
static_assert(site::kPageOrigin == shell::kAppOrigin);

void bind_site_commands(CommandTable& table) {
  table.bind<MediaUrl>([](const MediaUrl& a) { return site::media_url(a.photo_id); });
  table.bind<TearsheetFileUrl>(
      [](const TearsheetFileUrl& a) { return site::tearsheet_file_url(a.id); });
  table.bind<PreviewSite>([](const PreviewSite&) {
    return site::open_preview(
        [](std::string_view address) { return shell::open_with_default_app(address); });
  });
}

}  // namespace app
