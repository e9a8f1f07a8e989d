// Tearsheets: records of published work, their links to catalogue photos and image addresses,
// and the copy of an attached file kept in the catalogue folder's `tearsheets` folder.
//
// Threads: every operation may run on any thread and takes the catalogue lock (`db::conn`)
// itself, so the caller must not hold a guard. File work (the attachment copy and its removal)
// runs outside the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "util/error.h"
#include "util/json.h"

namespace tearsheets {

// One tearsheet as `list` answers it.
struct TearsheetRow {
  db::TearsheetId id;
  std::string kind;
  std::string title;
  std::optional<std::string> publication;
  std::optional<std::string> published_at;
  std::optional<std::string> url;
  bool has_file = false;
  std::string status;
  std::optional<double> fee;
  std::optional<std::string> currency;
  std::optional<std::string> paid_at;
  std::optional<std::string> notes;
  std::int64_t linked = 0;

  static constexpr auto fields() {
    return std::tuple{
        db::field("id", &TearsheetRow::id),
        db::field("kind", &TearsheetRow::kind),
        db::field("title", &TearsheetRow::title),
        db::field("publication", &TearsheetRow::publication),
        db::field("published_at", &TearsheetRow::published_at),
        db::field("url", &TearsheetRow::url),
        db::field("has_file", &TearsheetRow::has_file, db::kComputed, "t.file_path IS NOT NULL"),
        db::field("status", &TearsheetRow::status),
        db::field("fee", &TearsheetRow::fee),
        db::field("currency", &TearsheetRow::currency),
        db::field("paid_at", &TearsheetRow::paid_at),
        db::field("notes", &TearsheetRow::notes),
        db::field("linked", &TearsheetRow::linked, db::kComputed,
                  "(SELECT COUNT(*) FROM tearsheet_photos tp WHERE tp.tearsheet_id = t.id)")};
  }
};

// One link of a tearsheet as `items` answers it.
struct TearsheetItem {
  db::TearsheetLinkId id;
  std::optional<db::PhotoId> photo_id;
  std::optional<std::string> image_url;
  std::optional<std::string> filename;
  std::optional<std::string> sha256;

  static constexpr auto fields() {
    return std::tuple{
        db::field("id", &TearsheetItem::id, db::kComputed, "tp.id"),
        db::field("photo_id", &TearsheetItem::photo_id, db::kComputed, "tp.photo_id"),
        db::field("image_url", &TearsheetItem::image_url, db::kComputed, "tp.image_url"),
        db::field("filename", &TearsheetItem::filename, db::kComputed, "p.filename"),
        db::field("sha256", &TearsheetItem::sha256, db::kComputed, "p.sha256")};
  }
};

// Every tearsheet as a JSON object with keys sorted (currency, fee, has_file, id, kind, linked,
// notes, paid_at, publication, published_at, status, title, url), newest publication date first
// (creation time where there is none), then highest id. The database error on failure.
util::Result<util::Json> list();

// The links of one tearsheet in link order: {filename, id, image_url, photo_id, sha256}.
util::Result<util::Json> items(db::TearsheetId id);

struct NewTearsheet {
  std::string kind;
  std::string title;
  std::optional<std::string> publication;
  std::optional<std::string> published_at;
  std::optional<std::string> url;
  std::optional<double> fee;
  std::optional<std::string> currency;  // "GBP" when absent
  std::optional<std::string> notes;
  std::optional<std::string> attach_path;  // full path of a file to attach
};

// Inserts the record and answers its id; with an attachment, copies it (outside the lock) to
// `<catalogue folder>/tearsheets/ts-<id>.<extension>` and stores that path. Errors after the
// insert leave the row in place without attachment: the catalogue folder's error, the folder's
// creation error, "copy attachment: {cause}", or the database error of storing the path.
util::Result<db::TearsheetId> create(const NewTearsheet& tearsheet);

// The attachment copy's extension for a source path: the last extension of the file name in
// ASCII lower case (possibly empty for a name ending in a dot), "pdf" when there is none or it
// is not valid UTF-8.
std::string attachment_extension(const std::filesystem::path& source);

struct Changes {
  std::optional<std::string> status;
  std::optional<double> fee;
  // Stores no fee (NULL) when set and `fee` has no value: an emptied Fee field.
  std::optional<bool> clear_fee;
  std::optional<std::string> currency;
  std::optional<std::string> paid_at;
  std::optional<std::string> title;
  std::optional<std::string> publication;
  std::optional<std::string> published_at;
  std::optional<std::string> url;
  std::optional<std::string> notes;
};

// Updates the given fields, one statement each under one hold of the lock. A status change
// clears the paid date; "paid" sets it to the given date, else keeps the stored one, else
// today's UTC date. A fee with no value and `clear_fee` stores NULL. The first failing
// statement is answered; earlier changes stay.
util::Status update(db::TearsheetId id, const Changes& changes);

// Deletes the record and its links, then removes its attachment copy (a failed removal is
// ignored). Unknown ids are no error.
util::Status remove(db::TearsheetId id);

// Deletes one link. Unknown ids are no error.
util::Status unlink(db::TearsheetLinkId link_id);

// Links each photo not yet linked, one statement each (no transaction: the links made before a
// failure stay). A tearsheet or photo that does not exist fails with the foreign-key error.
util::Status link_photos(db::TearsheetId id, const std::vector<db::PhotoId>& photo_ids);

// Adds a link to an image address (any text; the same address may be linked again).
util::Status add_image_url(db::TearsheetId id, const std::string& image_url);

}  // namespace tearsheets
