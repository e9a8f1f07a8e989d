// Small JPEG fixtures made by the tests themselves: base images from ImageMagick, header
// segments built by hand, and exiftool as the reader that checks what our code wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace testing_support {

// Runs a program (argv[0] on PATH or absolute) and answers its standard output; a failure to
// start or a non-zero exit fails the current test and answers "".
std::string run_tool(const std::vector<std::string>& argv);

// A small JPEG made by ImageMagick: a gradient of the given size; `extra` are further convert
// options placed before the output name (for instance "-interlace", "JPEG").
std::string make_jpeg(const std::filesystem::path& dir, int width, int height,
                      const std::vector<std::string>& extra = {});

// The decoded pixels of a JPEG file as PPM bytes (djpeg), for pixel-identity checks.
std::string decode_pixels(const std::filesystem::path& jpeg);

// exiftool's JSON for one file with the given tag options (for instance "-IPTC:all"): the
// first (only) object of its "-j" answer.
util::Json exiftool_json(const std::filesystem::path& file, const std::vector<std::string>& tags);

// A JPEG cut at its header: SOI, the header segments (each whole: marker, length, payload) in
// order, and everything from SOS on.
struct JpegParts {
  std::vector<std::string> segments;
  std::string scan_and_rest;

  // SOI + segments + scan_and_rest.
  std::string join() const;
};
// Splits a well-formed JPEG (the test's own fixtures only).
JpegParts split_jpeg(std::string_view jpeg);

// One header segment: FF, marker, big-endian length, payload.
std::string segment(std::uint8_t marker, std::string_view payload);
// One image resource "8BIM" with an id, a Pascal name (padded to even) and data (padded).
std::string image_resource(std::uint16_t id, std::string_view name, std::string_view data);
// A signed APP13 segment ("Photoshop 3.0\0") holding the given resources, concatenated.
std::string photoshop_segment(std::string_view resources);
// One IIM dataset with a 16-bit length.
std::string iim_dataset(std::uint8_t record, std::uint8_t dataset, std::string_view value);

}  // namespace testing_support
