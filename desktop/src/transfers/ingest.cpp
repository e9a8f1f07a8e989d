/*
 * Walks a card's folder for media, marks files that look already catalogued, renders previews,
 * copies the chosen files and catalogues the copies. ingest_preview and ingest_thumb serve the
 * choice; ingest_template_fields supplies what ingest_run stamps into the copies; ingest_index can
 * then be given the run's paths and the same destination root. The functions hold no shared data
 * of their own and meet through the catalogue, the job registry and the disk. During a run a
 * failing file is counted and the rest go on, while a second run or a folder that cannot be
 * created ends it before the first copy.
 */
#include "transfers/ingest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "db/db.h"
#include "iptc/iptc.h"
#include "jobs/job.h"
#include "media/kinds.h"
#include "scanner/scan.h"
#include "scanner/thumbs.h"
#include "transfers/copy.h"
#include "transfers/folders.h"
#include "util/log.h"
#include "util/text.h"

namespace transfers {
namespace fs = std::filesystem;

namespace {

// Applies only to pictures rendered here; an embedded thumbnail is passed on in its own size and
// quality.
constexpr scanner::ThumbShape kIngestThumb{.box = 260, .quality = 75};

// Formats the time in the machine's time zone. strftime returns 0 when the text does not fit, and
// the buffer is then not usable, so that case gives no time at all.
std::optional<std::string> local_minutes(const struct timespec& time) {
  struct tm local {};
  if (!::localtime_r(&time.tv_sec, &local)) return std::nullopt;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return std::nullopt;
  return std::string(text);
}

// Marks each candidate whose file name (bytes) and size match a catalogued photo, under one
// hold of the catalogue with one statement, each test one index lookup.
void mark_duplicates(std::vector<IngestCandidate>& candidates) {
  auto guard = db::conn();
  auto lookup =
      guard.prepare("SELECT EXISTS (SELECT 1 FROM photos WHERE filename = ?1 AND size_bytes = ?2" +
                    db::without_removed_sources("source_id") + ")");
  // Marks are only a hint: if the statement cannot be prepared, the candidates keep duplicate =
  // false and the preview still appears.
  if (!lookup) return;
  for (auto& candidate : candidates) {
    if (!lookup->bind({candidate.filename, static_cast<int64_t>(candidate.size_bytes)})) continue;
    auto ready = lookup->step();
    // A failed step or a missing row counts as no duplicate. EXISTS yields 0 or 1, so the test
    // against 0 gives the answer.
    candidate.duplicate = ready && *ready && lookup->row().integer(0) != 0;
  }
}

// Depth first, each folder's entries in directory order; links are never followed below the
// start. `folder_fd` is owned by the walk of this folder.
void walk(int folder_fd, const fs::path& folder, std::vector<IngestCandidate>& found) {
  // On success the stream owns the descriptor, which stays usable for fstatat and openat until
  // closedir.
  DIR* dir = ::fdopendir(folder_fd);
  if (!dir) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // Describes a link itself and not its target. A failure drops the entry only if its type is
    // unknown too; otherwise a media file is still offered, with the default size and time.
    const bool have_status = ::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      if (!have_status) continue;
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
    }
    const fs::path path = folder / name;
    if (type == DT_DIR) {
      // Opened relative to this folder and refused if the name is now a link. The parent streams
      // stay open during the recursion, so the number of open descriptors grows with the depth of
      // the tree.
      const int sub =
          ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub, path, found);
      continue;
    }
    if (type != DT_REG || !media::is_media(path)) continue;
    IngestCandidate candidate;
    candidate.path = util::to_valid_utf8(path.string());
    candidate.filename = util::to_valid_utf8(name);
    if (have_status) {
      candidate.size_bytes = static_cast<uint64_t>(status.st_size);
      candidate.modified = local_minutes(status.st_mtim);
    }
    candidate.is_video = media::is_video(path);
    candidate.is_pdf = media::is_pdf(path);
    found.push_back(std::move(candidate));
  }
  ::closedir(dir);  // closes folder_fd
}

std::string data_url(std::string_view jpeg) {
  return "data:image/jpeg;base64," + util::base64_encode(jpeg);
}

// Device and inode together identify a folder whatever its path text. stat follows links, so a
// link has the identity of its target.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

std::vector<IngestCandidate> ingest_preview(const fs::path& source_dir) {
  std::vector<IngestCandidate> found;
  // Without O_NOFOLLOW the start may be a link to a folder. If it cannot be opened, the list stays
  // empty and the steps below have nothing to do.
  const int root = ::open(source_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) walk(root, source_dir, found);
  mark_duplicates(found);
  std::stable_sort(found.begin(), found.end(),
                   [](const IngestCandidate& a, const IngestCandidate& b) {
                     return a.filename < b.filename;  // bytes, as unsigned chars
                   });
  return found;
}

util::Result<std::string> ingest_thumb(const fs::path& path) {
  // Tried first because it needs no rendering; the RAW and whole-file routes below both decode and
  // re-encode a picture.
  if (auto embedded = scanner::embedded_thumb_bytes(path)) return data_url(*embedded);
  if (media::is_raw(path)) {
    auto preview = scanner::raw_preview_bytes(path);
    if (!preview) return util::fail(preview.error().message());
    auto rendered = scanner::render_still_bytes(*preview, kIngestThumb);
    if (!rendered) return util::fail(rendered.error().message());
    return data_url(*rendered);
  }
  auto rendered = scanner::render_still_file(path, kIngestThumb);
  if (!rendered) return util::fail(rendered.error().message());
  return data_url(*rendered);
}

util::Result<std::optional<util::Json>> ingest_template_fields(
    std::optional<db::IptcTemplateId> template_id) {
  if (!template_id) return std::nullopt;
  // Declared outside the block so that the catalogue guard is released before the JSON is parsed.
  std::optional<std::string> stored;
  {
    auto guard = db::conn();
    auto read = guard.query_row("SELECT fields_json FROM iptc_templates WHERE id = ?1",
                                {*template_id}, [](db::Row& row) { return row.text(0); });
    if (!read) return util::fail("IPTC template not found");
    stored = std::move(*read);
  }
  // With exceptions turned off, broken JSON comes back as a discarded value, which counts as
  // having no fields.
  util::Json fields = util::Json::parse(*stored, nullptr, false);
  if (fields.is_discarded() || !fields.is_object()) return std::nullopt;
  return fields;
}

util::Result<IngestReport> ingest_run(const std::vector<std::string>& files,
                                      const std::string& dest_root, const std::string& subfolder,
                                      const std::optional<util::Json>& template_fields,
                                      const IngestProgressSink& progress) {
  // Claimed before the folder is created, so a refused second run leaves nothing on disk. `job`
  // lives until the function returns.
  std::optional<jobs::Job> job = jobs::registry().start_alone(jobs::JobKind::ingest);
  if (!job) return util::fail("An ingest is already running - wait for it to finish.");

  const fs::path folder = fs::path(dest_root) / util::trim(subfolder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return util::fail("create " + util::to_valid_utf8(folder.string()) + ": " +
                      util::os_error_text(error.value()));
  }

  IngestReport report;
  report.dest = util::to_valid_utf8(folder.string());
  const uint64_t total = files.size();
  // `done` is the index of the current entry and so the number handled before it: three files
  // report 0, 1 and 2 of 3, then the closing call reports 3 of 3.
  for (uint64_t done = 0; done < total; ++done) {
    // Looked at only between entries, so a copy under way is finished first, and the copies
    // already made stay in the report.
    if (job->cancelled()) {
      report.cancelled = true;
      break;
    }
    const fs::path source(files[done]);
    if (progress) {
      progress({util::to_valid_utf8(source.filename().string()), done, total});
    }
    if (!is_existing_file(source)) {
      ++report.failed;
      continue;
    }
    auto copy = copy_into_folder(source, folder);
    if (!copy) {
      util::log_line("ingest copy failed " + files[done] + ": " + copy.error().message());
      ++report.failed;
      continue;
    }
    ++report.copied;
    report.paths.push_back(util::to_valid_utf8(copy->string()));
    if (template_fields) {
      // Only the copy is written to. A failed stamp is logged, but the file remains counted as
      // copied and its path remains in the list.
      if (auto stamped = iptc::write_iptc(*copy, *template_fields); !stamped) {
        util::log_line("ingest iptc stamp failed " + copy->string() + ": " +
                       stamped.error().long_form());
      }
    }
  }
  // Sent after a cancel as well, again with total of total; the report's `cancelled` flag tells
  // the two endings apart.
  if (progress) progress({"", total, total});
  job->succeed();
  return report;
}

void ingest_cancel() {
  jobs::registry().cancel(jobs::JobKind::ingest, 0);
}

// "/Photos/" becomes "\Photos\", then "\Photos", then "\photos". "/" loses its only character and
// has the empty key.
std::string root_key(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  while (key.ends_with('\\')) key.pop_back();
  return lower_text(key);
}

util::Result<db::SourceId> find_or_add_ingest_source(const std::string& dest_root) {
  const std::string key = root_key(dest_root);
  const auto dest_identity = folder_identity(dest_root);
  // The guard is held from the search to the final read, so the lookup and the insertion form one
  // hold of the catalogue.
  auto guard = db::conn();
  auto rows = guard.query("SELECT id, root_path FROM sources", {}, [](db::Row& row) {
    return std::pair{db::SourceId(row.integer(0)), row.text(1)};
  });
  if (!rows) return util::fail(rows.error());
  for (const auto& [id, root] : *rows) {
    if (root_key(root) != key) continue;
    // Same key, other folder: /Photos and /photos on a disk that tells case apart.
    if (root != dest_root && folder_identity(root) != dest_identity) continue;
    // Two folders that cannot be read both have no identity and would compare as equal above;
    // without this line, differing texts would match on the key alone.
    if (root != dest_root && !dest_identity) continue;
    return id;
  }
  // The filename of "/a/b/" is empty, so the slashes are trimmed for the label. The row itself
  // keeps dest_root as it was given.
  std::string trimmed = dest_root;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  const std::string name = fs::path(trimmed).filename().string();
  const std::string label = name.empty() || name == "/" ? "Ingested" : util::to_valid_utf8(name);
  // OR IGNORE lets a row that breaks a uniqueness rule pass without an error, so the id is read
  // back by path and not taken from the insertion.
  if (auto inserted = guard.execute(
          "INSERT OR IGNORE INTO sources (label, root_path, kind) VALUES (?1, ?2, 'local')",
          {label, dest_root});
      !inserted) {
    return util::fail(inserted.error());
  }
  auto id = guard.query_row("SELECT id FROM sources WHERE root_path = ?1", {dest_root},
                            [](db::Row& row) { return db::SourceId(row.integer(0)); });
  if (!id) return util::fail(id.error());
  return *id;
}

util::Status index_copies(const jobs::Events& events, db::SourceId source_id,
                          const std::vector<std::string>& paths) {
  std::vector<fs::path> files(paths.begin(), paths.end());
  auto scanned = scanner::scan_source_inner(events, source_id, std::nullopt, std::move(files));
  if (!scanned) return util::fail(scanned.error().message());
  return {};
}

util::Result<db::SourceId> ingest_index(const jobs::Events& events,
                                        const std::vector<std::string>& paths,
                                        const std::string& dest_root) {
  auto source_id = find_or_add_ingest_source(dest_root);
  // Without a source id there is nothing to scan into, so this ends before index_copies.
  if (!source_id) return util::fail(source_id.error().message());
  if (auto indexed = index_copies(events, *source_id, paths); !indexed) {
    return util::fail(indexed.error());
  }
  return *source_id;
}

}  // namespace transfers
