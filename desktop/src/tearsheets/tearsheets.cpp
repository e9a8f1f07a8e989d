/*
 * Runs the SQL behind tearsheet records and their links, and looks after the one attached file a
 * record may have. Reads turn rows into JSON through `sorted_rows`; writes run as separate
 * statements with no transaction around them, so an early return keeps whatever earlier statements
 * did. `create` and `remove` work on the disk as well as the database, and do so while holding no
 * guard. The stored `file_path` joins the two sides: `create` writes it only after the copy has
 * succeeded, and `remove` reads it before the row disappears.
 */
#include "tearsheets/tearsheets.h"

#include <fmt/format.h>

#include <system_error>

#include "db/db.h"
#include "util/files.h"
#include "util/text.h"

namespace tearsheets {

namespace fs = std::filesystem;

namespace {

// The rows as a JSON list of objects with sorted keys.
template <class Record>
util::Result<util::Json> sorted_rows(util::Result<std::vector<Record>> rows) {
  if (!rows) return util::fail(rows.error());
  // Made an array from the start, so a query without rows still answers an empty list.
  util::Json list = util::Json::array();
  for (const Record& row : *rows) list.push_back(db::record_json<Record, util::Json>(row));
  return list;
}

}  // namespace

util::Result<util::Json> list() {
  auto guard = db::conn();
  return sorted_rows(guard.query(
      "SELECT " + db::select_list<TearsheetRow>("t.") +
          " FROM tearsheets t ORDER BY COALESCE(t.published_at, t.created_at) DESC, t.id DESC",
      {}, db::read_record<TearsheetRow>));
}

util::Result<util::Json> items(db::TearsheetId id) {
  auto guard = db::conn();
  // The left join keeps links that hold only an image address: they match no photo, so their
  // filename and sha256 come out as NULL. An inner join would drop them.
  return sorted_rows(guard.query("SELECT " + db::select_list<TearsheetItem>() +
                                     " FROM tearsheet_photos tp LEFT JOIN photos p ON p.id = "
                                     "tp.photo_id WHERE tp.tearsheet_id = ?1 ORDER BY tp.id",
                                 {id}, db::read_record<TearsheetItem>));
}

std::string attachment_extension(const fs::path& source) {
  std::string extension = source.filename().extension().string();
  // A name with only a leading dot, such as ".scan", has no extension for std::filesystem and ends
  // here too. "Page.tar.GZ" goes on and gives "gz".
  if (extension.empty()) return "pdf";
  extension.erase(0, 1);  // the dot
  if (util::to_valid_utf8(extension) != extension) return "pdf";
  return util::to_lower_ascii(extension);
}

util::Result<db::TearsheetId> create(const NewTearsheet& t) {
  db::TearsheetId id;
  {
    auto guard = db::conn();
    auto inserted = guard.execute(
        "INSERT INTO tearsheets (kind, title, publication, published_at, url, fee, currency, "
        "notes) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
        {t.kind, t.title, t.publication, t.published_at, t.url, t.fee, t.currency.value_or("GBP"),
         t.notes});
    if (!inserted) return util::fail(inserted.error());
    // Read under the same guard as the insert; once it is released, another thread's insert could
    // change the connection's last row id.
    id = db::TearsheetId(guard.last_insert_rowid());
  }
  if (!t.attach_path) return id;

  const fs::path source = *t.attach_path;
  const std::string extension = attachment_extension(source);
  auto folder = db::app_data_dir();
  if (!folder) return util::fail(folder.error());
  const fs::path target_folder = *folder / "tearsheets";
  std::error_code error;
  fs::create_directories(target_folder, error);
  if (error) return util::fail(error.message());
  // The name comes from the new id, not from the source: "Scan.PDF" attached to record 7 becomes
  // "ts-7.pdf", so equal source names do not collide.
  const fs::path target = target_folder / fmt::format("ts-{}.{}", id.value(), extension);
  if (auto copied = util::replace_with_copy(target, source, {.keep_permissions = false}); !copied) {
    return util::fail(fmt::format("copy attachment: {}", copied.error().message()));
  }

  auto guard = db::conn();
  auto stored = guard.execute("UPDATE tearsheets SET file_path = ?1 WHERE id = ?2",
                              {util::to_valid_utf8(target.string()), id});
  if (!stored) return util::fail(stored.error());
  return id;
}

util::Status update(db::TearsheetId id, const Changes& c) {
  auto guard = db::conn();
  // Binds the id as ?1 and the value as ?2, so every statement passed in must number its
  // parameters that way.
  auto run = [&](std::string_view sql, const db::Value& value) -> util::Status {
    if (auto done = guard.execute(sql, {id, value}); !done) return util::fail(done.error());
    return {};
  };
  util::Status status;
  // An absent `paid_at` binds NULL, which lets COALESCE move on to the stored date and then to
  // today. Any other status takes the next branch, where a `paid_at` given in the same call is not
  // used.
  if (c.status && *c.status == "paid") {
    status =
        run("UPDATE tearsheets SET status='paid', paid_at=COALESCE(?2, paid_at, date('now')) "
            "WHERE id=?1",
            c.paid_at);
  } else if (c.status) {
    status = run("UPDATE tearsheets SET status=?2, paid_at=NULL WHERE id=?1", *c.status);
  } else if (c.paid_at) {
    status = run("UPDATE tearsheets SET paid_at=?2 WHERE id=?1", *c.paid_at);
  }
  // Still a success when neither status nor paid date was given.
  if (!status) return status;
  // `steps` and `given` are matched by index, so a new field needs an entry at the same position
  // in both. Values for absent fields are built too, but the loop skips them.
  const std::pair<std::string_view, db::Value> steps[] = {
      {"UPDATE tearsheets SET fee=?2 WHERE id=?1", c.fee},  // NULL when clearing
      {"UPDATE tearsheets SET currency=?2 WHERE id=?1", c.currency},
      {"UPDATE tearsheets SET title=?2 WHERE id=?1", c.title},
      {"UPDATE tearsheets SET publication=?2 WHERE id=?1", c.publication},
      {"UPDATE tearsheets SET published_at=?2 WHERE id=?1", c.published_at},
      {"UPDATE tearsheets SET url=?2 WHERE id=?1", c.url},
      {"UPDATE tearsheets SET notes=?2 WHERE id=?1", c.notes},
  };
  // A fee that is present wins over `clear_fee`, since the bound value is then the number and not
  // NULL.
  const bool given[] = {c.fee.has_value() || c.clear_fee.value_or(false),
                        c.currency.has_value(),
                        c.title.has_value(),
                        c.publication.has_value(),
                        c.published_at.has_value(),
                        c.url.has_value(),
                        c.notes.has_value()};
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (!given[i]) continue;
    if (auto done = run(steps[i].first, steps[i].second); !done) return done;
  }
  return {};
}

util::Status remove(db::TearsheetId id) {
  std::optional<std::string> file;
  {
    auto guard = db::conn();
    // The path has to be fetched before the DELETE, which takes the only record of it away.
    auto path = guard.query_row("SELECT file_path FROM tearsheets WHERE id=?1", {id},
                                [](db::Row& row) { return row.optional_text(0); });
    if (path) file = *path;  // a missing row or a failed read: no file to remove
    auto deleted = guard.execute("DELETE FROM tearsheets WHERE id = ?1", {id});
    if (!deleted) return util::fail(deleted.error());
  }
  // Reached only once the row is gone, so a failed delete never leaves a record pointing at a
  // removed file. The error_code overload keeps a file-system error from throwing.
  if (file) {
    std::error_code ignored;
    fs::remove(*file, ignored);
  }
  return {};
}

util::Status unlink(db::TearsheetLinkId link_id) {
  auto guard = db::conn();
  if (auto done = guard.execute("DELETE FROM tearsheet_photos WHERE id = ?1", {link_id}); !done) {
    return util::fail(done.error());
  }
  return {};
}

util::Status link_photos(db::TearsheetId id, const std::vector<db::PhotoId>& photo_ids) {
  auto guard = db::conn();
  for (db::PhotoId photo_id : photo_ids) {
    // Check and insert share one guard, so no other thread using it can add the same link in
    // between. Repeats within the list are caught as well: {5, 5, 9} on an empty tearsheet makes
    // two links, because the second 5 finds the row of the first.
    auto existing = guard.query_row(
        "SELECT COUNT(*) FROM tearsheet_photos WHERE tearsheet_id=?1 AND photo_id=?2",
        {id, photo_id}, [](db::Row& row) { return row.integer(0); });
    if (!existing) return util::fail(existing.error());
    if (*existing != 0) continue;
    auto linked = guard.execute(
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) VALUES (?1,?2)", {id, photo_id});
    if (!linked) return util::fail(linked.error());
  }
  return {};
}

util::Status add_image_url(db::TearsheetId id, const std::string& image_url) {
  auto guard = db::conn();
  // `photo_id` is left out and stays NULL, which is how `items` tells such a link from one to a
  // photo.
  auto added = guard.execute(
      "INSERT INTO tearsheet_photos (tearsheet_id, image_url) VALUES (?1,?2)", {id, image_url});
  if (!added) return util::fail(added.error());
  return {};
}

}  // namespace tearsheets
