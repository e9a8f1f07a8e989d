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

#include "scanner/jpeg_thumb.h"
#include "scanner/media.h"
#include "scanner/original_file.h"
#include "scanner/tools.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

#include <fmt/format.h>

#include <atomic>

namespace scanner {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> image_library_started_flag{false};

void prepare_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    image_library_started_flag.store(true);
    if (vips_init("brivella-cresk") != 0) return;  // every later load then fails and says why
    // Damaged files make the decoders warn through GLib's log on standard error; a failure
    // reaches the caller as an error instead, and standard error carries only our own lines.
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                    G_LOG_LEVEL_DEBUG),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Every file is decoded once; caching operations would only hold memory.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    // Callers run one image per worker thread in parallel (scan pool, export pool); threads
    // inside each image would only compete with them (measured: slower and more memory).
    vips_concurrency_set(1);
  });
}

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
  auto extension = lower_extension(path);
  if (!extension) return std::nullopt;
  if (*extension == "jpg" || *extension == "jpeg") return StillFormat::Jpeg;
  if (*extension == "png") return StillFormat::Png;
  if (*extension == "webp") return StillFormat::Webp;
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

// Decodes, fits into the box and encodes as JPEG. JPEGs go straight through libjpeg-turbo
// where they can; the rest through libvips.
util::Result<RenderedThumb> render_thumb(const StillInput& bytes, StillFormat format,
                                         ThumbShape shape = {}) {
  if (format == StillFormat::Jpeg) {
    auto direct = render_jpeg_thumb(bytes, shape);
    if (!direct) return util::fail(direct.error());
    if (*direct) return std::move(**direct);
  }
  prepare_vips();
  auto header = load(bytes, format, 1);
  if (!header) return util::fail(header.error());
  const PixelSize source{static_cast<uint32_t>(vips_image_get_width(header->get())),
                         static_cast<uint32_t>(vips_image_get_height(header->get()))};
  if (auto within = check_pixel_limit(source); !within) return util::fail(within.error());
  const PixelSize fitted = fit_into_box(source, shape.box);
  const int shrink =
      format == StillFormat::Png ? 1 : static_cast<int>(largest_shrink(source, fitted));
  Image image;
  if (shrink == 1) {
    image = std::move(*header);
  } else {
    auto shrunk = load(bytes, format, shrink);
    if (!shrunk) return util::fail(shrunk.error());
    image = std::move(*shrunk);
  }

  // Alpha is dropped, not blended: transparent pixels show the colour stored under them.
  // (A CMYK picture's fourth band is its black, not alpha.)
  const int bands = vips_image_get_bands(image.get());
  if (vips_image_hasalpha(image.get())) {
    Image opaque;
    if (vips_extract_band(image.get(), opaque.out(), 0, "n", bands - 1, nullptr) != 0) {
      return util::fail(vips_failure("alpha"));
    }
    image = std::move(opaque);
  }

  const double hscale = static_cast<double>(fitted.width) / vips_image_get_width(image.get());
  const double vscale = static_cast<double>(fitted.height) / vips_image_get_height(image.get());
  Image resized;
  // Triangle weights over the reduced window: every covered source pixel counts.
  if (vips_resize(image.get(), resized.out(), hscale, "vscale", vscale, "kernel",
                  VIPS_KERNEL_LINEAR, nullptr) != 0) {
    return util::fail(vips_failure("resize"));
  }
  image = std::move(resized);
  if (vips_image_get_width(image.get()) != static_cast<int>(fitted.width) ||
      vips_image_get_height(image.get()) != static_cast<int>(fitted.height)) {
    // Rounding inside the resampler may be one pixel off the exact fit; edge pixels repeat.
    Image exact;
    if (vips_embed(image.get(), exact.out(), 0, 0, fitted.width, fitted.height, "extend",
                   VIPS_EXTEND_COPY, nullptr) != 0) {
      return util::fail(vips_failure("resize"));
    }
    image = std::move(exact);
  }

  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR ||
      vips_image_get_bands(image.get()) != 3) {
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
  }

  void* buffer = nullptr;
  size_t length = 0;
  // No metadata: an orientation tag copied from the original would make viewers turn it.
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", shape.quality, "strip", TRUE,
                           nullptr) != 0) {
    return util::fail(vips_failure("the image could not be decoded"));
  }
  std::string jpeg(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return RenderedThumb{.jpeg = std::move(jpeg), .source = source};
}

// A name in the thumbnail's folder that no other job uses, ending in ".jpg" so that ffmpeg
// picks its JPEG writer from it. The file is created empty.
util::Result<fs::path> unique_sibling(const fs::path& thumb) {
  std::string pattern = (thumb.parent_path() / ("." + thumb.stem().string() + ".XXXXXX.jpg"));
  const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) return util::fail(util::os_error_text(errno));
  ::close(fd);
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
  auto run = util::run_process({exiftool_cmd(), "-b", tag, absolute_arg(path)});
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
  auto format = still_format(source);
  if (!format) return util::fail("unsupported image format");
  auto file = OriginalFile::open(source);
  if (!file) return util::fail(std::move(file.error()));
  if (auto valid = check_signature(*format, file->head(kSignatureBytes)); !valid) {
    return util::fail(std::move(valid.error()));
  }
  auto rendered = render_thumb(StillInput{.fd = file->fd()}, *format, shape);
  if (!rendered) return util::fail(std::move(rendered.error()));
  return std::move(rendered->jpeg);
}

util::Result<std::string> render_still_bytes(std::string_view bytes, ThumbShape shape) {
  std::optional<StillFormat> format;
  if (bytes.starts_with("\xFF\xD8\xFF")) format = StillFormat::Jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) format = StillFormat::Png;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    format = StillFormat::Webp;
  }
  if (!format) return util::fail("unsupported image format");
  auto rendered = render_thumb(StillInput{.bytes = bytes}, *format, shape);
  if (!rendered) return util::fail(std::move(rendered.error()));
  return std::move(rendered->jpeg);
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
  const auto format = still_format(source);
  if (!format) return util::fail(util::Error("unsupported image format").context(decode_error));
  auto file = OriginalFile::open(source);
  if (!file) return util::fail(std::move(file.error()).context(decode_error));
  if (auto valid = check_signature(*format, file->head(kSignatureBytes)); !valid) {
    return util::fail(std::move(valid.error()).context(decode_error));
  }
  auto rendered = render_thumb(StillInput{.fd = file->fd()}, *format);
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
  prepare_vips();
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
  if (!exiftool_available()) return util::fail("exiftool not on PATH");
  if (auto made = create_folder_of(thumb); !made) return util::fail(made.error());
  const std::string shown = util::to_valid_utf8(raw.string());
  std::optional<std::string> preview;
  for (const char* tag : kPreviewTags) {
    if ((preview = exiftool_binary(tag, raw))) break;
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
  auto ffmpeg = ffmpeg_path();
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
  if (!exiftool_available()) return util::fail("exiftool not available for RAW preview");
  for (const char* tag : kPreviewTags) {
    if (auto bytes = exiftool_binary(tag, path)) return std::move(*bytes);
  }
  return util::fail(fmt::format("no embedded preview in {}", util::to_valid_utf8(path.string())));
}

util::Result<std::string> embedded_thumb_bytes(const fs::path& path) {
  if (!exiftool_available()) return util::fail("exiftool not available");
  auto run =
      util::run_process({exiftool_cmd(), "-b", "-ThumbnailImage", "-fast2", absolute_arg(path)});
  if (!run) return util::fail(util::start_failure_reason(run.error()));
  if (run->succeeded() && !run->out.empty()) return std::move(run->out);
  return util::fail(fmt::format("no embedded thumbnail in {}", util::to_valid_utf8(path.string())));
}

void start_image_library() {
  prepare_vips();
}

bool image_library_started() {
  return image_library_started_flag.load();
}

}  // namespace scanner
