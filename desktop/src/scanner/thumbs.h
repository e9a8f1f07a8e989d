// Thumbnail files and the three generators that make them, plus the two exiftool extractions
// that other modules use without making a thumbnail.
//
// A thumbnail is a JPEG named by the photo's content hash inside the catalogue folder:
// thumbs/<first two hex digits>/<hash>.jpg. Photos of the same content share it.
//
// Threads: every function may run on any thread, many at once; none holds a lock or touches
// the catalogue. Writers never leave a torn thumbnail: each encodes in memory (or lets ffmpeg
// write a name unique to the job) and renames the whole file over the thumbnail, so two
// writers of the same thumbnail at once leave one complete file. Child processes get the raw
// bytes of an absolute path, so no file name is ever read as an option.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace scanner {

// Width and height of a source image before fitting.
struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// A still bigger than this is refused as undecodable: a crafted header on a card must not
// make us allocate gigabytes.
inline constexpr uint64_t kMaxStillPixels = 256'000'000;
inline constexpr int kThumbBox = 320;
inline constexpr int kThumbQuality = 82;

// How a picture is scaled: Triangle (bilinear) weights, or the sharper Lanczos3.
enum class ResizeFilter { triangle, lanczos3 };

// The box a picture is fitted into, the JPEG quality it is encoded at and the filter.
struct ThumbShape {
  int box = kThumbBox;
  int quality = kThumbQuality;
  ResizeFilter filter = ResizeFilter::triangle;
};

// 64 characters 0-9 a-f: the form of the catalogue's content hashes.
bool is_content_hash(std::string_view text);

// The thumbnail file of a content hash inside `catalogue_dir` (nothing is created).
std::filesystem::path thumb_path_in(const std::filesystem::path& catalogue_dir,
                                    std::string_view sha256);
// The same inside the catalogue folder. Error: the catalogue folder's own error, or
// "not a content hash: {}" for a text of another form.
util::Result<std::filesystem::path> thumb_path_for(std::string_view sha256);

// The size a picture of that size gets when fitted into 320 x 320 (longer side 320, each side
// rounded half away from zero and at least 1).
PixelSize fit_into_box(PixelSize source, int box = kThumbBox);

// The pixel size a JPEG, PNG or WebP file (chosen by the extension) declares in its header;
// no pixel is decoded. Errors as for `render_still_file`.
util::Result<PixelSize> read_still_size(const std::filesystem::path& path);

// A still made ready for publishing: a large picture and a small one made from it.
struct PairShape {
  int large_box = 2048;  // the still as decoded when both sides are at most this, else fitted
  int large_quality = 85;
  int small_box = 640;  // the large picture fitted into this box (a smaller one is enlarged)
  int small_quality = 80;
};
struct StillPair {
  std::string large_jpeg;  // JPEG bytes, 8-bit RGB, no metadata
  std::string small_jpeg;
  PixelSize source;  // the still's own size
  PixelSize large;
  PixelSize small;
};

// Decodes the still once (shrunk on load where the format can, never below the large size)
// and encodes both pictures, scaled with Triangle weights, alpha dropped, grey expanded to
// RGB, without metadata (no EXIF, no GPS, no profile). The file's extension picks the decoder
// (JPEG, PNG, WebP); bytes are decoded as the format their signature names. Errors as for
// `render_still_file`.
util::Result<StillPair> render_still_pair_file(const std::filesystem::path& source,
                                               PairShape shape = {});
util::Result<StillPair> render_still_pair_bytes(std::string_view bytes, PairShape shape = {});

// Makes the thumbnail of a JPEG, PNG or WebP (chosen by the extension, case ignored) and
// answers the source's size. The EXIF orientation is not applied; alpha is dropped without
// blending. Errors: "decode {}" (source path) with the decoder's error as cause, also for
// other extensions and images over kMaxStillPixels; folder or write errors unchanged (the
// old thumbnail is then untouched).
util::Result<PixelSize> generate_thumb(const std::filesystem::path& source,
                                       const std::filesystem::path& thumb);
// The same for a still whose bytes the caller already holds (`source` names it in messages
// and picks the decoder by its extension).
util::Result<PixelSize> generate_thumb_from_bytes(std::string_view bytes,
                                                  const std::filesystem::path& source,
                                                  const std::filesystem::path& thumb);

// A JPEG picture of a still in memory, fitted into `shape.box` x `shape.box` (a smaller picture
// is enlarged), the EXIF orientation not applied and alpha dropped, without metadata. The file's
// extension picks the decoder (JPEG, PNG, WebP); bytes are decoded as the format their
// signature names. Errors: "unsupported image format", the system's text when the file cannot
// be opened, the decoder's or encoder's own text.
util::Result<std::string> render_still_file(const std::filesystem::path& source, ThumbShape shape);
util::Result<std::string> render_still_bytes(std::string_view bytes, ThumbShape shape);

// The whole picture of a HEIC or HEIF file as a JPEG (quality 90, colour profile kept), for a
// web view that cannot decode HEIF. Errors: "decode {}" (source path) with the reason as cause.
util::Result<std::string> heif_as_jpeg(const std::filesystem::path& source);

// Makes the thumbnail of a RAW file from the first embedded preview exiftool gives
// (PreviewImage, JpgFromRaw, ThumbnailImage) and answers the preview's size. The preview is
// decoded in memory; no temporary file is made. Errors: "exiftool not on PATH",
// "no embedded preview found in {}", "decode preview from {}" (cause attached), folder or
// write errors unchanged.
util::Result<PixelSize> generate_raw_thumb(const std::filesystem::path& raw,
                                           const std::filesystem::path& thumb);

// Lets ffmpeg write one frame at 1 s (width up to 1280) to a name unique to this job in the
// thumbnail's folder and renames it over the thumbnail when a frame was written. Exit status
// 0 is success even when ffmpeg wrote nothing (clips shorter than the seek): callers that
// care test whether the thumbnail exists. Errors: "ffmpeg not on PATH",
// "spawn ffmpeg for {}" (cause attached), "ffmpeg failed: {}" (its standard error).
util::Status generate_video_thumb(const std::filesystem::path& video,
                                  const std::filesystem::path& thumb);

// The first non-empty embedded preview of a RAW file, unchecked. Errors:
// "exiftool not available for RAW preview", "no embedded preview in {}".
util::Result<std::string> raw_preview_bytes(const std::filesystem::path& path);

// The embedded EXIF thumbnail, unchecked: read in-process, or by exiftool where the file's
// layout needs it. Errors: "exiftool not available", the start error's own text,
// "no embedded thumbnail in {}".
util::Result<std::string> embedded_thumb_bytes(const std::filesystem::path& path);

// Creates the thumbnail's folder and replaces the thumbnail with `bytes` atomically.
// Errors: the file system's text.
util::Status write_thumb_file(const std::filesystem::path& thumb, std::string_view bytes);

}  // namespace scanner
