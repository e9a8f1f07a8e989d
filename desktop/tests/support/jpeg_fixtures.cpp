/*
 * Test images are made, decoded and inspected by external programs, while JPEG header segments are
 * cut and built as byte strings in memory. The program calls all go through `run_tool`, which
 * reports a failure to the current test and answers an empty string, so callers carry on without
 * an exception. `split_jpeg` and `JpegParts::join` undo each other for a JPEG that begins with
 * SOI, so a test can change the segment list in between. The builders nest: `photoshop_segment`
 * wraps finished image resources and leaves the marker and length to `segment`.
 */
#include "support/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/process.h"

namespace testing_support {

std::string run_tool(const std::vector<std::string>& argv) {
  auto result = util::run_process(argv);
  if (!result) {
    ADD_FAILURE() << util::command_line_text(argv) << ": " << result.error().message();
    return {};
  }
  if (!result->succeeded()) {
    ADD_FAILURE() << util::command_line_text(argv) << ": " << result->status_text() << "\n"
                  << result->err;
    return {};
  }
  return result->out;
}

std::string make_jpeg(const std::filesystem::path& dir, int width, int height,
                      const std::vector<std::string>& extra) {
  const auto out = dir / "base-made.jpg";
  // The full path: the tests want ImageMagick itself, whatever else is on PATH.
  std::vector<std::string> argv{"/usr/bin/convert", "-size",
                                std::to_string(width) + "x" + std::to_string(height),
                                "gradient:#c04020-#2060e0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  run_tool(argv);
  // Read before the removal, since the file name is fixed and nothing may stay in `dir`. After a
  // failed convert the missing file reads as "" and removing it is no error.
  std::string bytes = read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

std::string decode_pixels(const std::filesystem::path& jpeg) {
  return run_tool({"djpeg", "-pnm", jpeg.string()});
}

util::Json exiftool_json(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  std::vector<std::string> argv{"exiftool", "-j"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(file.string());
  const std::string out = run_tool(argv);
  // With exceptions off, unparsable output, including the "" of a failed run, becomes a discarded
  // value that is no array and ends in the failure below.
  auto parsed = util::Json::parse(out, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) {
    ADD_FAILURE() << "exiftool answered: " << out;
    return util::Json::object();
  }
  return parsed[0];
}

std::string JpegParts::join() const {
  std::string out("\xFF\xD8");
  for (const auto& s : segments) out += s;
  out += scan_and_rest;
  return out;
}

JpegParts split_jpeg(std::string_view jpeg) {
  JpegParts parts;
  // Starts behind the two SOI bytes, which are assumed and not checked.
  std::size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    const auto marker = static_cast<std::uint8_t>(jpeg[p + 1]);
    if (static_cast<std::uint8_t>(jpeg[p]) != 0xFF || marker == 0xDA) break;
    // The length counts its own two bytes but not the marker: FF E0 00 10 gives 16, so the whole
    // segment takes 18 bytes.
    const std::size_t length =
        (static_cast<std::uint8_t>(jpeg[p + 2]) << 8) | static_cast<std::uint8_t>(jpeg[p + 3]);
    parts.segments.emplace_back(jpeg.substr(p, 2 + length));
    p += 2 + length;
  }
  parts.scan_and_rest = std::string(jpeg.substr(p));
  return parts;
}

std::string segment(std::uint8_t marker, std::string_view payload) {
  std::string out{'\xFF', static_cast<char>(marker)};
  // Must fit 16 bits, so the payload may have 65533 bytes at most. A payload of 300 gives 302,
  // written as 01 2E.
  const std::size_t length = payload.size() + 2;
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(payload);
  return out;
}

std::string image_resource(std::uint16_t id, std::string_view name, std::string_view data) {
  std::string out = "8BIM";
  out.push_back(static_cast<char>(id >> 8));
  out.push_back(static_cast<char>(id & 0xFF));
  out.push_back(static_cast<char>(name.size()));
  out.append(name);
  // The length byte counts towards the padding: "abc" makes 4 bytes and needs none, an empty name
  // becomes two zero bytes.
  if ((1 + name.size()) % 2 == 1) out.push_back('\0');
  // The stored size leaves out the padding: 5 bytes of data are announced as 5 and followed by one
  // zero.
  const std::size_t size = data.size();
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((size >> shift) & 0xFF));
  out.append(data);
  if (size % 2 == 1) out.push_back('\0');
  return out;
}

std::string photoshop_segment(std::string_view resources) {
  // The explicit 14 keeps the closing NUL, which is part of the signature; a plain literal would
  // stop before it.
  std::string payload("Photoshop 3.0\0", 14);
  payload.append(resources);
  return segment(0xED, payload);
}

std::string iim_dataset(std::uint8_t record, std::uint8_t dataset, std::string_view value) {
  std::string out{'\x1C', static_cast<char>(record), static_cast<char>(dataset)};
  out.push_back(static_cast<char>(value.size() >> 8));
  out.push_back(static_cast<char>(value.size() & 0xFF));
  out.append(value);
  return out;
}

}  // namespace testing_support
