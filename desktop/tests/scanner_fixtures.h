// Fixture makers shared by the scanner's tests: real images from ImageMagick, real videos from
// ffmpeg, real metadata from exiftool, and scripted stand-ins for exiftool.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/tools.h"
#include "scanner/thumbs.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace scanner_fixtures {
namespace fs = std::filesystem;

// Runs a fixture tool and fails the test when it does not succeed.
inline void run_tool(const std::vector<std::string>& argv) {
  auto run = util::run_process(argv);
  ASSERT_TRUE(run.has_value()) << argv[0] << ": " << run.error().message();
  ASSERT_TRUE(run->succeeded()) << util::command_line_text(argv) << "\n" << run->err;
}

// A picture of that size with some structure (so JPEG sizes are realistic), in the format of
// the path's extension.
inline void make_image(const fs::path& path, int width, int height,
                       const std::string& pattern = "gradient:red-blue") {
  fs::create_directories(path.parent_path());
  run_tool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), pattern,
            path.string()});
}

inline void exiftool_write(const fs::path& path, const std::vector<std::string>& assignments) {
  std::vector<std::string> argv = {"/usr/bin/exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back(path.string());
  run_tool(argv);
}

inline void make_video(const fs::path& path, double seconds, int width = 640, int height = 360) {
  fs::create_directories(path.parent_path());
  run_tool({"/usr/bin/ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=duration=" + std::to_string(seconds) + ":size=" + std::to_string(width) + "x" +
                std::to_string(height) + ":rate=10",
            "-pix_fmt", "yuv420p", path.string()});
}

// Width, height and band count of an image file, read by libvips.
struct ImageShape {
  int width = 0;
  int height = 0;
  int bands = 0;
};
// libvips for reading test results, with its operation cache off: a file read again after
// it was rewritten must be read anew.
inline void prepare_test_vips() {
  static bool ready = [] {
    const bool started = vips_init("scanner-tests") == 0;
    vips_cache_set_max(0);
    return started;
  }();
  (void)ready;
}

inline ImageShape shape_of(const fs::path& path) {
  prepare_test_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return {};
  ImageShape shape{vips_image_get_width(image), vips_image_get_height(image),
                   vips_image_get_bands(image)};
  g_object_unref(image);
  return shape;
}

// The average of each band at (x, y).
inline std::vector<double> pixel_at(const fs::path& path, int x, int y) {
  prepare_test_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return {};
  double* values = nullptr;
  int count = 0;
  std::vector<double> result;
  if (vips_getpoint(image, &values, &count, x, y, nullptr) == 0) {
    result.assign(values, values + count);
    g_free(values);
  }
  g_object_unref(image);
  return result;
}

// Writes an executable shell script.
inline void write_script(const fs::path& path, const std::string& body) {
  testing_support::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A discovery that sees only the given exiftool program and ffmpeg (or none).
inline media::ToolSearch search_with(const std::optional<fs::path>& exiftool,
                                     const std::optional<fs::path>& ffmpeg) {
  media::ToolSearch search;
  search.executable_dir = fs::path("/nonexistent-cresk-bin");
  if (exiftool) search.exiftool_candidates = {*exiftool};
  if (ffmpeg) search.ffmpeg_late_candidates = {*ffmpeg};
  search.exiftool_bare_name = "cresk-test-no-such-exiftool";
  search.ffmpeg_bare_name = "cresk-test-no-such-ffmpeg";
  return search;
}

// An exiftool stand-in for RAW files: "-ver" works; for "-b <tag> <path>" it prints the file
// `<previews>/<file name>.<tag without dash>` when that exists (so a test decides per tag what
// comes out), and logs every call's arguments, one line per call, to `log`.
inline void write_scripted_exiftool(const fs::path& script, const fs::path& log,
                                    const fs::path& previews) {
  write_script(script, "echo \"$*\" >> '" + log.string() +
                           "'\n"
                           "if [ \"$1\" = -ver ]; then echo 12.57; exit 0; fi\n"
                           "tag=${2#-}\n"
                           "for last; do :; done\n"
                           "name=$(basename -- \"$last\")\n"
                           "if [ -f '" +
                           previews.string() + "'/\"$name.$tag\" ]; then cat '" +
                           previews.string() +
                           "'/\"$name.$tag\"; fi\n"
                           "exit 0\n");
}

}  // namespace scanner_fixtures
