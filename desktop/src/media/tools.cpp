/*
 * Locates the exiftool and ffmpeg programs and remembers what was found. A ToolSearch lists the
 * places to look; the find functions walk it, testing files on disk and, for ffmpeg's bare name,
 * trying to start the program. Whether exiftool starts and where ffmpeg lies are worked out on
 * first use under one mutex and read without it afterwards, whereas the exiftool path is looked up
 * afresh on each request. helper_tools combines these answers into one JSON object.
 */
#include "media/tools.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include "util/process.h"
#include "util/text.h"

namespace media {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> running_executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  // With the error code form a failed lookup, such as an unreadable directory, reads as absent
  // instead of throwing.
  return fs::is_regular_file(path, ec);  // follows links
}

bool can_start(const std::string& program, const char* argument) {
  return util::run_process({program, argument}, util::Output::Capture).has_value();
}

// Discovery's state, grouped by what guards it.
struct Discovery {
  std::mutex mutex;  // guards `search` and the first computation of both answers
  ToolSearch search = ToolSearch::system_default();

  // Settled answers: written once under `mutex`, then read without it.
  std::atomic<bool> exiftool_settled{false};
  // A plain field, so it may be read without the mutex only after exiftool_settled has been seen
  // true; the same pairing holds for ffmpeg below.
  bool exiftool_can_start = false;
  std::atomic<bool> ffmpeg_settled{false};
  std::optional<fs::path> ffmpeg;
};

Discovery& discovery() {
  static Discovery* instance = new Discovery();  // never destroyed: worker threads may outlive main
  return *instance;
}

ToolSearch current_search() {
  auto& d = discovery();
  std::lock_guard lock(d.mutex);
  // Returns a copy, so callers probe the disk without holding the mutex.
  return d.search;
}

std::optional<fs::path> find_exiftool_in(const ToolSearch& search) {
  if (!search.executable_dir) return std::nullopt;
  for (const auto& candidate : search.exiftool_candidates) {
    fs::path path = candidate.is_relative() ? *search.executable_dir / candidate : candidate;
    if (exists_as_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg_in(const ToolSearch& search) {
  const bool has_dir = search.executable_dir.has_value();
  // Walks a list in order but takes only its relative or only its absolute entries, which lets one
  // list be tried in two passes.
  auto try_list = [&](const std::vector<fs::path>& list, bool relative) -> std::optional<fs::path> {
    for (const auto& candidate : list) {
      if (candidate.is_relative() != relative) continue;
      if (relative && !has_dir) continue;
      fs::path path = relative ? *search.executable_dir / candidate : candidate;
      if (exists_as_file(path)) return path;
    }
    return std::nullopt;
  };
  // The order is the preference: bundled copy, then the bare name, then the late list with its
  // relative entries first. The bundled list gets no absolute pass, so an absolute path added to
  // it would not be tried.
  if (auto found = try_list(search.ffmpeg_bundled_candidates, true)) return found;
  // The answer here is the bare name itself, not a resolved path, so a caller cannot assume that
  // the result names a file it can open.
  if (can_start(search.ffmpeg_bare_name, "-version")) return fs::path(search.ffmpeg_bare_name);
  if (auto found = try_list(search.ffmpeg_late_candidates, true)) return found;
  if (auto found = try_list(search.ffmpeg_late_candidates, false)) return found;
  return std::nullopt;
}

}  // namespace

ToolSearch ToolSearch::system_default() {
  ToolSearch search;
  search.executable_dir = running_executable_dir();
  search.exiftool_candidates = {
      "../Resources/binaries/mac/exiftool/exiftool",
      "../Resources/binaries/exiftool/exiftool",
      "/opt/homebrew/bin/exiftool",
      "/usr/local/bin/exiftool",
      "/opt/local/bin/exiftool",
      "/usr/bin/exiftool",
  };
  search.ffmpeg_bundled_candidates = {
      "../Resources/binaries/mac/ffmpeg/ffmpeg",
      "resources/binaries/win/ffmpeg/ffmpeg.exe",
  };
  search.ffmpeg_late_candidates = {
      "resources/binaries/ffmpeg/ffmpeg.exe",
      "/opt/homebrew/bin/ffmpeg",
      "/usr/local/bin/ffmpeg",
      "/opt/local/bin/ffmpeg",
      "/usr/bin/ffmpeg",
  };
  return search;
}

std::optional<fs::path> find_bundled_exiftool() {
  return find_exiftool_in(current_search());
}

std::string exiftool_cmd() {
  ToolSearch search = current_search();
  if (auto found = find_exiftool_in(search)) return found->string();
  return search.exiftool_bare_name;
}

bool exiftool_available() {
  auto& d = discovery();
  if (d.exiftool_settled.load(std::memory_order_acquire)) return d.exiftool_can_start;
  std::lock_guard lock(d.mutex);
  // Another caller may have settled the answer while this one waited for the mutex. Relaxed order
  // is enough because the mutex already makes that caller's writes visible.
  if (!d.exiftool_settled.load(std::memory_order_relaxed)) {
    auto found = find_exiftool_in(d.search);
    d.exiftool_can_start = can_start(found ? found->string() : d.search.exiftool_bare_name, "-ver");
    // Must come after the answer is written: the release store pairs with the acquire load above,
    // so a reader that sees true also sees the answer.
    d.exiftool_settled.store(true, std::memory_order_release);
  }
  return d.exiftool_can_start;
}

std::optional<fs::path> ffmpeg_path() {
  auto& d = discovery();
  if (d.ffmpeg_settled.load(std::memory_order_acquire)) return d.ffmpeg;
  std::lock_guard lock(d.mutex);
  if (!d.ffmpeg_settled.load(std::memory_order_relaxed)) {
    // Runs with the mutex held, so other first callers wait for this search, which may start a
    // process, instead of repeating it.
    d.ffmpeg = find_ffmpeg_in(d.search);
    d.ffmpeg_settled.store(true, std::memory_order_release);
  }
  return d.ffmpeg;
}

util::OrderedJson helper_tools() {
  util::OrderedJson answer = util::OrderedJson::object();
  // A file found here is reported by path without being started; the start test decides only when
  // no candidate exists.
  if (auto found = find_bundled_exiftool()) {
    // A path is raw bytes on this platform, while JSON text must be valid UTF-8.
    answer["exiftool"] = util::to_valid_utf8(found->string());
  } else if (exiftool_available()) {
    answer["exiftool"] = "exiftool (PATH)";
  } else {
    answer["exiftool"] = nullptr;
  }
  if (auto ffmpeg = ffmpeg_path()) {
    answer["ffmpeg"] = util::to_valid_utf8(ffmpeg->string());
  } else {
    answer["ffmpeg"] = nullptr;
  }
  return answer;
}

void use_tool_search_for_testing(ToolSearch search) {
  auto& d = discovery();
  std::lock_guard lock(d.mutex);
  d.search = std::move(search);
  // Both answers are unsettled so that the next call searches again with the new places. No other
  // thread may be using the discovery functions meanwhile, because settled answers are read
  // without the mutex.
  d.exiftool_settled.store(false);
  d.exiftool_can_start = false;
  d.ffmpeg_settled.store(false);
  d.ffmpeg.reset();
}

}  // namespace media
