// Picture decoders behind shrinkImage: the header read (format and declared
// size, checked here rather than trusted to a library) and full decodes of
// JPEG (TurboJPEG), PNG (libpng) and GIF (giflib, first frame) into a
// 3-channel raster of premultiplied colour. Every failure is an empty answer;
// nothing is logged. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "images/shrink.h"

namespace pelora::images {

enum class Format { jpeg, png, gif };

struct Header {
  Format format;
  int width = 0;  // for a GIF, its logical screen
  int height = 0;
};

std::optional<Header> readHeader(std::string_view bytes);
std::optional<Header> jpegHeader(std::string_view bytes);

// Each refuses pictures above kMaxDecodePixels before allocating for them.
std::optional<Raster> decodeJpeg(std::string_view bytes);
std::optional<Raster> decodePng(std::string_view bytes);
// The first frame, at its own size and without the rest of the canvas.
std::optional<Raster> decodeGif(std::string_view bytes);

// Colour premultiplied by alpha and reduced to 8 bits, as 16-bit colour
// arithmetic gives it: 8-bit channels are widened (x 257) first.
inline uint8_t premultiply8(unsigned c, unsigned a) {
  return uint8_t(((c * 257u * a) / 255u) >> 8);
}
inline uint8_t premultiply16(uint32_t c, uint32_t a) {
  return uint8_t(((c * a) / 65535u) >> 8);
}

}  // namespace pelora::images
