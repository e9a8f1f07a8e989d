#include "scanner/jpeg_thumb.h"

#include <unistd.h>

#include <cstdio>  // before libjpeg's headers, which use FILE without declaring it

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace scanner {
namespace {

// libjpeg reports errors through a callback that must not return; ours jumps back to the
// setjmp of the function driving the codec, which then answers the error's text. The
// functions that set the jump keep all their state in structures owned by their callers, so
// nothing is left half-made or unfreed by the jump.
struct ErrorTrap {
  jpeg_error_mgr manager;  // first: libjpeg hands callbacks a pointer to it
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void leave_with_error(j_common_ptr codec) {
  auto* trap = reinterpret_cast<ErrorTrap*>(codec->err);
  codec->err->format_message(codec, trap->text);
  std::longjmp(trap->jump, 1);
}

// Warnings are damaged entropy data the decoder steps over, and are not failures; the file
// ending early is: a cut-off copy must show as damaged, not as a picture grey at the bottom.
// Nothing is ever written to standard error.
void on_message(j_common_ptr codec, int level) {
  if (level < 0 && codec->err->msg_code == JWRN_JPEG_EOF) leave_with_error(codec);
}

void set_up_trap(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = leave_with_error;
  trap.manager.emit_message = on_message;
}

// The part of each input pixel (or row) that every output pixel covers when `in` pixels are
// fitted into `out` (in >= out): output k averages the input interval [k*in/out, (k+1)*in/out),
// pixels cut by its edges weighted by the part inside. Weights of each output sum to 1.
struct Spans {
  std::vector<uint32_t> first;   // first input index of each output
  std::vector<uint32_t> offset;  // where each output's weights start in `weights`
  std::vector<float> weights;

  Spans(uint32_t in, uint32_t out) {
    first.reserve(out);
    offset.reserve(out + 1);
    const double step = static_cast<double>(in) / out;
    for (uint32_t k = 0; k < out; ++k) {
      const double start = k * step;
      const double end = k + 1 == out ? in : (k + 1) * step;
      const auto from = static_cast<uint32_t>(start);
      const auto to = std::min(in, static_cast<uint32_t>(std::ceil(end)));
      first.push_back(from);
      offset.push_back(static_cast<uint32_t>(weights.size()));
      double total = 0;
      const size_t begin = weights.size();
      for (uint32_t i = from; i < to; ++i) {
        const double part = std::min<double>(end, i + 1) - std::max<double>(start, i);
        weights.push_back(static_cast<float>(part));
        total += part;
      }
      for (size_t i = begin; i < weights.size(); ++i) weights[i] = weights[i] / total;
    }
    offset.push_back(static_cast<uint32_t>(weights.size()));
  }
  uint32_t count(uint32_t k) const { return offset[k + 1] - offset[k]; }
  uint32_t last(uint32_t k) const { return first[k] + count(k) - 1; }
  float weight(uint32_t k, uint32_t i) const { return weights[offset[k] + i - first[k]]; }
};

// Fits RGB rows, fed top to bottom, into a smaller size by exact area averaging.
class AreaAverage {
 public:
  AreaAverage(uint32_t in_width, uint32_t in_height, PixelSize out)
      : out_(out),
        columns_(in_width, out.width),
        rows_(in_height, out.height),
        reduced_(static_cast<size_t>(out.width) * 3),
        sums_(static_cast<size_t>(out.width) * out.height * 3) {}

  void add_row(const uint8_t* rgb) {
    // Across first, then into every output row this input row lies under (one or two).
    for (uint32_t x = 0; x < out_.width; ++x) {
      float r = 0, g = 0, b = 0;
      const uint8_t* pixel = rgb + static_cast<size_t>(columns_.first[x]) * 3;
      const float* weight = columns_.weights.data() + columns_.offset[x];
      for (uint32_t i = 0, n = columns_.count(x); i < n; ++i, pixel += 3) {
        r += weight[i] * pixel[0];
        g += weight[i] * pixel[1];
        b += weight[i] * pixel[2];
      }
      float* reduced = reduced_.data() + static_cast<size_t>(x) * 3;
      reduced[0] = r, reduced[1] = g, reduced[2] = b;
    }
    while (lowest_ < out_.height && rows_.last(lowest_) < next_row_) ++lowest_;
    for (uint32_t k = lowest_; k < out_.height && rows_.first[k] <= next_row_; ++k) {
      const float weight = rows_.weight(k, next_row_);
      float* sum = sums_.data() + static_cast<size_t>(k) * out_.width * 3;
      for (size_t i = 0; i < reduced_.size(); ++i) sum[i] += weight * reduced_[i];
    }
    ++next_row_;
  }

  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out(sums_.size());
    for (size_t i = 0; i < sums_.size(); ++i) {
      out[i] = static_cast<uint8_t>(std::clamp(std::lround(sums_[i]), 0L, 255L));
    }
    return out;
  }

 private:
  PixelSize out_;
  Spans columns_;
  Spans rows_;
  std::vector<float> reduced_;
  std::vector<float> sums_;
  uint32_t next_row_ = 0;
  uint32_t lowest_ = 0;
};

enum class Outcome { Rendered, NeedsGeneralPath, Refused };

struct Decoding {
  ErrorTrap trap;
  jpeg_decompress_struct codec{};
  bool created = false;
  FILE* file = nullptr;
  ThumbShape shape;
  PixelSize source;
  PixelSize fitted;
  Outcome outcome = Outcome::Rendered;
  util::Status within_limit;  // why the picture is refused, with Outcome::Refused
  std::vector<uint8_t> row;
  std::optional<AreaAverage> average;

  ~Decoding() {
    if (created) jpeg_destroy_decompress(&codec);
    if (file) std::fclose(file);
  }
};

// False when libjpeg failed; its text is then in the trap.
bool decode(Decoding& d, const StillInput& input) {
  if (setjmp(d.trap.jump)) return false;
  jpeg_create_decompress(&d.codec);
  d.created = true;
  if (d.file) {
    jpeg_stdio_src(&d.codec, d.file);
  } else {
    jpeg_mem_src(&d.codec, reinterpret_cast<const unsigned char*>(input.bytes.data()),
                 input.bytes.size());
  }
  jpeg_read_header(&d.codec, TRUE);
  d.source = {d.codec.image_width, d.codec.image_height};
  d.within_limit = check_pixel_limit(d.source);
  if (!d.within_limit) {
    d.outcome = Outcome::Refused;
    return true;
  }
  d.fitted = fit_into_box(d.source, d.shape.box);
  const J_COLOR_SPACE colours = d.codec.jpeg_color_space;
  if (colours == JCS_CMYK || colours == JCS_YCCK || colours == JCS_UNKNOWN ||
      d.source.width < d.fitted.width || d.source.height < d.fitted.height) {
    d.outcome = Outcome::NeedsGeneralPath;
    return true;
  }
  d.codec.scale_num = 1;
  d.codec.scale_denom = largest_shrink(d.source, d.fitted);
  d.codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d.codec);
  d.row.resize(static_cast<size_t>(d.codec.output_width) * 3);
  d.average.emplace(d.codec.output_width, d.codec.output_height, d.fitted);
  while (d.codec.output_scanline < d.codec.output_height) {
    JSAMPROW row = d.row.data();
    jpeg_read_scanlines(&d.codec, &row, 1);
    d.average->add_row(d.row.data());
  }
  jpeg_finish_decompress(&d.codec);
  return true;
}

struct Encoding {
  ErrorTrap trap;
  jpeg_compress_struct codec{};
  bool created = false;
  unsigned char* buffer = nullptr;  // libjpeg's, grown as it writes
  unsigned long size = 0;

  ~Encoding() {
    if (created) jpeg_destroy_compress(&codec);
    std::free(buffer);
  }
};

bool encode(Encoding& e, const std::vector<uint8_t>& pixels, PixelSize size, int quality) {
  if (setjmp(e.trap.jump)) return false;
  jpeg_create_compress(&e.codec);
  e.created = true;
  jpeg_mem_dest(&e.codec, &e.buffer, &e.size);
  e.codec.image_width = size.width;
  e.codec.image_height = size.height;
  e.codec.input_components = 3;
  e.codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.codec);
  jpeg_set_quality(&e.codec, quality, TRUE);
  jpeg_start_compress(&e.codec, TRUE);
  const size_t stride = static_cast<size_t>(size.width) * 3;
  while (e.codec.next_scanline < e.codec.image_height) {
    auto* row = const_cast<JSAMPROW>(pixels.data() + e.codec.next_scanline * stride);
    jpeg_write_scanlines(&e.codec, &row, 1);
  }
  jpeg_finish_compress(&e.codec);
  return true;
}

}  // namespace

util::Status check_pixel_limit(PixelSize source) {
  if (static_cast<uint64_t>(source.width) * source.height > kMaxStillPixels) {
    return util::fail(fmt::format("the image is too large to decode: {} x {} pixels", source.width,
                                  source.height));
  }
  return {};
}

unsigned largest_shrink(PixelSize source, PixelSize fitted) {
  unsigned best = 1;
  for (unsigned shrink : {2u, 4u, 8u}) {
    const uint64_t w = (source.width + shrink - 1) / shrink;
    const uint64_t h = (source.height + shrink - 1) / shrink;
    if (w >= fitted.width && h >= fitted.height) best = shrink;
  }
  return best;
}

util::Result<std::optional<RenderedThumb>> render_jpeg_thumb(const StillInput& input,
                                                             ThumbShape shape) {
  Decoding decoding;
  decoding.shape = shape;
  set_up_trap(decoding.trap);
  decoding.codec.err = &decoding.trap.manager;
  if (input.fd >= 0) {
    // Read through a descriptor of our own, so closing the stream leaves the caller's open.
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return util::fail(util::os_error_text(errno));
    const int own = ::dup(input.fd);
    if (own < 0) return util::fail(util::os_error_text(errno));
    decoding.file = ::fdopen(own, "rb");
    if (!decoding.file) {
      const int error = errno;
      ::close(own);
      return util::fail(util::os_error_text(error));
    }
  }
  if (!decode(decoding, input)) return util::fail(util::Error(decoding.trap.text));
  switch (decoding.outcome) {
    case Outcome::Refused:
      return util::fail(decoding.within_limit.error());
    case Outcome::NeedsGeneralPath:
      return std::nullopt;
    case Outcome::Rendered:
      break;
  }

  Encoding encoding;
  set_up_trap(encoding.trap);
  encoding.codec.err = &encoding.trap.manager;
  if (!encode(encoding, decoding.average->pixels(), decoding.fitted, shape.quality)) {
    return util::fail(util::Error(encoding.trap.text));
  }
  return RenderedThumb{
      .jpeg = std::string(reinterpret_cast<const char*>(encoding.buffer), encoding.size),
      .source = decoding.source};
}

}  // namespace scanner
