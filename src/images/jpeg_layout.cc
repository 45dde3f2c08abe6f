// A JPEG's markers read by hand up to its first scan: the frame header (SOF)
// for the components and their sampling, the first scan header (SOS) for
// whether the scans are interleaved, and the first EXIF block (APP1) for the
// orientation. From these, what TurboJPEG's decode allocates.
#include <algorithm>

#include "images/decode.h"

namespace pelora::images {

namespace {

uint16_t read16(const unsigned char* p, bool bigEndian) {
  return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
uint32_t read32(const unsigned char* p, bool bigEndian) {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool isFrameHeader(unsigned marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}
bool isProgressive(unsigned marker) {
  return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
}

}  // namespace

int exifOrientation(std::string_view app1) {
  constexpr std::string_view kExif("Exif\0\0", 6);
  if (!app1.starts_with(kExif)) return 1;
  const std::string_view tiff = app1.substr(kExif.size());
  if (tiff.size() < 8) return 1;
  auto* p = reinterpret_cast<const unsigned char*>(tiff.data());
  bool bigEndian = false;
  if (tiff.starts_with("MM")) {
    bigEndian = true;
  } else if (!tiff.starts_with("II")) {
    return 1;
  }
  if (read16(p + 2, bigEndian) != 42) return 1;
  const uint32_t ifd = read32(p + 4, bigEndian);
  if (ifd < 8 || ifd > tiff.size() - 2) return 1;
  const unsigned entries = read16(p + ifd, bigEndian);
  for (unsigned i = 0; i < entries; ++i) {
    const size_t at = size_t(ifd) + 2 + size_t(i) * 12;
    if (at + 12 > tiff.size()) return 1;
    const unsigned char* entry = p + at;
    if (read16(entry, bigEndian) != 0x0112) continue;
    // A SHORT (type 3) of count 1, held in the first two bytes of the value.
    if (read16(entry + 2, bigEndian) != 3 || read32(entry + 4, bigEndian) != 1) return 1;
    const unsigned value = read16(entry + 8, bigEndian);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

std::optional<JpegLayout> jpegLayout(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 4 || p[0] != 0xff || p[1] != 0xd8) return std::nullopt;
  JpegLayout layout;
  bool haveFrame = false;
  bool haveExif = false;
  bool progressive = false;
  size_t at = 2;
  for (;;) {
    if (at >= size || p[at] != 0xff) return std::nullopt;
    while (at < size && p[at] == 0xff) ++at;  // fill bytes
    if (at >= size) return std::nullopt;
    const unsigned marker = p[at++];
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
    if (marker == 0xd9 || at + 2 > size) return std::nullopt;
    const size_t length = size_t(p[at]) << 8 | p[at + 1];
    if (length < 2 || at + length > size) return std::nullopt;
    const std::string_view segment = bytes.substr(at + 2, length - 2);
    const unsigned char* s = p + at + 2;
    at += length;
    if (marker == 0xe1 && !haveExif && segment.starts_with(std::string_view("Exif\0\0", 6))) {
      haveExif = true;
      layout.orientation = exifOrientation(segment);
    } else if (isFrameHeader(marker)) {
      // Precision, height, width, then three bytes a component.
      if (haveFrame || segment.size() < 6) return std::nullopt;
      const int components = s[5];
      if (components < 1 || components > 4 || segment.size() < 6 + 3 * size_t(components)) return std::nullopt;
      layout.components = components;
      for (int c = 0; c < components; ++c) {
        const unsigned factors = s[6 + 3 * c + 1];
        layout.hSampling[c] = std::clamp(int(factors >> 4), 1, 4);
        layout.vSampling[c] = std::clamp(int(factors & 15), 1, 4);
      }
      progressive = isProgressive(marker);
      haveFrame = true;
    } else if (marker == 0xda) {
      if (!haveFrame || segment.empty()) return std::nullopt;
      layout.wholeCoefficients = progressive || s[0] < layout.components;
      return layout;
    }
  }
}

int64_t jpegDecodeBytes(int width, int height, const JpegLayout& layout, bool cmyk) {
  const int64_t pixels = int64_t(width) * height;
  int hMax = 1, vMax = 1;
  for (int c = 0; c < layout.components; ++c) {
    hMax = std::max(hMax, layout.hSampling[c]);
    vMax = std::max(vMax, layout.vSampling[c]);
  }
  int64_t bytes = 3 * pixels;     // the RGB raster
  if (cmyk) bytes += 4 * pixels;  // decoded to CMYK first
  // Rows of samples buffered between the stages (a few MCU rows a
  // component), and TurboJPEG's pointer to each row of the output.
  bytes += int64_t(width) * layout.components * vMax * 8 * 4 + 8 * int64_t(height);
  if (layout.wholeCoefficients) {
    // 64 coefficients of 2 bytes a block, each component's blocks rounded up
    // to whole MCUs.
    const int64_t mcuColumns = (int64_t(width) + 8 * hMax - 1) / (8 * hMax);
    const int64_t mcuRows = (int64_t(height) + 8 * vMax - 1) / (8 * vMax);
    for (int c = 0; c < layout.components; ++c) {
      bytes += mcuColumns * layout.hSampling[c] * mcuRows * layout.vSampling[c] * 128;
    }
  }
  return bytes;
}

}  // namespace pelora::images
