/*
 * Brings the catalogue up to date with one source folder. scan_source_inner collects candidate
 * paths from a walk or a given list, loads what the catalogue knows into ScanState, makes missing
 * thumbnails, then sends the candidates through process_file on a worker pool in batches. Workers
 * return Outcomes, and the calling thread commits a batch's new rows and caption fills together;
 * refreshes of known files are written by the workers themselves. The lookup tables must be filled
 * before the batches start, because workers read them without a lock.
 */
#include "scanner/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "db/db.h"
#include "iptc/iptc.h"
#include "jobs/job.h"
#include "media/image_library.h"
#include "media/kinds.h"
#include "media/tools.h"
#include "scanner/exif.h"
#include "scanner/original_file.h"
#include "scanner/thumbs.h"
#include "util/log.h"
#include "util/text.h"
#include "xmp/xmp.h"

namespace scanner {
namespace fs = std::filesystem;
using jobs::TimePoint;

// Reaches the running scan through the same kind and source id that scan_source_inner registers
// its job under. The scan notices at its next look at the job or its token, so it does not end at
// once.
void cancel_scan(db::SourceId source_id) {
  jobs::registry().cancel(jobs::JobKind::scan, source_id.value());
}

// ---- small file helpers ----

std::optional<std::string> set_name_of(std::string_view relative_path) {
  std::string path(relative_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.find('/');
  // "Trips/Day1/a.jpg" belongs to the set "Trips". A file directly in the root has no slash and no
  // set; a path starting with a slash, as relative_text returns for files outside the root, has
  // none either.
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return path.substr(0, slash);
}

namespace {

bool all_zero(const char* data, size_t size) {
  // The size test is needed because all_of is true for an empty range: an empty file must not
  // count as zeroed.
  return size > 0 && std::all_of(data, data + size, [](char c) { return c == 0; });
}

std::optional<std::string> utc_text(time_t seconds) {
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return std::nullopt;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return std::nullopt;
  return std::string(text);
}

// Both file times from one look at the file's metadata.
struct FileTimes {
  std::optional<std::string> created;
  std::optional<std::string> modified;
};
FileTimes file_times(const fs::path& path) {
  // Flags of 0 follow a link to its target. The call can succeed without supplying every time
  // asked for, so the mask is tested for each one below.
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return {};
  FileTimes times;
  if (info.stx_mask & STATX_MTIME) times.modified = utc_text(info.stx_mtime.tv_sec);
  // Not every file system records a birth time; the modification time then stands in, so `created`
  // is empty only when the time chosen here is missing or cannot be formatted.
  times.created = (info.stx_mask & STATX_BTIME) ? utc_text(info.stx_btime.tv_sec) : times.modified;
  return times;
}

std::string one_line(const util::Error& error) {
  std::string text = error.message();
  for (const auto& cause : error.causes()) text += ": " + cause;
  return text;
}

}  // namespace

// False for an empty file and for one that cannot be opened: only bytes that were read and are all
// zero count. index_new makes the same 4096-byte test itself when it holds the file in memory.
bool looks_zeroed(const fs::path& path) {
  auto file = OriginalFile::open(path);
  if (!file) return false;
  const std::string head = file->head(4096);
  return !head.empty() && all_zero(head.data(), head.size());
}

std::optional<std::string> file_mtime_iso(const fs::path& path) {
  return file_times(path).modified;
}
std::optional<std::string> file_created_iso(const fs::path& path) {
  return file_times(path).created;
}

// ---- batch commit ----

util::Status commit_batch(db::SourceId source_id, const std::vector<Outcome>& outcomes) {
  // Skipped and Failed outcomes add nothing here. The rows and fills of the batch go to the
  // catalogue in a single call, after the workers have finished with `outcomes`.
  std::vector<NewPhoto> added;
  std::vector<IptcFill> fills;
  for (const auto& outcome : outcomes) {
    if (const auto* photo = std::get_if<NewPhoto>(&outcome)) {
      added.push_back(*photo);
      added.back().source_id = source_id;
    } else if (const auto* iptc = std::get_if<IptcFill>(&outcome)) {
      fills.push_back(*iptc);
    }
  }
  return photos::add_scanned(added, fills);
}

namespace {

// ---- events ----

struct Counters {
  // Raised as a file is taken up, before its result is known, so during a batch it can run ahead
  // of the counters below.
  std::atomic<uint64_t> scanned{0};
  // Counts rows built by the workers; they reach the catalogue only when commit_batch runs for
  // their batch.
  std::atomic<uint64_t> added{0};
  std::atomic<uint64_t> duplicates{0};
  std::atomic<uint64_t> already_in{0};
  std::atomic<uint64_t> errors{0};
};

util::OrderedJson progress_payload(db::SourceId source_id, uint64_t total, uint64_t scanned,
                                   uint64_t added, uint64_t duplicates, uint64_t already_in,
                                   uint64_t errors, const std::optional<std::string>& current,
                                   const char* phase) {
  util::OrderedJson payload = util::OrderedJson::object();
  payload["source_id"] = source_id;
  payload["total_candidates"] = total;
  payload["scanned"] = scanned;
  payload["added"] = added;
  payload["duplicates"] = duplicates;
  payload["already_in"] = already_in;
  payload["errors"] = errors;
  payload["current_file"] = current;
  payload["phase"] = phase;
  return payload;
}

// While walking, nothing has been processed yet: the `scanned` field carries the regular files
// seen so far, `total` the candidates found so far, and the result counters stay 0.
util::OrderedJson walking_payload(db::SourceId source_id, uint64_t total, uint64_t seen,
                                  const std::string& current) {
  return progress_payload(source_id, total, seen, 0, 0, 0, 0, current, "walking");
}

util::OrderedJson sets_preview_payload(db::SourceId source_id,
                                       const std::map<std::string, uint64_t>& sets) {
  // The map yields names in order and the sort is stable, so sets of equal size stay alphabetical:
  // A=2, B=5, C=2 is listed as B, A, C.
  std::vector<std::pair<std::string, uint64_t>> sorted(sets.begin(), sets.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& [name, count] : sorted) {
    util::OrderedJson item = util::OrderedJson::object();
    item["name"] = name;
    item["count"] = count;
    list.push_back(std::move(item));
  }
  util::OrderedJson payload = util::OrderedJson::object();
  payload["source_id"] = source_id;
  payload["sets"] = std::move(list);
  return payload;
}

constexpr std::string_view kProgressEvent = "scan-progress";
constexpr std::string_view kSetsPreviewEvent = "scan-sets-preview";
constexpr auto kWalkingInterval = std::chrono::milliseconds(200);
constexpr auto kProcessingInterval = std::chrono::milliseconds(120);

// ---- the walk ----

// Calls `visit(path, is_regular_file)` for every entry under `root`, a folder before its
// contents, entries in the file system's order, links inside the tree not followed (the root
// itself may be a link). Unreadable folders are skipped. `visit` answers false to stop.
template <class Visit>
bool walk(const fs::path& root, const ScanHooks& hooks, Visit&& visit) {
  // One entry for each folder between the root and the current position, so the number of open
  // directory handles grows with the depth of the tree, not with its size.
  struct Open {
    DIR* dir;
    fs::path path;
  };
  std::vector<Open> stack;
  // A refused folder or one that cannot be opened is simply not pushed, and the loop goes on with
  // the folder on top of the stack. If this happens to the root, the walk ends at once and returns
  // true.
  auto enter = [&](const fs::path& folder) {
    if (hooks.refuse_folder && hooks.refuse_folder(folder)) return;
    if (DIR* dir = ::opendir(folder.c_str())) stack.push_back({dir, folder});
  };
  auto close_all = [&] {
    for (auto& open : stack) ::closedir(open.dir);
    stack.clear();
  };
  enter(root);
  while (!stack.empty()) {
    errno = 0;
    dirent* entry = ::readdir(stack.back().dir);
    if (!entry) {
      ::closedir(stack.back().dir);
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = stack.back().path / entry->d_name;
    unsigned char type = entry->d_type;
    // Some file systems do not report the type in the directory entry. lstat, unlike stat, does
    // not follow a link, so links stay links here as well; anything neither folder nor regular
    // file is lumped in with them, since both are treated alike below.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    // The handles on the stack have no owner that closes them, so an early stop must close every
    // level before returning.
    if (!visit(path, type == DT_REG)) {
      close_all();
      return false;
    }
    // The new folder goes on top and is read to its end before its parent continues. Links are
    // never DT_DIR here, so a link back up the tree cannot make the walk go round in circles.
    if (type == DT_DIR) enter(path);
  }
  return true;
}

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The path with the root's components taken off the front; the whole path when it does not
// lie under the root.
std::string relative_text(const fs::path& root, const fs::path& path) {
  // Compares whole components, not characters: under the root "/pics/a", "/pics/a/b/x.jpg" becomes
  // "b/x.jpg", while "/pics/ab/x.jpg" is not inside and comes back whole.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *r != *p) return util::to_valid_utf8(path.string());
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return util::to_valid_utf8(rest.string());
}

// ---- the per-file step ----

struct ScanState {
  db::SourceId source_id;
  fs::path root;
  jobs::CancelToken stop;
  // Points to a reporter local to scan_source_inner, declared before this state and so destroyed
  // after it.
  jobs::ProgressReporter* processing = nullptr;
  uint64_t total = 0;
  Counters counters;

  // Read once from the catalogue before the batches, then shared read-only.
  std::unordered_set<std::string> known_paths;
  // Keyed by relative path, with the text file_times produces, so refresh_known can compare the
  // two as strings. Rows without a stored time have no entry.
  std::unordered_map<std::string, std::string> stored_mtimes;
  std::unordered_map<std::string, db::PhotoId> missing_iptc;
  // Hashes from all sources, not just this one: content catalogued elsewhere counts as a duplicate
  // here.
  std::unordered_set<std::string> catalogue_hashes;
  // Holds an error until scan_source_inner resolves it before the batches; index_new checks it
  // before building a thumbnail path.
  util::Result<fs::path> catalogue_dir = util::fail("not resolved");

  std::mutex seen_mutex;
  // Hashes first met during this scan. catalogue_hashes is not updated while workers run, so two
  // identical new files can be told apart from one only through this set.
  std::unordered_set<std::string> seen_hashes;  // guarded by seen_mutex

  bool stopped() const { return stop.cancelled(); }
};

void progress_step(ScanState& s, uint64_t number, const fs::path& path) {
  // Offers every third file and the last one: with a total of 10 these are 3, 6, 9 and 10. The
  // number is unique to its file, so two workers never offer the same step.
  if (number % 3 != 0 && number != s.total) return;
  s.processing->offer([&] {
    return progress_payload(s.source_id, s.total, number, s.counters.added.load(),
                            s.counters.duplicates.load(), s.counters.already_in.load(),
                            s.counters.errors.load(), util::to_valid_utf8(path.string()),
                            "processing");
  });
}

// Stills up to this size (camera files are far smaller) are read into memory once for hashing,
// EXIF, IPTC, XMP and the thumbnail; anything else is hashed as a stream and each reader reads
// the file again, the image decoder streaming it, so memory does not grow with file size.
constexpr uint64_t kMaxBufferedStill = 64ull << 20;
constexpr size_t kHashChunk = size_t{64} * 1024;
constexpr size_t kChunksPerStopCheck = 64;

bool is_buffered_still(const fs::path& path) {
  auto extension = media::lower_extension(path);
  return extension && (*extension == "jpg" || *extension == "jpeg" || *extension == "png" ||
                       *extension == "webp");
}

// `bytes` decides how index_new goes on: when set, the readers share the memory; when empty, each
// opens the path. `size` counts the bytes actually read, which can differ from the size at
// opening.
struct Hashed {
  std::string sha256;
  std::optional<std::string> bytes;  // the whole file, for buffered stills
  int64_t size = 0;
};

// Reads the file once in chunks, feeding SHA-256 and, for a kept file, filling the buffer in the
// same pass, so the hash and the kept bytes describe the same content.
util::Result<Hashed> hash_file(const fs::path& path, bool keep_bytes, const ScanState& s) {
  const std::string shown = util::to_valid_utf8(path.string());
  // Whatever stands at the path now (the folder was listed a while ago): a named pipe or a
  // device put in a picture's place is refused here instead of blocking the scan.
  auto file = OriginalFile::open(path);
  if (!file) return util::fail(std::move(file.error()).context("open " + shown));
  const int fd = file->fd();
  Hashed hashed;
  std::string buffer;
  const bool whole = keep_bytes && file->size() <= kMaxBufferedStill;
  // The extra chunk leaves room for the read that finds the end, so a file of unchanged size needs
  // no reallocation. With 100,000 bytes and full reads, the buffer grows to 65,536, 131,072 and
  // 165,536, then is trimmed to 100,000.
  if (whole) buffer.reserve(static_cast<size_t>(file->size()) + kHashChunk);
  std::string chunk(whole ? 0 : kHashChunk, '\0');

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return util::fail("SHA-256 is not available");
  }
  for (size_t reads = 1;; ++reads) {
    // Looks for a stop once in 64 reads, that is after at most 4 MiB. A file needing fewer reads
    // is hashed to its end.
    if (reads % kChunksPerStopCheck == 0 && s.stopped()) return util::fail("cancelled");
    // A kept file is read straight into its buffer (grown when the file grew meanwhile).
    char* into = chunk.data();
    if (whole) {
      if (buffer.size() < static_cast<size_t>(hashed.size) + kHashChunk) {
        buffer.resize(static_cast<size_t>(hashed.size) + kHashChunk);
      }
      // Taken anew on each round because the resize above may have moved the buffer.
      into = buffer.data() + hashed.size;
    }
    const ssize_t got = ::read(fd, into, kHashChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return util::fail(util::os_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), into, static_cast<size_t>(got));
    hashed.size += got;
  }
  if (whole) buffer.resize(static_cast<size_t>(hashed.size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  hashed.sha256.reserve(64);
  // Two digits for each byte, high half first: 175 gives 10 and 15, hence "af". The 32 bytes of a
  // SHA-256 digest become 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hashed.sha256 += kHex[digest[i] >> 4];
    hashed.sha256 += kHex[digest[i] & 15];
  }
  if (whole) hashed.bytes = std::move(buffer);
  return hashed;
}

// The caption and XMP readers understand JPEG files only and read a file whole; a look at its
// first bytes spares reading a large RAW or PDF for nothing.
bool starts_as_jpeg(const fs::path& path) {
  auto file = OriginalFile::open(path);
  return file && file->head(3) == "\xff\xd8\xff";
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A known file: refresh what may have changed, or fill missing caption data.
Outcome refresh_known(ScanState& s, const fs::path& path, const std::string& relative) {
  // An unchanged modification time ends the work after one metadata look-up, without opening the
  // file; this is what makes a repeated scan quick. A time missing on either side counts as
  // changed, and the file is read again.
  const FileTimes times = file_times(path);
  if (auto stored = s.stored_mtimes.find(relative);
      times.modified && stored != s.stored_mtimes.end() && stored->second == *times.modified) {
    s.counters.already_in.fetch_add(1);
    return Skipped{};
  }
  if (media::is_video(path)) {
    if (times.created || times.modified) {
      (void)photos::refresh_file_dates(
          s.source_id, relative, {.file_created = times.created, .file_mtime = times.modified});
    }
  } else {
    // The XMP reader is called only for a JPEG; for other files its fields stay empty while EXIF
    // is still read. The catalogue is written only if something was found, and the result is
    // dropped, so a failed refresh does not count as a file error.
    const bool jpeg = starts_as_jpeg(path);
    const xmp::XmpFields xmp = jpeg ? xmp::extract(path) : xmp::XmpFields{};
    const ExifInfo exif = read_exif(path);
    // Latitude and longitude are passed on as a pair or not at all, so a stored position cannot be
    // half replaced.
    const bool has_position = exif.lat && exif.lon;
    if (xmp.rating || xmp.label || has_position || xmp.is_360 || times.created) {
      (void)photos::refresh_file(s.source_id, relative,
                                 {.file_created = times.created,
                                  .file_mtime = times.modified,
                                  .rating = xmp.rating.value_or(0),
                                  .color_label = xmp.label,
                                  .lat = has_position ? exif.lat : std::nullopt,
                                  .lon = has_position ? exif.lon : std::nullopt,
                                  .is_360 = xmp.is_360});
    }
  }
  // The map holds only rows whose caption column was null, and supplies the photo id the fill is
  // written under. The fill is returned rather than stored here, so it joins the batch's commit.
  if (auto missing = s.missing_iptc.find(relative);
      missing != s.missing_iptc.end() && starts_as_jpeg(path)) {
    const iptc::Iptc fields = iptc::extract(path);
    if (!fields.empty()) return IptcFill{fields.to_json_string(), missing->second};
  }
  s.counters.already_in.fetch_add(1);
  return Skipped{};
}

// Works from cheap to costly: the hash settles duplicates before any thumbnail or metadata is
// made. Then come the facts from the name and file system, the thumbnail, and last the metadata,
// which can borrow the picture size found by the thumbnail step.
Outcome index_new(ScanState& s, const fs::path& path, const std::string& relative) {
  const std::string shown = util::to_valid_utf8(path.string());
  auto hashed = hash_file(path, is_buffered_still(path), s);
  if (!hashed) {
    // A stop makes hash_file fail as well, so it is asked about first; otherwise a cancelled scan
    // would log and count errors for files that are fine.
    if (s.stopped()) return Skipped{};
    util::log_line(fmt::format("hash failed for {}: {}", shown, one_line(hashed.error())));
    s.counters.errors.fetch_add(1);
    return Failed{};
  }
  if (s.catalogue_hashes.contains(hashed->sha256)) {
    s.counters.duplicates.fetch_add(1);
    return Skipped{};
  }
  {
    std::lock_guard lock(s.seen_mutex);
    // Testing and inserting are one step under the lock. Of two workers holding identical files
    // exactly one gets true and goes on; the other counts a duplicate, and which path wins depends
    // on timing.
    if (!s.seen_hashes.insert(hashed->sha256).second) {
      s.counters.duplicates.fetch_add(1);
      return Skipped{};
    }
  }

  NewPhoto row;
  row.sha256 = hashed->sha256;
  row.source_id = s.source_id;
  row.relative_path = relative;
  {
    const std::string name = path.filename().string();
    row.filename = util::is_valid_utf8(name) ? name : std::string();
  }
  row.set_name = set_name_of(relative);
  {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) row.size_bytes = info.st_size;
  }
  row.mime = media::mime_for(path);
  row.is_video = media::is_video(path);
  const FileTimes times = file_times(path);
  row.file_created = times.created;
  row.file_mtime = times.modified;

  if (!s.catalogue_dir) {
    util::log_line(fmt::format("thumb path err: {}", one_line(s.catalogue_dir.error())));
    s.counters.errors.fetch_add(1);
    return Failed{};
  }
  // The path depends on the content hash, not on the file's name or folder, so renaming an
  // original does not change where its thumbnail lies.
  const fs::path thumb = thumb_path_in(*s.catalogue_dir, row.sha256);
  const bool raw = media::is_raw(path);
  const std::optional<std::string>& bytes = hashed->bytes;
  // Judged by the first 4096 bytes at most: a file that starts with that many zeros is marked
  // corrupt whatever follows. Both branches apply the same rule, one on memory and one by opening
  // the file.
  row.corrupt =
      bytes ? all_zero(bytes->data(), std::min<size_t>(bytes->size(), 4096)) : looks_zeroed(path);

  bool read_metadata = true;
  std::optional<PixelSize> pixels;
  // A zeroed file gets no thumbnail attempt but is still catalogued; its metadata is tried unless
  // it is a video, whose metadata is not read in the normal case either.
  if (row.corrupt) {
    read_metadata = !row.is_video;
  } else if (media::is_pdf(path)) {
    // The page renders PDF thumbnails itself.
  } else if (row.is_video) {
    read_metadata = false;
    auto made = generate_video_thumb(path, thumb);
    // Logged only when ffmpeg is present: without it each video would fail for the same reason and
    // fill the log. The RAW branch does the same with exiftool.
    if (!made && media::ffmpeg_path()) {
      util::log_line(fmt::format("video thumb failed for {}: {}", shown, one_line(made.error())));
    }
    row.thumb_ready = made.has_value() && file_exists(thumb);
  } else if (raw) {
    auto made = generate_raw_thumb(path, thumb);
    if (!made && media::exiftool_available()) {
      util::log_line(fmt::format("raw thumb failed for {}: {}", shown, one_line(made.error())));
    }
    // Kept as the fallback for width and height when EXIF gives none.
    if (made) pixels = *made;
    row.thumb_ready = made.has_value() && file_exists(thumb);
  } else {
    auto made =
        bytes ? generate_thumb_from_bytes(*bytes, path, thumb) : generate_thumb(path, thumb);
    if (!made) {
      util::log_line(fmt::format("thumb failed for {}: {}", shown, one_line(made.error())));
    }
    if (made) pixels = *made;
    row.thumb_ready = file_exists(thumb);
  }

  if (read_metadata) {
    ExifInfo exif;
    iptc::Iptc fields;
    xmp::XmpFields xmp;
    if (bytes) {
      exif = read_exif_bytes(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
      fields = iptc::extract_from_bytes(*bytes);
      xmp = xmp::extract_from_bytes(*bytes);
    } else {
      exif = read_exif(path);
      // Streamed files such as HEIC or RAW reach this branch, as do stills too large to buffer, so
      // the first bytes decide whether the caption and XMP readers are worth calling.
      if (starts_as_jpeg(path)) {
        fields = iptc::extract(path);
        xmp = xmp::extract(path);
      }
    }
    // EXIF wins, then the size from the thumbnail step, else null. Width and height are chosen
    // separately, so one may come from EXIF and the other from the decoder.
    row.width = exif.width ? std::optional<int64_t>(*exif.width)
                : pixels   ? std::optional<int64_t>(pixels->width)
                           : std::nullopt;
    row.height = exif.height ? std::optional<int64_t>(*exif.height)
                 : pixels    ? std::optional<int64_t>(pixels->height)
                             : std::nullopt;
    row.taken_at = exif.taken_at;
    row.lat = exif.lat;
    row.lon = exif.lon;
    if (!fields.empty()) row.iptc_json = fields.to_json_string();
    row.rating = xmp.rating.value_or(0);
    row.color_label = xmp.label;
    row.is_360 = xmp.is_360;
  }

  // A stop during the work above drops the finished row before it is counted, so `added` does not
  // include it.
  if (s.stopped()) return Skipped{};
  s.counters.added.fetch_add(1);
  return row;
}

Outcome process_file(ScanState& s, const fs::path& path) {
  if (s.stopped()) return Skipped{};
  const std::string relative = relative_text(s.root, path);
  // fetch_add returns the value before the addition, so the first file gets number 1 and the last
  // one equals the total, which progress_step relies on.
  const uint64_t number = s.counters.scanned.fetch_add(1) + 1;
  progress_step(s, number, path);
  // The path decides first: a known path is only refreshed and its content is not hashed, so
  // duplicates are looked for among new paths only.
  if (s.known_paths.contains(relative)) return refresh_known(s, path, relative);
  return index_new(s, path, relative);
}

// ---- reading the catalogue ----

struct ThumbRow {
  db::PhotoId id;
  std::string sha256;
  std::string relative_path;
  bool is_video;
};

// Fills the lookup tables of ScanState and returns this source's photos that still lack a
// thumbnail. An error in the first query ends the scan, because without the known paths catalogued
// files would be taken for new ones.
util::Result<std::vector<ThumbRow>> read_catalogue(ScanState& s) {
  auto guard = db::conn();
  auto rows = guard.prepare(
      "SELECT id, relative_path, iptc_json, file_mtime FROM photos WHERE source_id = ?1");
  if (!rows) return util::fail(rows.error());
  if (auto bound = rows->bind({s.source_id}); !bound) return util::fail(bound.error());
  for (;;) {
    auto more = rows->step();
    if (!more) return util::fail(more.error());
    if (!*more) break;
    db::Row row = rows->row();
    const db::PhotoId id(row.integer(0));
    std::string relative = row.text(1);
    const bool no_iptc = row.is_null(2);
    std::optional<std::string> mtime = row.optional_text(3);
    if (row.error()) return util::fail(*row.error());
    if (no_iptc) s.missing_iptc.emplace(relative, id);
    if (mtime) s.stored_mtimes.emplace(relative, std::move(*mtime));
    // Moved last: the two maps above still need the text for their keys.
    s.known_paths.insert(std::move(relative));
  }

  // Has no source filter, unlike the queries around it, because duplicates are recognised across
  // the whole catalogue.
  if (auto hashes = guard.prepare("SELECT sha256 FROM photos")) {
    // The loop condition is false when a step fails; the end of the rows is a successful step
    // holding false, which the break handles.
    while (auto more = hashes->step()) {
      if (!*more) break;
      db::Row row = hashes->row();
      std::string hash = row.text(0);
      if (!row.error()) s.catalogue_hashes.insert(std::move(hash));
    }
  }

  std::vector<ThumbRow> thumbs;
  if (auto pending = guard.prepare(
          "SELECT id, sha256, relative_path, is_video FROM photos WHERE source_id = ?1 AND "
          "thumb_ready = 0");
      pending && pending->bind({s.source_id})) {
    while (auto more = pending->step()) {
      if (!*more) break;
      db::Row row = pending->row();
      ThumbRow thumb{db::PhotoId(row.integer(0)), row.text(1), row.text(2), row.flag(3)};
      if (!row.error()) thumbs.push_back(std::move(thumb));
    }
  }
  return thumbs;
}

// Makes the missing thumbnails of photos already catalogued; every failure is silent.
void thumbnail_pass(ScanState& s, jobs::BatchPool& pool, const std::vector<ThumbRow>& rows) {
  if (rows.empty()) return;
  pool.for_each_index(rows.size(), [&](size_t i) {
    const ThumbRow& row = rows[i];
    auto thumb = thumb_path_for(row.sha256);
    // Nothing to do if the file is already there; the second loop still reports it, so a row whose
    // flag lagged behind its thumbnail is put right.
    if (!thumb || file_exists(*thumb)) return;
    const fs::path original = s.root / row.relative_path;
    if (row.is_video) {
      if (media::ffmpeg_path()) (void)generate_video_thumb(original, *thumb);
    } else if (media::is_raw(original)) {
      if (media::exiftool_available()) (void)generate_raw_thumb(original, *thumb);
    } else {
      (void)generate_thumb(original, *thumb);
    }
  });
  // Readiness is judged by the files on disk once the pool is done, not by the workers' results.
  // The list is built on one thread and needs no lock, and the flags are set in a single call.
  std::vector<db::PhotoId> ready;
  for (const ThumbRow& row : rows) {
    auto thumb = thumb_path_for(row.sha256);
    if (thumb && file_exists(*thumb)) ready.push_back(row.id);
  }
  (void)photos::set_thumbs_ready(ready);
}

}  // namespace

util::Result<ScanReport> scan_source_inner(const jobs::Events& events, db::SourceId source_id,
                                           std::optional<size_t> workers,
                                           std::optional<std::vector<fs::path>> files,
                                           const ScanHooks& hooks) {
  if (workers && *workers > kMaxScanWorkers) {
    return util::fail(
        fmt::format("ioThreads must be at most {}, not {}", kMaxScanWorkers, *workers));
  }
  std::string root_text;
  {
    // The scope releases the catalogue connection before the walk, which may take long and needs
    // none.
    auto guard = db::conn();
    auto root = guard.query_row("SELECT root_path FROM sources WHERE id = ?1", {source_id},
                                [](db::Row& row) { return row.text(0); });
    if (!root) return util::fail(root.error());
    root_text = std::move(*root);
  }
  const fs::path root(root_text);
  // Checked before the job is registered, so an unplugged drive ends with an error instead of
  // looking like an empty folder.
  if (!is_existing_folder(root))
    return util::fail(fmt::format("source root offline: {}", root_text));

  jobs::Job job = jobs::registry().start(jobs::JobKind::scan, source_id.value());
  jobs::ProgressReporter walking(events, std::string(kProgressEvent), kWalkingInterval,
                                 hooks.clock);
  jobs::ProgressReporter processing(events, std::string(kProgressEvent), kProcessingInterval,
                                    hooks.clock);
  ScanState s;
  s.source_id = source_id;
  s.root = root;
  s.stop = job.token();
  s.processing = &processing;

  // Started here, before the workers exist: its start changes the environment, which a worker
  // starting ffmpeg or exiftool reads at the same moment.
  media::start_image_library();
  // A missing worker count and a count of 0 are passed on alike, as 0.
  auto pool = jobs::BatchPool::create(workers.value_or(0));
  if (!pool) return util::fail(pool.error());

  const TimePoint started = walking.start();
  walking.send(walking_payload(source_id, 0, 0, fmt::format("Walking {}...", root_text)));

  std::vector<fs::path> candidates;
  std::map<std::string, uint64_t> sets;
  uint64_t files_seen = 0;
  auto take = [&](fs::path path) {
    // Files lying directly in the root are counted under the empty name.
    sets[set_name_of(relative_text(root, path)).value_or("")] += 1;
    candidates.push_back(std::move(path));
  };
  // A given list replaces the walk. Entries that are gone, not regular files or not media are
  // dropped silently, and files_seen counts only those taken, whereas the walk counts each regular
  // file. A link to a regular file passes here, while the walk passes links over.
  if (files) {
    for (auto& path : *files) {
      std::error_code ec;
      if (fs::is_regular_file(path, ec) && media::is_media(path)) {
        ++files_seen;
        take(std::move(path));
      }
    }
  } else {
    bool sets_changed = false;
    const bool finished = walk(root, hooks, [&](const fs::path& path, bool regular) {
      // Looked at for each entry, so a stop is noticed even in folders without any media.
      if (job.cancelled()) {
        walking.send(
            walking_payload(source_id, candidates.size(), files_seen, "Cancelled by user."));
        return false;
      }
      if (regular) {
        ++files_seen;
        if (media::is_media(path)) {
          take(path);
          sets_changed = true;
        }
      }
      const bool sent = walking.offer([&] {
        return walking_payload(source_id, candidates.size(), files_seen,
                               util::to_valid_utf8(path.string()));
      });
      // The preview rides along with a progress event that was really sent, and only if a set has
      // grown since the last preview, so it is never sent more often than the walking progress.
      if (sent && sets_changed) {
        walking.send_also(kSetsPreviewEvent, sets_preview_payload(source_id, sets));
        sets_changed = false;
      }
      return true;
    });
    // A stop during the walk is an error, as nothing has been catalogued yet. A stop in the
    // batches below instead ends the loop, and a report of the work done so far is returned.
    if (!finished) return util::fail("scan cancelled");
  }

  // Fixed before the workers start; they read it without a lock.
  s.total = candidates.size();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(walking.now() - started).count();
  walking.send(walking_payload(
      source_id, s.total, files_seen,
      fmt::format("Found {} media files in {}s. Starting scan...", s.total, seconds)));
  walking.send_also(kSetsPreviewEvent, sets_preview_payload(source_id, sets));
  processing.send(progress_payload(source_id, s.total, 0, 0, 0, 0, 0, std::nullopt, "processing"));

  // The photos of a removed source that are still being deleted hold their contents' hashes:
  // they go first, so that the same files added again are catalogued again.
  if (auto finished = photos::finish_removals(); !finished) return util::fail(finished.error());
  auto thumb_rows = read_catalogue(s);
  if (!thumb_rows) return util::fail(thumb_rows.error());
  thumbnail_pass(s, **pool, *thumb_rows);

  // Resolved once for the whole scan: every new file's thumbnail lies in the same folder.
  s.catalogue_dir = db::app_data_dir();
  processing.start();
  constexpr size_t kBatch = 500;
  std::vector<Outcome> outcomes;
  // 1,200 candidates run as batches of 500, 500 and 200. Each is committed before the next starts,
  // so a later failure or stop does not undo earlier batches.
  for (size_t start = 0; start < candidates.size(); start += kBatch) {
    if (s.stopped()) break;
    const size_t count = std::min(kBatch, candidates.size() - start);
    // Resets the slots left from the previous batch and sizes the list for a short last one. Each
    // worker then writes only the slot of its own index, so the list needs no lock.
    outcomes.assign(count, Skipped{});
    (*pool)->for_each_index(
        count, [&](size_t i) { outcomes[i] = process_file(s, candidates[start + i]); });
    // Also runs when a stop came in the middle of the batch: files finished before it are kept,
    // and the rest are Skipped.
    if (auto committed = commit_batch(source_id, outcomes); !committed) {
      return util::fail(committed.error());
    }
  }

  {
    auto guard = db::conn();
    auto stamped = guard.execute("UPDATE sources SET last_seen_at = datetime('now') WHERE id = ?1",
                                 {source_id});
    if (!stamped) return util::fail(stamped.error());
  }

  // The pool is idle by now, so these counters are final, and the last progress event repeats
  // exactly what the caller gets.
  ScanReport report{source_id,
                    s.total,
                    s.counters.scanned.load(),
                    s.counters.added.load(),
                    s.counters.duplicates.load(),
                    s.counters.already_in.load(),
                    s.counters.errors.load()};
  processing.send(progress_payload(source_id, report.total_candidates, report.scanned, report.added,
                                   report.duplicates, report.already_in, report.errors,
                                   std::nullopt, "processing"));
  // Reached only after the last commit and the time stamp; the error returns above leave without
  // it.
  job.succeed();
  return report;
}

}  // namespace scanner
