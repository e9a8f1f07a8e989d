/*
 * Checks how rating, label and the panorama flag are read from XMP, first from bare packet
 * strings, then from JPEG bytes, then from files on disk. Helpers wrap attributes in a packet and
 * a packet in a JPEG segment, so a case states just what differs. Input that yields no usable
 * field gives an empty XmpFields rather than an error. The last test needs exiftool and
 * ImageMagick's convert installed.
 */
#include "xmp/xmp.h"

#include <gtest/gtest.h>

#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"

namespace {

using testing_support::segment;
using testing_support::TempDir;
using xmp::XmpFields;

// The wrapper quotes its own attributes with single quotes, while most cases pass theirs in double
// quotes, the form the parser recognises.
std::string packet_with(const std::string& description_attributes, const std::string& body = "") {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description " +
         description_attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string xmp_segment(const std::string& packet) {
  // The identifier is 28 characters plus a NUL that belongs to it. The explicit length 29 keeps
  // that NUL, which a plain literal conversion would drop.
  return segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

TEST(XmpPacket, RatingLabelAndPanoramaCases) {
  // Expected values are rating, label and panorama flag. Ratings are parsed as signed 64-bit
  // integers and then clamped to 0..5: the largest such integer gives 5, while one more fails to
  // parse and gives nothing. An attribute that is present but unusable still hides the element.
  // The panorama flag needs the projection attribute and the word "equirectangular" in any case,
  // but the word may stand elsewhere in the packet, even after "not".
  const struct {
    std::string name, packet;
    XmpFields expected;
  } cases[] = {
      {"rating_3", packet_with("xmp:Rating=\"3\""), {3, {}, false}},
      {"rating_spaces", packet_with("xmp:Rating=\" 4 \""), {4, {}, false}},
      {"rating_plus", packet_with("xmp:Rating=\"+2\""), {2, {}, false}},
      {"rating_negative_clamped", packet_with("xmp:Rating=\"-1\""), {0, {}, false}},
      {"rating_high_clamped", packet_with("xmp:Rating=\"7\""), {5, {}, false}},
      {"rating_largest_clamped", packet_with("xmp:Rating=\"9223372036854775807\""), {5, {}, false}},
      {"rating_beyond_64_bits", packet_with("xmp:Rating=\"9223372036854775808\""), {}},
      {"rating_fraction", packet_with("xmp:Rating=\"2.5\""), {}},
      {"rating_empty", packet_with("xmp:Rating=\"\""), {}},
      {"rating_two_signs", packet_with("xmp:Rating=\"+-2\""), {}},
      {"attribute_found_first_no_element_fallback",
       packet_with("xmp:Rating=\"x\"", "<xmp:Rating>3</xmp:Rating>"),
       {}},
      {"element_only", packet_with("a=\"b\"", "<xmp:Rating>5</xmp:Rating>"), {5, {}, false}},
      {"single_quotes_not_recognised", packet_with("xmp:Rating='4'"), {}},
      {"label_trimmed", packet_with("xmp:Label=\"  Red \""), {{}, "Red", false}},
      {"label_blank", packet_with("xmp:Label=\"   \""), {}},
      {"label_entities_kept", packet_with("xmp:Label=\"R&amp;D\""), {{}, "R&amp;D", false}},
      {"label_element", packet_with("", "<xmp:Label>Green</xmp:Label>"), {{}, "Green", false}},
      {"panorama_any_case",
       packet_with("GPano:ProjectionType=\"EquiRectangular\""),
       {{}, {}, true}},
      {"panorama_words_anywhere",
       packet_with("GPano:ProjectionType=\"cylindrical\" dc:description=\"not Equirectangular\""),
       {{}, {}, true}},
      {"projection_without_equirectangular",
       packet_with("GPano:ProjectionType=\"cylindrical\""),
       {}},
      {"invalid_utf8_gives_nothing", packet_with("xmp:Rating=\"3\" a=\"\xff\""), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmp::parse_xmp_string(c.packet), c.expected) << c.name;
  }
}

TEST(XmpFile, FindsOnlyTheFirstPacketInTheHeader) {
  TempDir dir;
  const auto base = testing_support::split_jpeg(testing_support::make_jpeg(dir.path(), 16, 16));
  auto with = [&](std::vector<std::string> inserted) {
    // Works on a copy, so each call starts from the same plain image; the new segments go in after
    // its first one, in the order given.
    auto parts = base;
    parts.segments.insert(parts.segments.begin() + 1, inserted.begin(), inserted.end());
    return parts.join();
  };
  const std::string first = xmp_segment(packet_with("xmp:Rating=\"2\" xmp:Label=\"Blue\""));
  const std::string second = xmp_segment(packet_with("xmp:Rating=\"5\""));
  // The second packet's rating of 5 neither replaces the first packet's 2 nor is merged with it.
  EXPECT_EQ(xmp::extract_from_bytes(with({first, second})), (XmpFields{2, "Blue", false}));
  // An APP1 that is EXIF, or a payload of only the identifier, is not the packet.
  EXPECT_EQ(xmp::extract_from_bytes(
                with({segment(0xE1, std::string("Exif\0\0", 6)), xmp_segment(""), second})),
            (XmpFields{5, {}, false}));
  EXPECT_EQ(xmp::extract_from_bytes(base.join()), XmpFields{});
  // A packet after the start of scan is never reached.
  EXPECT_EQ(xmp::extract_from_bytes(base.join() + first), XmpFields{});
}

TEST(XmpFile, ReadsWhatExiftoolWroteAndIgnoresOtherFormats) {
  TempDir dir;
  const auto jpeg = dir / "rated.jpg";
  testing_support::write_file(jpeg, testing_support::make_jpeg(dir.path(), 16, 16));
  // Without -overwrite_original exiftool would keep a backup copy beside the picture.
  testing_support::run_tool({"exiftool", "-overwrite_original", "-XMP-xmp:Rating=4",
                             "-XMP-xmp:Label=Red", "-XMP-GPano:ProjectionType=equirectangular",
                             jpeg.string()});
  EXPECT_EQ(xmp::extract(jpeg), (XmpFields{4, "Red", true}));

  const auto png = dir / "rated.png";
  testing_support::run_tool({"/usr/bin/convert", "-size", "8x8", "xc:red", png.string()});
  testing_support::run_tool({"exiftool", "-overwrite_original", "-XMP-xmp:Rating=4", png.string()});
  // The PNG was given the same rating as the JPEG, yet nothing is read from it. A missing file
  // gives the same empty result, so callers can't tell the two apart by it.
  EXPECT_EQ(xmp::extract(png), XmpFields{});
  EXPECT_EQ(xmp::extract(dir / "missing.jpg"), XmpFields{});
}

}  // namespace
