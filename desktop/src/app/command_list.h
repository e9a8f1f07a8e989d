// Every command of the page, declared once: its name, kind, and arguments in reading order
// (the form is explained in app/command_table.h). Names, keys, kinds and argument types are
// what the page sends; a module binds the handlers of its commands in commands_<module>.cpp,
// and a command without a bound handler is unknown to the router.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/command_table.h"
#include "db/ids.h"
#include "photos/photos.h"
#include "tearsheets/tearsheets.h"

namespace app {

// The modes of the photo list, each read from its text once, here.
template <>
struct ArgCodec<photos::FileType> : TextMode<photos::FileType, photos::file_type_from_text> {};
// Each of these specialisations has to stand before the first command that uses its type: the
// language wants an explicit specialisation declared before any use that would instantiate the
// primary template. A further mode type needs its own specialisation in this place.
template <>
struct ArgCodec<photos::Has360> : TextMode<photos::Has360, photos::has_360_from_text> {};
template <>
struct ArgCodec<photos::HiddenPhotos> : TextMode<photos::HiddenPhotos, photos::hidden_from_text> {};
// The sort is the one mode kept out of photo_filter_args: list_photos takes it and count_photos
// does not, since an order cannot change a count.
template <>
struct ArgCodec<photos::SortOrder> : TextMode<photos::SortOrder, photos::sort_from_text> {};

// The eleven filters of the photo list and count, in reading order.
constexpr auto photo_filter_args() {
  // list_photos and count_photos both take their filters from this tuple, so a filter added here
  // reaches both and the two cannot drift apart. The pointers are to members of photos::Filters,
  // which both commands inherit, and a pointer to a base member also applies to an object of the
  // derived type. Each key is written out beside its field, as sourceId is beside source_id, so
  // renaming a field leaves what the page sends unchanged.
  return std::tuple{arg("sourceId", &photos::Filters::source_id),
                    arg("setName", &photos::Filters::set_name),
                    arg("query", &photos::Filters::query),
                    arg("dateFrom", &photos::Filters::date_from),
                    arg("dateTo", &photos::Filters::date_to),
                    arg("fileType", &photos::Filters::file_type),
                    arg("collectionId", &photos::Filters::collection_id),
                    arg("minRating", &photos::Filters::min_rating),
                    arg("colorLabel", &photos::Filters::color_label),
                    arg("has360", &photos::Filters::has_360),
                    arg("hidden", &photos::Filters::hidden)};
}

// Application shell
// The update commands wait on the network: their handlers run on the blocking pool.
struct UpdaterCheck {
  // The name is text of its own, not derived from the type's name: renaming the struct does not
  // affect the page, while changing this string does.
  static constexpr std::string_view kName = "updater_check";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  // An empty tuple is how a command says it takes no arguments. args() is declared even then, so
  // generic code can treat commands with and without arguments alike.
  static constexpr auto args() { return std::tuple{}; }
};

// Carries no version, so the page cannot choose one through this command.
struct UpdaterInstall {
  static constexpr std::string_view kName = "updater_install";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  static constexpr auto args() { return std::tuple{}; }
};

struct UpdaterReleaseNotes {
  static constexpr std::string_view kName = "updater_release_notes";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  static constexpr auto args() { return std::tuple{}; }
};

// Of kind Task, where the three update commands are TaskPool. The argument check for text looks
// only at whether the value is a string, so rules on the address itself belong to the handler.
struct OpenUrl {
  static constexpr std::string_view kName = "open_url";
  static constexpr CommandKind kKind = CommandKind::Task;
  std::string url;
  static constexpr auto args() { return std::tuple{arg("url", &OpenUrl::url)}; }
};

// Catalogue store
struct ListSources {
  static constexpr std::string_view kName = "list_sources";
  static constexpr CommandKind kKind = CommandKind::Read;
  static constexpr auto args() { return std::tuple{}; }
};

// All three fields are plain required strings. kind is not read into an enum through an ArgCodec
// as the photo list's modes are, so its spelling is still unchecked when the command has been
// decoded.
struct AddSource {
  static constexpr std::string_view kName = "add_source";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string label;
  std::string root_path;
  std::string kind;
  static constexpr auto args() {
    return std::tuple{arg("label", &AddSource::label), arg("rootPath", &AddSource::root_path),
                      arg("kind", &AddSource::kind)};
  }
};

// The source's key is plain id here but sourceId in scan_source, cancel_scan and list_sets. The
// keys are what the page sends, so evening them out means changing the page too.
struct RemoveSource {
  static constexpr std::string_view kName = "remove_source";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::SourceId id;
  static constexpr auto args() { return std::tuple{arg("id", &RemoveSource::id)}; }
};

// The photo list: the filters, then the sort and the page.
struct ListPhotos : photos::Filters {
  // Deriving from photos::Filters makes the command itself a set of filters, so it can be passed
  // wherever a reference to Filters is taken.
  static constexpr std::string_view kName = "list_photos";
  static constexpr CommandKind kKind = CommandKind::Read;
  // The starting value stands as long as decoding leaves the field untouched: newest date first,
  // going by the enumerator.
  photos::SortOrder sort = photos::SortOrder::DateDesc;
  // Having no value is distinct from 0. The type is signed, so a negative limit or offset fits it
  // and the type alone does not bound the page.
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  static constexpr auto args() {
    // The eleven filters stay first, and sort, limit and offset follow, making fourteen arguments.
    // The pointers belong to two classes, photos::Filters and ListPhotos, which works because each
    // element of a tuple has its own type.
    return std::tuple_cat(photo_filter_args(), std::tuple{arg("sort", &ListPhotos::sort),
                                                          arg("limit", &ListPhotos::limit),
                                                          arg("offset", &ListPhotos::offset)});
  }
};

// The number of photos of the list's filters.
struct CountPhotos : photos::Filters {
  static constexpr std::string_view kName = "count_photos";
  static constexpr CommandKind kKind = CommandKind::Read;
  // The shared tuple is returned as it is, without limit or offset, so a count can be asked for
  // the filtered set but not for one page of it.
  static constexpr auto args() { return photo_filter_args(); }
};

struct PhotoById {
  static constexpr std::string_view kName = "photo_by_id";
  static constexpr CommandKind kKind = CommandKind::Read;
  db::PhotoId photo_id;
  static constexpr auto args() { return std::tuple{arg("photoId", &PhotoById::photo_id)}; }
};

// The key query is spelled as in the photo list's filters, but this command does not derive from
// photos::Filters, so no other filter can be sent along with it.
struct SearchFacets {
  static constexpr std::string_view kName = "search_facets";
  static constexpr CommandKind kKind = CommandKind::Read;
  std::string query;
  static constexpr auto args() { return std::tuple{arg("query", &SearchFacets::query)}; }
};

// The source is required here, unlike in list_gps_photos, so sets are asked for one source at a
// time.
struct ListSets {
  static constexpr std::string_view kName = "list_sets";
  static constexpr CommandKind kKind = CommandKind::Read;
  db::SourceId source_id;
  static constexpr auto args() { return std::tuple{arg("sourceId", &ListSets::source_id)}; }
};

// The two filters are independent and both optional, which gives four forms of the call: neither,
// the source alone, the collection alone, or both.
struct ListGpsPhotos {
  static constexpr std::string_view kName = "list_gps_photos";
  static constexpr CommandKind kKind = CommandKind::Read;
  std::optional<db::SourceId> source_id;
  std::optional<db::CollectionId> collection_id;
  static constexpr auto args() {
    return std::tuple{arg("sourceId", &ListGpsPhotos::source_id),
                      arg("collectionId", &ListGpsPhotos::collection_id)};
  }
};

// The number of pins list_gps_photos answers without a filter.
struct CountGpsPhotos {
  static constexpr std::string_view kName = "count_gps_photos";
  static constexpr CommandKind kKind = CommandKind::Read;
  // With no arguments, this number cannot follow list_gps_photos once that is narrowed by sourceId
  // or collectionId.
  static constexpr auto args() { return std::tuple{}; }
};

// One flag covers the whole batch: photoIds [3, 8] with hidden false concerns both photos, and a
// mix of the two states takes two calls. refuse_argument accepts an empty array, so a handler has
// to cope with a batch of no ids.
struct SetPhotosHidden {
  static constexpr std::string_view kName = "set_photos_hidden";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::vector<db::PhotoId> photo_ids;
  // Unlike sort in list_photos, this has no starting value, so nothing stands in for a flag that
  // was not sent; it must be written before it is read.
  bool hidden;
  static constexpr auto args() {
    return std::tuple{arg("photoIds", &SetPhotosHidden::photo_ids),
                      arg("hidden", &SetPhotosHidden::hidden)};
  }
};

struct ListCollections {
  static constexpr std::string_view kName = "list_collections";
  static constexpr CommandKind kKind = CommandKind::Read;
  static constexpr auto args() { return std::tuple{}; }
};

// Only the name goes in. The collection has no id until the store creates it, so there is no key
// for one.
struct CreateCollection {
  static constexpr std::string_view kName = "create_collection";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string name;
  static constexpr auto args() { return std::tuple{arg("name", &CreateCollection::name)}; }
};

// The collection is called id here and in delete_collection, but collectionId in the cover, add
// and remove commands. An argument object built for one group does not fit the other.
struct RenameCollection {
  static constexpr std::string_view kName = "rename_collection";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId id;
  std::string name;
  static constexpr auto args() {
    return std::tuple{arg("id", &RenameCollection::id), arg("name", &RenameCollection::name)};
  }
};

struct DeleteCollection {
  static constexpr std::string_view kName = "delete_collection";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId id;
  static constexpr auto args() { return std::tuple{arg("id", &DeleteCollection::id)}; }
};

// Only the collection is required. As refuse_argument treats null and a missing key alike, an
// optional photo sent as null means the same as none sent.
struct SetCollectionCover {
  static constexpr std::string_view kName = "set_collection_cover";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId collection_id;
  std::optional<db::PhotoId> photo_id;
  static constexpr auto args() {
    return std::tuple{arg("collectionId", &SetCollectionCover::collection_id),
                      arg("photoId", &SetCollectionCover::photo_id)};
  }
};

struct SetCollectionCoverFocus {
  static constexpr std::string_view kName = "set_collection_cover_focus";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId collection_id;
  // A JSON number with or without a fraction will do, such as 1 or 0.25. The declaration sets no
  // range for it, so any limits are the handler's concern.
  double focus;
  static constexpr auto args() {
    return std::tuple{arg("collectionId", &SetCollectionCoverFocus::collection_id),
                      arg("focus", &SetCollectionCoverFocus::focus)};
  }
};

// One collection for each call: photos meant for two collections take two calls.
struct AddPhotosToCollection {
  static constexpr std::string_view kName = "add_photos_to_collection";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId collection_id;
  std::vector<db::PhotoId> photo_ids;
  static constexpr auto args() {
    return std::tuple{arg("collectionId", &AddPhotosToCollection::collection_id),
                      arg("photoIds", &AddPhotosToCollection::photo_ids)};
  }
};

// Has the same keys, types and order as add_photos_to_collection, so only the command name tells
// adding from removing.
struct RemovePhotosFromCollection {
  static constexpr std::string_view kName = "remove_photos_from_collection";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::CollectionId collection_id;
  std::vector<db::PhotoId> photo_ids;
  static constexpr auto args() {
    return std::tuple{arg("collectionId", &RemovePhotosFromCollection::collection_id),
                      arg("photoIds", &RemovePhotosFromCollection::photo_ids)};
  }
};

struct TearsheetList {
  static constexpr std::string_view kName = "tearsheet_list";
  static constexpr CommandKind kKind = CommandKind::Read;
  static constexpr auto args() { return std::tuple{}; }
};

// The fields come from tearsheets::NewTearsheet by inheritance; the command adds no data of its
// own and can be handed on as that record.
struct TearsheetCreate : tearsheets::NewTearsheet {
  static constexpr std::string_view kName = "tearsheet_create";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() {
    using T = tearsheets::NewTearsheet;
    // This list is written by hand and nothing walks the struct, so a field added to NewTearsheet
    // stays out of the page's reach until it has an entry with its key here.
    return std::tuple{arg("kind", &T::kind),
                      arg("title", &T::title),
                      arg("publication", &T::publication),
                      arg("publishedAt", &T::published_at),
                      arg("url", &T::url),
                      arg("fee", &T::fee),
                      arg("currency", &T::currency),
                      arg("notes", &T::notes),
                      arg("attachPath", &T::attach_path)};
  }
};

// The tearsheet's id, then the changes.
struct TearsheetUpdate : tearsheets::Changes {
  static constexpr std::string_view kName = "tearsheet_update";
  static constexpr CommandKind kKind = CommandKind::Sync;
  // The id lives in the command and not in the base part, so passing the command on as
  // tearsheets::Changes leaves it behind; it has to be handed over separately.
  db::TearsheetId id;
  static constexpr auto args() {
    using T = tearsheets::Changes;
    // The first pointer is to a member of TearsheetUpdate and the others are to members of
    // Changes. clearFee is a key apart from fee because a null fee cannot carry a meaning of its
    // own: refuse_argument treats {"id": 7, "fee": null} and {"id": 7} the same way, so removing a
    // fee has to be said explicitly.
    return std::tuple{arg("id", &TearsheetUpdate::id),
                      arg("status", &T::status),
                      arg("fee", &T::fee),
                      arg("currency", &T::currency),
                      arg("paidAt", &T::paid_at),
                      arg("title", &T::title),
                      arg("publication", &T::publication),
                      arg("publishedAt", &T::published_at),
                      arg("url", &T::url),
                      arg("notes", &T::notes),
                      arg("clearFee", &T::clear_fee)};
  }
};

struct TearsheetDelete {
  static constexpr std::string_view kName = "tearsheet_delete";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::TearsheetId id;
  static constexpr auto args() { return std::tuple{arg("id", &TearsheetDelete::id)}; }
};

// Takes photos by their catalogue ids. tearsheet_add_image_url is the counterpart for an image
// known by its address, and takes one at a time.
struct TearsheetLinkPhotos {
  static constexpr std::string_view kName = "tearsheet_link_photos";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::TearsheetId id;
  std::vector<db::PhotoId> photo_ids;
  static constexpr auto args() {
    return std::tuple{arg("id", &TearsheetLinkPhotos::id),
                      arg("photoIds", &TearsheetLinkPhotos::photo_ids)};
  }
};

struct TearsheetAddImageUrl {
  static constexpr std::string_view kName = "tearsheet_add_image_url";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::TearsheetId id;
  std::string image_url;
  static constexpr auto args() {
    return std::tuple{arg("id", &TearsheetAddImageUrl::id),
                      arg("imageUrl", &TearsheetAddImageUrl::image_url)};
  }
};

// Identified by the link's own id, not by a tearsheet and a photo. Passing a tearsheet's id under
// this key would name some other row.
struct TearsheetUnlink {
  static constexpr std::string_view kName = "tearsheet_unlink";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::TearsheetLinkId link_id;
  static constexpr auto args() { return std::tuple{arg("linkId", &TearsheetUnlink::link_id)}; }
};

// Uses the tearsheet's id, under the key id; the linkId of tearsheet_unlink does not belong here.
struct TearsheetItems {
  static constexpr std::string_view kName = "tearsheet_items";
  static constexpr CommandKind kKind = CommandKind::Read;
  db::TearsheetId id;
  static constexpr auto args() { return std::tuple{arg("id", &TearsheetItems::id)}; }
};

// This is Sync while catalogue_info just below is Read, though neither takes arguments. The kind
// is stated for each command and does not follow from its arguments, so a new command needs its
// own choice and not a neighbour's.
struct AppDataDir {
  static constexpr std::string_view kName = "app_data_dir";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

struct CatalogueInfo {
  static constexpr std::string_view kName = "catalogue_info";
  static constexpr CommandKind kKind = CommandKind::Read;
  static constexpr auto args() { return std::tuple{}; }
};

struct MoveCatalogue {
  static constexpr std::string_view kName = "move_catalogue";
  static constexpr CommandKind kKind = CommandKind::Task;
  std::string new_path;
  static constexpr auto args() { return std::tuple{arg("newPath", &MoveCatalogue::new_path)}; }
};

// Takes no path, unlike move_catalogue: the location to return to is not the page's to name. Both
// are of kind Task.
struct ResetCatalogueLocation {
  static constexpr std::string_view kName = "reset_catalogue_location";
  static constexpr CommandKind kKind = CommandKind::Task;
  static constexpr auto args() { return std::tuple{}; }
};

// Media indexing, thumbnails and metadata
struct ScanSource {
  static constexpr std::string_view kName = "scan_source";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  db::SourceId source_id;
  // Optional, so a scan can be requested without choosing a thread count, and unsigned, so a
  // negative count has no representation.
  std::optional<std::uint64_t> io_threads;
  static constexpr auto args() {
    return std::tuple{arg("sourceId", &ScanSource::source_id),
                      arg("ioThreads", &ScanSource::io_threads)};
  }
};

// Names the source and not a particular run, so the page needs only the sourceId it gave to
// scan_source. The kinds differ: the scan is TaskPool, the cancel is Sync.
struct CancelScan {
  static constexpr std::string_view kName = "cancel_scan";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::SourceId source_id;
  static constexpr auto args() { return std::tuple{arg("sourceId", &CancelScan::source_id)}; }
};

// photoIds is required, so leaving it out is refused and is not a way of asking for the whole
// catalogue.
struct RebuildThumbs {
  static constexpr std::string_view kName = "rebuild_thumbs";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<db::PhotoId> photo_ids;
  static constexpr auto args() { return std::tuple{arg("photoIds", &RebuildThumbs::photo_ids)}; }
};

// Works on a single photo, while caption_apply takes a list. Both use the key templateJson, so the
// same template text can be previewed and then applied.
struct CaptionPreview {
  static constexpr std::string_view kName = "caption_preview";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::PhotoId photo_id;
  // JSON carried inside a JSON string: the argument check sees only text, so a malformed template
  // is not noticed until something parses it.
  std::string template_json;
  static constexpr auto args() {
    return std::tuple{arg("photoId", &CaptionPreview::photo_id),
                      arg("templateJson", &CaptionPreview::template_json)};
  }
};

struct CaptionApply {
  static constexpr std::string_view kName = "caption_apply";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<db::PhotoId> photo_ids;
  std::string template_json;
  // Applies to the whole batch, with no way to say it for a single photo. It has no starting
  // value, so it must be decoded before use.
  bool overwrite;
  static constexpr auto args() {
    return std::tuple{arg("photoIds", &CaptionApply::photo_ids),
                      arg("templateJson", &CaptionApply::template_json),
                      arg("overwrite", &CaptionApply::overwrite)};
  }
};

struct HelperTools {
  static constexpr std::string_view kName = "helper_tools";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// Addressed by the content hash, where original_data_url goes by photo id. The page needs the
// photo's sha256 at hand to use it.
struct ThumbDataUrl {
  static constexpr std::string_view kName = "thumb_data_url";
  static constexpr CommandKind kKind = CommandKind::Read;
  std::string sha256;
  static constexpr auto args() { return std::tuple{arg("sha256", &ThumbDataUrl::sha256)}; }
};

struct SaveIptc {
  static constexpr std::string_view kName = "save_iptc";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::PhotoId photo_id;
  // Text to the argument check, like template_json above; its inner structure is left to whoever
  // parses it.
  std::string iptc_json;
  static constexpr auto args() {
    return std::tuple{arg("photoId", &SaveIptc::photo_id), arg("iptcJson", &SaveIptc::iptc_json)};
  }
};

// Keyed by sha256, as thumb_data_url is, so the page can store and fetch with the same value.
struct SaveVideoThumb {
  static constexpr std::string_view kName = "save_video_thumb";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string sha256;
  // JSON has no type for raw bytes, so the picture travels as an encoded string.
  std::string jpeg_b64;
  static constexpr auto args() {
    return std::tuple{arg("sha256", &SaveVideoThumb::sha256),
                      arg("jpegB64", &SaveVideoThumb::jpeg_b64)};
  }
};

// Differs from save_video_thumb in both arguments: a photo id in place of a hash, and dataUrl in
// place of jpegB64. The two calls are not interchangeable.
struct SaveRenderedThumb {
  static constexpr std::string_view kName = "save_rendered_thumb";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::PhotoId photo_id;
  std::string data_url;
  static constexpr auto args() {
    return std::tuple{arg("photoId", &SaveRenderedThumb::photo_id),
                      arg("dataUrl", &SaveRenderedThumb::data_url)};
  }
};

// Kind Read with a required photo id. media_url takes the same photoId but is Sync.
struct OriginalDataUrl {
  static constexpr std::string_view kName = "original_data_url";
  static constexpr CommandKind kKind = CommandKind::Read;
  db::PhotoId photo_id;
  static constexpr auto args() { return std::tuple{arg("photoId", &OriginalDataUrl::photo_id)}; }
};

struct RevealOriginal {
  static constexpr std::string_view kName = "reveal_original";
  static constexpr CommandKind kKind = CommandKind::Task;
  db::PhotoId photo_id;
  static constexpr auto args() { return std::tuple{arg("photoId", &RevealOriginal::photo_id)}; }
};

// The declaration matches reveal_original in all but its name, so the handler bound to the name
// makes the whole difference.
struct OpenOriginal {
  static constexpr std::string_view kName = "open_original";
  static constexpr CommandKind kKind = CommandKind::Task;
  db::PhotoId photo_id;
  static constexpr auto args() { return std::tuple{arg("photoId", &OpenOriginal::photo_id)}; }
};

struct ListIptcTemplates {
  static constexpr std::string_view kName = "list_iptc_templates";
  static constexpr CommandKind kKind = CommandKind::Read;
  static constexpr auto args() { return std::tuple{}; }
};

// Saving goes by name and deleting by id, so a page that holds only a template's name can save it
// but not delete it.
struct SaveIptcTemplate {
  static constexpr std::string_view kName = "save_iptc_template";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string name;
  // The fields arrive as one JSON text under fieldsJson, so a new template field needs no new
  // argument here.
  std::string fields_json;
  static constexpr auto args() {
    return std::tuple{arg("name", &SaveIptcTemplate::name),
                      arg("fieldsJson", &SaveIptcTemplate::fields_json)};
  }
};

struct DeleteIptcTemplate {
  static constexpr std::string_view kName = "delete_iptc_template";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::IptcTemplateId id;
  static constexpr auto args() { return std::tuple{arg("id", &DeleteIptcTemplate::id)}; }
};

// Transfers
struct ListDrives {
  static constexpr std::string_view kName = "list_drives";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// Of kind TaskPool, although list_drives and create_dir beside it are Sync.
struct ListDirs {
  static constexpr std::string_view kName = "list_dirs";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::string path;
  static constexpr auto args() { return std::tuple{arg("path", &ListDirs::path)}; }
};

// Parent and name are sent apart, so a handler can examine the new folder's name before joining it
// to a path.
struct CreateDir {
  static constexpr std::string_view kName = "create_dir";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string parent;
  std::string name;
  static constexpr auto args() {
    return std::tuple{arg("parent", &CreateDir::parent), arg("name", &CreateDir::name)};
  }
};

struct IngestPreview {
  static constexpr std::string_view kName = "ingest_preview";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::string source_dir;
  static constexpr auto args() { return std::tuple{arg("sourceDir", &IngestPreview::source_dir)}; }
};

// Takes a file path and not a photo id or a hash, so it can serve files that have no row in the
// catalogue.
struct IngestThumb {
  static constexpr std::string_view kName = "ingest_thumb";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::string path;
  static constexpr auto args() { return std::tuple{arg("path", &IngestThumb::path)}; }
};

// The first three arguments are required and the template is not.
struct IngestRun {
  static constexpr std::string_view kName = "ingest_run";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<std::string> files;
  std::string dest_root;
  // Not optional, so a run that wants no subfolder cannot leave the key out; refuse_argument does
  // accept an empty string.
  std::string subfolder;
  // Refers to a stored template by id, whereas the caption commands carry the template itself as
  // JSON text.
  std::optional<db::IptcTemplateId> template_id;
  static constexpr auto args() {
    return std::tuple{arg("files", &IngestRun::files), arg("destRoot", &IngestRun::dest_root),
                      arg("subfolder", &IngestRun::subfolder),
                      arg("templateId", &IngestRun::template_id)};
  }
};

// Has no argument to say which run is meant, unlike cancel_scan, which names its source.
struct IngestCancel {
  static constexpr std::string_view kName = "ingest_cancel";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// Shares the key destRoot with ingest_run, so the same value can be given to both. The file list
// is called paths here and files there.
struct IngestIndex {
  static constexpr std::string_view kName = "ingest_index";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<std::string> paths;
  std::string dest_root;
  static constexpr auto args() {
    return std::tuple{arg("paths", &IngestIndex::paths), arg("destRoot", &IngestIndex::dest_root)};
  }
};

// The destination key is dest, not the destRoot of the ingest commands.
struct ExportPhotos {
  static constexpr std::string_view kName = "export_photos";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<db::PhotoId> photo_ids;
  std::string dest;
  static constexpr auto args() {
    return std::tuple{arg("photoIds", &ExportPhotos::photo_ids), arg("dest", &ExportPhotos::dest)};
  }
};

struct TamberStatus {
  static constexpr std::string_view kName = "tamber_status";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// The token is required, while tamber_unpair takes nothing: undoing the pairing does not need it
// again.
struct TamberPair {
  static constexpr std::string_view kName = "tamber_pair";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::string token;
  static constexpr auto args() { return std::tuple{arg("token", &TamberPair::token)}; }
};

struct TamberUnpair {
  static constexpr std::string_view kName = "tamber_unpair";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

struct TamberLists {
  static constexpr std::string_view kName = "tamber_lists";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  static constexpr auto args() { return std::tuple{}; }
};

// listId and recipients are both optional, so the declaration allows either, both or neither. A
// rule that one of them must be present can only be kept by the handler.
struct TamberSend {
  static constexpr std::string_view kName = "tamber_send";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  std::vector<db::PhotoId> photo_ids;
  // A bare integer and not one of the db id types, so nothing in its type ties it to a row of the
  // catalogue.
  std::optional<std::int64_t> list_id;
  std::optional<std::string> recipients;
  std::string subject;
  std::optional<std::string> message;
  std::optional<std::string> delivery_mode;
  static constexpr auto args() {
    // subject is required though it stands among optional arguments. That causes no ambiguity,
    // because each value is paired with a key and not with its position.
    return std::tuple{arg("photoIds", &TamberSend::photo_ids),
                      arg("listId", &TamberSend::list_id),
                      arg("recipients", &TamberSend::recipients),
                      arg("subject", &TamberSend::subject),
                      arg("message", &TamberSend::message),
                      arg("deliveryMode", &TamberSend::delivery_mode)};
  }
};

// Website builder, local server and publishing
struct GetSiteConfig {
  static constexpr std::string_view kName = "get_site_config";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// Replaces nothing by key: the settings come as one record, so a new setting is a matter for the
// record's reader and needs no new argument here.
struct SaveSiteConfig {
  static constexpr std::string_view kName = "save_site_config";
  static constexpr CommandKind kKind = CommandKind::Sync;
  RecordArg config;
  static constexpr auto args() { return std::tuple{arg("config", &SaveSiteConfig::config)}; }
};

struct ListSiteTemplates {
  static constexpr std::string_view kName = "list_site_templates";
  static constexpr CommandKind kKind = CommandKind::Sync;
  static constexpr auto args() { return std::tuple{}; }
};

// Carries no settings, so edits the page has not yet saved cannot reach a build through this
// command.
struct BuildSite {
  static constexpr std::string_view kName = "build_site";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  static constexpr auto args() { return std::tuple{}; }
};

// Of kind Task, while build_site and publish_site are TaskPool.
struct PreviewSite {
  static constexpr std::string_view kName = "preview_site";
  static constexpr CommandKind kKind = CommandKind::Task;
  static constexpr auto args() { return std::tuple{}; }
};

struct MediaUrl {
  static constexpr std::string_view kName = "media_url";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::PhotoId photo_id;
  static constexpr auto args() { return std::tuple{arg("photoId", &MediaUrl::photo_id)}; }
};

// Takes neither a destination nor settings, so the page cannot redirect a single publish through
// its arguments.
struct PublishSite {
  static constexpr std::string_view kName = "publish_site";
  static constexpr CommandKind kKind = CommandKind::TaskPool;
  static constexpr auto args() { return std::tuple{}; }
};

// The id is the tearsheet's own, as in tearsheet_items, not that of a link.
struct TearsheetFileUrl {
  static constexpr std::string_view kName = "tearsheet_file_url";
  static constexpr CommandKind kKind = CommandKind::Sync;
  db::TearsheetId id;
  static constexpr auto args() { return std::tuple{arg("id", &TearsheetFileUrl::id)}; }
};

// The layer stays plain text, without an ArgCodec of its own as the photo list's modes have, so an
// unknown layer name still counts as a valid argument.
struct MapTileUrl {
  static constexpr std::string_view kName = "map_tile_url";
  static constexpr CommandKind kKind = CommandKind::Sync;
  std::string layer;
  static constexpr auto args() { return std::tuple{arg("layer", &MapTileUrl::layer)}; }
};

// Holds the commands only as types; no object is made. The Command constraint stops a struct of
// the wrong shape at compile time. A fold over the comma operator evaluates left to right, which
// is what fixes the visiting order. Declaring a struct is not enough for a new command: unless it
// is also named in AllCommands, for_each does not visit it and all_command_specs leaves it out.
template <Command... Commands>
struct CommandList {
  // Calls `visit.template operator()<C>()` for each command in declaration order.
  template <class Visitor>
  static void for_each(Visitor&& visit) {
    (visit.template operator()<Commands>(), ...);
  }
};

using AllCommands = CommandList<
    // Application shell
    UpdaterCheck, UpdaterInstall, UpdaterReleaseNotes, OpenUrl,
    // Catalogue store
    ListSources, AddSource, RemoveSource, ListPhotos, CountPhotos, PhotoById, SearchFacets,
    ListSets, ListGpsPhotos, CountGpsPhotos, SetPhotosHidden, ListCollections, CreateCollection,
    RenameCollection, DeleteCollection, SetCollectionCover, SetCollectionCoverFocus,
    AddPhotosToCollection, RemovePhotosFromCollection, TearsheetList, TearsheetCreate,
    TearsheetUpdate, TearsheetDelete, TearsheetLinkPhotos, TearsheetAddImageUrl, TearsheetUnlink,
    TearsheetItems, AppDataDir, CatalogueInfo, MoveCatalogue, ResetCatalogueLocation,
    // Media indexing, thumbnails and metadata
    ScanSource, CancelScan, RebuildThumbs, CaptionPreview, CaptionApply, HelperTools, ThumbDataUrl,
    SaveIptc, SaveVideoThumb, SaveRenderedThumb, OriginalDataUrl, RevealOriginal, OpenOriginal,
    ListIptcTemplates, SaveIptcTemplate, DeleteIptcTemplate,
    // Transfers
    ListDrives, ListDirs, CreateDir, IngestPreview, IngestThumb, IngestRun, IngestCancel,
    IngestIndex, ExportPhotos, TamberStatus, TamberPair, TamberUnpair, TamberLists, TamberSend,
    // Website builder, local server and publishing
    GetSiteConfig, SaveSiteConfig, ListSiteTemplates, BuildSite, PreviewSite, MediaUrl, PublishSite,
    TearsheetFileUrl, MapTileUrl>;

// The declarations of every command, in the order above.
std::vector<CommandSpec> all_command_specs();

}  // namespace app
