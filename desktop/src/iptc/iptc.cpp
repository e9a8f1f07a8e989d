/*
 * Reads caption fields out of JPEG bytes and rewrites a JPEG so that it carries a given set of
 * them. Reading walks the header segments, unwraps signed APP13 payloads into resources, resources
 * into datasets, and collects the values in one map. Writing goes the other way: fields become a
 * dataset block, then a resource, then one segment that is spliced in while the other segments are
 * copied. Both directions share the field table and the test for signed segments. The file-level
 * write does its rewriting in memory first and replaces the target through a temporary file while
 * holding a lock.
 */
#include "iptc/iptc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "iptc/jpeg_walk.h"
#include "util/files.h"
#include "util/text.h"

namespace iptc {
namespace {

constexpr FieldSpec kFieldTable[] = {
    {"title", 5},         {"fixture_id", 22},   {"keywords", 25},  {"instructions", 40},
    {"date_created", 55}, {"time_created", 60}, {"byline", 80},    {"byline_title", 85},
    {"city", 90},         {"sub_location", 92}, {"province", 95},  {"country_code", 100},
    {"country", 101},     {"trans_ref", 103},   {"headline", 105}, {"credit", 110},
    {"source", 115},      {"copyright", 116},   {"caption", 120},  {"caption_writer", 122},
};

// The explicit length keeps the trailing NUL, which a view built from the plain literal would
// drop: 13 characters plus NUL make 14.
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
constexpr std::string_view kResourceSignature = "8BIM";
constexpr std::string_view kMpfSignature{"MPF\0", 4};
constexpr std::uint16_t kIptcResourceId = 0x0404;
constexpr std::uint8_t kApp13 = 0xED;
constexpr std::uint8_t kApp2 = 0xE2;
// A longer value would set the top bit of the 16-bit length, which IIM reserves for marking
// extended datasets.
constexpr std::size_t kMaxDatasetBytes = 32767;
// The APP13 length field counts itself (2) and the signature (14) besides the resource.
constexpr std::size_t kMaxResourceBytes = 65535 - 2 - kPhotoshopSignature.size();

// Goes through an unsigned type because char may be signed, and 0xFF would then compare as -1.
// Like the read helpers below, it checks no bounds, so the caller proves that the bytes exist.
std::uint8_t byte_at(std::string_view data, std::size_t i) {
  return static_cast<std::uint8_t>(data[i]);
}

std::uint32_t read_be16(std::string_view data, std::size_t i) {
  return (std::uint32_t{byte_at(data, i)} << 8) | byte_at(data, i + 1);
}

std::uint32_t read_be32(std::string_view data, std::size_t i) {
  return (read_be16(data, i) << 16) | read_be16(data, i + 2);
}

// Only the low 16 bits are kept, so a larger value must be ruled out before the call.
void append_be16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void append_be32(std::string& out, std::size_t value) {
  append_be16(out, (value >> 16) & 0xFFFF);
  append_be16(out, value & 0xFFFF);
}

// The reader parses exactly the segments that the writer drops, because both ask this test.
bool is_signed_app13(const Segment& segment) {
  return !segment.standalone && segment.marker == kApp13 &&
         segment.payload.size() >= kPhotoshopSignature.size() &&
         segment.payload.starts_with(kPhotoshopSignature);
}

std::string_view key_for_dataset(std::uint8_t dataset) {
  for (const auto& row : kFieldTable) {
    if (row.dataset == dataset) return row.key;
  }
  return {};
}

// Stops at the first byte that is not a 1C tag or at a dataset that runs past the end; values
// stored before that stay in the map.
void read_datasets(std::string_view data, Iptc& map) {
  std::size_t pos = 0;
  while (data.size() - pos >= 5) {
    if (byte_at(data, pos) != 0x1C) return;
    const std::uint8_t record = byte_at(data, pos + 1);
    const std::uint8_t dataset = byte_at(data, pos + 2);
    const std::size_t length = read_be16(data, pos + 3);
    if (data.size() - pos < length + 5) return;
    const std::string_view value = data.substr(pos + 5, length);
    // Advancing before the `continue` lines below is what lets skipped datasets move the loop on.
    pos += length + 5;
    // The table covers record 2 only. The 1:90 character set mark is skipped too, so the encoding
    // is judged for each value in `bytes_to_string`.
    if (record != 2) continue;
    const std::string_view key = key_for_dataset(dataset);
    if (key.empty()) continue;
    auto& fields = map.fields;
    if (key == "keywords") {
      auto& list = fields[std::string(key)];
      // A missing key starts as null and becomes a list here. The map may already hold keywords
      // from an earlier resource or segment, and those are kept.
      if (!list.is_array()) list = util::Json::array();
      list.push_back(bytes_to_string(value));
    } else if (!fields.contains(key)) {
      fields[std::string(key)] = bytes_to_string(value);
    }
  }
}

// The longest prefix of valid UTF-8 `text` that is at most `limit` bytes and ends on a
// character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `end` indexes the first byte to be dropped. While that is a continuation byte the cut would
  // split a character, so it moves back to the lead byte. For 61 C3 A9 with limit 2, byte 2 is A9,
  // so `end` becomes 1 and only 61 remains.
  std::size_t end = limit;
  while (end > 0 && (byte_at(text, end) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string image_resource(std::string_view iim) {
  std::string resource;
  // 13 is the fixed header (4 + 2 + 2 + 4) plus a possible pad byte.
  resource.reserve(iim.size() + 13);
  resource.append(kResourceSignature);
  append_be16(resource, kIptcResourceId);
  resource.append(2, '\0');  // empty Pascal name and its pad byte
  append_be32(resource, iim.size());
  resource.append(iim);
  // The pad byte is not counted in the size field: a 7-byte block stores size 7 and takes 20 bytes
  // in all. `parse_photoshop_ir` steps over it the same way.
  if (iim.size() % 2 == 1) resource.push_back('\0');
  return resource;
}

// Moves the image offsets of the MPF index whose TIFF header starts at `tiff` in `out` by
// `offset_delta`, and the size of the main image (the entry at offset 0) by `main_delta`.
// An index that does not parse is left as it is.
void shift_mpf_offsets(std::string& out, std::size_t tiff, std::size_t tiff_length,
                       std::int64_t offset_delta, std::int64_t main_delta) {
  if (tiff_length < 8) return;
  // This view aliases `out`, which holds only as long as bytes are overwritten in place; growing
  // `out` here could leave it dangling.
  const std::string_view header(out.data() + tiff, tiff_length);
  bool little;
  if (header.starts_with("II")) {
    little = true;
  } else if (header.starts_with("MM")) {
    little = false;
  } else {
    return;
  }
  const auto read16 = [&](std::size_t i) -> std::uint32_t {
    return little ? (std::uint32_t{byte_at(header, i + 1)} << 8) | byte_at(header, i)
                  : read_be16(header, i);
  };
  const auto read32 = [&](std::size_t i) -> std::uint32_t {
    return little ? (read16(i + 2) << 16) | read16(i) : read_be32(header, i);
  };
  const auto write32 = [&](std::size_t i, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
      const int shift = little ? 8 * k : 8 * (3 - k);
      out[tiff + i + static_cast<std::size_t>(k)] = static_cast<char>((value >> shift) & 0xFF);
    }
  };
  // Gives nothing when the result is not positive or exceeds 32 bits, and the entry then keeps its
  // old value. Zero is refused because offset 0 denotes the main image.
  const auto shifted = [](std::uint32_t value, std::int64_t delta) -> std::optional<std::uint32_t> {
    const std::int64_t moved = std::int64_t{value} + delta;
    if (moved <= 0 || moved > std::int64_t{UINT32_MAX}) return std::nullopt;
    return static_cast<std::uint32_t>(moved);
  };

  const std::size_t ifd = read32(4);
  // Comparing before subtracting keeps the unsigned difference from wrapping; the checks below
  // follow the same pattern.
  if (ifd > tiff_length || tiff_length - ifd < 2) return;
  const std::size_t count = read16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count: with the directory at 8, they start at 10, 22,
    // 34.
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry > tiff_length || tiff_length - entry < 12) return;
    if (read16(entry) != 0xB002) continue;  // MP Entry
    const std::size_t bytes = read32(entry + 4);
    // TIFF stores values of up to 4 bytes inside the entry itself, so there would be no offset to
    // follow.
    if (bytes <= 4) return;
    const std::size_t data = read32(entry + 8);
    if (data > tiff_length || tiff_length - data < bytes) return;
    // Each image record is 16 bytes, with the size at 4 and the offset at 8. A trailing partial
    // record is ignored.
    for (std::size_t image = data; image + 16 <= data + bytes; image += 16) {
      const std::uint32_t size = read32(image + 4);
      const std::uint32_t offset = read32(image + 8);
      // The main image stays at the start of the file and only its length changes; the other
      // images keep their length and only move.
      if (offset == 0) {
        if (size == 0) continue;
        if (auto moved = shifted(size, main_delta)) write32(image + 4, *moved);
      } else if (auto moved = shifted(offset, offset_delta)) {
        write32(image + 8, *moved);
      }
    }
    return;
  }
}

std::string path_text(const std::filesystem::path& path) {
  return util::to_valid_utf8(path.string());
}

}  // namespace

std::span<const FieldSpec> field_table() {
  return kFieldTable;
}

// 0 can mean "not found" because no table row uses that number.
std::uint8_t dataset_for_key(std::string_view key) {
  for (const auto& row : kFieldTable) {
    if (row.key == key) return row.dataset;
  }
  return 0;
}

std::string Iptc::to_json_string() const {
  return to_json_text(fields);
}

std::string to_json_text(const util::Json& value) {
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

Iptc extract(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return {};
  return extract_from_bytes(*bytes);
}

Iptc extract_from_bytes(std::string_view jpeg) {
  Iptc map;
  // 7 is SOI plus the 5 bytes the reader's walk needs before it looks at a segment.
  if (jpeg.size() < 7 || !starts_with_soi(jpeg)) return map;
  // The visitor never stops the walk, so several signed segments all add to the same map, each
  // payload parsed on its own.
  walk_header(jpeg, kReaderMinRemaining, [&](const Segment& segment) {
    if (is_signed_app13(segment)) {
      parse_photoshop_ir(segment.payload.substr(kPhotoshopSignature.size()), map);
    }
    return true;
  });
  return map;
}

void parse_photoshop_ir(std::string_view block, Iptc& map) {
  const std::size_t n = block.size();
  std::size_t q = 0;
  // 12 bytes is the smallest header: signature 4, id 2, empty name with its pad 2, size 4.
  while (n - q >= 12 && block.substr(q, 4) == kResourceSignature) {
    const std::size_t name_length = byte_at(block, q + 6);
    // The length byte and the name together are rounded up to an even count: name length 0 gives
    // 2, 3 gives 4, 4 gives 6.
    const std::size_t name_field = (1 + name_length + 1) / 2 * 2;
    const std::size_t header = 4 + 2 + name_field + 4;
    // A long name can push the size field past the end, so this must precede the read of it.
    if (header > n - q) return;
    const std::size_t size = read_be32(block, q + header - 4);
    const std::size_t data_start = q + header;
    if (size > n - data_start) return;
    if (read_be16(block, q + 4) == kIptcResourceId && size >= 5) {
      read_datasets(block.substr(data_start, size), map);
    }
    const std::size_t next = data_start + size + (size % 2);
    // A final odd-sized resource without its pad byte ends the loop here, after its datasets were
    // read.
    if (next > n) return;
    q = next;
  }
}

std::string bytes_to_string(std::string_view data) {
  std::string valid = util::to_valid_utf8(data);
  // Equality with the input is the validity test: a repaired copy differs, and the raw bytes are
  // then taken as Latin-1.
  if (valid == data) return valid;
  std::string latin1;
  latin1.reserve(data.size() * 2);
  for (const char c : data) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      latin1.push_back(c);
    } else {
      // Each high byte becomes a two-byte UTF-8 sequence: E9 gives C3 A9.
      latin1.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return latin1;
}

// For record 2, dataset 5 and "Hi" the bytes are 1C 02 05 00 02 48 69.
void write_iim_tag(std::string& out, std::uint8_t record, std::uint8_t dataset,
                   std::string_view value) {
  out.push_back('\x1C');
  out.push_back(static_cast<char>(record));
  out.push_back(static_cast<char>(dataset));
  append_be16(out, value.size());
  out.append(value);
}

std::string build_iim(const util::Json& fields) {
  std::string out;
  // Written even when no field follows, so an empty object still yields an 8-byte block.
  write_iim_tag(out, 1, 90, "\x1B%G");
  if (!fields.is_object()) return out;

  struct Member {
    std::uint8_t dataset;
    // Points into `fields`, which must stay unchanged until the datasets are written.
    const util::Json* value;
  };
  std::vector<Member> members;
  for (const auto& [key, value] : fields.items()) {
    if (const std::uint8_t dataset = dataset_for_key(key); dataset != 0) {
      members.push_back({dataset, &value});
    }
  }
  // Members arrive in key order, which is not dataset order: `caption` (120) comes before `title`
  // (5).
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.dataset < b.dataset; });

  const auto write_text = [&](std::uint8_t dataset, const std::string& text) {
    // Texts from the page are valid UTF-8; anything else is made so before cutting.
    const std::string valid = util::to_valid_utf8(text);
    write_iim_tag(out, 2, dataset, cut_at_boundary(valid, kMaxDatasetBytes));
  };
  for (const auto& [dataset, value] : members) {
    if (value->is_string()) {
      write_text(dataset, value->get_ref<const std::string&>());
    } else if (value->is_number()) {
      write_text(dataset, value->dump());
    } else if (value->is_array()) {
      // A list is accepted under any table key, not just `keywords`; on reading back, the other
      // keys keep only the first text.
      for (const auto& item : *value) {
        if (item.is_string()) write_text(dataset, item.get_ref<const std::string&>());
      }
    }
  }
  return out;
}

util::Result<std::string> rewrite_jpeg(std::string_view original, const util::Json& fields,
                                       std::string_view label) {
  if (original.size() < 4 || !starts_with_soi(original)) {
    return util::fail(fmt::format("not a JPEG: {}", label));
  }
  const std::string resource = image_resource(build_iim(fields));
  // Checked before any output is built, since the segment's 16-bit length could not hold a larger
  // value.
  if (resource.size() > kMaxResourceBytes) {
    return util::fail(
        fmt::format("IPTC data too large for one APP13 segment ({} bytes, at most 65,519): {}",
                    resource.size(), label));
  }
  std::string segment;
  segment.reserve(resource.size() + 18);
  segment.append("\xFF\xED");
  // The length counts itself and the signature but not the two marker bytes: a 20-byte resource
  // gives 36, in a segment of 38 bytes.
  append_be16(segment, resource.size() + 2 + kPhotoshopSignature.size());
  segment.append(kPhotoshopSignature);
  segment.append(resource);

  std::string out;
  out.reserve(original.size() + segment.size());
  out.append(original.substr(0, 2));
  bool segment_written = false;
  // Where the same TIFF header lies in the original and in the output; the difference shows how
  // far the index itself moved.
  struct MpfIndex {
    std::size_t old_tiff;
    std::size_t new_tiff;
    std::size_t tiff_length;
  };
  std::optional<MpfIndex> mpf;

  const WalkEnd end = walk_header(original, kWriterMinRemaining, [&](const Segment& s) {
    if (s.standalone) {
      out.append(original.substr(s.start, 2));
      return true;
    }
    // Returning without copying is what drops the old segment, along with any other resources in
    // it.
    if (is_signed_app13(s)) return true;
    if (!segment_written && !(s.marker >= 0xE0 && s.marker <= 0xEF)) {
      out.append(segment);
      segment_written = true;
    }
    if (!mpf && s.marker == kApp2 && s.payload.starts_with(kMpfSignature)) {
      // 4 covers the marker and length field. `out.size()` is the segment's new start only until
      // the append below, so the position has to be taken first.
      const std::size_t payload_offset = 4 + kMpfSignature.size();
      mpf = MpfIndex{s.start + payload_offset, out.size() + payload_offset,
                     s.payload.size() - kMpfSignature.size()};
    }
    out.append(original.substr(s.start, s.end - s.start));
    return true;
  });
  // Reached when no segment other than APPn or signed APP13 came before the scan.
  if (end.stop == WalkStop::kStartOfScan && !segment_written) {
    out.append(segment);
    segment_written = true;
  }
  // Copies from wherever the walk stopped, so a header that ends in a malformed segment still
  // keeps its remaining bytes.
  out.append(original.substr(end.position));
  // The walk ended early without finding a place, so the segment goes right after SOI. That pushes
  // a recorded index back by the segment's length.
  if (!segment_written) {
    out.insert(2, segment);
    if (mpf) mpf->new_tiff += segment.size();
  }

  if (mpf) {
    // Everything after the header is copied unchanged, so the images that follow the main
    // image moved by the change in length minus the change in the index's own position.
    const auto length_delta =
        static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(original.size());
    // MPF offsets count from the index's TIFF header. If 100 bytes are added after the index,
    // offsets grow by 100; if added before it, the index moves along and the offset delta is 0.
    // The main image grows by 100 in both cases, which is why either delta triggers the update.
    const std::int64_t offset_delta = length_delta - (static_cast<std::int64_t>(mpf->new_tiff) -
                                                      static_cast<std::int64_t>(mpf->old_tiff));
    if (offset_delta != 0 || length_delta != 0) {
      shift_mpf_offsets(out, mpf->new_tiff, mpf->tiff_length, offset_delta, length_delta);
    }
  }
  return out;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // The leading dot is removed because `replace_extension` puts one back. A bare trailing dot
  // leaves nothing and also falls back to "jpg".
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || util::to_valid_utf8(extension) != extension) extension = "jpg";
  std::filesystem::path temp = path;
  temp.replace_extension(extension + ".bctmp");
  return temp;
}

util::Status write_iptc(const std::filesystem::path& path, const util::Json& fields) {
  const std::string shown = path_text(path);
  // A linked original is rewritten where it really is; the link itself stays a link.
  std::filesystem::path target = path;
  std::error_code link_error;
  // Renaming over a link would replace the link itself. Resolving comes before locking so that the
  // lock is taken on the real file. A link that cannot be resolved stays as given, and `stat`
  // below reports the failure.
  if (std::filesystem::is_symlink(path, link_error)) {
    std::error_code resolve_error;
    if (auto resolved = std::filesystem::canonical(path, resolve_error); !resolve_error) {
      target = resolved;
    }
  }
  // Rewrites of one file never interleave, from reading it to renaming the new one in place.
  auto lock = util::lock_replacements_of(target);

  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return util::fail(fmt::format("read {}: {}", shown, util::os_error_text(errno)));
  }
  // Refuses folders, pipes and devices before anything is read; a pipe, for example, could block
  // the read.
  if (!S_ISREG(info.st_mode)) {
    return util::fail(fmt::format("read {}: not a regular file", shown));
  }
  auto original = util::read_file(target);
  if (!original) {
    return util::fail(fmt::format("read {}: {}", shown, original.error().message()));
  }
  // Done before the temporary file is begun, so a non-JPEG or oversized data fails without leaving
  // one behind.
  auto rewritten = rewrite_jpeg(*original, fields, shown);
  if (!rewritten) return util::fail(rewritten.error());

  const std::filesystem::path temp = temp_path_for(target);
  const auto write_failed = [&](const util::Error& cause) {
    return util::fail(fmt::format("write tmp {}: {}", path_text(temp), cause.message()));
  };
  // The mask strips the file type and keeps the permission, set-id and sticky bits. The temporary
  // file sits in the target's own folder, as a rename needs both names on one file system.
  auto replacement = util::FileReplacement::begin(
      target, {.fsync = true, .mode = info.st_mode & 07777, .temporary = temp});
  if (!replacement) return write_failed(replacement.error());
  // The order is fixed: write, finish writing, then commit, so that the rename only ever exposes
  // complete content.
  if (auto written = replacement->write(*rewritten); !written) return write_failed(written.error());
  if (auto finished = replacement->finish_writing(); !finished) {
    return write_failed(finished.error());
  }
  if (auto renamed = replacement->commit(); !renamed) {
    return util::fail(fmt::format("rename tmp {}: {}", shown, renamed.error().message()));
  }
  return {};
}

}  // namespace iptc
