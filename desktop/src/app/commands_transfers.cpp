#include "app/commands.h"
#include "transfers/export.h"
#include "transfers/folders.h"
#include "transfers/ingest.h"
#include "transfers/online.h"

namespace app {

void bind_transfers_commands(CommandTable& table) {
  table.bind("list_drives",
             [](CommandContext&) -> Answer { return util::OrderedJson(transfers::list_drives()); });

  table.bind("list_dirs", [](CommandContext& c) -> Answer {
    return c.blocking([path = c.args.text("path")]() -> Answer {
      auto listing = transfers::list_dirs(path);
      if (!listing) return util::fail(listing.error().message());
      return util::OrderedJson(*listing);
    });
  });

  table.bind("create_dir", [](CommandContext& c) -> Answer {
    auto made = transfers::create_dir(c.args.text("parent"), c.args.text("name"));
    if (!made) return util::fail(made.error().message());
    return util::OrderedJson(*made);
  });

  table.bind("ingest_preview", [](CommandContext& c) -> Answer {
    return c.blocking([dir = c.args.text("sourceDir")]() -> Answer {
      return util::OrderedJson(transfers::ingest_preview(dir));
    });
  });

  table.bind("ingest_thumb", [](CommandContext& c) -> Answer {
    return c.blocking([path = c.args.text("path")]() -> Answer {
      auto url = transfers::ingest_thumb(path);
      if (!url) return util::fail(url.error().message());
      return util::OrderedJson(*url);
    });
  });

  table.bind("ingest_run", [](CommandContext& c) -> Answer {
    auto fields = transfers::ingest_template_fields(c.args.optional_integer("templateId"));
    if (!fields) return util::fail(fields.error().message());
    AppHandle handle = c.handle;
    return c.blocking([handle, files = c.args.texts("files"), dest = c.args.text("destRoot"),
                       subfolder = c.args.text("subfolder"),
                       fields = std::move(*fields)]() -> Answer {
      auto report = transfers::ingest_run(
          files, dest, subfolder, fields, [&handle](const transfers::IngestProgress& progress) {
            handle.emit(transfers::kIngestProgressEvent, util::OrderedJson(progress));
          });
      if (!report) return util::fail(report.error().message());
      return util::OrderedJson(*report);
    });
  });

  table.bind("ingest_cancel", [](CommandContext&) -> Answer {
    transfers::ingest_cancel();
    return nullptr;
  });

  table.bind("ingest_index", [](CommandContext& c) -> Answer {
    auto source_id = transfers::find_or_add_ingest_source(c.args.text("destRoot"));
    if (!source_id) return util::fail(source_id.error().message());
    AppHandle handle = c.handle;
    return c.blocking([handle, id = *source_id, paths = c.args.texts("paths")]() -> Answer {
      if (auto indexed = transfers::index_copies(handle.events(), id, paths); !indexed) {
        return util::fail(indexed.error().message());
      }
      return util::OrderedJson(id);
    });
  });

  table.bind("export_photos", [](CommandContext& c) -> Answer {
    return c.blocking([ids = c.args.integers("photoIds"), dest = c.args.text("dest")]() -> Answer {
      auto report = transfers::export_photos(ids, dest);
      if (!report) return util::fail(report.error().message());
      return util::OrderedJson(*report);
    });
  });

  table.bind("tamber_status", [](CommandContext&) -> Answer {
    return util::OrderedJson(transfers::tamber_status());
  });

  table.bind("tamber_pair", [](CommandContext& c) -> Answer {
    return c.blocking([token = c.args.text("token")]() -> Answer {
      auto reply = transfers::tamber_pair(token);
      if (!reply) return util::fail(reply.error().message());
      return std::move(*reply);
    });
  });

  table.bind("tamber_unpair", [](CommandContext&) -> Answer {
    transfers::tamber_unpair();
    return nullptr;
  });

  table.bind("tamber_lists", [](CommandContext& c) -> Answer {
    return c.blocking([]() -> Answer {
      auto reply = transfers::tamber_lists();
      if (!reply) return util::fail(reply.error().message());
      return std::move(*reply);
    });
  });

  table.bind("tamber_send", [](CommandContext& c) -> Answer {
    auto access = transfers::paired_access();
    if (!access) return util::fail(access.error().message());
    auto photos = transfers::collect_send_photos(c.args.integers("photoIds"));
    if (!photos) return util::fail(photos.error().message());
    transfers::SendRequest request{.list_id = c.args.optional_integer("listId"),
                                   .recipients = c.args.optional_text("recipients"),
                                   .subject = c.args.text("subject"),
                                   .message = c.args.optional_text("message"),
                                   .delivery_mode = c.args.optional_text("deliveryMode")};
    return c.blocking([access = std::move(*access), request = std::move(request),
                       photos = std::move(*photos)]() -> Answer {
      auto reply = transfers::send_photos(access, request, photos);
      if (!reply) return util::fail(reply.error().message());
      return std::move(*reply);
    });
  });
}

}  // namespace app
