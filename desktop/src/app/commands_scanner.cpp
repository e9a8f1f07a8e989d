#include "app/commands.h"
#include "scanner/originals.h"
#include "scanner/scan.h"
#include "scanner/thumb_commands.h"
#include "scanner/tools.h"
#include "shell/opener.h"

namespace app {
namespace {

util::OrderedJson text_answer(std::string text) {
  return util::OrderedJson(std::move(text));
}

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
  table.bind("scan_source", [](CommandContext& c) -> Answer {
    const int64_t source_id = c.args.integer("sourceId");
    const std::optional<uint64_t> io_threads = c.args.optional_count("ioThreads");
    AppHandle handle = c.handle;
    return c.blocking([handle, source_id, io_threads]() -> Answer {
      auto report = scanner::scan_source_inner(
          handle.events(), source_id,
          io_threads ? std::optional<size_t>(*io_threads) : std::nullopt, std::nullopt);
      if (!report) return util::fail(report.error().message());
      return util::OrderedJson(*report);
    });
  });

  table.bind("cancel_scan", [](CommandContext& c) -> Answer {
    scanner::cancel_scan(c.args.integer("sourceId"));
    return nullptr;
  });

  table.bind("rebuild_thumbs", [](CommandContext& c) -> Answer {
    std::vector<int64_t> ids = c.args.integers("photoIds");
    return c.blocking([ids = std::move(ids)]() -> Answer {
      return util::OrderedJson(scanner::rebuild_thumbs(ids));
    });
  });

  table.bind("helper_tools", [](CommandContext&) -> Answer { return scanner::helper_tools(); });

  table.bind("thumb_data_url", [](CommandContext& c) -> Answer {
    auto url = scanner::thumb_data_url(c.args.text("sha256"));
    if (!url) return util::fail(url.error().message());
    return text_answer(std::move(*url));
  });

  table.bind("save_video_thumb", [](CommandContext& c) -> Answer {
    auto saved = scanner::save_video_thumb(c.args.text("sha256"), c.args.text("jpegB64"));
    if (!saved) return util::fail(saved.error().message());
    return nullptr;
  });

  table.bind("save_rendered_thumb", [](CommandContext& c) -> Answer {
    auto saved = scanner::save_rendered_thumb(c.args.integer("photoId"), c.args.text("dataUrl"));
    if (!saved) return util::fail(saved.error().message());
    return nullptr;
  });

  table.bind("original_data_url", [](CommandContext& c) -> Answer {
    auto url = scanner::original_data_url(c.args.integer("photoId"));
    if (!url) return util::fail(url.error().message());
    return text_answer(std::move(*url));
  });

  table.bind("reveal_original", [](CommandContext& c) -> Answer {
    auto shown = scanner::reveal_original(c.args.integer("photoId"), desktop_launcher());
    if (!shown) return util::fail(shown.error().message());
    return nullptr;
  });

  table.bind("open_original", [](CommandContext& c) -> Answer {
    auto opened = scanner::open_original(c.args.integer("photoId"), desktop_launcher());
    if (!opened) return util::fail(opened.error().message());
    return nullptr;
  });
}

}  // namespace app
