/*
 * Connects the page's scanning, thumbnail and original-file commands to the scanner and media
 * code. Each handler unpacks its decoded arguments, makes one call and passes on what that call
 * returns, so errors reach the page without being handled here. The two commands that show or open
 * an original also hand the scanner a launcher built from the shell's functions.
 */
#include "app/command_list.h"
#include "app/commands.h"
#include "media/tools.h"
#include "scanner/originals.h"
#include "scanner/scan.h"
#include "scanner/thumb_commands.h"
#include "shell/opener.h"

namespace app {
namespace {

// Passes the desktop's opener and file manager in as callbacks. They capture nothing, so a
// launcher can be built for each command and holds no reference that could go stale.
scanner::Launcher desktop_launcher() {
  return {
      .open_and_wait =
          [](const std::filesystem::path& path) {
            return shell::open_with_default_app(path.string());
          },
      .reveal =
          [](const std::filesystem::path& path) { return shell::reveal_in_file_manager(path); },
  };
}

}  // namespace

void bind_scanner_commands(CommandTable& table) {
  table.bind<ScanSource>([](const ScanSource& a, const CommandContext& c) {
    return scanner::scan_source_inner(c.handle.events(), a.source_id, a.io_threads, std::nullopt);
  });
  // The handler returns nothing, so the reply cannot tell the page whether a scan of that source
  // was running.
  table.bind<CancelScan>([](const CancelScan& a) { scanner::cancel_scan(a.source_id); });
  table.bind<RebuildThumbs>(
      [](const RebuildThumbs& a) { return scanner::rebuild_thumbs(a.photo_ids); });
  table.bind<HelperTools>([](const HelperTools&) { return media::helper_tools(); });
  table.bind<ThumbDataUrl>([](const ThumbDataUrl& a) { return scanner::thumb_data_url(a.sha256); });
  table.bind<SaveVideoThumb>(
      [](const SaveVideoThumb& a) { return scanner::save_video_thumb(a.sha256, a.jpeg_b64); });
  table.bind<SaveRenderedThumb>([](const SaveRenderedThumb& a) {
    return scanner::save_rendered_thumb(a.photo_id, a.data_url);
  });
  table.bind<OriginalDataUrl>(
      [](const OriginalDataUrl& a) { return scanner::original_data_url(a.photo_id); });
  table.bind<RevealOriginal>([](const RevealOriginal& a) {
    return scanner::reveal_original(a.photo_id, desktop_launcher());
  });
  table.bind<OpenOriginal>(
      [](const OpenOriginal& a) { return scanner::open_original(a.photo_id, desktop_launcher()); });
}

}  // namespace app
