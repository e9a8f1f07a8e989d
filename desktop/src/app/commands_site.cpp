// The website's commands: its settings, the designs, the build and publishing, the local
// server's addresses of originals, tearsheet attachments and map tiles, and the site preview.
#include "app/command_list.h"
#include "app/commands.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "site/build.h"
#include "site/config.h"
#include "site/preview.h"
#include "site/publish.h"

namespace app {

// The server lets only the page's own origin read its answers from a script.
static_assert(site::kPageOrigin == shell::kAppOrigin);

void bind_site_commands(CommandTable& table) {
  table.bind<GetSiteConfig>([](const GetSiteConfig&) -> util::Result<util::OrderedJson> {
    auto config = site::load_config();
    if (!config) return util::fail(config.error());
    return site::to_json(*config);
  });
  // The record is read by its own reader; its faults are argument errors like any other.
  table.bind<SaveSiteConfig>([](const SaveSiteConfig& a) -> util::Status {
    auto config = site::config_from_json(a.config.value);
    if (!config) {
      return util::fail(
          argument_error_text("config", SaveSiteConfig::kName, config.error().message()));
    }
    return site::save_config(*config);
  });
  table.bind<ListSiteTemplates>(
      [](const ListSiteTemplates&) { return site::list_site_templates(); });
  table.bind<BuildSite>([](const BuildSite&, const CommandContext& c) {
    return site::build_site(c.handle.events());
  });
  table.bind<MediaUrl>([](const MediaUrl& a) { return site::media_url(a.photo_id); });
  table.bind<TearsheetFileUrl>(
      [](const TearsheetFileUrl& a) { return site::tearsheet_file_url(a.id); });
  table.bind<PublishSite>(
      [](const PublishSite&, const CommandContext& context) -> util::Result<util::OrderedJson> {
        // A publish always uploads a fresh build, made while it holds the staging folder.
        const site::BuildStep build = [](const site::StagingLock& held,
                                         const jobs::Events& events) -> util::Status {
          if (auto built = site::build_site(events, held); !built) return util::fail(built.error());
          return {};
        };
        auto report = site::publish_site(context.handle.events(), build);
        if (!report) return util::fail(report.error());
        return site::to_json(*report);
      });
  table.bind<MapTileUrl>([](const MapTileUrl& a) { return site::map_tile_url(a.layer); });
  table.bind<PreviewSite>([](const PreviewSite&) {
    return site::open_preview(
        [](std::string_view address) { return shell::open_with_default_app(address); });
  });
}

}  // namespace app
