// The local server's commands: addresses of originals and tearsheet attachments, and the
// site preview.
#include "app/commands.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "site/preview.h"

namespace app {

// The server lets only the page's own origin read its answers from a script.
static_assert(site::kPageOrigin == shell::kAppOrigin);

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
  table.bind("preview_site", [](CommandContext&) -> Answer {
    auto opened = site::open_preview(
        [](std::string_view address) { return shell::open_with_default_app(address); });
    if (!opened) return util::fail(opened.error());
    return nullptr;
  });
}

}  // namespace app
