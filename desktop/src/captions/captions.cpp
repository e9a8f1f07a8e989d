/*
 * Turns caption data into stored JSON and file metadata. A template is parsed, resolved against
 * one photo's values and, in a batch, merged over the photo's stored map; the merged map then goes
 * to the file, through the IPTC writer for a JPEG or exiftool for other stills, and to the
 * catalogue. The editor's save takes the same two steps but stops when the file write fails,
 * whereas the batch goes on and counts the photo as indexed only. Named IPTC templates are plain
 * catalogue rows and touch no file.
 */
#include "captions/captions.h"

#include <sys/stat.h>

#include <ctime>
#include <map>

#include <fmt/format.h>

#include "db/db.h"
#include "iptc/iptc.h"
#include "media/tools.h"
#include "photos/photos.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace captions {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The reader's description of a parse failure, without the library's bracketed error id.
std::string parse_error_text(const Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Turns the reader's exception into an error result, so callers can test for bad input instead of
// catching it.
util::Result<Json> parse_json(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return util::fail(parse_error_text(error));
  }
}

// Follows symbolic links, so a link to a photo counts. A path that cannot be examined counts as no
// file, and callers then skip the file write.
bool names_regular_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::string local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// In UTF-8 a byte of the form 10xxxxxx continues a character; cutting before one would split it.
// The end of the text and beyond count as boundaries.
bool is_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Bytes [from, to) of the date value when it is that long and both ends are character
// boundaries; else empty.
std::string date_part(std::string_view date, std::size_t from, std::size_t to) {
  // With "2024-05-17", bytes 5 to 7 give "05". A date of just "2024" still gives its year, while
  // month and day come out empty.
  if (date.size() < to || !is_boundary(date, from) || !is_boundary(date, to)) return {};
  return std::string(date.substr(from, to - from));
}

// The capture time is split at its first space: "2024-05-17 09:30:00" gives a date and a time, and
// a text without a space is all date. Unknown values become empty texts, so their placeholders
// vanish instead of staying in the caption. The sequence is padded to three digits: 7 gives "007",
// 1000 stays "1000".
std::map<std::string, std::string> photo_variables(const photos::Photo& photo,
                                                   std::uint64_t sequence,
                                                   const std::string& today) {
  std::string date;
  std::string time;
  if (photo.taken_at) {
    const std::string& taken = *photo.taken_at;
    const auto space = taken.find(' ');
    date = taken.substr(0, space);
    if (space != std::string::npos) time = taken.substr(space + 1);
  }
  std::string basename = util::to_valid_utf8(fs::path(photo.filename).stem().string());
  if (basename.empty()) basename = photo.filename;
  return {
      {"filename", photo.filename},
      {"basename", basename},
      {"date", date},
      {"time", time},
      {"year", date_part(date, 0, 4)},
      {"month", date_part(date, 5, 7)},
      {"day", date_part(date, 8, 10)},
      {"seq", fmt::format("{:03}", sequence)},
      {"width", photo.width ? std::to_string(*photo.width) : ""},
      {"height", photo.height ? std::to_string(*photo.height) : ""},
      {"today", today},
  };
}

// Replaces every "{name}" by its value, one name after another; the scan for one name goes on
// after each inserted value, so a value holding its own name cannot loop.
void substitute(std::string& text, const std::map<std::string, std::string>& names) {
  // Names are taken in the map's sorted order, so an inserted value is still scanned for the names
  // after its own: a basename containing "{seq}" gets the number filled in.
  for (const auto& [name, value] : names) {
    const std::string pattern = "{" + name + "}";
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, at + value.size())) {
      text.replace(at, pattern.size(), value);
    }
  }
}

// The guard lives until the return, so callers must not hold one. An id that matches no row
// changes nothing and still counts as success.
util::Status store_iptc_json(db::PhotoId photo_id, const std::string& text) {
  auto guard = db::conn();
  auto changed = guard.execute("UPDATE photos SET iptc_json = ?1 WHERE id = ?2", {text, photo_id});
  if (!changed) return util::fail(changed.error());
  return {};
}

// Ties a member of the field map to the exiftool option that sets it. The prefix has no "=": the
// writer adds it together with the value.
struct ExiftoolTag {
  std::string_view key;
  std::string_view prefix;
};
constexpr ExiftoolTag kExiftoolTags[] = {
    {"title", "-IPTC:ObjectName"},
    {"caption", "-IPTC:Caption-Abstract"},
    {"headline", "-IPTC:Headline"},
    {"byline", "-IPTC:By-line"},
    {"byline_title", "-IPTC:By-lineTitle"},
    {"credit", "-IPTC:Credit"},
    {"source", "-IPTC:Source"},
    {"copyright", "-IPTC:CopyrightNotice"},
    {"city", "-IPTC:City"},
    {"province", "-IPTC:Province-State"},
    {"country", "-IPTC:Country-PrimaryLocationName"},
    {"trans_ref", "-IPTC:OriginalTransmissionReference"},
    {"instructions", "-IPTC:SpecialInstructions"},
    {"caption_writer", "-IPTC:Writer-Editor"},
    {"event", "-XMP:Event"},
    {"rights_url", "-XMP:WebStatement"},
    {"rights_usage", "-XMP:UsageTerms"},
    {"alt_text", "-XMP:AltTextAccessibility"},
    {"persons_shown", "-XMP:PersonInImage"},
};
// Kept out of the table because a list needs one argument per item; unlike the table's prefixes it
// already ends in "=".
constexpr std::string_view kKeywordsArgument = "-IPTC:Keywords=";

// An empty result means the key has no tag, which write_iptc_exiftool takes as the sign to skip
// it.
std::string_view exiftool_prefix(std::string_view key) {
  for (const auto& tag : kExiftoolTags) {
    if (tag.key == key) return tag.prefix;
  }
  return {};
}

// exiftool ends well also when it could not write a format; only its count tells.
bool exiftool_updated_one_file(const std::string& output) {
  // The space before the 1, or its place at the very start, keeps "11 image files updated" from
  // matching.
  return output.find(" 1 image files updated") != std::string::npos ||
         output.starts_with("1 image files updated");
}

}  // namespace

// --- the IPTC editor and its templates --------------------------------------------------------

util::Status save_iptc(db::PhotoId photo_id, const std::string& iptc_json) {
  auto parsed = parse_json(iptc_json);
  if (!parsed) return util::fail("invalid JSON: " + parsed.error().message());
  if (!parsed->is_object()) return util::fail("iptc_json must be an object");

  auto row = photos::location(photo_id);
  if (!row) return util::fail(row.error());
  // The file goes first because its write is the step that can be refused for reasons outside the
  // catalogue; returning here leaves the stored text as it was. Videos and other image types skip
  // this and are updated in the catalogue alone.
  if (row->mime && *row->mime == "image/jpeg" && !row->is_video && names_regular_file(row->path)) {
    if (auto written = iptc::write_iptc(row->path, *parsed); !written) {
      return util::fail("JPEG write-back failed: " + written.error().message());
    }
  }
  return store_iptc_json(photo_id, iptc_json);
}

util::Result<std::vector<IptcTemplate>> list_iptc_templates() {
  auto guard = db::conn();
  return guard.query(
      "SELECT id, name, fields_json, updated_at FROM iptc_templates ORDER BY name COLLATE NOCASE",
      {}, [](db::Row& row) {
        return IptcTemplate{db::IptcTemplateId(row.integer(0)), row.text(1), row.text(2),
                            row.text(3)};
      });
}

util::Status save_iptc_template(const std::string& name, const std::string& fields_json) {
  if (auto parsed = parse_json(fields_json); !parsed) {
    return util::fail("invalid JSON: " + parsed.error().message());
  }
  // Trimmed before both the check and the insert, so " News " and "News" meet in the same row and
  // a name of blanks is refused.
  const std::string trimmed = util::trim(name);
  if (trimmed.empty()) return util::fail("Template name required");
  auto guard = db::conn();
  auto saved = guard.execute(
      "INSERT INTO iptc_templates (name, fields_json) VALUES (?1, ?2) "
      "ON CONFLICT(name) DO UPDATE SET fields_json = excluded.fields_json, "
      "updated_at = datetime('now')",
      {trimmed, fields_json});
  if (!saved) return util::fail(saved.error());
  return {};
}

util::Status delete_iptc_template(db::IptcTemplateId id) {
  auto guard = db::conn();
  auto deleted = guard.execute("DELETE FROM iptc_templates WHERE id = ?1", {id});
  if (!deleted) return util::fail(deleted.error());
  return {};
}

// --- caption templates and batch captioning ---------------------------------------------------

util::Result<Json> parse_caption_template(const std::string& template_json) {
  auto parsed = parse_json(template_json);
  if (!parsed) return parsed;
  if (!parsed->is_object()) return util::fail("template must be an object");
  return parsed;
}

// Works in two passes. The first fills the variables into each text field and keeps the results as
// references; the second builds the output from the untouched template, using both. With a
// headline of "Cup {year}", a caption of "{headline}: final" and a photo from 2024, the reference
// is "Cup 2024" and the caption "Cup 2024: final".
Json resolve_caption_vars(const Json& caption_template, const photos::Photo& photo,
                          std::uint64_t sequence, const std::string& today) {
  const auto variables = photo_variables(photo, sequence, today);
  std::map<std::string, std::string> references;
  for (const auto& [key, value] : caption_template.items()) {
    // Lists and numbers cannot be referred to, so a placeholder naming such a field stays in the
    // text.
    if (!value.is_string()) continue;
    std::string text = value.get<std::string>();
    substitute(text, variables);
    references[key] = std::move(text);
  }
  const auto resolve = [&](std::string text) {
    // Variables come first, so a template field called "date" cannot take over {date}.
    substitute(text, variables);
    substitute(text, references);
    return text;
  };

  Json resolved = Json::object();
  for (const auto& [key, value] : caption_template.items()) {
    if (value.is_string()) {
      std::string text = resolve(value.get<std::string>());
      // Trimming serves the blank test alone; a text that is kept retains its outer spaces.
      if (!util::trim(text).empty()) resolved[key] = std::move(text);
    } else if (value.is_array()) {
      if (value.empty()) continue;
      Json items = Json::array();
      for (const auto& item : value) {
        items.push_back(item.is_string() ? Json(resolve(item.get<std::string>())) : item);
      }
      resolved[key] = std::move(items);
    } else {
      resolved[key] = value;
    }
  }
  return resolved;
}

Json resolve_caption_vars(const Json& caption_template, const photos::Photo& photo,
                          std::uint64_t sequence) {
  return resolve_caption_vars(caption_template, photo, sequence, local_today());
}

util::Result<Json> caption_preview(db::PhotoId photo_id, const std::string& template_json) {
  auto caption_template = parse_caption_template(template_json);
  if (!caption_template) return caption_template;
  auto photo = photos::by_id(photo_id);
  if (!photo) return util::fail(photo.error().message());
  return resolve_caption_vars(*caption_template, *photo, 1);
}

// The ordered type keeps the members in the sequence they are assigned here.
void to_json(util::OrderedJson& json, const CaptionReport& report) {
  json = util::OrderedJson::object();
  json["written"] = report.written;
  json["indexed_only"] = report.indexed_only;
  json["failed"] = report.failed;
}

CaptionReport caption_apply(const std::vector<db::PhotoId>& photo_ids, const Json& caption_template,
                            bool overwrite) {
  CaptionReport report;
  std::uint64_t position = 0;
  for (const db::PhotoId id : photo_ids) {
    // Advanced before the look-up, so numbering follows the selection: if the second of three
    // photos fails, the third still gets "003".
    ++position;
    auto photo = photos::by_id(id);
    if (!photo) {
      ++report.failed;
      continue;
    }
    const Json resolved = resolve_caption_vars(caption_template, *photo, position);

    Json merged = Json::object();
    if (photo->iptc_json) {
      // With false as the last argument a parse failure yields a discarded value instead of
      // throwing. That is no object, so unreadable stored text is treated as an empty map.
      Json stored = Json::parse(*photo->iptc_json, nullptr, false);
      if (stored.is_object()) merged = std::move(stored);
    }
    for (const auto& [key, value] : resolved.items()) {
      // Presence decides, not content: without overwrite, a stored empty text also keeps the
      // template's value out.
      if (overwrite || !merged.contains(key)) merged[key] = value;
    }

    // Looked up before anything is written, so a photo that cannot be located leaves the catalogue
    // untouched.
    auto path = photos::original_path(id);
    if (!path) {
      ++report.failed;
      continue;
    }

    // Stays false for a video, an absent file, a missing exiftool or a failed write; these all
    // count as indexed only.
    bool written = false;
    if (!photo->is_video && names_regular_file(*path)) {
      if (photo->mime && *photo->mime == "image/jpeg") {
        written = iptc::write_iptc(*path, merged).has_value();
      } else if (media::exiftool_available()) {
        written = write_iptc_exiftool(*path, merged).has_value();
      }
    }
    (void)store_iptc_json(id, iptc::to_json_text(merged));
    if (written) {
      ++report.written;
    } else {
      ++report.indexed_only;
    }
  }
  return report;
}

// Collects the arguments first and returns early if no value was found. Otherwise it settles the
// real target, takes that file's lock, clears a leftover temporary file and runs exiftool, judging
// the result by exit status and then by the reported count.
util::Status write_iptc_exiftool(const fs::path& path, const Json& fields) {
  if (!media::exiftool_available()) return util::fail("exiftool unavailable");

  // The first option stops exiftool from leaving an "_original" backup beside the photo; the
  // second marks the IPTC text as UTF-8.
  std::vector<std::string> argv{media::exiftool_cmd(), "-overwrite_original",
                                "-codedcharacterset=utf8"};
  // Set by empty texts too, since clearing a field is also a change that needs a run.
  bool has_value = false;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      if (key == "keywords") {
        // For "sea", "" and "boat" the arguments are this bare assignment, then one for "sea" and
        // one for "boat". A list holding just an empty text leaves the bare one, which clears the
        // file's keywords.
        argv.emplace_back(kKeywordsArgument);
        // A single text is one keyword, never "clear all keywords".
        const Json items = value.is_string() ? Json::array({value}) : value;
        if (!items.is_array()) continue;
        for (const auto& item : items) {
          if (!item.is_string()) continue;
          has_value = true;
          // exiftool reads an empty assignment as "clear the list", which would drop the
          // keywords given before it; an empty keyword has no form on its command line.
          const auto& keyword = item.get_ref<const std::string&>();
          if (!keyword.empty()) argv.push_back(std::string(kKeywordsArgument) + keyword);
        }
      } else if (const auto prefix = exiftool_prefix(key); !prefix.empty() && value.is_string()) {
        // An empty text gives "-IPTC:City=", which exiftool takes as an order to delete the tag.
        argv.push_back(fmt::format("{}={}", prefix, value.get<std::string>()));
        has_value = true;
      }
    }
  }
  if (!has_value) return {};

  // The raw path, so that exiftool writes exactly this file; a relative one cannot pass for
  // an option. A linked original is written where it really is: exiftool would otherwise
  // replace the link itself with a rewritten copy and leave the real file as it was.
  fs::path target = path;
  std::error_code link_error;
  // If the link cannot be resolved, the path stays as given.
  if (fs::is_symlink(path, link_error)) {
    std::error_code resolve_error;
    if (auto resolved = fs::canonical(path, resolve_error); !resolve_error) target = resolved;
  }
  // A relative "-x.jpg" becomes "./-x.jpg".
  argv.push_back(target.is_absolute() ? target.string() : (fs::path(".") / target).string());
  // exiftool writes through "<file>_exiftool_tmp" and refuses to start while that name is
  // taken: one left by a write that was killed half-way (a full copy of the photo) goes first.
  // Holding the file's lock, no write of ours is using it now.
  auto lock = util::lock_replacements_of(target);
  // The suffix follows the full name, extension included: "a.png" gives "a.png_exiftool_tmp".
  fs::path stale = target;
  stale += "_exiftool_tmp";
  // The name itself is examined, not what it may link to, so a dangling link is removed as well,
  // while a directory is left alone.
  if (std::error_code absent; fs::is_regular_file(fs::symlink_status(stale, absent)) ||
                              fs::is_symlink(fs::symlink_status(stale, absent))) {
    std::error_code ignored;
    fs::remove(stale, ignored);
  }
  // The lock is a local object, so it stays held through this run until the function returns.
  auto run = util::run_process(argv);
  if (!run) return util::fail(run.error().message());
  if (!run->succeeded()) {
    return util::fail(fmt::format("exiftool write failed: {}", util::to_valid_utf8(run->err)));
  }
  if (!exiftool_updated_one_file(run->out)) {
    // Names the path the caller passed, which for a link differs from the file exiftool was given.
    return util::fail(fmt::format("exiftool did not update {}: {}",
                                  util::to_valid_utf8(path.string()),
                                  util::trim(util::to_valid_utf8(run->out + run->err))));
  }
  return {};
}

}  // namespace captions
