/*
 * Exercises thumbnail making from stills, raw files and videos by writing real pictures into a
 * temporary folder, generating a thumbnail and reading its shape, pixels and bytes back. The pure
 * size and path rules are tested alone first; the other tests share a fixture that holds the
 * folder and one thumbnail path. Tests that need exiftool or ffmpeg install their own tool search
 * before the first call, and the fixture puts the default one back afterwards. Failure cases check
 * the exact error text and often that an earlier thumbnail is still in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "media/tools.h"
#include "scanner/thumbs.h"
#include "scanner_fixtures.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using namespace scanner_fixtures;
using testing_support::read_file;
using testing_support::write_file;

// The longer side becomes 320 and the other follows in proportion, never below 1. For 6000x4000
// the height is 4000 * 320 / 6000 = 213.3, so 213. Small pictures are enlarged (100x50 gives
// 320x160), and 1x10000 would be 0.03 wide but keeps one pixel.
TEST(ThumbFit, SizesFollowTheBox) {
  const std::pair<scanner::PixelSize, scanner::PixelSize> cases[] = {
      {{6000, 4000}, {320, 213}}, {{4000, 6000}, {213, 320}}, {{100, 50}, {320, 160}},
      {{1, 10000}, {1, 320}},     {{320, 320}, {320, 320}},   {{641, 2}, {320, 1}},
  };
  for (const auto& [source, fitted] : cases) {
    // Puts the source size into the failure message, since the loop reports every case from the
    // same line.
    SCOPED_TRACE(std::to_string(source.width) + "x" + std::to_string(source.height));
    EXPECT_EQ(scanner::fit_into_box(source), fitted);
  }
}

// The first two characters of the hash name the folder, and the whole hash names the file inside
// it.
TEST(ThumbPath, NamedByTheContentHash) {
  const std::string hash(64, 'a');
  // The two characters "3f" and the 62 left after substr(2) make a full 64-character hash.
  EXPECT_EQ(scanner::thumb_path_in("/cat", "3f" + hash.substr(2)),
            fs::path("/cat/thumbs/3f/3f" + hash.substr(2) + ".jpg"));
  EXPECT_TRUE(scanner::is_content_hash(hash));
  // One character short, one too long, upper case, a path, and a last character that is not
  // hexadecimal. The path "../" plus 61 characters is exactly 64 long, so a length check alone
  // would let it through.
  for (std::string bad : {hash.substr(1), hash + "a", std::string(64, 'A'), "../" + hash.substr(3),
                          std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(scanner::is_content_hash(bad)) << bad;
  }
}

class ThumbTest : public ::testing::Test {
 protected:
  // Must stay declared before `thumb`, whose initialiser reads it; members are initialised in
  // declaration order.
  testing_support::TempDir dir;
  // The folders above this file do not exist at first, so a successful generate call also shows
  // that they are created on demand.
  fs::path thumb = dir / "thumbs" / "ab" / "abc.jpg";
  // The tool search is shared by the whole process. Left in place, a search set by one test would
  // point later tests into a folder that is already deleted.
  void TearDown() override {
    media::use_tool_search_for_testing(media::ToolSearch::system_default());
  }
};

TEST_F(ThumbTest, StillsFitIntoTheBoxAndAnswerTheSourceSize) {
  struct Case {
    const char* name;
    int width, height, thumb_width, thumb_height;
  };
  // The sizes show rounding to the nearest pixel: 900x300 gives 300 * 320 / 900 = 106.7, so 107,
  // while 2501x1667 gives 213.3, so 213. The extensions cover three formats and an upper-case
  // spelling.
  const Case cases[] = {
      {"wide.jpg", 6000, 4000, 320, 213}, {"tall.JPEG", 400, 600, 213, 320},
      {"small.png", 100, 50, 320, 160},   {"thin.png", 1, 1000, 1, 320},
      {"web.webp", 900, 300, 320, 107},   {"odd.jpg", 2501, 1667, 320, 213},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    make_image(source, c.width, c.height);
    // All cases write to the same path, so from the second one on an existing thumbnail has to be
    // replaced.
    auto size = scanner::generate_thumb(source, thumb);
    ASSERT_TRUE(size) << size.error().long_form();
    // The answer is the size of the source picture, not of the thumbnail just written.
    EXPECT_EQ(*size, (scanner::PixelSize{uint32_t(c.width), uint32_t(c.height)}));
    auto shape = shape_of(thumb);
    EXPECT_EQ(shape.width, c.thumb_width);
    EXPECT_EQ(shape.height, c.thumb_height);
    EXPECT_EQ(shape.bands, 3);
    // The opening bytes of a JPEG file: PNG and WebP sources are converted, not passed on in their
    // own format.
    EXPECT_EQ(read_file(thumb).substr(0, 3), "\xff\xd8\xff");
  }
}

TEST_F(ThumbTest, AlphaIsDroppedNotBlendedAndOrientationIsIgnored) {
  // A fully transparent PNG that stores pure green under its alpha.
  const fs::path png = dir / "clear.png";
  // Alpha is set to 0 while the colour channels keep their green. The background chunk is left out
  // so that the file offers no colour to blend with.
  run_tool({"convert", "-size", "40x20", "xc:rgb(0,255,0)", "-alpha", "set", "-channel", "A",
            "-evaluate", "set", "0", "+channel", "-define", "png:exclude-chunk=bKGD",
            png.string()});
  // Without a real fourth band the checks below would pass with nothing to drop.
  ASSERT_EQ(shape_of(png).bands, 4);
  ASSERT_TRUE(scanner::generate_thumb(png, thumb));
  auto pixel = pixel_at(thumb, 100, 80);
  ASSERT_EQ(pixel.size(), 3u);
  // The limits leave room for JPEG loss around (0, 255, 0). Blending onto black would pull green
  // towards 0, and blending onto white would push red and blue towards 255.
  EXPECT_LT(pixel[0], 40);
  EXPECT_GT(pixel[1], 215);
  EXPECT_LT(pixel[2], 40);

  const fs::path turned = dir / "turned.jpg";
  make_image(turned, 200, 100);
  // The # makes exiftool take 6 as the raw number, which means a quarter turn. If it were
  // honoured, the 200x100 picture would count as 100x200 and give 160x320 instead of the 320x160
  // expected below.
  exiftool_write(turned, {"-Orientation#=6"});
  ASSERT_TRUE(scanner::generate_thumb(turned, thumb));
  EXPECT_EQ(shape_of(thumb).width, 320);
  EXPECT_EQ(shape_of(thumb).height, 160);
  EXPECT_EQ(read_file(thumb).find("Exif"), std::string::npos) << "metadata must not travel";
}

// Every output pixel is the average of the area it covers, whatever the colours are stored as.
TEST_F(ThumbTest, JpegThumbnailsAverageTheAreaTheyCoverInAnyColourLayout) {
  // A thumbnail position and the colour expected there. The default tolerance of 6 per channel
  // absorbs JPEG rounding; a case can widen it.
  struct Probe {
    int x, y;
    double red, green, blue;
    double tolerance = 6;
  };
  struct Case {
    const char* name;
    std::vector<std::string> convert;  // the picture, between "convert" and the output path
    int width, height;
    std::vector<Probe> probes;
  };
  // The first picture is 2501 pixels wide, so one output column covers 2501 / 320 = 7.8 source
  // columns, not a whole number. Column 20 starts near source column 156, well inside the 1250
  // black ones, and column 300 near 2344, inside the white. The corner probes would show edge
  // pixels that average in anything from outside the picture. The grey and CMYK files check that
  // other channel counts still end as three bands.
  const Case cases[] = {
      {"halves.jpg",
       {"-size", "1250x1667", "xc:black", "-size", "1251x1667", "xc:white", "+append"},
       320,
       213,
       {{20, 100, 0, 0, 0}, {300, 100, 255, 255, 255}, {0, 0, 0, 0, 0}, {319, 212, 255, 255, 255}}},
      {"grey.jpg",
       {"-size", "3000x2000", "xc:gray50", "-colorspace", "Gray"},
       320,
       213,
       {{160, 100, 128, 128, 128}, {319, 212, 128, 128, 128}}},
      {"cmyk.jpg",
       {"-size", "1200x800", "xc:rgb(200,30,40)", "-colorspace", "CMYK"},
       320,
       213,
       // CMYK goes through a colour profile, so the colour comes back only near.
       {{160, 100, 200, 30, 40, 40}}},
      {"progressive.jpg",
       {"-size", "1000x3000", "xc:rgb(20,60,220)", "-interlace", "JPEG"},
       107,
       320,
       {{50, 300, 20, 60, 220}, {106, 0, 20, 60, 220}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    // The arguments stay a list, so values such as xc:rgb(200,30,40) need no shell quoting.
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), c.convert.begin(), c.convert.end());
    argv.push_back(source.string());
    run_tool(argv);
    auto size = scanner::generate_thumb(source, thumb);
    ASSERT_TRUE(size) << size.error().long_form();
    const auto shape = shape_of(thumb);
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.height, c.height);
    EXPECT_EQ(shape.bands, 3);
    for (const auto& probe : c.probes) {
      SCOPED_TRACE(std::to_string(probe.x) + "," + std::to_string(probe.y));
      const auto pixel = pixel_at(thumb, probe.x, probe.y);
      // Has to stop the test, because the next lines index three channels.
      ASSERT_EQ(pixel.size(), 3u);
      EXPECT_NEAR(pixel[0], probe.red, probe.tolerance);
      EXPECT_NEAR(pixel[1], probe.green, probe.tolerance);
      EXPECT_NEAR(pixel[2], probe.blue, probe.tolerance);
    }
  }
}

TEST_F(ThumbTest, UndecodableStillsFailAndLeaveTheOldThumbnail) {
  // Stands for a thumbnail made earlier; each failing source below must leave these bytes as they
  // are.
  write_file(thumb, "old thumbnail");
  const fs::path heic = dir / "a.heic";
  make_image(dir / "real.jpg", 50, 50);
  // The bytes are a readable JPEG, so it is the .heic name alone that makes this source fail. The
  // .insp copy below works the same way.
  fs::copy_file(dir / "real.jpg", heic);
  const fs::path garbage = dir / "garbage.jpg";
  // The opposite case: a .jpg name over bytes that have no JPEG signature.
  write_file(garbage, std::string(5000, '\x07'));
  const fs::path insp = dir / "pano.insp";
  fs::copy_file(dir / "real.jpg", insp);
  const fs::path missing = dir / "gone.png";
  // A copy cut off half-way is damaged, not a picture grey at the bottom.
  const fs::path cut = dir / "cut.jpg";
  // The plasma pattern compresses poorly, so half of the file ends inside the pixel data and
  // leaves the headers whole.
  make_image(dir / "whole.jpg", 600, 400, "plasma:");
  write_file(cut, read_file(dir / "whole.jpg").substr(0, fs::file_size(dir / "whole.jpg") / 2));
  for (const fs::path& source : {heic, garbage, insp, missing, cut}) {
    SCOPED_TRACE(source.string());
    auto made = scanner::generate_thumb(source, thumb);
    ASSERT_FALSE(made);
    // A missing file, a refused type and damaged data share one outer message that names the
    // source.
    EXPECT_EQ(made.error().message(), "decode " + source.string());
    EXPECT_EQ(read_file(thumb), "old thumbnail");
  }
}

TEST_F(ThumbTest, AHeaderDeclaringAHugeImageIsRefusedBeforeDecoding) {
  const fs::path source = dir / "crafted.jpg";
  make_image(source, 64, 64);
  std::string bytes = read_file(source);
  // FF C0 starts the baseline frame header. Two length bytes and one precision byte follow, so the
  // height is at offsets 5 and 6 and the width at 7 and 8, high byte first: 0x4e20 is 78 * 256 +
  // 32 = 20000.
  const size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // 20000 x 20000 = 400 megapixels declared in the frame header.
  bytes[sof + 5] = char(0x4e), bytes[sof + 6] = char(0x20);
  bytes[sof + 7] = char(0x4e), bytes[sof + 8] = char(0x20);
  write_file(source, bytes);
  auto made = scanner::generate_thumb(source, thumb);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "decode " + source.string());
  // message() carries only the outer text; the reason for the refusal shows up in long_form().
  EXPECT_NE(made.error().long_form().find("too large"), std::string::npos);
  EXPECT_FALSE(fs::exists(thumb));
}

TEST_F(ThumbTest, ConcurrentWritersLeaveOneWholeThumbnail) {
  const fs::path a = dir / "a.jpg";
  const fs::path b = dir / "b.png";
  make_image(a, 1200, 800, "plasma:red-yellow");
  make_image(b, 300, 600);
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    // Odd numbers use `a` and even ones `b`, three writers each. `i` is captured by value because
    // the loop goes on changing it. The results are dropped, as only the final file matters here.
    writers.emplace_back([&, i] { (void)scanner::generate_thumb(i % 2 ? a : b, thumb); });
  }
  // The variables captured by reference and the thumbnail may be looked at only once every writer
  // has finished.
  for (auto& writer : writers) writer.join();
  auto shape = shape_of(thumb);
  // 1200x800 gives 320x213 and 300x600 gives 160x320. Any writer may come last, but the file must
  // be entirely from one of the two sources.
  EXPECT_TRUE((shape.width == 320 && shape.height == 213) ||
              (shape.width == 160 && shape.height == 320));
  // Nothing but the thumbnail is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(thumb.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(ThumbTest, RawPreviewsComeThroughExiftoolInMemory) {
  const fs::path log = dir / "exiftool.log";
  const fs::path script = dir / "bin" / "exiftool";
  // The scripted exiftool logs its arguments and answers a tag from a file named after the source
  // plus a dot and the tag; with no such file it gives nothing.
  write_scripted_exiftool(script, log, dir.path());
  media::use_tool_search_for_testing(search_with(script, std::nullopt));

  // A name that starts with a dash, in the current folder: it must reach exiftool as a path.
  const fs::path raw = dir / "-IMG 1;'x'.nef";
  write_file(raw, "raw bytes");
  make_image(dir / "preview.jpg", 1600, 1200);
  fs::copy_file(dir / "preview.jpg",
                dir / "-IMG 1;'x'.nef.JpgFromRaw");  // PreviewImage gives nothing

  auto size = scanner::generate_raw_thumb(raw, thumb);
  ASSERT_TRUE(size) << size.error().long_form();
  // This is the size of the embedded preview; the raw file itself is a few bytes of text and has
  // no size to report.
  EXPECT_EQ(*size, (scanner::PixelSize{1600, 1200}));
  EXPECT_EQ(shape_of(thumb).width, 320);
  EXPECT_EQ(shape_of(thumb).height, 240);
  const std::string calls = read_file(log);
  // The line break in the expected text shows that the path is the last argument and arrives
  // unchanged, spaces and quotes included.
  EXPECT_NE(calls.find("-b -PreviewImage " + raw.string() + "\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("-b -JpgFromRaw " + raw.string() + "\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("-ThumbnailImage"), std::string::npos) << "stops at the first preview";
  for (const auto& entry : fs::directory_iterator(thumb.parent_path())) {
    EXPECT_EQ(entry.path(), thumb) << "no temporary file may be left";
  }

  // The byte call walks the same tags but returns the preview as stored, without scaling or
  // encoding it again.
  auto bytes = scanner::raw_preview_bytes(raw);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, read_file(dir / "preview.jpg"));

  // A preview that is not JPEG data.
  const fs::path odd = dir / "odd.cr2";
  write_file(odd, "raw");
  write_file(odd.string() + ".PreviewImage", "not a jpeg");
  // The same preview fails as a thumbnail, which has to be decoded, yet is handed out by
  // raw_preview_bytes below, which does not look inside.
  auto failed = scanner::generate_raw_thumb(odd, thumb);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "decode preview from " + odd.string());
  EXPECT_EQ(*scanner::raw_preview_bytes(odd), "not a jpeg");

  const fs::path bare = dir / "bare.arw";
  write_file(bare, "raw");
  // With no tag answered, each of the three entry points has its own wording, so the texts must
  // not be merged.
  EXPECT_EQ(scanner::generate_raw_thumb(bare, thumb).error().message(),
            "no embedded preview found in " + bare.string());
  EXPECT_EQ(scanner::raw_preview_bytes(bare).error().message(),
            "no embedded preview in " + bare.string());
  EXPECT_EQ(scanner::embedded_thumb_bytes(bare).error().message(),
            "no embedded thumbnail in " + bare.string());
}

TEST_F(ThumbTest, WithoutExiftoolRawWorkFailsWithItsOwnWords) {
  // Neither tool can be found. The source files named below do not exist either, so the messages
  // also show that the tool is checked before the file.
  media::use_tool_search_for_testing(search_with(std::nullopt, std::nullopt));
  EXPECT_EQ(scanner::generate_raw_thumb(dir / "a.nef", thumb).error().message(),
            "exiftool not on PATH");
  EXPECT_EQ(scanner::raw_preview_bytes(dir / "a.nef").error().message(),
            "exiftool not available for RAW preview");
  EXPECT_EQ(scanner::embedded_thumb_bytes(dir / "a.jpg").error().message(),
            "exiftool not available");
  EXPECT_EQ(scanner::generate_video_thumb(dir / "a.mp4", thumb).error().message(),
            "ffmpeg not on PATH");
}

// exiftool that was found but cannot be started any more: the embedded thumbnail fails with
// the system's reason alone.
TEST_F(ThumbTest, AnExiftoolThatCannotStartFailsWithTheSystemsText) {
  const fs::path script = dir / "bin" / "exiftool";
  write_scripted_exiftool(script, dir / "exiftool.log", dir.path());
  media::use_tool_search_for_testing(search_with(script, std::nullopt));
  // Settles the availability while the script can still run. The call below then gets past that
  // check and fails only when the process is started.
  ASSERT_TRUE(media::exiftool_available());
  // Takes away the execute permission, which makes starting the script fail with error 13.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(scanner::embedded_thumb_bytes(dir / "a.jpg").error().message(),
            "Permission denied (os error 13)");
}

TEST_F(ThumbTest, VideoFramesThroughFfmpeg) {
  // Uses the real ffmpeg, which must be installed at this path.
  media::use_tool_search_for_testing(search_with(std::nullopt, fs::path("/usr/bin/ffmpeg")));
  // Quotes, a semicolon and spaces in the name would break any command built as shell text.
  const fs::path clip = dir / "clip \"one\"; rm -rf x.mp4";
  make_video(clip, 2.0, 1920, 1080);
  // Video frames are not held to the 320 box of stills: 1920x1080 comes out as 1280x720.
  ASSERT_TRUE(scanner::generate_video_thumb(clip, thumb));
  EXPECT_EQ(shape_of(thumb).width, 1280);
  EXPECT_EQ(shape_of(thumb).height, 720);

  // Shorter than the seek: ffmpeg succeeds without a frame; the old thumbnail stays whole.
  write_file(thumb, "old");
  const fs::path brief = dir / "brief.mp4";
  make_video(brief, 0.5);
  // Success here does not mean that a new thumbnail was written.
  EXPECT_TRUE(scanner::generate_video_thumb(brief, thumb));
  EXPECT_EQ(read_file(thumb), "old");

  const fs::path broken = dir / "broken.mp4";
  write_file(broken, "not a video");
  auto failed = scanner::generate_video_thumb(broken, thumb);
  ASSERT_FALSE(failed);
  // rfind with position 0 is a test for the beginning of the text; what follows comes from ffmpeg
  // and is not fixed.
  EXPECT_EQ(failed.error().message().rfind("ffmpeg failed: ", 0), 0u);
  EXPECT_EQ(read_file(thumb), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(thumb.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace

namespace {

// Damaged stills give a whole thumbnail or the decode error, never a crash, a torn file or a
// word on standard error.
TEST_F(ThumbTest, DamagedStillsGiveAThumbnailOrTheDecodeError) {
  for (const char* name : {"d.jpg", "d.png", "d.webp"}) {
    SCOPED_TRACE(name);
    const fs::path source = dir / name;
    make_image(source, 300, 200, "plasma:");
    const std::string original = read_file(source);
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    uint32_t seed = 99;
    // A linear congruential generator; the unsigned arithmetic wraps at 32 bits by definition.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    // One capture spans all 60 rounds and must be ended by the matching call after the loop.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 60; ++round) {
      std::string damaged = original;
      if (round % 2) {
        // Odd rounds cut the file to between 0 and size - 1 bytes, so an empty input is possible.
        damaged.resize(next() % original.size());
      } else {
        for (int flips = 0; flips < 6; ++flips) {
          // Even rounds overwrite six bytes among the first 400, where damage reaches the headers.
          // The value is taken from higher bits because the low bits of this generator repeat
          // quickly. The right side is evaluated first, so the order of the draws is fixed.
          damaged[next() % std::min<size_t>(damaged.size(), 400)] = char(next() >> 16);
        }
      }
      auto made = scanner::generate_thumb_from_bytes(damaged, source, thumb);
      if (made) {
        // Damage may change the declared size, but whatever decodes is still scaled until its
        // longer side is 320.
        EXPECT_EQ(std::max(shape_of(thumb).width, shape_of(thumb).height), 320);
      } else {
        EXPECT_EQ(made.error().message(), "decode " + source.string());
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
