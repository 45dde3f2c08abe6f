// Picture encoders: TurboJPEG, libpng and giflib for their formats; WEBP is
// written by hand as a lossless (VP8L) image of one colour, whose prefix
// codes each hold a single symbol so that the pixels cost no bits at all.
#include "pictures.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

namespace pelora::newswire {
namespace {

// Turns a picture kind, a size and a 64-bit seed into encoded picture bytes. drawPicture first
// rejects any side outside 1..kMaxSide, then either writes a WEBP directly from the seed or
// renders an RGB buffer with drawRgb and hands it to the JPEG, PNG or GIF encoder. Each of those
// encoders collects its output into a std::string through the library's memory or callback
// interface. The WEBP path uses BitWriter to pack a VP8L bitstream least-significant bit first,
// then wraps it in a RIFF container. Every encoder returns an empty string on failure, and drawRgb
// depends only on its arguments.
constexpr int kMaxSide = 2048;

struct Rgb {
  uint8_t r, g, b;
};

// A diagonal gradient between two colours of the seed, with a band across.
std::vector<uint8_t> drawRgb(int width, int height, uint64_t seed) {
  // Bytes 0 to 2 of the seed give the starting colour and bytes 3 to 5 the ending one; the top 16
  // bits only place the band.
  Rgb a{uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16)};
  Rgb b{uint8_t(seed >> 24), uint8_t(seed >> 32), uint8_t(seed >> 40)};
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
  // The band starts somewhere in height/3 to 2*height/3 and is height/10+1 rows thick. For height
  // 300 it starts between rows 100 and 200 and covers 31 rows. For heights under 3, height/3 is 0,
  // the modulus is 1 and the band is row 0.
  int band = height / 3 + int((seed >> 48) % unsigned(height / 3 + 1));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // t runs from 0 at the top-left corner up to (w+h-2)*255/(w+h), which is always below 255,
      // so the mix on the next lines never leaves the range between the two colours. For example,
      // 100x100 at x=y=50 gives t=127, about halfway.
      int t = (x + y) * 255 / (width + height);
      uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
      p[0] = uint8_t((a.r * (255 - t) + b.r * t) / 255);
      p[1] = uint8_t((a.g * (255 - t) + b.g * t) / 255);
      p[2] = uint8_t((a.b * (255 - t) + b.b * t) / 255);
      // Inside the band every channel is inverted to 255 minus its gradient value.
      if (y >= band && y < band + height / 10 + 1) {
        p[0] = uint8_t(255 - p[0]);
        p[1] = uint8_t(255 - p[1]);
        p[2] = uint8_t(255 - p[2]);
      }
    }
  }
  return pixels;
}

std::string encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height) {
  // The unique_ptr calls tjDestroy on the compressor on every return path.
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Pitch 0 tells TurboJPEG that rows are tightly packed (width times 3 bytes), and the picture
  // uses quality 82 with 4:2:0 chroma subsampling. The library allocates the output buffer, which
  // is why it is released with tjFree after copying.
  if (tjCompress2(handle.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 82, 0) != 0) {
    tjFree(out);
    return {};
  }
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return bytes;
}

std::string encodePng(const std::vector<uint8_t>& rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports errors by a longjmp back to this setjmp; landing here destroys both structures
  // and returns an empty string.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Output goes through a write callback that appends to out, which it finds again through the io
  // pointer; no flush callback is given.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Rows are read straight out of the packed RGB buffer, width*3 bytes apart, matching the 8-bit
    // RGB header.
    png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * size_t(width) * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string encodeGif(const std::vector<uint8_t>& rgb, int width, int height) {
  // A 6x6x6 colour cube plus greys.
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    if (i < 216) {
      // Entry i holds the levels of i = r*36 + g*6 + b, each level times 51 (0, 51, ..., 255);
      // entries 216..255 are 40 greys from 0 to 255.
      colours[i] = {GifByteType(i / 36 * 51), GifByteType(i / 6 % 6 * 51), GifByteType(i % 6 * 51)};
    } else {
      GifByteType grey = GifByteType((i - 216) * 255 / 39);
      colours[i] = {grey, grey, grey};
    }
  }
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int length) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), size_t(length));
        // Returning the full length tells giflib that the whole block was written.
        return length;
      },
      &error);
  if (gif == nullptr) return {};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int y = 0; ok && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      // (v+25)/51 rounds each channel to the nearest of the six cube levels, so 200 becomes 4
      // (204) and 230 becomes 5 (255). The result is the cube index, built the same way as the
      // palette.
      line[size_t(x)] = GifPixelType((p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 + (p[2] + 25) / 51);
    }
    ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  // The file is closed even after a failed write so that giflib frees it; a failed close also
  // empties the result.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok ? out : std::string();
}

// Packs values least-significant bit first, filling each byte from bit 0 upwards, as the VP8L
// bitstream requires. A new zero byte is started whenever used_ wraps to 0, so the last byte may
// be only partly filled.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      // Bit i of value goes to position used_ of the current last byte; for example, put(0x2f, 8)
      // on an empty writer gives the single byte 0x2f.
      if ((value >> i) & 1) bytes_.back() = char(uint8_t(bytes_.back()) | uint8_t(1u << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  int used_ = 0;
};

void putLe32(std::string& out, uint32_t v) {
  // The least significant byte comes first, because RIFF sizes are little-endian.
  for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}

std::string encodeWebp(int width, int height, uint64_t seed) {
  BitWriter bits;
  bits.put(0x2f, 8);  // VP8L signature
  // VP8L stores each side minus one in 14 bits, so sides up to 16384 fit, and kMaxSide keeps them
  // well inside that.
  bits.put(uint32_t(width - 1), 14);
  bits.put(uint32_t(height - 1), 14);
  bits.put(0, 1);  // no alpha used
  bits.put(0, 3);  // version 0
  bits.put(0, 1);  // no transforms
  bits.put(0, 1);  // no colour cache
  bits.put(0, 1);  // no meta prefix codes
  // Five simple prefix codes of one 8-bit symbol: green, red, blue, alpha, distance.
  const uint32_t symbols[5] = {uint32_t(uint8_t(seed >> 8)), uint32_t(uint8_t(seed)), uint32_t(uint8_t(seed >> 16)),
                               255, 0};
  // The green, red and blue symbols are seed bytes 1, 0 and 2, the same bytes drawRgb uses for its
  // starting colour. The WEBP is therefore a solid image of that colour, made fully opaque by the
  // alpha symbol 255.
  for (uint32_t symbol : symbols) {
    bits.put(1, 1);  // simple code
    bits.put(0, 1);  // one symbol
    bits.put(1, 1);  // of 8 bits
    bits.put(symbol, 8);
  }
  // Because each of the five codes has a single symbol, every pixel decodes in zero bits and
  // nothing follows the codes; the payload is just these header bits, rounded up to whole bytes.
  std::string payload = bits.take();
  std::string chunk = "VP8L";
  putLe32(chunk, uint32_t(payload.size()));
  chunk += payload;
  // RIFF chunks are padded to an even length, while the size field written above keeps the
  // unpadded payload length.
  if (payload.size() % 2 == 1) chunk += '\0';
  std::string out = "RIFF";
  // The RIFF size counts the WEBP tag plus the whole chunk, including its header and pad, but not
  // the eight bytes of the RIFF tag and this size field.
  putLe32(out, uint32_t(4 + chunk.size()));
  out += "WEBP";
  out += chunk;
  return out;
}

}  // namespace

std::string drawPicture(PictureKind kind, int width, int height, uint64_t seed) {
  // The range check covers every kind, so the WEBP path needs no check of its own.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
  // The WEBP path never draws pixels; it is built from the seed alone.
  if (kind == PictureKind::webp) return encodeWebp(width, height, seed);
  std::vector<uint8_t> rgb = drawRgb(width, height, seed);
  switch (kind) {
    case PictureKind::jpeg: return encodeJpeg(rgb, width, height);
    case PictureKind::png: return encodePng(rgb, width, height);
    case PictureKind::gif: return encodeGif(rgb, width, height);
    case PictureKind::webp: break;
  }
  return {};
}

std::optional<PictureKind> pictureKindFor(std::string_view extension) {
  // Matching is exact and case-sensitive, so "JPG" or ".jpg" yields nullopt.
  if (extension == "jpg" || extension == "jpeg") return PictureKind::jpeg;
  if (extension == "png") return PictureKind::png;
  if (extension == "gif") return PictureKind::gif;
  if (extension == "webp") return PictureKind::webp;
  return std::nullopt;
}

const char* mediaTypeOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::jpeg: return "image/jpeg";
    case PictureKind::png: return "image/png";
    case PictureKind::gif: return "image/gif";
    case PictureKind::webp: return "image/webp";
  }
  // Reached only for a value outside the four enumerators.
  return "application/octet-stream";
}

}  // namespace pelora::newswire
