// Where the helper programs exiftool and ffmpeg are, and whether they can be started.
//
// exiftool is searched afresh before every run (a few file-system lookups), while whether it
// can be started at all and where ffmpeg is are settled once per process by the first caller,
// whatever thread that is; concurrent first callers wait for its answer, later calls take no
// lock. Discovery never fails: a missing program is simply none / false.
//
// Tests replace the search (`ToolSearch`) with `use_tool_search_for_testing`, which also
// forgets the once-settled answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace media {

// Everything discovery looks at; the default is the running executable's folder and the
// usual package folders (Debian's /usr/bin included).
struct ToolSearch {
  // The folder holding the running executable; none when it cannot be told.
  std::optional<std::filesystem::path> executable_dir;
  // exiftool files tried in order (relative ones are joined to executable_dir).
  std::vector<std::filesystem::path> exiftool_candidates;
  // ffmpeg files tried before the search path (relative ones joined to executable_dir).
  std::vector<std::filesystem::path> ffmpeg_bundled_candidates;
  // ffmpeg files tried after the search path: first relative ones, then system folders.
  std::vector<std::filesystem::path> ffmpeg_late_candidates;
  // The bare names started through the program search path.
  std::string exiftool_bare_name = "exiftool";
  std::string ffmpeg_bare_name = "ffmpeg";

  static ToolSearch system_default();
};

// The first exiftool file of the search that exists as a regular file (links followed), as
// joined (not normalised); none when there is none or the executable folder is unknown.
std::optional<std::filesystem::path> find_bundled_exiftool();

// The program to start for exiftool: the found file, else the bare name.
std::string exiftool_cmd();

// Whether exiftool could be started with "-ver" (any exit status), settled on first call.
bool exiftool_available();

// ffmpeg's path (a file, or the bare name when found through the search path), or none;
// settled on first call.
std::optional<std::filesystem::path> ffmpeg_path();

// The `helper_tools` answer: {"exiftool": path text | "exiftool (PATH)" | null,
// "ffmpeg": path text | null}, in that key order. Never fails.
util::OrderedJson helper_tools();

// Replaces the search and forgets the settled answers. Only for tests; not thread-safe
// against concurrent discovery.
void use_tool_search_for_testing(ToolSearch search);

}  // namespace media
