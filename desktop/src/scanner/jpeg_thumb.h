// Thumbnails of JPEG stills made straight through libjpeg-turbo on the calling thread.
//
// The decoder's DCT scaling reduces the picture by up to 8 while decoding (never below the
// fitted size), an exact area average fits the rest into the box, and the result is encoded
// at the thumbnail quality. No thread is started and nothing is shared, so a pool of workers
// runs one picture each at full speed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scanner/thumbs.h"
#include "util/error.h"

namespace scanner {

struct RenderedThumb {
  std::string jpeg;  // the thumbnail file's bytes, without metadata
  PixelSize source;  // the picture's own size
};

// Where a still's bytes come from: memory the caller holds, or an open file read from its
// start (streamed, so a large file is never held whole; a descriptor, so no part of the name
// is ever parsed).
struct StillInput {
  std::string_view bytes;
  int fd = -1;
};

// Whether a picture of that size may be decoded at all: a crafted header must not make us
// allocate gigabytes. Error: "the image is too large to decode: {w} x {h} pixels" over
// kMaxStillPixels.
util::Status check_pixel_limit(PixelSize source);

// The largest reduction by 1, 2, 4 or 8 (as JPEG and WebP decoders can do while decoding)
// that still leaves at least the fitted size, so averaging afterwards only ever reduces.
unsigned largest_shrink(PixelSize source, PixelSize fitted);

// The thumbnail, or nullopt when the picture needs the general path: CMYK or YCCK colours,
// or a picture smaller than its fitted size (enlarged, not averaged). Errors: the decoder's
// own text ("Not a JPEG file: …", "Premature end of JPEG file", …) and "the image is too
// large to decode: {w} x {h} pixels" for pictures over kMaxStillPixels, refused before any
// pixel is decoded.
util::Result<std::optional<RenderedThumb>> render_jpeg_thumb(const StillInput& input,
                                                             ThumbShape shape = {});

}  // namespace scanner
