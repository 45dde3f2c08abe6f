// Picture shrinking before a picture is stored: anything wider or taller than
// 640 pixels is scaled to fit 640 x 640 by an area-averaging filter and
// re-encoded as a baseline JPEG (quality 78) when that is strictly smaller;
// everything else is kept byte for byte. JPEG, PNG and GIF (its first frame)
// are decoded; a JPEG's EXIF orientation is applied before scaling. Other
// formats, and pictures whose decode would need more memory than one decode
// may take, are returned unchanged. Pure functions with no state; any number
// may run at once, and those given a DecodeTurn share its slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "images/warm_slots.h"

namespace pelora::images {

inline constexpr int kThumbMaxEdge = 640;
// Pictures of at most 640 x 640 under this size are returned after a header read alone.
inline constexpr size_t kSmallPictureBytes = 98304;
inline constexpr int kJpegQuality = 78;
// Pictures declaring more pixels than this are not decoded (returned as they
// are): 50 megapixels covers the largest photographs cameras and phones make
// (8192 x 6144), while a full decode of more would need hundreds of
// megabytes for one card thumbnail. A 4 MiB file can declare 65,535 x 65,535.
inline constexpr int64_t kMaxDecodePixels = 50'000'000;
// The most memory one decode may allocate (the raster, and what the decoder
// holds besides: the coefficients of a progressive JPEG, the whole picture of
// an interlaced PNG, a CMYK scratch raster, a turned copy), counted from the
// header before anything is allocated. A baseline RGB JPEG of 50 megapixels
// fits; a 7000 x 7000 progressive CMYK JPEG (735 MB) does not.
inline constexpr int64_t kDecodeBudgetBytes = 160 * 1024 * 1024;

// A raster of 8-bit channels with alpha-premultiplied colour, rows top to
// bottom, `channels` bytes per pixel: 4 for R, G, B, A; 3 for R, G, B alone
// (the colour of a premultiplied picture whose alpha is not needed, as for a
// JPEG, which holds none). A new raster is transparent black (all zero).
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 4;
  std::vector<uint8_t> pixels;

  Raster() = default;
  Raster(int w, int h, int c = 4);
  uint8_t* row(int y) { return pixels.data() + size_t(y) * size_t(width) * size_t(channels); }
  const uint8_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width) * size_t(channels); }
};

// The bytes to store: the input itself, or a JPEG strictly smaller than it.
// Never fails; never empty for a non-empty input.
std::string shrinkImage(std::string_view body);

// Where a decode waits its turn: `slots` counts MiB of decode memory (see
// decodeSlots()), and a decode holds its share of them from before its first
// allocation until its raster is freed.
struct DecodeTurn {
  Slots& slots;
  const Context& ctx;
};
// shrinkImage, with the decode (when there is one) waiting for its share of
// `turn.slots`; nothing when `turn.ctx` ended during that wait.
std::optional<std::string> shrinkImage(std::string_view body, const DecodeTurn& turn);

// The size a picture of w x h is scaled to so that it fits 640 x 640 (the
// short side truncated; 0 for an extremely thin picture); unchanged when it
// already fits.
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size fitWithin(int width, int height, int maxEdge = kThumbMaxEdge);

// Fills `dst` from `src` (same channel count): every destination pixel is the
// weighted mean of the source pixels whose area lies in its span, the last
// row and column of the span weighted by the part inside it, the first,
// partly covered row and column left out; rounded to nearest, halves up.
// Leaves `dst` unchanged when either raster is empty.
void resampleArea(Raster& dst, const Raster& src);

}  // namespace pelora::images
