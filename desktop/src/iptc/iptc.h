// IPTC-IIM caption data in JPEG files, and the field map in which the whole system holds a
// photo's caption data.
//
// The reader and writer work on the bytes of JPEG files only: no image is decoded, no XMP or
// EXIF is read. The caption block is a set of IIM datasets inside the IPTC resource (0x0404) of
// an Adobe image-resource block, carried by an APP13 segment that starts with the signature
// "Photoshop 3.0\0" ("signed" below).
//
// Threads: every function is safe to call from any thread. `write_iptc` serialises rewrites of
// one file within this process (two callers never interleave on the same target); rewrites of
// different files run in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace iptc {

// One row of the field table: a field-map key and its dataset number in IIM record 2.
struct FieldSpec {
  std::string_view key;
  std::uint8_t dataset;
};

// The field table shared by the reader and the writer, in ascending dataset order.
std::span<const FieldSpec> field_table();

// The dataset number of a field-map key, or 0 when the key is not in the table (keys are
// matched exactly).
std::uint8_t dataset_for_key(std::string_view key);

// The IPTC field map: field key -> JSON value, keys in ascending byte order. The reader fills
// a text for every table key it finds and a list of texts for `keywords`; keys outside the
// table are carried unchanged wherever a map is stored or merged.
struct Iptc {
  util::Json fields = util::Json::object();

  bool empty() const { return fields.empty(); }
  // The compact JSON text: no white space, keys in byte order, non-ASCII as raw UTF-8, only
  // the characters JSON requires escaped. An empty map is "{}".
  std::string to_json_string() const;
};

// The compact JSON text (as `Iptc::to_json_string`) of any JSON value; invalid UTF-8 inside a
// text is replaced by U+FFFD rather than failing.
std::string to_json_text(const util::Json& value);

// Reads the caption data of a JPEG file. Never fails: a file that cannot be read or is not a
// JPEG gives an empty map, and a malformed structure gives what was read before the fault.
Iptc extract(const std::filesystem::path& path);

// `extract` over bytes already in memory.
Iptc extract_from_bytes(std::string_view jpeg);

// Adds the datasets of every IPTC resource found in `block` (an APP13 payload after its
// 14-byte signature) to `map`: the first occurrence of a field wins, keywords are appended.
void parse_photoshop_ir(std::string_view block, Iptc& map);

// One dataset's data as text: the bytes themselves when they are valid UTF-8, else each byte
// as the character U+0000..U+00FF (Latin-1). Nothing is trimmed.
std::string bytes_to_string(std::string_view data);

// The IIM block for `fields` (the members of a JSON object): 1:90 = ESC % G (UTF-8) first, then
// the datasets of the table keys in ascending dataset order. Texts are cut to at most 32,767
// bytes at a character boundary; numbers are written as JSON prints them; list items that are
// texts become one dataset each; other values write nothing. A non-object gives the 1:90 only.
std::string build_iim(const util::Json& fields);

// Appends one dataset (1C, record, dataset, 16-bit big-endian length, bytes) to `out`. The
// caller keeps `value` at most 32,767 bytes long.
void write_iim_tag(std::string& out, std::uint8_t record, std::uint8_t dataset,
                   std::string_view value);

// The whole rewritten JPEG, built in memory from `original`: every signed APP13 segment is
// dropped and one new signed APP13 holding only the IPTC resource of `fields` is placed after
// the leading APPn segments (before the first other segment or SOS). Every other segment and
// everything from SOS on are copied byte for byte, except that the image offsets of an MPF
// index (APP2 "MPF\0") are moved by the number of bytes the rewrite added or removed between
// that index and the end of the main image, so the images after it stay reachable.
// Errors: "not a JPEG: {label}" when `original` does not start with SOI; "IPTC data too large
// for one APP13 segment ({n} bytes, at most 65,519): {label}" when the resource does not fit.
util::Result<std::string> rewrite_jpeg(std::string_view original, const util::Json& fields,
                                       std::string_view label);

// The temporary file a rewrite of `path` goes through: the extension replaced by itself
// followed by ".bctmp" ("jpg" standing in when there is none or it is not valid UTF-8):
// IMG_0001.JPG -> IMG_0001.JPG.bctmp, scan -> scan.jpg.bctmp.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Writes `fields` into the JPEG at `path` in place (see `rewrite_jpeg`). When `path` is a
// symbolic link, the file it points to is rewritten and the link stays. The new content goes
// to `temp_path_for(target)`, created exclusively (a stale one is removed first, a link there is
// never followed), written, flushed to disk, given the original's permission bits and renamed
// over the original, then the folder is flushed. The original is untouched by every failure
// before the rename. Errors (plain messages): "read {path}: {cause}", "not a JPEG: {path}",
// the size error of `rewrite_jpeg`, "write tmp {temp path}: {cause}", "rename tmp {path}:
// {cause}". After a failed rename the temporary file stays beside the original.
util::Status write_iptc(const std::filesystem::path& path, const util::Json& fields);

}  // namespace iptc
