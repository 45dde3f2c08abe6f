// Pictures for the picture tests, drawn and encoded on the spot (JPEG with
// TurboJPEG, PNG with libpng, GIF with giflib), and a reader of a JPEG's size.
// Header-only, included by tests alone. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include "images/shrink.h"

namespace pelora::images::testing {

// A raster whose pixel (x, y) is set by `colour(x, y, p)`, which writes the
// raster's channels to p.
template <class Colour>
Raster drawRaster(int width, int height, int channels, Colour colour) {
  Raster r(width, height, channels);
  for (int y = 0; y < height; ++y) {
    uint8_t* p = r.row(y);
    for (int x = 0; x < width; ++x, p += channels) colour(x, y, p);
  }
  return r;
}

// Busy RGB content (gradients and a pseudo-random texture), so JPEGs of it
// are large, as photographs are.
inline Raster photo(int width, int height, uint32_t seed = 1) {
  return drawRaster(width, height, 3, [seed](int x, int y, uint8_t* p) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    const auto noise = uint8_t(h >> 24);
    p[0] = uint8_t((x * 255 / 1000 + noise / 4) & 0xff);
    p[1] = uint8_t((y * 255 / 1000 + noise / 3) & 0xff);
    p[2] = noise;
  });
}

// A JPEG of 3-channel (RGB) or 4-channel (CMYK, written as YCCK) pixels,
// without chroma subsampling; `flags` as TurboJPEG takes them
// (TJFLAG_PROGRESSIVE).
inline std::string encodeJpeg(const Raster& pixels, int quality = 92, int flags = 0) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int format = pixels.channels == 4 ? TJPF_CMYK : TJPF_RGB;
  tjCompress2(handle, pixels.pixels.data(), pixels.width, pixels.width * pixels.channels, pixels.height, format, &out,
              &size, TJSAMP_444, quality, flags);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// The JPEG with an EXIF block right after its start marker whose IFD0 holds
// one orientation tag, in big-endian ("MM") or little-endian ("II") order.
inline std::string withExifOrientation(const std::string& jpeg, int orientation, bool bigEndian = true) {
  auto put16 = [&](std::string& s, unsigned v) {
    s += bigEndian ? char(v >> 8) : char(v & 0xff);
    s += bigEndian ? char(v & 0xff) : char(v >> 8);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, bigEndian ? v >> 16 : v & 0xffff);
    put16(s, bigEndian ? v & 0xffff : v >> 16);
  };
  std::string tiff = bigEndian ? "MM" : "II";
  put16(tiff, 42);
  put32(tiff, 8);       // IFD0 right after the header
  put16(tiff, 1);       // one entry
  put16(tiff, 0x0112);  // orientation
  put16(tiff, 3);       // SHORT
  put32(tiff, 1);
  put16(tiff, unsigned(orientation));
  put16(tiff, 0);
  put32(tiff, 0);  // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const size_t length = payload.size() + 2;
  std::string app1 = "\xff\xe1";
  app1 += char(length >> 8);
  app1 += char(length & 0xff);
  return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

struct JpegSize {
  int width = 0;
  int height = 0;
};

// The size of a JPEG, or nothing when the bytes are not one.
inline std::optional<JpegSize> jpegSize(const std::string& bytes) {
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xff || uint8_t(bytes[1]) != 0xd8) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  int status = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &h,
                                   &sub, &cs);
  tjDestroy(handle);
  if (status != 0 || w <= 0 || h <= 0) return std::nullopt;
  return JpegSize{w, h};
}

// The RGB pixels of a JPEG.
inline Raster decodeJpegRgb(const std::string& bytes) {
  auto size = jpegSize(bytes);
  if (!size) return {};
  Raster r(size->width, size->height, 3);
  tjhandle handle = tjInitDecompress();
  tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), r.pixels.data(), r.width,
                r.width * 3, r.height, TJPF_RGB, 0);
  tjDestroy(handle);
  return r;
}

// An 8-bit PNG of RGB (3 channels) or RGBA (4 channels) pixels.
inline std::string encodePng(const Raster& r, bool interlaced = false) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(r.width), png_uint_32(r.height), 8,
               r.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < r.height; ++y) png_write_row(png, const_cast<png_bytep>(r.row(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// One frame of a GIF: palette indices over the whole screen.
struct GifFrame {
  std::vector<uint8_t> indices;
  int transparentIndex = -1;
};

// A GIF of the given frames over a 256-colour global palette (`palette`
// holds R, G, B triples; missing entries are black).
inline std::string encodeGif(int width, int height, const std::vector<uint8_t>& palette,
                             const std::vector<GifFrame>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int length) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), size_t(length));
        return length;
      },
      &error);
  std::vector<GifColorType> colours(256);
  for (size_t i = 0; i < 256 && 3 * i + 2 < palette.size(); ++i) {
    colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 10;
    gcb.TransparentColor = frame.transparentIndex < 0 ? NO_TRANSPARENT_COLOR : frame.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y) {
      EGifPutLine(gif, const_cast<GifPixelType*>(frame.indices.data() + size_t(y) * size_t(width)), width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A small WEBP container of the given size (VP8L header only; enough for the
// format to be recognised, never decoded here).
inline std::string webpOf(size_t totalBytes) {
  std::string bytes = "RIFF";
  const uint32_t riffSize = uint32_t(totalBytes - 8);
  for (int i = 0; i < 4; ++i) bytes += char((riffSize >> (8 * i)) & 0xff);
  bytes += "WEBPVP8L";
  bytes.resize(totalBytes, '\x11');
  return bytes;
}

}  // namespace pelora::images::testing
