// The declaration of every command: name, kind and arguments in reading order.
#include <vector>

#include "app/command_table.h"

namespace app {
namespace {

// By ArgCodec this is the JSON type of std::int64_t and of the id types alike, so a row does not
// show which of the two its key is read into.
constexpr ArgType kInteger = ArgType::Integer;
// Read into std::uint64_t, where Integer is signed. The ioThreads key of scan_source is the one
// argument here that uses it.
constexpr ArgType kCount = ArgType::Count;
constexpr ArgType kNumber = ArgType::Number;
constexpr ArgType kFlag = ArgType::Flag;
// Also the type of a mode enum, since TextMode takes a text and maps it to the enum.
constexpr ArgType kText = ArgType::Text;
// ArgCodec builds lists of integers (ids included) or of texts only; a vector of numbers or flags
// fails its static_assert.
constexpr ArgType kIntegers = ArgType::Integers;
constexpr ArgType kTexts = ArgType::Texts;
// Goes in the third field of an ArgSpec: the key may then be absent or null, and the decoded
// member keeps its default. An entry that leaves the field out takes ArgSpec's own default.
constexpr bool kOptional = true;

// These commands share one thread and run in arrival order, so a slow handler holds up every Sync
// command behind it. Long work belongs in one of the pool kinds.
constexpr CommandKind kSync = CommandKind::Sync;
constexpr CommandKind kTask = CommandKind::Task;
// For handlers that may block. Arguments are decoded before the blocking pool is involved, so a
// refused argument leaves no call to run there.
constexpr CommandKind kTaskPool = CommandKind::TaskPool;

// Shared by list_photos and count_photos, so that a key added here reaches both and a count can be
// asked with the same filters as its list. It has to stay above kCommandSpecs: both are built at
// start-up in order of definition, and the table copies this vector. Note that hidden is a text
// here, while set_photos_hidden takes a flag under the same key.
const std::vector<ArgSpec> kPhotoFilterArgs = {
    {"sourceId", kInteger, kOptional}, {"setName", kText, kOptional},
    {"query", kText, kOptional},       {"dateFrom", kText, kOptional},
    {"dateTo", kText, kOptional},      {"fileType", kText, kOptional},
    {"collectionId", kInteger, kOptional}, {"minRating", kInteger, kOptional},
    {"colorLabel", kText, kOptional},  {"has360", kText, kOptional},
    {"hidden", kText, kOptional},
};

// Extends a copy, so the sorting and paging keys stay out of count_photos: the 11 filters plus 3
// give 14 entries, from sourceId to offset.
std::vector<ArgSpec> list_photos_args() {
  std::vector<ArgSpec> args = kPhotoFilterArgs;
  // Appended, because the position is the reading order and decoding stops at the first refused
  // argument. Read in this order, a call with both a wrong minRating and a wrong limit is refused
  // for minRating.
  args.push_back({"sort", kText, kOptional});
  args.push_back({"limit", kInteger, kOptional});
  args.push_back({"offset", kInteger, kOptional});
  return args;
}

// Keys are spelled as the page sends them, and empty braces mean no arguments. Names are held as
// std::string_view, so they must be literals or other text that outlives the table. The kind
// decides what a command waits for: cancel_scan and ingest_cancel are Sync while scan_source and
// ingest_run are TaskPool, so a cancel does not queue in the pool behind the job it is meant to
// stop.
const std::vector<CommandSpec> kCommandSpecs = {
    // Application shell
    {"updater_check", kTask, {}},
    {"updater_install", kTask, {}},
    {"open_url", kTask, {{"url", kText}}},
    // Catalogue store
    {"list_sources", kSync, {}},
    {"add_source", kSync, {{"label", kText}, {"rootPath", kText}, {"kind", kText}}},
    {"remove_source", kSync, {{"id", kInteger}}},
    {"list_photos", kSync, list_photos_args()},
    {"count_photos", kSync, kPhotoFilterArgs},
    {"photo_by_id", kSync, {{"photoId", kInteger}}},
    {"search_facets", kSync, {{"query", kText}}},
    {"list_sets", kSync, {{"sourceId", kInteger}}},
    {"list_gps_photos", kSync, {{"sourceId", kInteger, kOptional}, {"collectionId", kInteger, kOptional}}},
    {"set_photos_hidden", kSync, {{"photoIds", kIntegers}, {"hidden", kFlag}}},
    {"list_collections", kSync, {}},
    {"create_collection", kSync, {{"name", kText}}},
    {"rename_collection", kSync, {{"id", kInteger}, {"name", kText}}},
    {"delete_collection", kSync, {{"id", kInteger}}},
    {"set_collection_cover", kSync, {{"collectionId", kInteger}, {"photoId", kInteger, kOptional}}},
    {"set_collection_cover_focus", kSync, {{"collectionId", kInteger}, {"focus", kNumber}}},
    {"add_photos_to_collection", kSync, {{"collectionId", kInteger}, {"photoIds", kIntegers}}},
    {"remove_photos_from_collection", kSync, {{"collectionId", kInteger}, {"photoIds", kIntegers}}},
    {"tearsheet_list", kSync, {}},
    {"tearsheet_create", kSync,
     {{"kind", kText}, {"title", kText}, {"publication", kText, kOptional},
      {"publishedAt", kText, kOptional}, {"url", kText, kOptional}, {"fee", kNumber, kOptional},
      {"currency", kText, kOptional}, {"notes", kText, kOptional}, {"attachPath", kText, kOptional}}},
    {"tearsheet_update", kSync,
     {{"id", kInteger}, {"status", kText, kOptional}, {"fee", kNumber, kOptional},
      {"currency", kText, kOptional}, {"paidAt", kText, kOptional}, {"title", kText, kOptional},
      {"publication", kText, kOptional}, {"publishedAt", kText, kOptional},
      {"url", kText, kOptional}, {"notes", kText, kOptional}}},
    {"tearsheet_delete", kSync, {{"id", kInteger}}},
    {"tearsheet_link_photos", kSync, {{"id", kInteger}, {"photoIds", kIntegers}}},
    {"tearsheet_add_image_url", kSync, {{"id", kInteger}, {"imageUrl", kText}}},
    {"tearsheet_unlink", kSync, {{"linkId", kInteger}}},
    {"tearsheet_items", kSync, {{"id", kInteger}}},
    {"app_data_dir", kSync, {}},
    {"catalogue_info", kSync, {}},
    {"move_catalogue", kTask, {{"newPath", kText}}},
    {"reset_catalogue_location", kTask, {}},
    // Media indexing, thumbnails and metadata
    {"scan_source", kTaskPool, {{"sourceId", kInteger}, {"ioThreads", kCount, kOptional}}},
    {"cancel_scan", kSync, {{"sourceId", kInteger}}},
    {"rebuild_thumbs", kTaskPool, {{"photoIds", kIntegers}}},
    {"caption_preview", kSync, {{"photoId", kInteger}, {"templateJson", kText}}},
    {"caption_apply", kTaskPool, {{"photoIds", kIntegers}, {"templateJson", kText}, {"overwrite", kFlag}}},
    {"helper_tools", kSync, {}},
    {"thumb_data_url", kSync, {{"sha256", kText}}},
    {"save_iptc", kSync, {{"photoId", kInteger}, {"iptcJson", kText}}},
    {"save_video_thumb", kSync, {{"sha256", kText}, {"jpegB64", kText}}},
    {"save_rendered_thumb", kSync, {{"photoId", kInteger}, {"dataUrl", kText}}},
    {"original_data_url", kSync, {{"photoId", kInteger}}},
    {"reveal_original", kTask, {{"photoId", kInteger}}},
    {"open_original", kTask, {{"photoId", kInteger}}},
    {"list_iptc_templates", kSync, {}},
    {"save_iptc_template", kSync, {{"name", kText}, {"fieldsJson", kText}}},
    {"delete_iptc_template", kSync, {{"id", kInteger}}},
    // Transfers
    {"list_drives", kSync, {}},
    {"list_dirs", kTaskPool, {{"path", kText}}},
    {"create_dir", kSync, {{"parent", kText}, {"name", kText}}},
    {"ingest_preview", kTaskPool, {{"sourceDir", kText}}},
    {"ingest_thumb", kTaskPool, {{"path", kText}}},
    {"ingest_run", kTaskPool,
     {{"files", kTexts}, {"destRoot", kText}, {"subfolder", kText}, {"templateId", kInteger, kOptional}}},
    {"ingest_cancel", kSync, {}},
    {"ingest_index", kTaskPool, {{"paths", kTexts}, {"destRoot", kText}}},
    {"export_photos", kTaskPool, {{"photoIds", kIntegers}, {"dest", kText}}},
    {"tamber_status", kSync, {}},
    {"tamber_pair", kTaskPool, {{"token", kText}}},
    {"tamber_unpair", kSync, {}},
    {"tamber_lists", kTaskPool, {}},
    {"tamber_send", kTaskPool,
     {{"photoIds", kIntegers}, {"listId", kInteger, kOptional}, {"recipients", kText, kOptional},
      {"subject", kText}, {"message", kText, kOptional}, {"deliveryMode", kText, kOptional}}},
    // Website builder, local server and publishing
    {"get_site_config", kSync, {}},
    {"save_site_config", kSync, {{"config", ArgType::SettingsRecord}}},
    {"list_site_templates", kSync, {}},
    {"build_site", kTaskPool, {}},
    {"preview_site", kTask, {}},
    {"media_url", kSync, {{"photoId", kInteger}}},
    {"publish_site", kTaskPool, {}},
    {"tearsheet_file_url", kSync, {{"id", kInteger}}},
};

}  // namespace

// A view of the static vector, not a copy, in the order written above. It stays valid while the
// program runs, but must not be taken from a static initialiser in another source file, which may
// run before the vector is built.
std::span<const CommandSpec> all_command_specs() { return kCommandSpecs; }

}  // namespace app
