// Writing caption data back: the IPTC editor's save, named IPTC templates, caption templates
// with variables, and batch captioning of a selection.
//
// Threads: every function may run on any thread. Each catalogue statement takes the catalogue
// lock (`db::conn`) itself and holds it only while it runs; no lock is ever held across a file
// write or an exiftool run, so the caller must not hold a guard. `caption_apply` works photo
// after photo on the calling thread and reports no progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "photos/photos.h"
#include "util/error.h"
#include "util/json.h"

namespace captions {

// --- the IPTC editor and its templates --------------------------------------------------------

// Stores one photo's edited field map (`iptc_json`, JSON text of an object) in the catalogue
// and, for a JPEG whose file is there, writes it into the file first. The text is stored
// exactly as received. Errors: "invalid JSON: {reader's description}"; "iptc_json must be an
// object"; the catalogue's text (an unknown id: "Query returned no rows"); "JPEG write-back
// failed: {writer's message}", in which case neither the file nor the catalogue changed.
// A JPEG whose file is missing (drive unplugged, file moved) changes only the catalogue.
util::Status save_iptc(db::PhotoId photo_id, const std::string& iptc_json);

// One stored template as the page receives it; `fields_json` is the stored text itself.
struct IptcTemplate {
  db::IptcTemplateId id;
  std::string name;
  std::string fields_json;
  std::string updated_at;

  static constexpr auto fields() {
    return std::tuple{db::field("id", &IptcTemplate::id), db::field("name", &IptcTemplate::name),
                      db::field("fields_json", &IptcTemplate::fields_json),
                      db::field("updated_at", &IptcTemplate::updated_at)};
  }
};

// Every template, by name with ASCII letters compared case-insensitively. The catalogue's
// text on failure (no partial list).
util::Result<std::vector<IptcTemplate>> list_iptc_templates();

// Saves a template under its trimmed name: a new name inserts, an existing exact name replaces
// its fields and update time and keeps its id. `fields_json` must parse as JSON (any value) and
// is stored exactly as received. Errors: "invalid JSON: {}" (checked first), "Template name
// required", the catalogue's text.
util::Status save_iptc_template(const std::string& name, const std::string& fields_json);

// Deletes the template with that id; an unknown id is no error. The catalogue's text on failure.
util::Status delete_iptc_template(db::IptcTemplateId id);

// --- caption templates and batch captioning ---------------------------------------------------

// Parses a caption template text. Errors: the JSON reader's description alone (no prefix);
// "template must be an object".
util::Result<util::Json> parse_caption_template(const std::string& template_json);

// The template resolved for one photo: its variables ({filename}, {basename}, {date}, {time},
// {year}, {month}, {day}, {seq}, {width}, {height}, {today}) and references to its own text
// fields ({headline} inside the caption) substituted. A text that ends up blank is left out; a
// list keeps its (possibly empty) items and is left out when it has none; other values are
// copied. `today` is the local date ("%Y-%m-%d") used for {today}.
util::Json resolve_caption_vars(const util::Json& caption_template, const photos::Photo& photo,
                                std::uint64_t sequence, const std::string& today);

// As above, with {today} read from the local clock once.
util::Json resolve_caption_vars(const util::Json& caption_template, const photos::Photo& photo,
                                std::uint64_t sequence);

// The template text resolved for one photo with sequence number 1. Errors: those of
// `parse_caption_template`, then the photo look-up's text.
util::Result<util::Json> caption_preview(db::PhotoId photo_id, const std::string& template_json);

// What a batch did, photo by photo.
struct CaptionReport {
  std::uint64_t written = 0;       // the file was written (exiftool said it updated the file)
  std::uint64_t indexed_only = 0;  // only the catalogue was updated
  std::uint64_t failed = 0;        // the photo could not be loaded or located: nothing changed

  bool operator==(const CaptionReport&) const = default;
};
void to_json(util::OrderedJson& json, const CaptionReport& report);

// Applies a parsed caption template to the photos in the order given ({seq} is the position in
// `photo_ids`, counting from 1, failures included). Each photo's stored map is merged with its
// resolved template (`overwrite` false keeps every member already stored), written into the
// file where possible (JPEG through our IPTC writer, other still images through exiftool when
// it is available) and stored as compact JSON. Never fails as a whole.
CaptionReport caption_apply(const std::vector<db::PhotoId>& photo_ids,
                            const util::Json& caption_template, bool overwrite);

// Writes a field map into any file exiftool can write, through exiftool (argument vector, no
// shell). Keys outside its tag table are skipped; `keywords` replaces the file's keyword list
// (a single text counts as a list of one; empty items are left out, since exiftool cannot
// write them without clearing the list). Success without running exiftool when nothing is
// to be written. Errors: "exiftool unavailable"; the system's text when it cannot be started;
// "exiftool write failed: {standard error}" for a non-zero exit; "exiftool did not update {path}:
// {its report}" when it ends well but reports no file updated (a format it cannot write into).
util::Status write_iptc_exiftool(const std::filesystem::path& path, const util::Json& fields);

}  // namespace captions
