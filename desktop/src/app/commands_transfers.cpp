/*
 * Connects the page's commands for folders, card ingest, export and online sending to the
 * transfers code. Most handlers forward their arguments to a single call. Ingest running, ingest
 * indexing and sending chain several steps, where a failed step ends the command with its error
 * and the later steps do not run. Copying and cataloguing are separate commands, so the page
 * passes the paths to index itself.
 */
#include "app/command_list.h"
#include "app/commands.h"
#include "transfers/export.h"
#include "transfers/folders.h"
#include "transfers/ingest.h"
#include "transfers/online.h"

namespace app {

void bind_transfers_commands(CommandTable& table) {
  table.bind<ListDrives>([](const ListDrives&) { return transfers::list_drives(); });
  table.bind<ListDirs>([](const ListDirs& a) { return transfers::list_dirs(a.path); });
  table.bind<CreateDir>([](const CreateDir& a) { return transfers::create_dir(a.parent, a.name); });
  table.bind<IngestPreview>(
      [](const IngestPreview& a) { return transfers::ingest_preview(a.source_dir); });
  table.bind<IngestThumb>([](const IngestThumb& a) { return transfers::ingest_thumb(a.path); });
  table.bind<IngestRun>(
      [](const IngestRun& a, const CommandContext& c) -> util::Result<transfers::IngestReport> {
        // The template is resolved before the copy starts, so a template that cannot be read fails
        // the command before ingest_run is called.
        auto fields = transfers::ingest_template_fields(a.template_id);
        if (!fields) return util::fail(fields.error());
        // The progress callback below borrows this handle, so it must not be called after the
        // handler has returned.
        const AppHandle& handle = c.handle;
        return transfers::ingest_run(a.files, a.dest_root, a.subfolder, *fields,
                                     [&handle](const transfers::IngestProgress& progress) {
                                       handle.emit(transfers::kIngestProgressEvent,
                                                   util::OrderedJson(progress));
                                     });
      });
  table.bind<IngestCancel>([](const IngestCancel&) { transfers::ingest_cancel(); });
  table.bind<IngestIndex>([](const IngestIndex& a,
                             const CommandContext& c) -> util::Result<db::SourceId> {
    auto source_id = transfers::find_or_add_ingest_source(a.dest_root);
    if (!source_id) return util::fail(source_id.error());
    // Indexing needs the source's id, so the source is found or added first. If indexing fails,
    // nothing here removes that source again, and the page gets the error instead of the id.
    if (auto indexed = transfers::index_copies(c.handle.events(), *source_id, a.paths); !indexed) {
      return util::fail(indexed.error());
    }
    return *source_id;
  });
  table.bind<ExportPhotos>(
      [](const ExportPhotos& a) { return transfers::export_photos(a.photo_ids, a.dest); });
  table.bind<TamberStatus>([](const TamberStatus&) { return transfers::tamber_status(); });
  table.bind<TamberPair>([](const TamberPair& a) { return transfers::tamber_pair(a.token); });
  table.bind<TamberUnpair>([](const TamberUnpair&) { transfers::tamber_unpair(); });
  table.bind<TamberLists>([](const TamberLists&) { return transfers::tamber_lists(); });
  table.bind<TamberSend>([](const TamberSend& a) -> Answer {
    // Pairing is checked before the photos are collected, so an unpaired send fails without that
    // work.
    auto access = transfers::paired_access();
    if (!access) return util::fail(access.error());
    auto photos = transfers::collect_send_photos(a.photo_ids);
    if (!photos) return util::fail(photos.error());
    const transfers::SendRequest request{.list_id = a.list_id,
                                         .recipients = a.recipients,
                                         .subject = a.subject,
                                         .message = a.message,
                                         .delivery_mode = a.delivery_mode};
    return to_answer(transfers::send_photos(*access, request, *photos));
  });
}

}  // namespace app
