// The catalogue store's commands: sources, photos, sets, collections, tearsheets and the
// catalogue's location. Each calls its module with the decoded arguments and answers the record.
#include <chrono>

#include "app/command_list.h"
#include "app/commands.h"
#include "collections/collections.h"
#include "db/db.h"
#include "db/location.h"
#include "photos/photos.h"
#include "sources/sources.h"
#include "tearsheets/tearsheets.h"
#include "util/text.h"

namespace app {
namespace {

// Used by both commands that change the catalogue's location, so they restart after the same
// delay.
constexpr std::chrono::milliseconds kRestartDelay{400};
// Stands in only for an absent or null limit; an explicit 0 is passed on as 0.
constexpr std::int64_t kDefaultPageSize = 500;

// The lambdas return whatever their module returns, and to_answer turns a plain value, a Result or
// a Status into the answer. The struct they receive is owned by the prepared call, so it does not
// depend on the page's JSON object still existing.
void bind_photo_commands(CommandTable& table) {
  table.bind<ListSources>([](const ListSources&) { return sources::list_all(); });
  table.bind<AddSource>([](const AddSource& a) {
    // Only an empty kind is replaced; any other text goes to sources::add unchanged.
    return sources::add(a.label, a.root_path, a.kind.empty() ? "local" : a.kind);
  });
  table.bind<RemoveSource>([](const RemoveSource& a) { return sources::remove(a.id); });
  table.bind<ListPhotos>([](const ListPhotos& a) {
    // The whole struct is handed over as the filter, as in CountPhotos, with sorting and paging
    // beside it. Without a limit and with offset 1000, the call asks for 500 photos from offset
    // 1000.
    return photos::list(a, a.sort, a.limit.value_or(kDefaultPageSize), a.offset.value_or(0));
  });
  table.bind<CountPhotos>([](const CountPhotos& a) { return photos::count(a); });
  table.bind<PhotoById>([](const PhotoById& a) { return photos::by_id(a.photo_id); });
  table.bind<SearchFacets>([](const SearchFacets& a) { return photos::search_facets(a.query); });
  table.bind<ListSets>([](const ListSets& a) { return photos::sets_for_source(a.source_id); });
  table.bind<ListGpsPhotos>(
      [](const ListGpsPhotos& a) { return photos::gps_pins_json(a.source_id, a.collection_id); });
  table.bind<CountGpsPhotos>([](const CountGpsPhotos&) { return photos::count_gps(); });
  table.bind<SetPhotosHidden>(
      [](const SetPhotosHidden& a) { return photos::set_hidden(a.photo_ids, a.hidden); });
}

void bind_collection_commands(CommandTable& table) {
  table.bind<ListCollections>([](const ListCollections&) { return collections::list_all(); });
  table.bind<CreateCollection>(
      [](const CreateCollection& a) { return collections::create(a.name); });
  table.bind<RenameCollection>(
      [](const RenameCollection& a) { return collections::rename(a.id, a.name); });
  table.bind<DeleteCollection>([](const DeleteCollection& a) { return collections::remove(a.id); });
  // A missing or null photoId arrives as an empty optional, which set_cover can tell apart from
  // any real id.
  table.bind<SetCollectionCover>([](const SetCollectionCover& a) {
    return collections::set_cover(a.collection_id, a.photo_id);
  });
  table.bind<SetCollectionCoverFocus>([](const SetCollectionCoverFocus& a) {
    return collections::set_cover_focus(a.collection_id, a.focus);
  });
  // The list is passed on as sent: decoding keeps order, duplicates and emptiness, so [5, 5, 9]
  // arrives as three ids.
  table.bind<AddPhotosToCollection>([](const AddPhotosToCollection& a) {
    return collections::add_photos(a.collection_id, a.photo_ids);
  });
  table.bind<RemovePhotosFromCollection>([](const RemovePhotosFromCollection& a) {
    return collections::remove_photos(a.collection_id, a.photo_ids);
  });
}

void bind_tearsheet_commands(CommandTable& table) {
  table.bind<TearsheetList>([](const TearsheetList&) { return tearsheets::list(); });
  table.bind<TearsheetItems>([](const TearsheetItems& a) { return tearsheets::items(a.id); });
  table.bind<TearsheetCreate>([](const TearsheetCreate& a) { return tearsheets::create(a); });
  // The struct serves twice: its id names the tearsheet, and the whole of it carries the fields. A
  // key the page left out has its member's default here.
  table.bind<TearsheetUpdate>([](const TearsheetUpdate& a) { return tearsheets::update(a.id, a); });
  table.bind<TearsheetDelete>([](const TearsheetDelete& a) { return tearsheets::remove(a.id); });
  table.bind<TearsheetLinkPhotos>(
      [](const TearsheetLinkPhotos& a) { return tearsheets::link_photos(a.id, a.photo_ids); });
  table.bind<TearsheetAddImageUrl>(
      [](const TearsheetAddImageUrl& a) { return tearsheets::add_image_url(a.id, a.image_url); });
  // Takes the id of a link, not of a tearsheet as the commands above do.
  table.bind<TearsheetUnlink>(
      [](const TearsheetUnlink& a) { return tearsheets::unlink(a.link_id); });
}

void bind_location_commands(CommandTable& table) {
  // The return type is spelled out because the error return and the text return have different
  // types, which a lambda cannot deduce.
  table.bind<AppDataDir>([](const AppDataDir&) -> util::Result<std::string> {
    auto folder = db::app_data_dir();
    if (!folder) return util::fail(folder.error());
    // JSON text has to be UTF-8, which a folder name on disk need not be.
    return util::to_valid_utf8(folder->string());
  });
  table.bind<CatalogueInfo>([](const CatalogueInfo&) { return db::catalogue_info(); });
  // Takes the context as well, because the restart needs the application handle; call_handler
  // picks this two-argument form when a handler accepts it.
  table.bind<MoveCatalogue>([](const MoveCatalogue& a, const CommandContext& c) -> util::Status {
    // A failed move returns its error here, before the restart is requested, so the application
    // keeps running.
    if (auto moved = db::move_catalogue(a.new_path); !moved) return moved;
    c.handle.restart_after(kRestartDelay);
    return {};
  });
  table.bind<ResetCatalogueLocation>(
      [](const ResetCatalogueLocation&, const CommandContext& c) -> util::Status {
        // Same order as in MoveCatalogue: the restart is requested only once the reset has
        // succeeded, and success answers null.
        if (auto moved = db::reset_catalogue_location(); !moved) return moved;
        c.handle.restart_after(kRestartDelay);
        return {};
      });
}

}  // namespace

// The groups can be bound in any order, since rows are keyed by command name, but no name may
// appear in two of them.
void bind_catalogue_commands(CommandTable& table) {
  bind_photo_commands(table);
  bind_collection_commands(table);
  bind_tearsheet_commands(table);
  bind_location_commands(table);
}

}  // namespace app
