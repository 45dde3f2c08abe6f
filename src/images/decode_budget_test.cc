// The decode budget: what a decode allocates, counted from the header, and
// pictures whose decode would need more than kDecodeBudgetBytes kept as they
// are while the same pixels in a cheaper form still shrink.
#include <gtest/gtest.h>
#include <zlib.h>

#include "images/decode.h"
#include "images/shrink.h"
#include "images/test_pictures.h"

namespace pelora::images {
namespace {

using testing::drawRaster;
using testing::encodeJpeg;
using testing::encodePng;
using testing::photo;

Raster cmyk(int width, int height) {
  return drawRaster(width, height, 4, [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 8), p[2] = uint8_t((x + y) / 16), p[3] = 200;
  });
}

TEST(DecodeBudget, TheHeaderCountsWhatEachDecodeAllocates) {
  // 64 x 64: 4,096 pixels, 64 blocks of 8 x 8 a component; a JPEG's rows
  // buffered at 64 x components x 8 x 4 bytes and 64 row pointers.
  struct Case {
    const char* what;
    std::string bytes;
    int64_t decodeBytes;
  } const cases[] = {
      {"baseline RGB: the raster", encodeJpeg(photo(64, 64)), 3 * 4096 + 64 * 3 * 32 + 512},
      {"progressive RGB: and every coefficient", encodeJpeg(photo(64, 64), 92, TJFLAG_PROGRESSIVE),
       3 * 4096 + 64 * 3 * 32 + 512 + 3 * 64 * 128},
      {"baseline CMYK: and a CMYK raster", encodeJpeg(cmyk(64, 64)), 7 * 4096 + 64 * 4 * 32 + 512},
      {"progressive CMYK", encodeJpeg(cmyk(64, 64), 92, TJFLAG_PROGRESSIVE),
       7 * 4096 + 64 * 4 * 32 + 512 + 4 * 64 * 128},
      {"PNG: the raster and rows", encodePng(photo(64, 64)), 3 * 4096 + 32 * 64},
      {"interlaced PNG: and the whole picture in RGBA", encodePng(photo(64, 64), true),
       3 * 4096 + 32 * 64 + 4 * 4096 + 8 * 64},
      {"GIF: the indices and the raster",
       testing::encodeGif(64, 64, {1, 2, 3}, {testing::GifFrame{std::vector<uint8_t>(4096, 0)}}), 4 * 4096},
  };
  for (const Case& c : cases) {
    auto header = readHeader(c.bytes);
    ASSERT_TRUE(header) << c.what;
    EXPECT_EQ(header->decodeBytes, c.decodeBytes) << c.what;
  }
}

// A frame header and a first scan header, as bytes between the markers.
std::string markers(int components, int sampling, int scanComponents, unsigned frameMarker = 0xc0) {
  std::string sof = {'\xff', char(frameMarker), 0, char(8 + 3 * components), 8, 0, 16, 0, 16, char(components)};
  for (int c = 0; c < components; ++c) sof += {char(c + 1), char(c == 0 ? sampling : 0x11), 0};
  std::string sos = {'\xff', '\xda', 0, char(6 + 2 * scanComponents), char(scanComponents)};
  for (int c = 0; c < scanComponents; ++c) sos += {char(c + 1), 0};
  sos += {0, 63, 0};
  return std::string("\xff\xd8", 2) + sof + sos;
}

TEST(DecodeBudget, TheMarkersTellWhenEveryCoefficientIsHeld) {
  auto layout = jpegLayout(markers(3, 0x22, 3));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->components, 3);
  EXPECT_EQ(layout->hSampling[0], 2);
  EXPECT_EQ(layout->vSampling[1], 1);
  EXPECT_FALSE(layout->wholeCoefficients);
  // A first scan of one component of three: the others come in later scans.
  EXPECT_TRUE(jpegLayout(markers(3, 0x22, 1))->wholeCoefficients);
  EXPECT_TRUE(jpegLayout(markers(3, 0x11, 3, 0xc2))->wholeCoefficients);  // progressive
  EXPECT_FALSE(jpegLayout(markers(3, 0x11, 3).substr(0, 12)));            // cut inside the frame header
  // 4:2:0 at 7000 x 7000: whole MCUs of 16 x 16, luma 876 x 876 blocks and
  // each chroma component 438 x 438.
  EXPECT_EQ(jpegDecodeBytes(7000, 7000, *jpegLayout(markers(3, 0x22, 1)), false),
            3 * 49'000'000LL + 7000LL * 3 * 16 * 4 + 8 * 7000 + (876LL * 876 + 2 * 438LL * 438) * 128);
}

TEST(DecodeBudget, PicturesWhoseDecodeExceedsItAreKeptAsTheyAre) {
  // 3500 x 3500 CMYK (12 megapixels, far under the pixel limit): 86 MB to
  // decode as baseline, 184 MB as progressive.
  const Raster pixels = cmyk(3500, 3500);
  const std::string baseline = encodeJpeg(pixels, 80);
  const std::string progressive = encodeJpeg(pixels, 80, TJFLAG_PROGRESSIVE);
  ASSERT_LE(readHeader(baseline)->decodeBytes, kDecodeBudgetBytes);
  ASSERT_GT(readHeader(progressive)->decodeBytes, kDecodeBudgetBytes);
  EXPECT_EQ(testing::jpegSize(shrinkImage(baseline))->width, 640);
  EXPECT_EQ(shrinkImage(progressive), progressive);
  EXPECT_FALSE(decodeJpeg(progressive));
  EXPECT_TRUE(decodeJpeg(baseline));
}

TEST(DecodeBudget, InterlacedPngsAreCountedWhole) {
  // Declared 6000 x 6000: 108 MB as plain rows, 252 MB interlaced.
  auto declare = [](std::string png, bool interlaced) {
    for (int i = 0; i < 4; ++i) png[16 + i] = png[20 + i] = char((6000u >> (24 - 8 * i)) & 0xff);
    png[28] = interlaced ? 1 : 0;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = char((crc >> (24 - 8 * i)) & 0xff);
    return png;
  };
  const std::string small = encodePng(photo(64, 64));
  EXPECT_TRUE(withinDecodeLimits(*readHeader(declare(small, false))));
  const std::string interlaced = declare(small, true);
  EXPECT_FALSE(withinDecodeLimits(*readHeader(interlaced)));
  EXPECT_EQ(shrinkImage(interlaced), interlaced);
  EXPECT_FALSE(decodePng(interlaced));
}

}  // namespace
}  // namespace pelora::images
