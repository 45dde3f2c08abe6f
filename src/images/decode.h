// Picture decoders behind shrinkImage: the header read (format, declared size,
// a JPEG's EXIF orientation and what a full decode of the picture would
// allocate, checked here rather than trusted to a library) and full decodes
// of JPEG (TurboJPEG), PNG (libpng) and GIF (giflib, first frame) into a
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
  // How the stored raster is turned for display (EXIF values 1-8; 1 is as
  // stored, and for every picture without the tag).
  int orientation = 1;
  // The bytes a full decode allocates: the raster and whatever the decoder
  // holds beside it at its peak (for a GIF, a frame as large as its screen).
  int64_t decodeBytes = 0;
};

std::optional<Header> readHeader(std::string_view bytes);
std::optional<Header> jpegHeader(std::string_view bytes);

// True when the picture may be decoded at all: at most kMaxDecodePixels
// pixels and a decode of at most kDecodeBudgetBytes.
bool withinDecodeLimits(const Header& header);

// What a JPEG's markers before its first scan say about its decode: the
// components and their sampling, whether the decoder must hold the whole
// picture's coefficients (a progressive picture, or a first scan without
// every component), and the EXIF orientation. Nothing when no frame header
// comes before the first scan.
struct JpegLayout {
  int components = 0;
  int hSampling[4] = {1, 1, 1, 1};
  int vSampling[4] = {1, 1, 1, 1};
  bool wholeCoefficients = false;
  int orientation = 1;
};
std::optional<JpegLayout> jpegLayout(std::string_view bytes);
// The orientation an EXIF block ("Exif\0\0" and a TIFF structure) gives
// IFD0's orientation tag; 1 when it has none or it is out of range.
int exifOrientation(std::string_view app1);
// The bytes TurboJPEG allocates to decode a JPEG of this size and layout
// (CMYK ones through a scratch CMYK raster).
int64_t jpegDecodeBytes(int width, int height, const JpegLayout& layout, bool cmyk);

// Each refuses pictures outside the decode limits before allocating for them.
std::optional<Raster> decodeJpeg(std::string_view bytes);
std::optional<Raster> decodePng(std::string_view bytes);
// The first frame, at its own size and without the rest of the canvas.
std::optional<Raster> decodeGif(std::string_view bytes);

// True for the orientations that swap width and height (5-8).
inline bool swapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}
// Turns the raster as EXIF orientation `orientation` says it is displayed:
// 2-4 in place (mirrored, half turned, flipped), 5-8 through a new raster of
// swapped sides; 1 and any other value leave it as it is.
void applyOrientation(Raster& raster, int orientation);

// Colour premultiplied by alpha and reduced to 8 bits, as 16-bit colour
// arithmetic gives it: 8-bit channels are widened (x 257) first.
inline uint8_t premultiply8(unsigned c, unsigned a) {
  return uint8_t(((c * 257u * a) / 255u) >> 8);
}
inline uint8_t premultiply16(uint32_t c, uint32_t a) {
  return uint8_t(((c * a) / 65535u) >> 8);
}

}  // namespace pelora::images
