// Photo queries: the photo record, the filtered and sorted list with its count, look-up by id,
// a source's sets, search facets, map pins, and hiding.
//
// Threads: every operation may run on any thread; each takes the catalogue lock (`db::conn`)
// itself and holds it for its statement (the list through the reading of its rows, hiding for
// its whole transaction), so the caller must not hold a guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_text.h"

namespace photos {

// One catalogued file: the row the scanner inserts and the list reads back. Written with keys in
// field order (flags as booleans, absent as null). The position and the file's dates are only
// written (the scanner's insert and refreshes): a photo that is read leaves them empty.
struct Photo {
  db::PhotoId id;
  std::string sha256;
  db::SourceId source_id;
  std::string relative_path;
  std::string filename;
  std::optional<std::string> set_name;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> mime;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> taken_at;
  std::string imported_at;
  std::optional<std::string> iptc_json;  // the JSON text itself, sent as a string
  bool thumb_ready = false;
  bool is_online = true;
  bool is_video = false;
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<double> lat;
  std::optional<double> lon;
  bool is_360 = false;
  std::optional<std::string> file_created;
  std::optional<std::string> file_mtime;
  bool hidden = false;  // a new photo is visible: the column's default
  bool corrupt = false;

  static constexpr auto fields() {
    return std::tuple{db::field("id", &Photo::id, db::kGenerated),
                      db::field("sha256", &Photo::sha256),
                      db::field("source_id", &Photo::source_id),
                      db::field("relative_path", &Photo::relative_path),
                      db::field("filename", &Photo::filename),
                      db::field("set_name", &Photo::set_name),
                      db::field("size_bytes", &Photo::size_bytes),
                      db::field("mime", &Photo::mime),
                      db::field("width", &Photo::width),
                      db::field("height", &Photo::height),
                      db::field("taken_at", &Photo::taken_at),
                      db::field("imported_at", &Photo::imported_at, db::kGenerated),
                      db::field("iptc_json", &Photo::iptc_json),
                      db::field("thumb_ready", &Photo::thumb_ready),
                      db::field("is_online", &Photo::is_online),
                      db::field("is_video", &Photo::is_video),
                      db::field("rating", &Photo::rating),
                      db::field("color_label", &Photo::color_label),
                      db::field("lat", &Photo::lat, db::kInsertOnly),
                      db::field("lon", &Photo::lon, db::kInsertOnly),
                      db::field("is_360", &Photo::is_360),
                      db::field("file_created", &Photo::file_created, db::kInsertOnly),
                      db::field("file_mtime", &Photo::file_mtime, db::kInsertOnly),
                      db::field("hidden", &Photo::hidden, db::kGenerated),
                      db::field("corrupt", &Photo::corrupt)};
  }
};

// The modes of the list's filters and order. The page sends them as texts, each read once by
// its `_from_text` function, which gives every text a mode (a text it does not know is the
// default mode), so no text the page sends is refused.
enum class FileType { Any, Image, Video };  // "image" | "video"; else any
enum class Has360 { Any, Yes, No };         // "yes" | "no"; else any
// Which photos by their hidden flag: "only" | "include"; else the visible ones only.
enum class HiddenPhotos { Excluded, Only, Included };
// "date-desc" (the default), "date-asc", "name-asc", "name-desc", "size-asc", "size-desc",
// "rating-asc", "rating-desc".
enum class SortOrder {
  DateDesc,
  DateAsc,
  NameAsc,
  NameDesc,
  SizeAsc,
  SizeDesc,
  RatingAsc,
  RatingDesc
};

FileType file_type_from_text(std::string_view text);
Has360 has_360_from_text(std::string_view text);
HiddenPhotos hidden_from_text(std::string_view text);
SortOrder sort_from_text(std::string_view text);

// The filters of the photo list and count, by their command keys. Absent means "not given".
struct Filters {
  std::optional<db::SourceId> source_id;
  std::optional<std::string> set_name;   // "" = files directly in the source's root
  std::optional<std::string> query;      // contained in the file name or the IPTC JSON text
  std::optional<std::string> date_from;  // "%Y-%m-%d", first day
  std::optional<std::string> date_to;    // "%Y-%m-%d", last day
  FileType file_type = FileType::Any;
  std::optional<db::CollectionId> collection_id;
  std::optional<std::int64_t> min_rating;
  std::optional<std::string> color_label;  // "none" (any case) or a label, case-insensitive
  Has360 has_360 = Has360::Any;
  HiddenPhotos hidden = HiddenPhotos::Excluded;
};

// One page of the matching photos in the order of `sort`. A negative limit means no limit; a
// negative offset counts as 0. The database error on failure (no partial list).
util::Result<std::vector<Photo>> list(const Filters& filters, SortOrder sort, std::int64_t limit,
                                      std::int64_t offset);

// The number of photos `list` would answer without limit and offset.
util::Result<std::int64_t> count(const Filters& filters);

// The photo with that id; "Query returned no rows" when there is none.
util::Result<Photo> by_id(db::PhotoId id);

// The search text as a LIKE contains-pattern with '\' as escape: "%" and "_" stand for
// themselves; a backslash in the text stays the escape character.
std::string search_pattern(const std::string& trimmed_query);

// Where a photo's original is: its source's root folder joined with its relative path, with
// the file's type. The one place that joins a photo to its source's folder. "Query returned no
// rows" when there is no such photo.
struct Location {
  std::filesystem::path path;
  std::string sha256;
  std::optional<std::string> mime;
  bool is_video = false;
};
util::Result<Location> location(db::PhotoId photo_id);
// Only the original's path of `location` (the file is not looked at).
util::Result<std::filesystem::path> original_path(db::PhotoId photo_id);

// --- the scanner's writes ----------------------------------------------------------------------

// The IPTC text read from a catalogued file whose row has none yet.
struct IptcFill {
  std::string iptc_json;
  db::PhotoId photo_id;
};

// One scan batch in one transaction: each new photo inserted (id, import time and hidden flag
// left to the database; a content hash that is catalogued already is skipped), each fill stored
// where the row still has no IPTC text. Error: the database's; the whole batch is then rolled
// back. Empty lists touch nothing.
util::Status add_scanned(const std::vector<Photo>& added, const std::vector<IptcFill>& fills);

// What a later scan learnt about a file it had catalogued: file dates, and for stills the
// rating, label, position and panorama flag read from the file. Each keeps what the row holds
// where the file says nothing (a rating of 0 counts as nothing; a position is only set once).
struct Refresh {
  std::optional<std::string> file_created;
  std::optional<std::string> file_mtime;
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<double> lat;
  std::optional<double> lon;
  bool is_360 = false;
};
// Updates the file dates only (videos).
util::Status refresh_file_dates(db::SourceId source_id, const std::string& relative_path,
                                const Refresh& refresh);
// Updates everything `Refresh` holds (stills).
util::Status refresh_file(db::SourceId source_id, const std::string& relative_path,
                          const Refresh& refresh);

// --- thumbnail and damage flags ------------------------------------------------------------------

// Whether the photo has a thumbnail on disk.
util::Status set_thumb_ready(db::PhotoId photo_id, bool ready);
// Marks every photo with this content hash as having its thumbnail (one thumbnail per content).
util::Status set_thumb_ready_for_content(const std::string& sha256);
// Marks these photos as having their thumbnails, in one statement each under one lock.
util::Status set_thumbs_ready(const std::vector<db::PhotoId>& photo_ids);
// Whether the original looks damaged (zeroed); a damaged photo has no thumbnail.
util::Status set_corrupt(db::PhotoId photo_id, bool corrupt);

// --- removal -----------------------------------------------------------------------------------
//
// A source goes in two parts. In the foreground, what refers to its photos is cleared in short
// steps (`detach_source_photos`), then its row goes and it is recorded in `removed_sources`
// (`set_aside_source`): from then on every read leaves its photos out ("left over",
// `db::without_removed_sources`). Its photo rows are deleted afterwards (`finish_removals`), on
// the worker the application names (`set_removal_runner`), or at once without one. Every step is
// one short transaction: the catalogue lock is never held for long. The write-ahead log the steps
// fill is copied into the database outside the lock (`db::checkpoint`). Files and thumbnails are
// never touched.

// Photos per step.
inline constexpr std::int64_t kRemovalStep = 5'000;
// Photos per step of the deletion of left-over rows, which runs while the window is in use:
// deleting a photo updates every index of the photos, and the photos of a source spread over a
// large catalogue sit on as many different index pages, so a step of kRemovalStep of them holds
// the lock for seconds. Smaller steps keep each hold short for the same total work.
inline constexpr std::int64_t kLeftOverStep = 1'000;

// Removes up to `at_most` photos of the source (lowest ids first) in one transaction under one
// hold of the catalogue lock, with what the schema's foreign keys take along: their collection
// memberships go, collection covers and tearsheet links to them are cleared. Answers how many
// photos went (fewer than `at_most` means none of the source's are left) and the pages the
// write-ahead log holds: the step leaves the log uncopied, for the caller to copy outside the
// lock (`db::checkpoint`) once it is large and when the removal ends. Files and thumbnails are
// not touched. All or nothing: on failure the database's error, nothing removed.
struct RemovalStep {
  std::int64_t removed = 0;
  std::int64_t log_pages = 0;
};
util::Result<RemovalStep> remove_from_source(db::SourceId source_id, std::int64_t at_most);

// Removes every photo of the source as `remove_from_source` does, `step` at a time. On failure
// the database's error; the steps done stay done, the photos of the failed one stay.
util::Status remove_source_photos(db::SourceId source_id, std::int64_t step = kRemovalStep);

// Clears, `step` photos at a time, what refers to the source's photos: their collection
// memberships go, collection covers and tearsheet links to them are cleared. The photos stay.
// On failure the database's error; the steps done stay done.
util::Status detach_source_photos(db::SourceId source_id, std::int64_t step = kRemovalStep);

// In one transaction: deletes the source's row (its per-source counts go with it) without its
// photos, and records it in `removed_sources` when any photo of it is left, which from then on
// every read leaves out. Answers whether photos were left over (false for an unknown source).
util::Result<bool> set_aside_source(db::SourceId source_id);

// Deletes the left-over photos of every recorded source as `remove_source_photos` does, and
// each record once its photos are gone; once none is left, reads are exactly what they were
// before any removal. One call at a time: a second caller waits for the first and finds nothing
// left. On failure the database's error; what is left stays recorded, for the next call.
util::Status finish_removals(std::int64_t step = kLeftOverStep);

// Who finishes removals after a source is set aside: `start` is called (on the removing thread)
// to have `finish_removals` run on a worker of its own. Without one (empty), the removal
// finishes on the calling thread before it returns. Thread-safe.
void set_removal_runner(std::function<void()> start);
bool has_removal_runner();

// When removals are pending, has them finished: through the runner, else at once.
util::Status start_finishing_removals();

// --- sets, facets, pins, hiding ---------------------------------------------------------------

struct SetSummary {
  db::SourceId source_id;
  std::string name;  // "" for the files directly in the source's root
  std::int64_t count = 0;
  std::optional<std::string> latest_date;

  static constexpr auto fields() {
    return std::tuple{
        db::field("source_id", &SetSummary::source_id, db::kJsonOnly),
        db::field("name", &SetSummary::name, db::kComputed, "COALESCE(set_name, '') AS n"),
        db::field("count", &SetSummary::count, db::kComputed, "COUNT(*)"),
        db::field("latest_date", &SetSummary::latest_date, db::kComputed,
                  "MAX(COALESCE(taken_at, file_created))")};
  }
};

struct SearchFacetSet {
  db::SourceId source_id;
  std::string source_label;
  std::string set_name;
  std::int64_t count = 0;

  static constexpr auto fields() {
    return std::tuple{
        db::field("source_id", &SearchFacetSet::source_id, db::kComputed, "p.source_id"),
        db::field("source_label", &SearchFacetSet::source_label, db::kComputed, "s.label"),
        db::field("set_name", &SearchFacetSet::set_name, db::kComputed,
                  "COALESCE(p.set_name, '') AS sn"),
        db::field("count", &SearchFacetSet::count, db::kComputed, "COUNT(*) AS c")};
  }
};

struct GpsPin {
  db::PhotoId id;
  std::string sha256;
  std::string filename;
  double lat = 0;
  double lon = 0;
  bool thumb_ready = false;
  bool is_video = false;
  db::SourceId source_id;
  std::optional<std::string> taken_at;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;

  static constexpr auto fields() {
    return std::tuple{db::field("id", &GpsPin::id),
                      db::field("sha256", &GpsPin::sha256),
                      db::field("filename", &GpsPin::filename),
                      db::field("lat", &GpsPin::lat),
                      db::field("lon", &GpsPin::lon),
                      db::field("thumb_ready", &GpsPin::thumb_ready),
                      db::field("is_video", &GpsPin::is_video),
                      db::field("source_id", &GpsPin::source_id),
                      db::field("taken_at", &GpsPin::taken_at),
                      db::field("size_bytes", &GpsPin::size_bytes),
                      db::field("width", &GpsPin::width),
                      db::field("height", &GpsPin::height)};
  }
};

// The sets of one source, named sets first (case-insensitive order), root-level files last.
util::Result<std::vector<SetSummary>> sets_for_source(db::SourceId source_id);

// Matches of the search text per source and set, most matches first; hidden photos count.
// A blank query answers an empty list without running a statement.
util::Result<std::vector<SearchFacetSet>> search_facets(const std::string& query);

// The visible photos with both coordinates, optionally within a source and a collection,
// ordered by capture time (undated first), then id.
util::Result<std::vector<GpsPin>> list_gps(std::optional<db::SourceId> source_id,
                                           std::optional<db::CollectionId> collection_id);
// The same pins as the JSON text of list_gps's answer, each row written as it is read: for the
// map, where a catalogue may hold hundreds of thousands of pins.
util::Result<util::JsonText> gps_pins_json(std::optional<db::SourceId> source_id,
                                           std::optional<db::CollectionId> collection_id);
// The number of pins list_gps answers without a source or collection: the map's count, known
// without reading the pins.
util::Result<std::int64_t> count_gps();

// Sets or clears the hidden flag of every listed photo in one transaction; answers the number
// of rows matched (an id listed twice counts twice). All or nothing: on any failure no photo of
// the list keeps a change.
util::Result<std::uint64_t> set_hidden(const std::vector<db::PhotoId>& photo_ids, bool hidden);

// --- the search index --------------------------------------------------------------------------

// Brings the search index up to date in small steps, each one short hold of the catalogue lock:
// first it takes in the photos catalogued before the index existed (searches read the photos
// themselves until that is done), then it drops the rows of photos deleted since (removed
// sources). What there is to do is looked for through the long-read connection: with nothing to
// take in or drop, the catalogue lock is not taken at all. `progress(done, total)` follows the
// first part, after each step, on the calling thread. Meant for a background thread; safe to run
// beside any other catalogue work, and a second run at the same time only repeats checks. Errors:
// the database's, the index as the last finished step left it.
util::Status tend_search_index(
    const std::function<void(std::int64_t done, std::int64_t total)>& progress = {});

}  // namespace photos
