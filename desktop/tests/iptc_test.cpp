/*
 * Checks how IPTC fields are written into JPEG files and read back, byte by byte against
 * hand-built segments and with exiftool as an independent reader and writer. The helpers build
 * test files from the inside out: datasets form an IIM block, the block goes into an image
 * resource, the resource into an APP13 segment, and the segment into the header of a small
 * generated JPEG. The writer tests compare the segments, pixels and fields before and after a
 * write, and the reader tests compare extracted fields with expected JSON. Files on disk live in a
 * temporary folder of each test.
 */
#include "iptc/iptc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"

namespace {
using namespace std::string_literals;

using testing_support::iim_dataset;
using testing_support::image_resource;
using testing_support::photoshop_segment;
using testing_support::read_file;
using testing_support::segment;
using testing_support::TempDir;
using testing_support::write_file;
using util::Json;

// A segment begins with FF, the marker byte and a two-byte length, so its payload starts at 4; the
// signature is 14 bytes with its final zero, which makes 18 the least size. The explicit 14 keeps
// that zero, which a plain literal would lose.
bool is_signed_app13(const std::string& s) {
  return s.size() >= 18 && static_cast<unsigned char>(s[1]) == 0xED &&
         s.compare(4, 14, std::string("Photoshop 3.0\0", 14)) == 0;
}

// True for the markers E0 to EF. The cast is needed because char may be signed, and E1 would then
// compare as a negative number.
bool is_app(const std::string& s) {
  const auto marker = static_cast<unsigned char>(s[1]);
  return marker >= 0xE0 && marker <= 0xEF;
}

// ICC profiles use the marker E2 too, so the signature has to decide.
bool is_mpf(const std::string& s) {
  return static_cast<unsigned char>(s[1]) == 0xE2 && s.compare(4, 4, std::string("MPF\0", 4)) == 0;
}

// An IIM block with the given datasets, as one IPTC resource in one signed APP13.
std::string iptc_segment(const std::vector<std::string>& datasets, std::string_view name = "") {
  std::string iim;
  // The order given is the order in the block, which matters to the cases about repeated datasets.
  for (const auto& d : datasets) iim += d;
  return photoshop_segment(image_resource(0x0404, name, iim));
}

// Inserts segments into a base JPEG after its first `after` header segments.
std::string with_segments(const std::string& base, std::size_t after,
                          const std::vector<std::string>& inserted) {
  auto parts = testing_support::split_jpeg(base);
  // With `after` = 1 the new segments follow the JFIF APP0 of the generated file. It must not
  // exceed the number of header segments.
  parts.segments.insert(parts.segments.begin() + static_cast<std::ptrdiff_t>(after),
                        inserted.begin(), inserted.end());
  return parts.join();
}

// Highest byte first, using the low 16 bits only: 0x2A gives 00 2A.
std::string be16(std::uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(std::uint32_t v) {
  return be16(v >> 16) + be16(v & 0xFFFF);
}

// A main JPEG carrying an MPF index (after APP0 and EXIF) that points at `second`, appended
// after its EOI, as a camera writes a preview image.
std::string with_mpf(const std::string& base, const std::string& second) {
  auto parts = testing_support::split_jpeg(base);
  const auto mpf_segment = [&](std::uint32_t main_size, std::uint32_t second_offset) {
    // The big-endian TIFF header takes 8 bytes, and its offset 8 points at a directory of three
    // entries.
    std::string tiff = "MM" + be16(0x2A) + be32(8) + be16(3);
    tiff += be16(0xB000) + be16(7) + be32(4) + "0100";
    tiff += be16(0xB001) + be16(4) + be32(1) + be32(2);
    // The image list is 32 bytes, two images of 16 each. It starts at 50: 8 for the header, 2 for
    // the entry count, 3 x 12 for the entries and 4 for the link to a next directory.
    tiff += be16(0xB002) + be16(7) + be32(32) + be32(50);
    tiff += be32(0);
    // The main image has offset 0; the second one's offset is counted from the TIFF header and not
    // from the start of the file.
    tiff += be32(0x20030000) + be32(main_size) + be32(0) + be16(0) + be16(0);
    tiff += be32(0x00010001) + be32(static_cast<std::uint32_t>(second.size())) +
            be32(second_offset) + be16(0) + be16(0);
    return segment(0xE2, std::string("MPF\0", 4) + tiff);
  };
  // Sizes do not depend on the values, so build once to measure, then with the real values.
  parts.segments.insert(parts.segments.begin() + 1, mpf_segment(0, 0));
  // Where the TIFF header lies in the file: 2 bytes of SOI, the first segment, then 8 for the
  // marker, the length and "MPF\0". This holds because the index is inserted directly after the
  // first segment.
  std::size_t tiff_at = 2 + parts.segments[0].size() + 8;
  const auto main_size = static_cast<std::uint32_t>(parts.join().size());
  // The second image starts where the main one ends. With a main size of 1000 and an 18-byte first
  // segment, the TIFF header is at 28 and the offset is 972.
  parts.segments[1] = mpf_segment(main_size, main_size - static_cast<std::uint32_t>(tiff_at));
  return parts.join() + second;
}

// exiftool's names for the keys of the field table.
const std::map<std::string, std::string>& exiftool_names() {
  // Keys without an entry here are left out of what exiftool is expected to show.
  static const std::map<std::string, std::string> names{
      {"title", "ObjectName"},
      {"fixture_id", "FixtureIdentifier"},
      {"keywords", "Keywords"},
      {"instructions", "SpecialInstructions"},
      {"date_created", "DateCreated"},
      {"time_created", "TimeCreated"},
      {"byline", "By-line"},
      {"byline_title", "By-lineTitle"},
      {"city", "City"},
      {"sub_location", "Sub-location"},
      {"province", "Province-State"},
      {"country_code", "Country-PrimaryLocationCode"},
      {"country", "Country-PrimaryLocationName"},
      {"trans_ref", "OriginalTransmissionReference"},
      {"headline", "Headline"},
      {"credit", "Credit"},
      {"source", "Source"},
      {"copyright", "CopyrightNotice"},
      {"caption", "Caption-Abstract"},
      {"caption_writer", "Writer-Editor"},
  };
  return names;
}

// Has each key of the name table except date_created and time_created, with many values outside
// ASCII to show that UTF-8 survives. The keywords become one dataset for each element, and "event"
// must not be written at all.
Json full_fields() {
  return Json{
      {"title", "Final whistle"},
      {"fixture_id", "FIX-A"},
      {"keywords", {"football", "Zürich", "derby — night"}},
      {"instructions", "Embargo until noon"},
      {"byline", "Ana Ríos"},
      {"byline_title", "Staff photographer"},
      {"city", "Portsby"},
      {"sub_location", "North stand"},
      {"province", "Eastshire"},
      {"country_code", "GBR"},
      {"country", "United Kingdom"},
      {"trans_ref", "TR-xy"},
      {"headline", "Match day “derby”"},
      {"credit", "Agency Ñ"},
      {"source", "Own"},
      {"copyright", "© Ana Ríos"},
      {"caption", "Fans cheer — 日本語 too"},
      {"caption_writer", "ed"},
      {"event", "not a table key"},
  };
}

// One input for the writer test. The original is built by a function because it depends on a base
// JPEG made anew for each case.
struct WriterCase {
  std::string name;
  // Makes the original from a base JPEG (and the folder, for extra tools).
  std::function<std::string(const std::string& base, const std::filesystem::path& dir)> original;
  Json fields;
  Json expected_exiftool;  // the fields exiftool must read back (exiftool names)
  // More options for making the base JPEG; the default lets most cases leave it out.
  std::vector<std::string> convert_extra = {};
};

// Renames the table keys to exiftool's names and skips the others, so "event" never appears in an
// expectation.
Json exiftool_view(const Json& fields) {
  Json expected = Json::object();
  for (const auto& [key, value] : fields.items()) {
    auto name = exiftool_names().find(key);
    if (name == exiftool_names().end()) continue;
    expected[name->second] = value;
  }
  return expected;
}

// Each case goes through the same checks: the segments kept, the picture unchanged, a second write
// without effect, and the same fields seen by exiftool and by our own reader.
TEST(IptcWriter, KeepsEverySegmentAndTheImageAndExiftoolReadsBackTheFields) {
  // The explicit lengths here and below keep the zero bytes inside the signatures.
  const std::string icc =
      segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(200, 'p'));
  const std::string xmp = segment(
      0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/"
                "02/22-rdf-syntax-ns#'><rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>");
  // A little-endian TIFF header whose directory at offset 8 has no entries, the least that can
  // stand for EXIF.
  const std::string exif = segment(
      0xE1, std::string("Exif\0\0", 6) + "II" + std::string("\x2A\0\x08\0\0\0\0\0\0\0\0\0", 12));
  // These values must be gone after the write.
  const std::string old_iptc =
      iptc_segment({iim_dataset(2, 120, "old caption"), iim_dataset(2, 25, "old")});
  // The odd length of 301 calls for a pad byte before the next resource.
  const std::string thumb_resource = image_resource(0x040C, "", std::string(301, 't'));
  // A plain dataset holds at most 32767 bytes. The euro sign takes three bytes, 32765 to 32767
  // counted from zero, so a cut at 32767 would leave two of them; the writer has to step back to
  // 32765. The 7232 letters after it bring the total to 40000.
  std::string long_caption = std::string(32765, 'a') + "€" + std::string(40000 - 32768, 'b');
  ASSERT_EQ(long_caption.size(), 40000u);

  const std::vector<WriterCase> cases{
      {"jfif_exif_icc_xmp",
       [&](const std::string& base, auto&) {
         return with_segments(base, 1, {exif, icc, xmp});
       },
       full_fields(), exiftool_view(full_fields())},
      {"dqt_right_after_soi",
       [&](const std::string& base, auto&) {
         auto parts = testing_support::split_jpeg(base);
         parts.segments.erase(parts.segments.begin());  // drop JFIF APP0
         return parts.join();
       },
       Json{{"caption", "x"}}, Json{{"Caption-Abstract", "x"}}},
      {"two_photoshop_segments",
       [&](const std::string& base, auto&) {
         // The two signed segments hold a caption, a keyword, a thumbnail and a headline between
         // them. All of it gives way to a single new block.
         return with_segments(
             base, 1,
             {old_iptc,
              photoshop_segment(thumb_resource +
                                image_resource(0x0404, "", iim_dataset(2, 105, "old head")))});
       },
       Json{{"headline", "new"}, {"keywords", {"k1", "k2"}}},
       Json{{"Headline", "new"}, {"Keywords", {"k1", "k2"}}}},
      {"unsigned_app13_kept",
       [&](const std::string& base, auto&) {
         // The same marker without the Photoshop signature belongs to another format and has to
         // stay.
         return with_segments(base, 1, {segment(0xED, "Adobe_CM\0\x01"), old_iptc});
       },
       Json{{"city", "Ålesund"}}, Json{{"City", "Ålesund"}}},
      {"com_and_dri",
       [&](const std::string& base, auto&) {
         // Neither a comment nor a restart interval is an APPn segment, so the block has to go in
         // front of both.
         return with_segments(base, 1, {segment(0xFE, "a comment"), segment(0xDD, be16(0))});
       },
       Json{{"byline", "B"}}, Json{{"By-line", "B"}}},
      {"progressive",
       [&](const std::string& base, auto&) { return base; },
       Json{{"caption", "progressive"}},
       Json{{"Caption-Abstract", "progressive"}},
       {"-interlace", "JPEG"}},
      {"trailer_after_eoi",
       [&](const std::string& base, auto&) { return base + "TRAILER\xFF\xD9 bytes"; },
       Json{{"credit", "C"}}, Json{{"Credit", "C"}}},
      {"mpf_second_image",
       [&](const std::string& base, const std::filesystem::path& dir) {
         // The block makes the main image longer, so the index must be adjusted or it would no
         // longer point at the second image.
         return with_mpf(with_segments(base, 1, {exif}), testing_support::make_jpeg(dir, 32, 24));
       },
       full_fields(), exiftool_view(full_fields())},
      {"long_caption_cut_at_character", [&](const std::string& base, auto&) { return base; },
       Json{{"caption", long_caption}}, Json{{"Caption-Abstract", std::string(32765, 'a')}}},
      {"empty_map",
       [&](const std::string& base, auto&) { return with_segments(base, 1, {old_iptc}); },
       Json::object(), Json::object()},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = testing_support::make_jpeg(dir.path(), 64, 48, c.convert_extra);
    const std::string original = c.original(base, dir.path());
    const auto file = dir / "photo.jpg";
    write_file(file, original);
    // The write below replaces photo.jpg, so the pixel and preview comparisons need this copy.
    write_file(dir / "original.jpg", original);

    ASSERT_TRUE(iptc::write_iptc(file, c.fields));
    const std::string once = read_file(file);

    // Every other segment kept in order, the new one after the leading APPn segments.
    const auto before = testing_support::split_jpeg(original);
    const auto after = testing_support::split_jpeg(once);
    std::vector<std::string> kept;
    for (const auto& s : before.segments) {
      // Every signed APP13 is expected to go, whatever resources it holds; those without the
      // signature are kept.
      if (!is_signed_app13(s)) kept.push_back(s);
    }
    // The count of APPn segments at the front of the kept ones is also the index of the new block.
    // With JFIF, EXIF, ICC and XMP in front it is 4; for the comment case it is 1.
    std::size_t leading_app = 0;
    while (leading_app < kept.size() && is_app(kept[leading_app])) ++leading_app;
    ASSERT_EQ(after.segments.size(), kept.size() + 1);
    EXPECT_TRUE(is_signed_app13(after.segments[leading_app]));
    for (std::size_t i = 0, j = 0; i < kept.size(); ++i, ++j) {
      // j steps over the new block, so from there on kept[i] is compared with the segment one
      // place further.
      if (j == leading_app) ++j;
      if (is_mpf(kept[i])) continue;  // offsets adjusted, checked through exiftool below
      EXPECT_EQ(after.segments[j], kept[i]) << "segment " << i;
    }
    // Covers everything from the start of the scan, so a trailer or a second image must be copied
    // byte for byte.
    EXPECT_EQ(after.scan_and_rest, before.scan_and_rest);
    EXPECT_EQ(testing_support::decode_pixels(file),
              testing_support::decode_pixels(dir / "original.jpg"));

    // Idempotent.
    ASSERT_TRUE(iptc::write_iptc(file, c.fields));
    // The old block is replaced and not added to, which makes the second result identical.
    EXPECT_EQ(read_file(file), once);
    EXPECT_FALSE(std::filesystem::exists(dir / "photo.jpg.bctmp"));

    Json read_back = testing_support::exiftool_json(file, {"-IPTC:all"});
    // The character set marker is written even when there are no fields, as the empty case shows.
    // It is then removed, because the expectations list only the fields.
    EXPECT_EQ(read_back.value("CodedCharacterSet", ""), "UTF8");
    read_back.erase("SourceFile");
    read_back.erase("CodedCharacterSet");
    EXPECT_EQ(read_back, c.expected_exiftool);

    // Our own reader agrees on the table keys.
    Json table_only = Json::object();
    for (const auto& [key, value] : c.fields.items()) {
      if (iptc::dataset_for_key(key) != 0) table_only[key] = value;
    }
    // Our reader sees the shortened caption too, since the cut happened on writing.
    if (c.name == "long_caption_cut_at_character") table_only["caption"] = std::string(32765, 'a');
    EXPECT_EQ(iptc::extract(file).fields, table_only);

    if (c.name == "mpf_second_image") {
      // With -b exiftool prints the raw bytes of the second image, which it finds through the
      // index. A wrong offset would give other bytes or none.
      const std::string second_before = testing_support::run_tool(
          {"exiftool", "-b", "-PreviewImage", (dir / "original.jpg").string()});
      const std::string second_after =
          testing_support::run_tool({"exiftool", "-b", "-PreviewImage", file.string()});
      EXPECT_FALSE(second_before.empty());
      EXPECT_EQ(second_after, second_before);
      // The index also tells the main image's new length, and where the preview now starts.
      const Json mpf = testing_support::exiftool_json(file, {"-MPF:all", "-n", "-G1"});
      // The preview starts directly after the main image and runs to the end of the file, so the
      // rest is the main image's length and also the preview's start.
      const auto main_length = static_cast<int>(once.size() - second_before.size());
      EXPECT_EQ(mpf.value("MPImage1:MPImageLength", 0), main_length);
      EXPECT_EQ(mpf.value("MPImage2:MPImageStart", 0), main_length);
    }
  }
}

// Uses tiny hand-made headers, so the whole output can be compared and not just the fields.
TEST(IptcWriter, PlacesTheBlockWhereTheHeaderWalkAllows) {
  const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  const std::string dqt = segment(0xDB, std::string(65, '\x01'));
  const std::string app1 = segment(0xE1, "late app1");
  // The s suffix keeps the zero byte, at which a plain literal would end.
  const std::string sos_and_rest = "\xFF\xDA\x00\x02scan\xFF\xD9"s;
  // The block alone: what the writer puts between SOI and an SOS with nothing before it.
  const std::string minimal = "\xFF\xD8\xFF\xDA\x00\x02"s;
  const std::string whole = iptc::rewrite_jpeg(minimal, Json{{"city", "X"}}, "x").value();
  ASSERT_TRUE(whole.ends_with(minimal.substr(2)));
  // The output is SOI, the block, then the rest of the input, so the difference in size is the
  // length of the block.
  const std::string block = whole.substr(2, whole.size() - minimal.size());
  // A header that can be walked gets the block after its leading APPn segments, or after a
  // standalone marker such as FF D0, which has no length. When the walk breaks off, the block goes
  // straight after SOI, before the APP0 that was already passed. That happens with the bytes 01 02
  // in place of a marker, and with a DQT whose length 0x4000 runs past the end.
  const struct {
    std::string name, original, expected;
  } cases[] = {
      {"after_app0_before_dqt", "\xFF\xD8" + app0 + dqt + sos_and_rest,
       "\xFF\xD8" + app0 + block + dqt + sos_and_rest},
      {"app1_after_dqt", "\xFF\xD8" + dqt + app1 + sos_and_rest,
       "\xFF\xD8" + block + dqt + app1 + sos_and_rest},
      {"no_marker_after_soi", "\xFF\xD8garbage bytes", "\xFF\xD8" + block + "garbage bytes"},
      {"only_app_segments_then_end", "\xFF\xD8" + app0 + "\x01\x02",
       "\xFF\xD8" + block + app0 + "\x01\x02"},
      {"standalone_markers_copied", "\xFF\xD8\xFF\xD0" + dqt + sos_and_rest,
       "\xFF\xD8\xFF\xD0" + block + dqt + sos_and_rest},
      {"segment_past_end", "\xFF\xD8" + app0 + "\xFF\xDB\x40\x00short"s,
       "\xFF\xD8" + block + app0 + "\xFF\xDB\x40\x00short"s},
  };
  for (const auto& c : cases) {
    auto out = iptc::rewrite_jpeg(c.original, Json{{"city", "X"}}, "x");
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  // The block itself: 1:90 UTF-8 marker, then the one dataset, in one IPTC resource.
  const std::string iim = iim_dataset(1, 90, "\x1B%G") + iim_dataset(2, 90, "X");
  EXPECT_EQ(block, photoshop_segment(image_resource(0x0404, "", iim)));
}

TEST(IptcWriter, BuildsDatasetsByValueType) {
  const Json fields = {
      {"caption", ""},
      {"keywords", "single"},
      {"credit", 42},
      {"city", {"a", 1, "b"}},
      {"byline", true},
      {"headline", nullptr},
      {"source", Json::object()},
      {"Caption", "wrong case"},
      {"title", 1.5},
  };
  // Datasets come out by number and not in the order of the keys. Numbers are written as text, and
  // an array gives one dataset for each string, so the 1 between "a" and "b" is skipped. true,
  // null, the object and the key in the wrong case give nothing, while the empty caption still
  // gives an empty dataset.
  const std::string expected = iim_dataset(1, 90, "\x1B%G") + iim_dataset(2, 5, "1.5") +
                               iim_dataset(2, 25, "single") + iim_dataset(2, 90, "a") +
                               iim_dataset(2, 90, "b") + iim_dataset(2, 110, "42") +
                               iim_dataset(2, 120, "");
  EXPECT_EQ(iptc::build_iim(fields), expected);
}

// In each failure the error says which step failed, and the original bytes stay in place.
TEST(IptcWriter, RefusesWhatItCannotWriteAndLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string jpeg = testing_support::make_jpeg(dir.path(), 16, 16);

  // Two full-length texts make a resource larger than one APP13 segment can hold.
  const auto big = dir / "big.jpg";
  write_file(big, jpeg);
  // Each text is first cut to 32767 bytes. Two of them make 65534 before any header, and a
  // segment's 16-bit length, which counts its own two bytes, leaves room for 65533.
  auto too_large = iptc::write_iptc(
      big, Json{{"caption", std::string(33000, 'c')}, {"headline", std::string(33000, 'h')}});
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().message().find("IPTC data too large for one APP13 segment"),
            std::string::npos);
  EXPECT_EQ(read_file(big), jpeg);

  const auto text = dir / "notes.jpg";
  write_file(text, "not a jpeg at all");
  auto not_jpeg = iptc::write_iptc(text, Json{{"caption", "x"}});
  ASSERT_FALSE(not_jpeg);
  EXPECT_EQ(not_jpeg.error().message(), "not a JPEG: " + text.string());
  EXPECT_EQ(read_file(text), "not a jpeg at all");

  // With no file to read, the error comes from the reading step, before anything is written.
  auto missing = iptc::write_iptc(dir / "missing.jpg", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().message().starts_with("read " + (dir / "missing.jpg").string() + ": "))
      << missing.error().message();

  // The temporary name is taken by a folder: the write fails before the original is touched.
  const auto blocked = dir / "blocked.jpg";
  write_file(blocked, jpeg);
  // The inner folder keeps the outer one from being empty, so an ordinary delete cannot clear the
  // name.
  std::filesystem::create_directories(dir / "blocked.jpg.bctmp" / "inside");
  auto write_failed = iptc::write_iptc(blocked, Json{{"caption", "x"}});
  ASSERT_FALSE(write_failed);
  EXPECT_TRUE(write_failed.error().message().starts_with(
      "write tmp " + (dir / "blocked.jpg.bctmp").string() + ": "))
      << write_failed.error().message();
  EXPECT_EQ(read_file(blocked), jpeg);
  EXPECT_TRUE(std::filesystem::exists(dir / "blocked.jpg.bctmp" / "inside"));
}

// The suffix is added after the extension. A name without one gets .jpg first, and so does a name
// whose extension is not valid UTF-8, like the last case.
TEST(IptcWriter, TemporaryFileNames) {
  const struct {
    std::string path, temp;
  } cases[] = {
      {"/p/IMG_0001.JPG", "/p/IMG_0001.JPG.bctmp"}, {"/p/scan", "/p/scan.jpg.bctmp"},
      {"/p/photo", "/p/photo.jpg.bctmp"},           {"/p/a.b.jpeg", "/p/a.b.jpeg.bctmp"},
      {"/p/odd.\xff", "/p/odd.jpg.bctmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(iptc::temp_path_for(c.path).string(), c.temp);
}

// The link and the real file lie in different folders, which shows where the temporary file is
// made and which of the two gets replaced.
TEST(IptcWriter, RewritesSafelyThroughLinksStaleFilesAndPermissions) {
  TempDir dir;
  const std::string jpeg = testing_support::make_jpeg(dir.path(), 16, 16);
  const auto real = dir / "store" / "real.jpg";
  write_file(real, jpeg);
  ::chmod(real.c_str(), 0640);
  const auto link = dir / "link.jpg";
  std::filesystem::create_symlink(real, link);

  // A link planted at the temporary name must not redirect the write into another file.
  const auto victim = dir / "victim.txt";
  write_file(victim, "keep me");
  std::filesystem::create_symlink(victim, dir / "store" / "real.jpg.bctmp");

  ASSERT_TRUE(iptc::write_iptc(link, Json{{"caption", "through the link"}}));
  // Renaming over the link itself would turn it into a regular file and leave the real one with
  // its old contents.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(iptc::extract(real).fields, (Json{{"caption", "through the link"}}));
  EXPECT_EQ(read_file(victim), "keep me");
  // The stale link is gone as well, since its name was used for the new file and then renamed
  // away.
  EXPECT_FALSE(std::filesystem::exists(dir / "store" / "real.jpg.bctmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "link.jpg.bctmp"));
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The mask removes the file type bits. A newly created file would get its mode from the umask,
  // so 0640 has to be carried over.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Two field sets of different length are written to one file in turn. Since each write replaces
// all fields, the end result has to be exactly one of them; a caption beside a headline would be a
// mixture.
TEST(IptcWriter, ConcurrentRewritesOfOneFileNeverInterleave) {
  TempDir dir;
  const auto file = dir / "shared.jpg";
  write_file(file, testing_support::make_jpeg(dir.path(), 32, 32));
  const Json a{{"caption", std::string(5000, 'a')}, {"keywords", {"a"}}};
  const Json b{{"headline", std::string(7000, 'b')}};
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Threads 1 and 3 write a, threads 0 and 2 write b, 100 writes in all. Failures are counted in
  // an atomic because several threads may add to it.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (!iptc::write_iptc(file, t % 2 ? a : b)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  const Json read = iptc::extract(file).fields;
  EXPECT_TRUE(read == a || read == b) << read.dump().substr(0, 80);
  EXPECT_FALSE(std::filesystem::exists(dir / "shared.jpg.bctmp"));
}

TEST(IptcReader, HandBuiltBlocks) {
  const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  const std::string tail = "\xFF\xDA\x00\x02scan\xFF\xD9"s;
  // Puts the segments between the APP0 and the scan in the order given, so a case can decide which
  // block is met first.
  const auto jpeg = [&](const std::vector<std::string>& segments) {
    std::string out = "\xFF\xD8" + app0;
    for (const auto& s : segments) out += s;
    return out + tail;
  };
  // Without the 1:90 marker the bytes are read as Latin-1, so E9 becomes é. For a repeated dataset
  // the first value wins, also across segments, while keywords are gathered from all of them. A
  // length with its top bit set, such as 80 04, announces an extended length; reading of that
  // resource ends there, which loses the byline after it but keeps the caption before it.
  const struct {
    std::string name, file;
    Json expected;
  } cases[] = {
      {"latin1_without_marker",
       jpeg({iptc_segment({iim_dataset(2, 120, "Caf\xE9"), iim_dataset(2, 90, "K\xF8")})}),
       Json{{"caption", "Café"}, {"city", "Kø"}}},
      {"utf8_kept_and_nothing_trimmed",
       jpeg({iptc_segment(
           {iim_dataset(1, 90, "\x1B%G"), iim_dataset(2, 120, std::string("  Café\0 ", 9))})}),
       Json{{"caption", std::string("  Café\0 ", 9)}}},
      {"two_signed_segments",
       jpeg({iptc_segment({iim_dataset(2, 120, "first"), iim_dataset(2, 25, "a")}),
             iptc_segment({iim_dataset(2, 120, "second"), iim_dataset(2, 25, "b"),
                           iim_dataset(2, 25, "c")})}),
       Json{{"caption", "first"}, {"keywords", {"a", "b", "c"}}}},
      {"repeat_in_one_resource_first_wins",
       jpeg({iptc_segment({iim_dataset(2, 105, "one"), iim_dataset(2, 105, "two")})}),
       Json{{"headline", "one"}}},
      {"odd_and_even_names_and_padding",
       jpeg({photoshop_segment(image_resource(0x03ED, "abc", std::string(7, 'r')) +
                               image_resource(0x0404, "ab", iim_dataset(2, 5, "odd")) +
                               image_resource(0x0404, "", iim_dataset(2, 22, "even")))}),
       Json{{"title", "odd"}, {"fixture_id", "even"}}},
      {"extended_length_stops_the_resource",
       jpeg({iptc_segment({iim_dataset(2, 120, "kept"),
                           std::string("\x1C\x02\x69\x80\x04", 5) + "1234",
                           iim_dataset(2, 80, "lost")})}),
       Json{{"caption", "kept"}}},
      {"other_records_and_datasets_ignored",
       jpeg({iptc_segment({iim_dataset(1, 5, "envelope"), iim_dataset(2, 0, "\x00\x04"),
                           iim_dataset(2, 121, "x"), iim_dataset(3, 120, "r3"),
                           iim_dataset(2, 116, "©")})}),
       Json{{"copyright", "©"}}},
      {"thumbnail_resource_before_iptc",
       jpeg({photoshop_segment(image_resource(0x040C, "", std::string(99, 't')) +
                               image_resource(0x0404, "", iim_dataset(2, 110, "credit")))}),
       Json{{"credit", "credit"}}},
      {"resource_running_past_block",
       jpeg({photoshop_segment(
           image_resource(0x0404, "", iim_dataset(2, 110, "credit")).substr(0, 20))}),
       Json::object()},
      {"unsigned_app13_ignored",
       jpeg(
           {segment(0xED, "Photoshop 3.1" + image_resource(0x0404, "", iim_dataset(2, 110, "c")))}),
       Json::object()},
      {"after_sos_not_read", "\xFF\xD8" + tail + iptc_segment({iim_dataset(2, 120, "late")}),
       Json::object()},
      {"not_a_jpeg", "GIF89a" + iptc_segment({iim_dataset(2, 120, "x")}), Json::object()},
      {"too_short", "\xFF\xD8\xFF\xED\x00"s, Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iptc::extract_from_bytes(c.file).fields, c.expected) << c.name;
  }
  // A file that cannot be read gives an empty result and not an error.
  EXPECT_TRUE(iptc::extract("/nonexistent/file.jpg").empty());
}

// Here exiftool is the writer, so a mistake that our own writer and reader share would show.
TEST(IptcReader, ReadsWhatExiftoolWrote) {
  TempDir dir;
  const auto file = dir / "tagged.jpg";
  write_file(file, testing_support::make_jpeg(dir.path(), 32, 24));
  testing_support::run_tool({"exiftool", "-overwrite_original", "-codedcharacterset=utf8",
                             "-IPTC:Caption-Abstract=Ünïcødé caption", "-IPTC:Keywords=one",
                             "-IPTC:Keywords=twö", "-IPTC:By-line=Ana",
                             "-IPTC:Province-State=Eastshire", "-IPTC:DateCreated=2026:08:31",
                             file.string()});
  // The date is given to exiftool with colons, but IPTC stores eight digits, and the reader
  // returns them as stored.
  const Json expected{{"caption", "Ünïcødé caption"},
                      {"keywords", {"one", "twö"}},
                      {"byline", "Ana"},
                      {"province", "Eastshire"},
                      {"date_created", "20260831"}};
  EXPECT_EQ(iptc::extract(file).fields, expected);

  // Latin-1 as exiftool writes it when told that is the character set.
  const auto latin = dir / "latin.jpg";
  write_file(latin, testing_support::make_jpeg(dir.path(), 32, 24));
  // The ü is stored as the single byte FC, so the reader has to convert it to UTF-8.
  testing_support::run_tool({"exiftool", "-overwrite_original", "-charset", "iptc=Latin",
                             "-IPTC:City=Zürich", latin.string()});
  EXPECT_EQ(iptc::extract(latin).fields, (Json{{"city", "Zürich"}}));
}

TEST(IptcJson, CompactRawUtf8SortedKeys) {
  iptc::Iptc map;
  EXPECT_EQ(map.to_json_string(), "{}");
  map.fields["title"] = "Zürich \"q\" \\ \n\x01";
  map.fields["keywords"] = {"b", "a"};
  map.fields["caption"] = "日本";
  EXPECT_EQ(map.to_json_string(),
            "{\"caption\":\"日本\",\"keywords\":[\"b\",\"a\"],\"title\":\"Zürich \\\"q\\\" \\\\ "
            "\\n\\u0001\"}");
}

}  // namespace
