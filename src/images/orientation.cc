// EXIF orientations applied to a raster. With W x H the stored size, the
// displayed pixel (x, y) is the stored pixel:
//   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
//   5 (y, x)       6 (y, H-1-x)       7 (W-1-y, H-1-x)   8 (W-1-y, x)
// the last four on a displayed raster of H x W.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "images/decode.h"

namespace pelora::images {

namespace {

// Copies one pixel of `C` channels (the channel count of the raster when
// known at compile time, 0 otherwise).
template <int C>
inline void copyPixel(uint8_t* dst, const uint8_t* src, size_t channels) {
  if constexpr (C == 3) {
    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
  } else {
    std::memcpy(dst, src, channels);
  }
}

// Each row's pixels in reverse order (2), or every pixel's (3: a half turn).
template <int C>
void reversePixels(uint8_t* first, size_t pixels, size_t channels) {
  uint8_t* last = first + (pixels - 1) * channels;
  uint8_t held[4];
  for (; first < last; first += channels, last -= channels) {
    copyPixel<C>(held, first, channels);
    copyPixel<C>(first, last, channels);
    copyPixel<C>(last, held, channels);
  }
}

template <int C>
void mirrorRows(Raster& r) {
  for (int y = 0; y < r.height; ++y) reversePixels<C>(r.row(y), size_t(r.width), size_t(r.channels));
}

void flipRows(Raster& r) {
  const size_t bytes = size_t(r.width) * size_t(r.channels);
  for (int top = 0, bottom = r.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(r.row(top), r.row(top) + bytes, r.row(bottom));
  }
}

// Orientations 5-8, stored tile by stored tile (32 x 32 pixels, so the rows
// written stay in cache for the whole tile): stored row sy lands in
// displayed column sy (5, 8) or H-1-sy (6, 7), walking down the displayed
// rows from row sx (5, 6) or up from W-1-sx (7, 8).
template <int C>
Raster turned(const Raster& src, int orientation) {
  const int w = src.width, h = src.height;
  const size_t c = size_t(src.channels);
  Raster dst(h, w, src.channels);
  const ptrdiff_t dstStride = ptrdiff_t(dst.width) * ptrdiff_t(c);
  const bool toSameColumn = orientation == 5 || orientation == 8;
  const bool down = orientation == 5 || orientation == 6;
  constexpr int kTile = 32;
  for (int sy0 = 0; sy0 < h; sy0 += kTile) {
    const int sy1 = std::min(sy0 + kTile, h);
    for (int sx0 = 0; sx0 < w; sx0 += kTile) {
      const int sx1 = std::min(sx0 + kTile, w);
      for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* in = src.row(sy) + size_t(sx0) * c;
        const int column = toSameColumn ? sy : h - 1 - sy;
        uint8_t* out = dst.row(down ? sx0 : w - 1 - sx0) + size_t(column) * c;
        const ptrdiff_t step = down ? dstStride : -dstStride;
        for (int sx = sx0; sx < sx1; ++sx, in += c, out += step) copyPixel<C>(out, in, c);
      }
    }
  }
  return dst;
}

template <int C>
void orient(Raster& raster, int orientation) {
  switch (orientation) {
    case 2: mirrorRows<C>(raster); break;
    case 3:
      reversePixels<C>(raster.pixels.data(), size_t(raster.width) * size_t(raster.height), size_t(raster.channels));
      break;
    case 4: flipRows(raster); break;
    case 5:
    case 6:
    case 7:
    case 8: {
      Raster displayed = turned<C>(raster, orientation);
      raster = std::move(displayed);
      break;
    }
    default: break;
  }
}

}  // namespace

void applyOrientation(Raster& raster, int orientation) {
  if (raster.width <= 0 || raster.height <= 0 || raster.channels <= 0 || raster.channels > 4) return;
  if (raster.channels == 3) {
    orient<3>(raster, orientation);
  } else {
    orient<0>(raster, orientation);
  }
}

}  // namespace pelora::images
