// The header read: the format from the first bytes and the declared size,
// read by hand for PNG (its IHDR chunk, CRC checked) and GIF (the logical
// screen and a complete global colour table), by TurboJPEG for JPEG; and the
// memory a decode of each takes, as the decoders here allocate it.
#include <zlib.h>

#include "images/decode.h"

namespace pelora::images {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::optional<Header> pngHeader(std::string_view bytes) {
  // Signature (8), IHDR length (4), "IHDR" (4), 13 bytes of fields, CRC (4).
  if (bytes.size() < 33) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bigEndian32(p + 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  if (crc32(crc32(0, nullptr, 0), p + 12, 17) != bigEndian32(p + 29)) return std::nullopt;
  const uint32_t width = bigEndian32(p + 16);
  const uint32_t height = bigEndian32(p + 20);
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return std::nullopt;
  const bool interlaced = p[28] != 0;
  const int64_t pixels = int64_t(width) * int64_t(height);
  // The RGB raster; libpng's rows (the current and previous one as read,
  // and one expanded to 16-bit RGBA) and the decoder's own; an interlaced
  // picture whole, expanded to 8-bit RGBA, with a pointer a row.
  int64_t cost = 3 * pixels + 4 * 8 * int64_t(width);
  if (interlaced) cost += 4 * pixels + 8 * int64_t(height);
  return Header{Format::png, int(width), int(height), 1, cost};
}

std::optional<Header> gifHeader(std::string_view bytes) {
  if (bytes.size() < 13 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a")) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const int width = p[6] | p[7] << 8;
  const int height = p[8] | p[9] << 8;
  const unsigned fields = p[10];
  if ((fields & 0x80) != 0) {
    const size_t table = 3u << ((fields & 7) + 1);
    if (bytes.size() < 13 + table) return std::nullopt;
  }
  // The palette indices of a frame as large as the screen, and the RGB raster.
  return Header{Format::gif, width, height, 1, 4 * int64_t(width) * height};
}

}  // namespace

bool withinDecodeLimits(const Header& header) {
  return int64_t(header.width) * header.height <= kMaxDecodePixels && header.decodeBytes <= kDecodeBudgetBytes;
}

std::optional<Header> readHeader(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xd8) {
    return jpegHeader(bytes);
  }
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return pngHeader(bytes);
  if (bytes.starts_with("GIF8")) return gifHeader(bytes);
  return std::nullopt;
}

}  // namespace pelora::images
