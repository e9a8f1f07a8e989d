// The local server's commands: addresses of originals and tearsheet attachments, and the
// site preview.
#include "app/commands.h"
#include "site/preview.h"

namespace app {

void bind_site_commands(CommandTable& table) {
  table.bind("media_url", [](CommandContext& c) -> Answer {
    auto url = site::media_url(c.args.integer("photoId"));
    if (!url) return util::fail(url.error());
    return util::OrderedJson(*url);
  });
  table.bind("tearsheet_file_url", [](CommandContext& c) -> Answer {
    auto url = site::tearsheet_file_url(c.args.integer("id"));
    if (!url) return util::fail(url.error());
    return util::OrderedJson(*url);
  });
}

}  // namespace app
