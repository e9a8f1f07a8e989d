// Ingest from a memory card or any folder: what it holds (with a mark for likely duplicates),
// small previews of its pictures, the copy of the picked files into a dated folder, and the
// cataloguing of exactly those copies.
//
// Nothing here writes to the card. The copy never replaces a file (see transfers/copy.h) and
// never leaves a half-written one.
//
// Threads. Every function runs on its caller's thread (a blocking-pool thread for the
// commands) and may run alongside the others, except that one copy run at a time is allowed in
// the process. The catalogue lock is held only for single queries: each candidate's duplicate
// test, the template read, the source lookup; never across a copy or a child process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "jobs/events.h"
#include "util/error.h"
#include "util/json.h"

namespace transfers {

// One file offered for ingest, sent to the page in this field order.
struct IngestCandidate {
  std::string path;      // as the walk produced it, as text
  std::string filename;  // its last component, as text
  uint64_t size_bytes = 0;
  std::optional<std::string> modified;  // local time "%Y-%m-%d %H:%M"
  bool is_video = false;
  bool is_pdf = false;
  bool duplicate = false;  // a catalogued photo has exactly this name and size

  static constexpr auto fields() {
    return std::tuple{db::field("path", &IngestCandidate::path),
                      db::field("filename", &IngestCandidate::filename),
                      db::field("size_bytes", &IngestCandidate::size_bytes),
                      db::field("modified", &IngestCandidate::modified),
                      db::field("is_video", &IngestCandidate::is_video),
                      db::field("is_pdf", &IngestCandidate::is_pdf),
                      db::field("duplicate", &IngestCandidate::duplicate)};
  }
};

// Every media file below `source_dir` (which may itself be a link to a folder; links inside it
// are neither followed nor offered), sorted by name byte for byte, stable (same-named files
// from two card folders stay in walk order). Never fails: what cannot be read is left out, a
// file whose status cannot be read is offered with size 0 and no time.
std::vector<IngestCandidate> ingest_preview(const std::filesystem::path& source_dir);

// A preview of one file as "data:image/jpeg;base64,…": its embedded EXIF thumbnail as it is,
// else (RAW) its embedded preview, else the file itself, fitted into 260 x 260 (enlarged when
// smaller) and encoded at quality 75. Errors: the RAW preview's text, or the decoder's.
util::Result<std::string> ingest_thumb(const std::filesystem::path& path);

// ---- the copy run ----

struct IngestReport {
  uint64_t copied = 0;
  uint64_t failed = 0;
  std::string dest;  // the ingest folder, as text
  bool cancelled = false;
  std::vector<std::string> paths;  // every copy made, in the order of the list

  static constexpr auto fields() {
    return std::tuple{
        db::field("copied", &IngestReport::copied), db::field("failed", &IngestReport::failed),
        db::field("dest", &IngestReport::dest), db::field("cancelled", &IngestReport::cancelled),
        db::field("paths", &IngestReport::paths)};
  }
};

// "ingest-progress": the entry about to be handled ("" in the closing one), how many entries
// were handled before it, and the list's length.
struct IngestProgress {
  std::string current;
  uint64_t done = 0;
  uint64_t total = 0;

  static constexpr auto fields() {
    return std::tuple{db::field("current", &IngestProgress::current),
                      db::field("done", &IngestProgress::done),
                      db::field("total", &IngestProgress::total)};
  }
};
inline constexpr std::string_view kIngestProgressEvent = "ingest-progress";

// Called on the run's thread before each entry and once at the end.
using IngestProgressSink = std::function<void(const IngestProgress&)>;

// The template's fields: none without an id or when the stored fields are not a JSON object.
// Error: "IPTC template not found" (no such row, or the read failed).
util::Result<std::optional<util::Json>> ingest_template_fields(
    std::optional<db::IptcTemplateId> template_id);

// Copies each existing regular file of `files` (in order) into `dest_root` joined with the
// trimmed `subfolder` (created with its parents), numbered on a clash, and stamps the
// template's fields into each copy (a JPEG; other formats give a stamp-failure line). The run
// is the process's one ingest job (jobs/job.h); before each entry it checks the job's cancel
// token: a cancel ends it with `cancelled`, the remaining entries untouched. A file that fails counts
// in `failed` ("ingest copy failed {path}: {reason}" on standard error, nothing left behind) and
// the run goes on. Errors, before anything is copied: "create {folder}: {reason}";
// "An ingest is already running - wait for it to finish." while another run is under way.
util::Result<IngestReport> ingest_run(const std::vector<std::string>& files,
                                      const std::string& dest_root, const std::string& subfolder,
                                      const std::optional<util::Json>& template_fields,
                                      const IngestProgressSink& progress);

// Asks a running copy to stop before its next file; reaches no run started later. Never fails.
void ingest_cancel();

// ---- cataloguing the copies ----

// The source whose root is `dest_root` (same root key: "/" read as "\", trailing "\" dropped,
// lower-cased, and the same folder on disk where the texts differ), else a new source labelled
// after the folder ("Ingested" for "/"). Error: the catalogue's text.
util::Result<db::SourceId> find_or_add_ingest_source(const std::string& dest_root);

// The root key of a path text (see above); only ever compared.
std::string root_key(std::string_view path);

// Scans exactly `paths` into the source. Error: the scan's message.
util::Status index_copies(const jobs::Events& events, db::SourceId source_id,
                          const std::vector<std::string>& paths);

// Finds or adds the source, then scans exactly `paths` into it; answers its id. Errors: the
// catalogue's text, or the scan's message (a source created here stays).
util::Result<db::SourceId> ingest_index(const jobs::Events& events,
                                        const std::vector<std::string>& paths,
                                        const std::string& dest_root);

}  // namespace transfers
