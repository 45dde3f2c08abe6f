// EXIF orientations applied to a raster. With W x H the stored size, the
// displayed pixel (x, y) is the stored pixel:
//   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
//   5 (y, x)       6 (y, H-1-x)       7 (W-1-y, H-1-x)   8 (W-1-y, x)
// the last four on a displayed raster of H x W.
#include <algorithm>
#include <cstring>

#include "images/decode.h"

namespace pelora::images {

namespace {

void mirrorRows(Raster& r) {
  const size_t c = size_t(r.channels);
  for (int y = 0; y < r.height; ++y) {
    uint8_t* left = r.row(y);
    uint8_t* right = left + (size_t(r.width) - 1) * c;
    for (; left < right; left += c, right -= c) std::swap_ranges(left, left + c, right);
  }
}

void flipRows(Raster& r) {
  const size_t bytes = size_t(r.width) * size_t(r.channels);
  for (int top = 0, bottom = r.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(r.row(top), r.row(top) + bytes, r.row(bottom));
  }
}

// Orientations 5-8, in tiles so that both rasters are walked in cache-sized
// pieces.
Raster turned(const Raster& src, int orientation) {
  const int w = src.width, h = src.height;
  const size_t c = size_t(src.channels);
  Raster dst(h, w, src.channels);
  constexpr int kTile = 64;
  for (int y0 = 0; y0 < dst.height; y0 += kTile) {
    for (int x0 = 0; x0 < dst.width; x0 += kTile) {
      const int y1 = std::min(y0 + kTile, dst.height), x1 = std::min(x0 + kTile, dst.width);
      for (int y = y0; y < y1; ++y) {
        uint8_t* out = dst.row(y) + size_t(x0) * c;
        for (int x = x0; x < x1; ++x, out += c) {
          int sx = 0, sy = 0;
          switch (orientation) {
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            default: sx = w - 1 - y, sy = x; break;  // 8
          }
          std::memcpy(out, src.row(sy) + size_t(sx) * c, c);
        }
      }
    }
  }
  return dst;
}

}  // namespace

void applyOrientation(Raster& raster, int orientation) {
  if (raster.width <= 0 || raster.height <= 0) return;
  switch (orientation) {
    case 2: mirrorRows(raster); break;
    case 3:
      mirrorRows(raster);
      flipRows(raster);
      break;
    case 4: flipRows(raster); break;
    case 5:
    case 6:
    case 7:
    case 8: {
      Raster displayed = turned(raster, orientation);
      raster = std::move(displayed);
      break;
    }
    default: break;
  }
}

}  // namespace pelora::images
