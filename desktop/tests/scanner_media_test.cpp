/*
 * Checks how files are classed by name and how size, capture time and position are read from EXIF
 * data. The name tests are tables of names and expected answers. The EXIF tests draw on pictures
 * tagged by exiftool, blocks assembled byte by byte, and copies damaged by a repeatable number
 * generator; files go through read_exif and bytes in memory through read_exif_bytes. Throughout,
 * unusable data must show up as empty fields, and latitude and longitude must be present or absent
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "media/kinds.h"
#include "scanner/exif.h"
#include "scanner_fixtures.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using scanner_fixtures::exiftool_write;
using scanner_fixtures::make_image;

// The four answers are independent: "._a.cr2" is RAW by extension and still not media.
struct KindCase {
  const char* name;
  bool media, raw, video, pdf;
};

TEST(MediaKinds, ByNameAlone) {
  // A leading dot rules a file out as media, but is_raw and is_video look past it, as "._a.cr2"
  // and ".x.mp4" show. Only the last extension counts: "a.b.dng" is RAW and "photo.jpg.zip" is
  // nothing. Case does not matter.
  const KindCase cases[] = {
      {"IMG_0001.JPG", true, false, false, false},
      {"a.Jpeg", true, false, false, false},
      {"b.HEIC", true, false, false, false},
      {"c.WebP", true, false, false, false},
      {"pano.insp", true, false, false, false},
      {"d.tif", false, false, false, false},
      {"e.gif", false, false, false, false},
      {"nodot", false, false, false, false},
      {"clip.MOV", true, false, true, false},
      {"x.InSv", true, false, true, false},
      {"scan.PDF", true, false, false, true},
      {"raw.NEF", true, true, false, false},
      {"a.b.dng", true, true, false, false},
      {".hidden.jpg", false, false, false, false},
      {"._IMG_1.JPG", false, false, false, false},
      {"._a.cr2", false, true, false, false},
      {".x.mp4", false, false, true, false},
      {"Desktop.INI", false, false, false, false},
      {"THUMBS.DB", false, false, false, false},
      {"thumbs.db.jpg", true, false, false, false},
      {"photo.jpg.zip", false, false, false, false},
      {"ending.", false, false, false, false},
      {".jpg", false, false, false, false},
      {"f.mkv", false, false, false, false},
      {"g.3FR", true, true, false, false},
      {"\xff\xfe.jpg", true, false, false, false},  // name not valid UTF-8: no name test
      {"bad.\xffjpg", false, false, false, false},  // extension not valid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hidden parent folder must not make a file hidden, since the test is on the file name.
    // Nothing exists at these paths, so the answers cannot come from file contents.
    const fs::path path = fs::path("/some/.hidden-folder") / c.name;
    EXPECT_EQ(media::is_media(path), c.media);
    EXPECT_EQ(media::is_raw(path), c.raw);
    EXPECT_EQ(media::is_video(path), c.video);
    EXPECT_EQ(media::is_pdf(path), c.pdf);
  }
}

TEST(MediaKinds, StoredMediaTypeByExtension) {
  // A file can be media and still have no stored type: .insp and .3fr are accepted by is_media
  // above but give an empty result here.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a.JPG", "image/jpeg"},      {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},       {"a.heic", "image/heic"},
      {"a.srf", "text/plain"},      {"a.rw2", "image/x-panasonic-rw2"},
      {"a.MOV", "video/quicktime"}, {"a.pdf", "application/pdf"},
      {"a.avi", "video/x-msvideo"}, {"a.insp", std::nullopt},
      {"a.insv", std::nullopt},     {"a.3fr", std::nullopt},
      {"a.iiq", std::nullopt},      {"a.srw", std::nullopt},
      {"noext", std::nullopt},
  };
  for (const auto& [name, mime] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media::mime_for(name), mime);
  }
}

// What the local server sends an original with: only what a browser plays or shows inline is
// named, every other file (a still it cannot show, a RAW, an unknown name) is plain bytes.
TEST(MediaKinds, ServedMediaTypeByExtension) {
  // Differs from the stored type on purpose of the table: .MOV is stored as video/quicktime but
  // served as video/mp4, and .insv has no stored type yet is served as video/mp4. A name without
  // an extension still gets a type.
  const std::pair<const char*, std::string_view> cases[] = {
      {"a.JPG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.mp4", "video/mp4"},
      {"a.MOV", "video/mp4"},
      {"a.m4v", "video/mp4"},
      {"a.insv", "video/mp4"},
      {"a.avi", "video/x-msvideo"},
      {"a.pdf", "application/pdf"},
      {"a.webp", "application/octet-stream"},
      {"a.nef", "application/octet-stream"},
      {"a.txt", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(media::served_mime_for(name), mime);
  }
}

class ExifTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  // Makes a 64 by 48 picture and tags it. With an empty list exiftool is not run, so the file
  // stays as the image tool wrote it.
  fs::path jpeg(const std::vector<std::string>& tags) {
    const fs::path path = dir / ("p" + std::to_string(counter++) + ".jpg");
    make_image(path, 64, 48);
    if (!tags.empty()) exiftool_write(path, tags);
    return path;
  }
  // Numbers the files, so that several calls in one test do not overwrite each other's picture.
  int counter = 0;
};

TEST_F(ExifTest, SizeTimeAndPosition) {
  // The picture is really 64 by 48, so 6000 by 4000 can only have come from the tags. The west
  // reference turns 0.25 into -0.25, and the colons in the date become dashes while those in the
  // time stay.
  auto info = scanner::read_exif(jpeg(
      {"-ExifImageWidth=6000", "-ExifImageHeight=4000", "-DateTimeOriginal=2023:07:14 09:05:33",
       "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-GPSLongitude=0.25", "-GPSLongitudeRef=W"}));
  EXPECT_EQ(info.width, 6000u);
  EXPECT_EQ(info.height, 4000u);
  EXPECT_EQ(info.taken_at, "2023-07-14 09:05:33");
  ASSERT_TRUE(info.lat && info.lon);
  EXPECT_DOUBLE_EQ(*info.lat, 51.5);
  EXPECT_DOUBLE_EQ(*info.lon, -0.25);
}

TEST_F(ExifTest, GpsReferencesAndLimits) {
  struct Case {
    std::vector<std::string> tags;
    std::optional<double> lat, lon;
  };
  // South negates the latitude, so 51.5 becomes -51.5. Zero for both coordinates counts as no
  // position, but a single zero is kept, as with 0 and 13.4. A latitude of 95 is beyond 90 and
  // takes the valid longitude down with it, and a latitude alone is dropped too.
  const Case cases[] = {
      {{"-GPSLatitude=51.5", "-GPSLatitudeRef=S", "-GPSLongitude=2", "-GPSLongitudeRef=E"},
       -51.5,
       2.0},
      {{"-GPSLatitude=51.5", "-GPSLongitude=2"}, 51.5, 2.0},  // no references: north, east
      {{"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=0", "-GPSLongitudeRef=E"},
       std::nullopt,
       std::nullopt},
      {{"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=13.4", "-GPSLongitudeRef=E"},
       0.0,
       13.4},
      {{"-GPSLatitude=95", "-GPSLatitudeRef=N", "-GPSLongitude=13.4", "-GPSLongitudeRef=E"},
       std::nullopt,
       std::nullopt},
      {{"-GPSLatitude=51.5", "-GPSLatitudeRef=N"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags.front() + " " + c.tags.back());
    auto info = scanner::read_exif(jpeg(c.tags));
    // Must hold before the values are dereferenced below. Testing c.lat is enough for both,
    // because the table sets both coordinates or neither.
    ASSERT_EQ(info.lat.has_value(), c.lat.has_value());
    ASSERT_EQ(info.lon.has_value(), c.lon.has_value());
    if (c.lat) {
      // EXIF keeps degrees as fractions, so a value may come back with a tiny rounding difference.
      EXPECT_NEAR(*info.lat, *c.lat, 1e-9);
      EXPECT_NEAR(*info.lon, *c.lon, 1e-9);
    }
  }
}

TEST_F(ExifTest, EveryContainerWeRelyOn) {
  // The extension makes the image tool write that format, so one loop puts the same tag into five
  // different containers.
  for (const char* extension : {"jpg", "png", "webp", "tif", "heic"}) {
    SCOPED_TRACE(extension);
    const fs::path path = dir / (std::string("c.") + extension);
    make_image(path, 32, 32);
    exiftool_write(path, {"-DateTimeOriginal=2021:01:02 03:04:05"});
    EXPECT_EQ(scanner::read_exif(path).taken_at, "2021-01-02 03:04:05");
  }
}

TEST_F(ExifTest, AnythingUnusableGivesTheEmptyRecord) {
  const fs::path no_exif = jpeg({});
  const fs::path text = dir / "notes.jpg";
  testing_support::write_file(text, "just some text, not an image");
  const fs::path pdf = dir / "doc.pdf";
  testing_support::write_file(pdf, "%PDF-1.4\n%%EOF\n");
  const fs::path truncated = dir / "cut.jpg";
  {
    const fs::path full = jpeg({"-DateTimeOriginal=2021:01:02 03:04:05"});
    std::string bytes = testing_support::read_file(full);
    // Forty bytes keep the JPEG start but cannot hold the whole EXIF block, whose date text alone
    // takes 20.
    testing_support::write_file(truncated, bytes.substr(0, 40));
  }
  for (const fs::path& path : {no_exif, text, pdf, truncated, dir / "missing.jpg"}) {
    SCOPED_TRACE(path.string());
    // Image and metadata libraries may print warnings by themselves, so silence is checked per
    // file. A capture must be ended by GetCapturedStderr before the next one starts.
    testing::internal::CaptureStderr();
    auto info = scanner::read_exif(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(info.width || info.height || info.taken_at || info.lat || info.lon);
  }
}

// A JPEG holding only an EXIF block built entry by entry (big-endian TIFF), so that values of
// types and counts no camera tool writes can be given.
struct Entry {
  uint16_t tag, type;
  // Counts values, not bytes: three rationals have count 3 and 24 bytes. Nothing here checks it
  // against the value, which lets a test make them disagree.
  uint32_t count;
  std::string value;  // the value's bytes, big-endian
};
// Writes the lowest bytes of the number, highest first: be(6000, 2) gives 0x17 0x70. Higher bytes
// that do not fit are dropped silently.
std::string be(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}
std::string rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  std::string out;
  for (auto [numerator, denominator] : values) out += be(numerator, 4) + be(denominator, 4);
  return out;
}
std::string jpeg_with_exif(const std::vector<Entry>& exif, const std::vector<Entry>& gps) {
  // Layout: header, IFD0 (two pointers), Exif IFD, GPS IFD, then the values that do not fit.
  auto ifd_size = [](const std::vector<Entry>& entries) { return 2 + entries.size() * 12 + 4; };
  // Offsets count from the "MM" of the TIFF header, not from the start of the JPEG. With one EXIF
  // and four GPS entries: IFD0 at 8 takes 30 bytes, the EXIF directory starts at 38, the GPS
  // directory at 56 and the data at 110.
  const uint32_t ifd0 = 8, exif_at = ifd0 + ifd_size({{}, {}});
  const uint32_t gps_at = exif_at + ifd_size(exif);
  uint32_t data_at = gps_at + ifd_size(gps);
  std::string data;
  // Returns the directory's bytes and, as a side effect, appends values too long for an entry to
  // data. The offset is taken before the append, so it points at the value's first byte.
  auto ifd = [&](const std::vector<Entry>& entries) {
    std::string out = be(entries.size(), 2);
    for (const Entry& e : entries) {
      out += be(e.tag, 2) + be(e.type, 2) + be(e.count, 4);
      // TIFF stores a value of up to four bytes in the entry itself, aligned to the left, so the
      // padding goes behind it.
      if (e.value.size() <= 4) {
        out += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        out += be(data_at + data.size(), 4);
        data += e.value;
      }
    }
    return out + be(0, 4);
  };
  std::string tiff = "MM" + be(42, 2) + be(ifd0, 4);
  tiff += ifd({{0x8769, 4, 1, be(exif_at, 4)}, {0x8825, 4, 1, be(gps_at, 4)}});
  // The directories must be appended in the order in which exif_at and gps_at were computed. The
  // data comes last, once the calls to ifd have filled it.
  tiff += ifd(exif);
  tiff += ifd(gps);
  tiff += data;
  // The two zero bytes are made by count, because a literal containing them would end at the first
  // one.
  const std::string app1 = "Exif" + std::string(2, '\0') + tiff;
  // The segment length includes its own two bytes, hence the 2 added. The end marker follows
  // directly, as no picture data is needed to read EXIF.
  return "\xff\xd8\xff\xe1" + be(app1.size() + 2, 2) + app1 + "\xff\xd9";
}

TEST(ExifValues, OnlyTheTypesAndCountsThatCarryTheValue) {
  constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5;
  // The explicit length keeps the terminating zero, which belongs to the count of 2.
  const Entry north{1, kAscii, 2, std::string("N\0", 2)};
  const Entry east{3, kAscii, 2, std::string("E\0", 2)};
  const Entry longitude{4, kRational, 3, rationals({{2, 1}, {0, 1}, {0, 1}})};
  struct Case {
    const char* what;
    std::vector<Entry> exif, gps;
    std::optional<uint32_t> width;
    std::optional<double> lat;
  };
  // The latitude is 51 + 30/60 + 0/3600 = 51.5. BYTE, SHORT and LONG widths are read, a RATIONAL
  // one is not. A zero denominator or a missing third rational drops the whole position. In the
  // last case the S is stored as a SHORT and so is not taken as south, leaving 51.5 positive.
  const Case cases[] = {
      {"SHORT width, position",
       {{0xA002, kShort, 1, be(6000, 2)}},
       {north, {2, kRational, 3, rationals({{51, 1}, {30, 1}, {0, 1}})}, east, longitude},
       6000,
       51.5},
      {"LONG width", {{0xA002, kLong, 1, be(7000, 4)}}, {}, 7000, std::nullopt},
      {"BYTE width", {{0xA002, kByte, 1, be(200, 1)}}, {}, 200, std::nullopt},
      {"RATIONAL width",
       {{0xA002, kRational, 1, rationals({{6000, 1}})}},
       {},
       std::nullopt,
       std::nullopt},
      {"seconds over a zero denominator",
       {},
       {north, {2, kRational, 3, rationals({{51, 1}, {30, 1}, {7, 0}})}, east, longitude},
       std::nullopt,
       std::nullopt},
      {"two rationals only",
       {},
       {north, {2, kRational, 2, rationals({{51, 1}, {30, 1}})}, east, longitude},
       std::nullopt,
       std::nullopt},
      {"a reference of another type counts as north",
       {},
       {{1, kShort, 1, be('S', 2)},
        {2, kRational, 3, rationals({{51, 1}, {30, 1}, {0, 1}})},
        east,
        longitude},
       std::nullopt,
       51.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = jpeg_with_exif(c.exif, c.gps);
    auto info = scanner::read_exif_bytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size());
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.lat, c.lat);
    // The table has no longitude column: a longitude is expected exactly where a latitude is.
    EXPECT_EQ(info.lon.has_value(), c.lat.has_value());
  }
}

// The # in the tag name makes exiftool write the value unconverted, so the malformed time reaches
// the file; a complete one has 19 characters.
TEST_F(ExifTest, ShortOrOddCaptureTimesAreDropped) {
  // 18 characters rendered: too short for a capture time.
  EXPECT_EQ(scanner::read_exif(jpeg({"-DateTimeOriginal#=2023:07:14 09:05:3"})).taken_at,
            std::nullopt);
}

}  // namespace

namespace {

// Damaged EXIF blocks of every kind must give a record (possibly empty), never a crash or a
// word on standard error: cameras and cards produce such files.
TEST_F(ExifTest, DamagedBlocksNeverCrashOrSpeak) {
  const fs::path source =
      jpeg({"-DateTimeOriginal=2023:07:14 09:05:33", "-GPSLatitude=51.5", "-GPSLatitudeRef=N",
            "-GPSLongitude=2", "-GPSLongitudeRef=E", "-ExifImageWidth=64", "-Make=Maker"});
  const std::string original = testing_support::read_file(source);
  const size_t exif = original.find("Exif");
  ASSERT_NE(exif, std::string::npos);
  // Limits the damage to at most 600 bytes from the EXIF mark, so that the changes hit the
  // metadata and its surroundings and are not spread over the whole picture.
  const size_t end = std::min(original.size(), exif + 600);
  // A fixed seed gives the same damage on each run, so a failing round can be repeated. The
  // unsigned arithmetic wraps around by definition.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = original;
    for (int flips = 1 + next() % 4; flips > 0; --flips) {
      // Changes one to four bytes per round. The new value comes from higher bits, because the
      // lowest bits of such a generator repeat after a few steps.
      damaged[exif + next() % (end - exif)] = static_cast<char>(next() >> 16);
    }
    auto info = scanner::read_exif_bytes(reinterpret_cast<const unsigned char*>(damaged.data()),
                                         damaged.size());
    // Damage may leave a readable position, even a wrong one; what must hold is that it stays
    // within the valid range.
    if (info.lat) {
      EXPECT_LE(std::fabs(*info.lat), 90.0);
    }
    if (info.lon) {
      EXPECT_LE(std::fabs(*info.lon), 180.0);
    }
    EXPECT_EQ(info.lat.has_value(), info.lon.has_value());
  }
  // Cut short anywhere.
  for (size_t length = 0; length < end; length += 7) {
    (void)scanner::read_exif_bytes(reinterpret_cast<const unsigned char*>(original.data()), length);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// HEIF files are walked box by box to their EXIF item: damaged boxes anywhere must be survived.
TEST_F(ExifTest, DamagedHeifBoxesNeverCrash) {
  const fs::path heic = dir / "h.heic";
  make_image(heic, 64, 48);
  exiftool_write(heic, {"-DateTimeOriginal=2022:02:03 04:05:06", "-GPSLatitude=1",
                        "-GPSLatitudeRef=S", "-GPSLongitude=2", "-GPSLongitudeRef=W"});
  const std::string original = testing_support::read_file(heic);
  // Proves first that the undamaged file yields its time and position; otherwise the rounds below
  // could pass without the boxes being walked to the EXIF item.
  auto intact = scanner::read_exif_bytes(reinterpret_cast<const unsigned char*>(original.data()),
                                         original.size());
  EXPECT_EQ(intact.taken_at, "2022-02-03 04:05:06");
  EXPECT_EQ(intact.lat, -1.0);
  EXPECT_EQ(intact.lon, -2.0);
  uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = original;
    // Every third round cuts the file to a random length, possibly zero. The others change one to
    // three bytes after the first 12, which hold the start of the file-type box, so the file can
    // still be recognised as HEIF.
    if (round % 3 == 0) {
      damaged.resize(next() % original.size());
    } else {
      for (int flips = 1 + next() % 3; flips > 0; --flips) {
        damaged[12 + next() % (damaged.size() - 12)] = static_cast<char>(next() >> 16);
      }
    }
    auto info = scanner::read_exif_bytes(reinterpret_cast<const unsigned char*>(damaged.data()),
                                         damaged.size());
    EXPECT_EQ(info.lat.has_value(), info.lon.has_value());
  }
}

}  // namespace
