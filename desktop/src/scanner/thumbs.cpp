#include "scanner/thumbs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>

#include "media/image_library.h"
#include "media/kinds.h"
#include "media/tools.h"
#include "scanner/exif.h"
#include "scanner/jpeg_thumb.h"
#include "scanner/original_file.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

#include <fmt/format.h>

#include <atomic>

namespace scanner {
namespace fs = std::filesystem;

namespace {

// Owns one reference of a vips image.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* image) : image_(image) {}
  Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (image_) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  // A second owner of the same image.
  Image share() const { return Image(image_ ? VIPS_IMAGE(g_object_ref(image_)) : nullptr); }
  VipsImage** out() { return &image_; }

 private:
  VipsImage* image_ = nullptr;
};

util::Error vips_failure(const char* what) {
  char* text = vips_error_buffer_copy();
  std::string message = util::trim(text ? text : "");
  g_free(text);
  if (message.empty()) message = what;
  return util::Error(message);
}

enum class StillFormat { Jpeg, Png, Webp };

std::optional<StillFormat> still_format(const fs::path& path) {
  auto extension = media::lower_extension(path);
  if (!extension) return std::nullopt;
  if (*extension == "jpg" || *extension == "jpeg") return StillFormat::Jpeg;
  if (*extension == "png") return StillFormat::Png;
  if (*extension == "webp") return StillFormat::Webp;
  return std::nullopt;
}

// The format whose signature the bytes start with.
std::optional<StillFormat> format_of_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return StillFormat::Jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return StillFormat::Png;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return StillFormat::Webp;
  }
  return std::nullopt;
}

// The first bytes every file of the format starts with; the shortest whole file is longer.
// An empty or cut-off file, or one of another kind, never reaches a decoder: some abort the
// process on input they do not expect instead of failing.
util::Status check_signature(StillFormat format, std::string_view head) {
  if (head.empty()) return util::fail("the file is empty");
  bool matches = false;
  const char* kind = "";
  switch (format) {
    case StillFormat::Jpeg:
      matches = head.starts_with("\xff\xd8\xff");
      kind = "JPEG";
      break;
    case StillFormat::Png:
      matches = head.starts_with("\x89PNG\r\n\x1a\n");
      kind = "PNG";
      break;
    case StillFormat::Webp:
      matches = head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
      kind = "WebP";
      break;
  }
  if (!matches) return util::fail(fmt::format("not a {} file, or cut off before its header", kind));
  return {};
}

constexpr size_t kSignatureBytes = 12;

// A still file opened for decoding: the decoder its extension names, the file opened, and its
// first bytes checked against that format. Errors: "unsupported image format", the open error,
// the signature error.
struct OpenedStill {
  StillFormat format;
  OriginalFile file;
};
util::Result<OpenedStill> open_still(const fs::path& path) {
  auto format = still_format(path);
  if (!format) return util::fail("unsupported image format");
  auto file = OriginalFile::open(path);
  if (!file) return util::fail(std::move(file.error()));
  if (auto valid = check_signature(*format, file->head(kSignatureBytes)); !valid) {
    return util::fail(std::move(valid.error()));
  }
  return OpenedStill{*format, std::move(*file)};
}

// The original as a regular file; its failure is told as "open {path}" with the reason.
util::Status check_regular_file(const fs::path& path) {
  if (auto opened = OriginalFile::open(path); !opened) {
    return util::fail(std::move(opened.error())
                          .context(fmt::format("open {}", util::to_valid_utf8(path.string()))));
  }
  return {};
}

// Opens the image lazily (header only until pixels are asked for), shrunk on load by
// `shrink` (1, 2, 4 or 8) where the format can do it while decoding.
util::Result<Image> load(const StillInput& input, StillFormat format, int shrink) {
  Image image;
  int status = -1;
  const void* data = input.bytes.data();
  const size_t size = input.bytes.size();
  VipsSource* source = nullptr;
  if (input.fd >= 0) {
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return util::fail(util::os_error_text(errno));
    source = vips_source_new_from_descriptor(input.fd);
    if (!source) return util::fail(vips_failure("the image could not be read"));
  }
  switch (format) {
    case StillFormat::Jpeg:
      status = source ? vips_jpegload_source(source, image.out(), "shrink", shrink, "access",
                                             VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                             nullptr)
                      : vips_jpegload_buffer(const_cast<void*>(data), size, image.out(), "shrink",
                                             shrink, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                             VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case StillFormat::Png:
      status = source ? vips_pngload_source(source, image.out(), "access", VIPS_ACCESS_SEQUENTIAL,
                                            "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
                      : vips_pngload_buffer(const_cast<void*>(data), size, image.out(), "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                            nullptr);
      break;
    case StillFormat::Webp:
      status = source ? vips_webpload_source(source, image.out(), "scale", 1.0 / shrink, "access",
                                             VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                             nullptr)
                      : vips_webpload_buffer(const_cast<void*>(data), size, image.out(), "scale",
                                             1.0 / shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                             "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
  }
  if (source) g_object_unref(source);  // the image keeps its own reference while it needs it
  if (status != 0) return util::fail(vips_failure("the image could not be read"));
  return image;
}

// Alpha is dropped, not blended: transparent pixels show the colour stored under them.
// (A CMYK picture's fourth band is its black, not alpha.)
util::Result<Image> drop_alpha(Image image) {
  if (!vips_image_hasalpha(image.get())) return image;
  const int bands = vips_image_get_bands(image.get());
  Image opaque;
  if (vips_extract_band(image.get(), opaque.out(), 0, "n", bands - 1, nullptr) != 0) {
    return util::fail(vips_failure("alpha"));
  }
  return opaque;
}

// Scales the picture to exactly `size`; Triangle weights are taken over the reduced window, so
// every covered source pixel counts (an enlargement interpolates). A picture of that size
// already is kept as it is.
util::Result<Image> fit_exactly(Image image, PixelSize size,
                                ResizeFilter filter = ResizeFilter::triangle) {
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  if (width == static_cast<int>(size.width) && height == static_cast<int>(size.height)) {
    return image;
  }
  const double hscale = static_cast<double>(size.width) / width;
  const double vscale = static_cast<double>(size.height) / height;
  Image resized;
  const VipsKernel kernel =
      filter == ResizeFilter::lanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
  if (vips_resize(image.get(), resized.out(), hscale, "vscale", vscale, "kernel", kernel,
                  nullptr) != 0) {
    return util::fail(vips_failure("resize"));
  }
  if (vips_image_get_width(resized.get()) != static_cast<int>(size.width) ||
      vips_image_get_height(resized.get()) != static_cast<int>(size.height)) {
    // Rounding inside the resampler may be one pixel off the exact fit; edge pixels repeat.
    Image exact;
    if (vips_embed(resized.get(), exact.out(), 0, 0, size.width, size.height, "extend",
                   VIPS_EXTEND_COPY, nullptr) != 0) {
      return util::fail(vips_failure("resize"));
    }
    return exact;
  }
  return resized;
}

// 8-bit sRGB with three bands: grey expands, CMYK converts, wider samples narrow.
util::Result<Image> to_rgb8(Image image) {
  if (vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_sRGB &&
      vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR &&
      vips_image_get_bands(image.get()) == 3) {
    return image;
  }
  Image rgb;
  if (vips_colourspace(image.get(), rgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return util::fail(vips_failure("colour"));
  }
  image = std::move(rgb);
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    Image narrow;
    if (vips_cast_uchar(image.get(), narrow.out(), nullptr) != 0) {
      return util::fail(vips_failure("colour"));
    }
    image = std::move(narrow);
  }
  if (vips_image_get_bands(image.get()) > 3) {
    Image three;
    if (vips_extract_band(image.get(), three.out(), 0, "n", 3, nullptr) != 0) {
      return util::fail(vips_failure("colour"));
    }
    image = std::move(three);
  }
  return image;
}

// The JPEG file's bytes. No metadata at all: an orientation tag copied from the original would
// make viewers turn it, and a published picture must not carry the camera's position.
util::Result<std::string> encode_jpeg(const Image& image, int quality) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr) !=
      0) {
    return util::fail(vips_failure("the image could not be encoded"));
  }
  std::string jpeg(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return jpeg;
}

// A still opened for scaling: its own size, the size it is to get, and its pixels decoded as
// small as the format allows while decoding without going below that size.
struct Decoded {
  Image image;
  PixelSize source;
  PixelSize target;
};

// Opens the still, refuses one over the pixel limit before any pixel is decoded, and decodes it
// shrunk on load toward `target_of(source size)` (PNG cannot shrink while decoding).
template <class TargetOf>
util::Result<Decoded> decode_toward(const StillInput& input, StillFormat format,
                                    TargetOf target_of) {
  auto header = load(input, format, 1);
  if (!header) return util::fail(header.error());
  const PixelSize source{static_cast<uint32_t>(vips_image_get_width(header->get())),
                         static_cast<uint32_t>(vips_image_get_height(header->get()))};
  if (auto within = check_pixel_limit(source); !within) return util::fail(within.error());
  const PixelSize target = target_of(source);
  const int shrink =
      format == StillFormat::Png ? 1 : static_cast<int>(largest_shrink(source, target));
  if (shrink == 1) return Decoded{std::move(*header), source, target};
  auto shrunk = load(input, format, shrink);
  if (!shrunk) return util::fail(shrunk.error());
  return Decoded{std::move(*shrunk), source, target};
}

// Decodes, fits into the box and encodes as JPEG. JPEGs go straight through libjpeg-turbo
// where they can; the rest through libvips.
util::Result<RenderedThumb> render_thumb(const StillInput& bytes, StillFormat format,
                                         ThumbShape shape = {}) {
  // The direct path averages; a picture asked for with another filter goes through libvips.
  if (format == StillFormat::Jpeg && shape.filter == ResizeFilter::triangle) {
    auto direct = render_jpeg_thumb(bytes, shape);
    if (!direct) return util::fail(direct.error());
    if (*direct) return std::move(**direct);
  }
  media::start_image_library();
  auto decoded = decode_toward(bytes, format,
                               [&](PixelSize source) { return fit_into_box(source, shape.box); });
  if (!decoded) return util::fail(decoded.error());
  const PixelSize source = decoded->source;
  const PixelSize fitted = decoded->target;
  Image image = std::move(decoded->image);

  if (auto opaque = drop_alpha(std::move(image)); opaque) {
    image = std::move(*opaque);
  } else {
    return util::fail(opaque.error());
  }
  auto fitted_image = fit_exactly(std::move(image), fitted, shape.filter);
  if (!fitted_image) return util::fail(fitted_image.error());
  auto rgb = to_rgb8(std::move(*fitted_image));
  if (!rgb) return util::fail(rgb.error());
  auto jpeg = encode_jpeg(*rgb, shape.quality);
  if (!jpeg) return util::fail(jpeg.error());
  return RenderedThumb{.jpeg = std::move(*jpeg), .source = source};
}

// Decodes once, holds the large picture's pixels and makes the small one from them.
util::Result<StillPair> render_pair(const StillInput& input, StillFormat format, PairShape shape) {
  media::start_image_library();
  auto decoded = decode_toward(input, format, [&](PixelSize source) {
    const bool fits = source.width <= static_cast<uint32_t>(shape.large_box) &&
                      source.height <= static_cast<uint32_t>(shape.large_box);
    return fits ? source : fit_into_box(source, shape.large_box);
  });
  if (!decoded) return util::fail(decoded.error());
  auto opaque = drop_alpha(std::move(decoded->image));
  if (!opaque) return util::fail(opaque.error());
  auto large = fit_exactly(std::move(*opaque), decoded->target);
  if (!large) return util::fail(large.error());
  auto rgb = to_rgb8(std::move(*large));
  if (!rgb) return util::fail(rgb.error());
  // The source is read once, front to back: the large picture's pixels are kept in memory for
  // both encodings.
  Image held(vips_image_copy_memory(rgb->get()));
  if (!held.get()) return util::fail(vips_failure("the image could not be decoded"));
  auto large_jpeg = encode_jpeg(held, shape.large_quality);
  if (!large_jpeg) return util::fail(large_jpeg.error());
  const PixelSize small_size = fit_into_box(decoded->target, shape.small_box);
  auto small = fit_exactly(held.share(), small_size);
  if (!small) return util::fail(small.error());
  auto small_jpeg = encode_jpeg(*small, shape.small_quality);
  if (!small_jpeg) return util::fail(small_jpeg.error());
  return StillPair{.large_jpeg = std::move(*large_jpeg),
                   .small_jpeg = std::move(*small_jpeg),
                   .source = decoded->source,
                   .large = decoded->target,
                   .small = small_size};
}

// A name in the thumbnail's folder that no other job uses, ending in ".jpg" so that ffmpeg
// picks its JPEG writer from it. The file is created empty.
util::Result<fs::path> unique_sibling(const fs::path& thumb) {
  std::string pattern = (thumb.parent_path() / ("." + thumb.stem().string() + ".XXXXXX.jpg"));
  const util::Fd created(mkostemps(pattern.data(), 4, O_CLOEXEC));
  if (!created.valid()) return util::fail(util::os_error_text(errno));
  return fs::path(pattern);
}

std::string absolute_arg(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).string();
}

util::Status create_folder_of(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return util::fail(util::os_error_text(ec.value()));
  return {};
}

// exiftool's standard output for `-b <tag> <path>` when it ran, ended with 0 and wrote bytes.
// Only a regular file is handed over: exiftool would wait for ever on a named pipe.
std::optional<std::string> exiftool_binary(const std::string& tag, const fs::path& path) {
  if (!check_regular_file(path)) return std::nullopt;
  auto run = util::run_process({media::exiftool_cmd(), "-b", tag, absolute_arg(path)});
  if (!run || !run->succeeded() || run->out.empty()) return std::nullopt;
  return std::move(run->out);
}

constexpr const char* kPreviewTags[] = {"-PreviewImage", "-JpgFromRaw", "-ThumbnailImage"};

}  // namespace

bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path thumb_path_in(const fs::path& catalogue_dir, std::string_view sha256) {
  return catalogue_dir / "thumbs" / std::string(sha256.substr(0, 2)) /
         (std::string(sha256) + ".jpg");
}

PixelSize fit_into_box(PixelSize source, int box) {
  if (source.width == 0 || source.height == 0) return {1, 1};
  const double factor =
      std::min(static_cast<double>(box) / source.width, static_cast<double>(box) / source.height);
  auto side = [&](uint32_t length) {
    const double scaled = std::round(length * factor);  // halves away from zero
    return static_cast<uint32_t>(std::max(1.0, scaled));
  };
  return {side(source.width), side(source.height)};
}

util::Status write_thumb_file(const fs::path& thumb, std::string_view bytes) {
  if (auto made = create_folder_of(thumb); !made) return made;
  return util::replace_file(thumb, bytes, {.fsync = false, .keep_permissions = false});
}

util::Result<std::string> render_still_file(const fs::path& source, ThumbShape shape) {
  auto still = open_still(source);
  if (!still) return util::fail(std::move(still.error()));
  auto rendered = render_thumb(StillInput{.fd = still->file.fd()}, still->format, shape);
  if (!rendered) return util::fail(std::move(rendered.error()));
  return std::move(rendered->jpeg);
}

util::Result<std::string> render_still_bytes(std::string_view bytes, ThumbShape shape) {
  auto format = format_of_bytes(bytes);
  if (!format) return util::fail("unsupported image format");
  auto rendered = render_thumb(StillInput{.bytes = bytes}, *format, shape);
  if (!rendered) return util::fail(std::move(rendered.error()));
  return std::move(rendered->jpeg);
}

util::Result<PixelSize> read_still_size(const fs::path& path) {
  auto still = open_still(path);
  if (!still) return util::fail(std::move(still.error()));
  media::start_image_library();
  auto header = load(StillInput{.fd = still->file.fd()}, still->format, 1);
  if (!header) return util::fail(header.error());
  return PixelSize{static_cast<uint32_t>(vips_image_get_width(header->get())),
                   static_cast<uint32_t>(vips_image_get_height(header->get()))};
}

util::Result<StillPair> render_still_pair_file(const fs::path& source, PairShape shape) {
  auto still = open_still(source);
  if (!still) return util::fail(std::move(still.error()));
  return render_pair(StillInput{.fd = still->file.fd()}, still->format, shape);
}

util::Result<StillPair> render_still_pair_bytes(std::string_view bytes, PairShape shape) {
  auto format = format_of_bytes(bytes);
  if (!format) return util::fail("unsupported image format");
  return render_pair(StillInput{.bytes = bytes}, *format, shape);
}

util::Result<PixelSize> generate_thumb_from_bytes(std::string_view bytes, const fs::path& source,
                                                  const fs::path& thumb) {
  const std::string decode_error = fmt::format("decode {}", util::to_valid_utf8(source.string()));
  auto format = still_format(source);
  if (!format) return util::fail(util::Error("unsupported image format").context(decode_error));
  if (auto valid = check_signature(*format, bytes.substr(0, kSignatureBytes)); !valid) {
    return util::fail(std::move(valid.error()).context(decode_error));
  }
  auto rendered = render_thumb(StillInput{.bytes = bytes}, *format);
  if (!rendered) return util::fail(std::move(rendered.error()).context(decode_error));
  if (auto written = write_thumb_file(thumb, rendered->jpeg); !written) {
    return util::fail(written.error());
  }
  return rendered->source;
}

util::Result<PixelSize> generate_thumb(const fs::path& source, const fs::path& thumb) {
  const std::string decode_error = fmt::format("decode {}", util::to_valid_utf8(source.string()));
  auto still = open_still(source);
  if (!still) return util::fail(std::move(still.error()).context(decode_error));
  auto rendered = render_thumb(StillInput{.fd = still->file.fd()}, still->format);
  if (!rendered) return util::fail(std::move(rendered.error()).context(decode_error));
  if (auto written = write_thumb_file(thumb, rendered->jpeg); !written) {
    return util::fail(written.error());
  }
  return rendered->source;
}

util::Result<std::string> heif_as_jpeg(const fs::path& source) {
  const std::string decode_error = fmt::format("decode {}", util::to_valid_utf8(source.string()));
  auto file = OriginalFile::open(source);
  if (!file) return util::fail(std::move(file.error()).context(decode_error));
  // An ISO media file: a box size, then "ftyp".
  if (file->head(8).substr(4) != "ftyp") {
    return util::fail(
        util::Error("not a HEIF file, or cut off before its header").context(decode_error));
  }
  media::start_image_library();
  VipsSource* input = vips_source_new_from_descriptor(file->fd());
  if (!input) return util::fail(vips_failure("the image could not be read").context(decode_error));
  Image image;
  // libheif applies the file's rotation and mirroring itself.
  const int status =
      vips_heifload_source(input, image.out(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  g_object_unref(input);
  if (status != 0)
    return util::fail(vips_failure("the image could not be read").context(decode_error));
  const PixelSize size{static_cast<uint32_t>(vips_image_get_width(image.get())),
                       static_cast<uint32_t>(vips_image_get_height(image.get()))};
  if (auto within = check_pixel_limit(size); !within) {
    return util::fail(std::move(within.error()).context(decode_error));
  }
  // The colour profile goes with the pixels; the EXIF block stays behind, so that no
  // orientation tag makes a viewer turn the already turned picture again.
  Image bare;
  if (vips_copy(image.get(), bare.out(), nullptr) != 0) {
    return util::fail(vips_failure("the image could not be read").context(decode_error));
  }
  vips_image_remove(bare.get(), VIPS_META_EXIF_NAME);
  vips_image_remove(bare.get(), VIPS_META_ORIENTATION);
  void* buffer = nullptr;
  size_t length = 0;
  // A JPEG cannot hold the alpha of a HEIF: it is dropped.
  if (vips_jpegsave_buffer(bare.get(), &buffer, &length, "Q", 90, nullptr) != 0) {
    return util::fail(vips_failure("the image could not be encoded").context(decode_error));
  }
  std::string jpeg(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return jpeg;
}

util::Result<PixelSize> generate_raw_thumb(const fs::path& raw, const fs::path& thumb) {
  if (!media::exiftool_available()) return util::fail("exiftool not on PATH");
  if (auto made = create_folder_of(thumb); !made) return util::fail(made.error());
  const std::string shown = util::to_valid_utf8(raw.string());
  std::optional<std::string> preview;
  for (const char* tag : kPreviewTags) {
    preview = exiftool_binary(tag, raw);
    if (preview) break;
  }
  if (!preview) return util::fail(fmt::format("no embedded preview found in {}", shown));
  auto rendered = render_thumb(StillInput{.bytes = *preview}, StillFormat::Jpeg);
  if (!rendered) {
    return util::fail(
        std::move(rendered.error()).context(fmt::format("decode preview from {}", shown)));
  }
  if (auto written = util::replace_file(thumb, rendered->jpeg, {.keep_permissions = false});
      !written) {
    return util::fail(written.error());
  }
  return rendered->source;
}

util::Status generate_video_thumb(const fs::path& video, const fs::path& thumb) {
  auto ffmpeg = media::ffmpeg_path();
  if (!ffmpeg) return util::fail("ffmpeg not on PATH");
  if (auto regular = check_regular_file(video); !regular) return regular;
  if (auto made = create_folder_of(thumb); !made) return made;
  auto frame = unique_sibling(thumb);
  if (!frame) return util::fail(frame.error());
  auto run = util::run_process({ffmpeg->string(), "-y", "-loglevel", "error", "-ss", "1", "-i",
                                absolute_arg(video), "-vframes", "1", "-vf",
                                "scale='min(1280,iw)':-2", "-q:v", "3", frame->string()});
  std::error_code ec;
  if (!run) {
    fs::remove(*frame, ec);
    return util::fail(
        std::move(run.error())
            .context(fmt::format("spawn ffmpeg for {}", util::to_valid_utf8(video.string()))));
  }
  if (!run->succeeded()) {
    fs::remove(*frame, ec);
    return util::fail(fmt::format("ffmpeg failed: {}", util::to_valid_utf8(run->err)));
  }
  // A clip shorter than the seek ends with 0 and no frame: keep whatever thumbnail there was.
  if (fs::file_size(*frame, ec) > 0 && !ec) {
    fs::rename(*frame, thumb, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(*frame, ignored);
      return util::fail(util::os_error_text(ec.value()));
    }
  } else {
    fs::remove(*frame, ec);
  }
  return {};
}

util::Result<std::string> raw_preview_bytes(const fs::path& path) {
  if (!media::exiftool_available()) return util::fail("exiftool not available for RAW preview");
  for (const char* tag : kPreviewTags) {
    if (auto bytes = exiftool_binary(tag, path)) return std::move(*bytes);
  }
  return util::fail(fmt::format("no embedded preview in {}", util::to_valid_utf8(path.string())));
}

util::Result<std::string> embedded_thumb_bytes(const fs::path& path) {
  if (auto in_process = read_exif_thumbnail(path)) return std::move(*in_process);
  // RAW layouts the in-process reader does not map still have exiftool.
  if (!media::exiftool_available()) return util::fail("exiftool not available");
  auto run = util::run_process(
      {media::exiftool_cmd(), "-b", "-ThumbnailImage", "-fast2", absolute_arg(path)});
  if (!run) return util::fail(util::start_failure_reason(run.error()));
  if (run->succeeded() && !run->out.empty()) return std::move(run->out);
  return util::fail(fmt::format("no embedded thumbnail in {}", util::to_valid_utf8(path.string())));
}

}  // namespace scanner
