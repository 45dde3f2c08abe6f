/*
 * Exercises shrinkImage end to end on pictures made by the test helpers, along with readHeader and
 * the decoders. Two helpers rewrite the size a JPEG or PNG declares, building pictures the decode
 * limit must refuse, and a last test runs every file of a shared picture collection when one is
 * present.
 */
#include "images/shrink.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <zlib.h>

#include "images/decode.h"
#include "images/test_pictures.h"
#include "testing/temp_folder.h"

namespace pelora::images {
namespace {

using testing::decodeJpegRgb;
using testing::encodeGif;
using testing::encodeJpeg;
using testing::encodePng;
using testing::GifFrame;
using testing::jpegSize;
using testing::photo;

TEST(ShrinkImage, LargePicturesBecomeJpegsThatFit640) {
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {{2000, 1000, 640, 320}, {1000, 3000, 213, 640}, {800, 800, 640, 640}, {1280, 720, 640, 360}};
  // Same sizes as the fitWithin cases; 1000 x 3000 truncates 213.33 to 213.
  for (const Case& c : cases) {
    const std::string body = encodeJpeg(photo(c.w, c.h));
    const std::string out = shrinkImage(body);
    auto size = jpegSize(out);
    ASSERT_TRUE(size) << c.w << " x " << c.h;
    EXPECT_EQ(size->width, c.wantW);
    EXPECT_EQ(size->height, c.wantH);
    EXPECT_LT(out.size(), body.size());
  }
}

TEST(ShrinkImage, KeepsTheInputWhenNoSmallerJpegComesOfIt) {
  // Sharp stripes: next to nothing for PNG, costly for JPEG.
  const std::string stripes = encodePng(testing::drawRaster(
      1280, 720, 3, [](int, int y, uint8_t* p) { p[0] = p[1] = p[2] = uint8_t(y % 4 < 2 ? 0 : 255); }));
  // A 640 x 360 JPEG of these bands is not smaller than the PNG, so the input comes back.
  EXPECT_EQ(shrinkImage(stripes), stripes);
}

TEST(ShrinkImage, PicturesThatFitAreKeptByteForByte) {
  // Under 96 KiB: the header alone decides; over it, decoded and still kept.
  const std::string small = encodeJpeg(photo(640, 480), 40);
  ASSERT_LT(small.size(), kSmallPictureBytes);
  // At 640 x 480 and under 96 KiB the header read alone returns it.
  EXPECT_EQ(shrinkImage(small), small);
  std::string padded = small + std::string(500 * 1024 - small.size(), '\0');  // bytes after the end marker
  // Padding past 96 KiB forces a decode, but the fit equals the size, so the input is still
  // returned.
  EXPECT_EQ(shrinkImage(padded), padded);
  // Too thin for the short side to survive scaling.
  for (auto [w, h] : {std::pair{641, 1}, std::pair{2000, 1}, std::pair{1, 2000}}) {
    const std::string thin = encodeJpeg(photo(w, h));
    // 641 x 1 fits to 640 x 0, and a side of 0 returns the input.
    EXPECT_EQ(shrinkImage(thin), thin) << w << " x " << h;
  }
}

TEST(ShrinkImage, FormatsWithoutADecoderAndJunkAreKept) {
  for (const std::string& body : {testing::webpOf(300 * 1024), std::string(200 * 1024, 'x'), std::string("\xff\xd8"),
                                  std::string("\x89PNG\r\n\x1a\n"), std::string("GIF89a"), std::string("z")}) {
    EXPECT_EQ(shrinkImage(body), body) << body.size();
  }
  EXPECT_EQ(shrinkImage(""), "");
}

TEST(ShrinkImage, DamagedJpegDataIsKept) {
  const std::string whole = encodeJpeg(photo(1600, 1200));
  const std::string truncated = whole.substr(0, whole.size() * 6 / 10);
  EXPECT_EQ(shrinkImage(truncated), truncated);
  std::string earlyEnd = whole;
  // Cut at 60% or altered midway, the data must not yield a thumbnail; a failed decode returns the
  // input.
  earlyEnd[whole.size() / 2] = '\xff';
  earlyEnd[whole.size() / 2 + 1] = '\xd9';
  EXPECT_EQ(shrinkImage(earlyEnd), earlyEnd);
}

TEST(ShrinkImage, TransparentPngAreasBecomeBlack) {
  // Transparent pixels carry bright colour, which premultiplication removes.
  const std::string png = encodePng(testing::drawRaster(2000, 2000, 4, [](int x, int y, uint8_t* p) {
    const bool inside = x >= 900 && x < 1100 && y >= 900 && y < 1100;
    p[0] = inside ? 255 : uint8_t(x * 7);
    p[1] = 255;
    p[2] = inside ? 255 : uint8_t(y * 13);
    p[3] = inside ? 255 : 0;
  }));
  const std::string out = shrinkImage(png);
  auto size = jpegSize(out);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640);
  Raster pixels = decodeJpegRgb(out);
  // 2000 x 2000 fits to 640 x 640 at a factor of 0.32, so the opaque square 900..1100 lands on
  // 288..352 and the centre at 320, 320 is inside it, while these probes are far outside; the
  // tolerances allow for JPEG error.
  for (auto [x, y] : {std::pair{5, 5}, std::pair{630, 20}, std::pair{100, 600}}) {
    for (int c = 0; c < 3; ++c) EXPECT_LE(pixels.row(y)[x * 3 + c], 8) << x << "," << y;
  }
  for (int c = 0; c < 3; ++c) EXPECT_GE(pixels.row(320)[320 * 3 + c], 247);
}

// Two frames of noise: reds (palette entries 0-127), then blues (128-255).
// Noise makes the GIF large, as photographs saved as GIFs are.
std::string twoFrameGif(int w, int h) {
  std::vector<uint8_t> palette;
  for (int i = 0; i < 256; ++i) {
    // Entries 0 to 127 are reds with R from 160 to 223 and G below 32; entries 128 to 255 are the
    // same shades as blues.
    const auto shade = uint8_t(i % 128);
    if (i < 128) palette.insert(palette.end(), {uint8_t(160 + shade / 2), uint8_t(shade / 4), 0});
    if (i >= 128) palette.insert(palette.end(), {0, uint8_t(shade / 4), uint8_t(160 + shade / 2)});
  }
  GifFrame red, blue;
  uint32_t seed = 12345;
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    seed = seed * 1103515245u + 12345u;
    // The red frame takes bits 16 and up of the state, the blue frame bits 20 and up, each reduced
    // to 128 entries.
    red.indices.push_back(uint8_t((seed >> 16) % 128));
    blue.indices.push_back(uint8_t(128 + (seed >> 20) % 128));
  }
  return encodeGif(w, h, palette, {red, blue});
}

TEST(ShrinkImage, AnimatedGifsLargerThan640BecomeTheirFirstFrameAndSmallerOnesStayAnimated) {
  const std::string big = twoFrameGif(1600, 1200);
  const std::string out = shrinkImage(big);
  auto size = jpegSize(out);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640);
  EXPECT_EQ(size->height, 480);
  Raster pixels = decodeJpegRgb(out);
  const uint8_t* centre = pixels.row(240) + 320 * 3;
  // 1600 x 1200 fits to 640 x 480; a red centre shows the first frame was used.
  EXPECT_GT(centre[0], 150);  // red, from the first frame
  EXPECT_LT(centre[2], 40);

  for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 640}}) {
    const std::string animated = twoFrameGif(w, h);
    // Both already fit, so whether the header or a decode decides, the input comes back with both
    // frames.
    EXPECT_EQ(shrinkImage(animated), animated) << w << " x " << h;
  }
}

TEST(ShrinkImage, GifTransparencyAndItsFrameRules) {
  // The transparent index turns to black.
  std::vector<uint8_t> palette = {255, 255, 255, 255, 255, 255};
  // Both palette entries are white, so a zero first byte can only come from the transparency
  // handling.
  GifFrame frame{std::vector<uint8_t>(size_t(700) * 700, 1), 1};
  auto decoded = decodeGif(encodeGif(700, 700, palette, {frame}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels[0], 0);
  EXPECT_EQ(decoded->width, 700);

  // A frame reaching past the logical screen is refused: shrink the screen.
  std::string gif = encodeGif(700, 700, palette, {GifFrame{std::vector<uint8_t>(size_t(700) * 700, 0)}});
  // Bytes 6 and 7 of a GIF hold the logical screen width, low byte first; 600 leaves the 700-wide
  // frame sticking out.
  gif[6] = char(600 & 0xff);
  gif[7] = char(600 >> 8);
  EXPECT_FALSE(decodeGif(gif));
}

// Rewrites the declared size of a picture to `w` x `h`.
std::string withJpegSize(std::string jpeg, int w, int h) {
  size_t sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos) return {};
  // The height and then the width follow the marker, its two-byte length and a precision byte,
  // each high byte first; input without the marker gives an empty string.
  jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xff);
  jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xff);
  return jpeg;
}
std::string withPngSize(std::string png, uint32_t w, uint32_t h) {
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
  };
  put(16, w);
  put(20, h);
  // The header chunk's width and height sit at 16 and 20, and its CRC at 29 covers the 17 bytes
  // from 12; recomputing it keeps readHeader's CRC check from rejecting the picture before its
  // size is seen.
  put(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

TEST(ShrinkImage, PicturesDeclaringMoreThanTheDecodeLimitAreKeptWithoutDecoding) {
  // Each declares billions of pixels; a decode would ask for gigabytes.
  const std::string jpeg = withJpegSize(encodeJpeg(photo(64, 64)), 60000, 60000);
  ASSERT_EQ(jpegSize(jpeg)->width, 60000);
  const std::string png = withPngSize(encodePng(photo(64, 64)), 65535, 65535);
  ASSERT_EQ(readHeader(png)->height, 65535);
  std::string gif = encodeGif(64, 64, {255, 0, 0}, {GifFrame{std::vector<uint8_t>(64 * 64, 0)}});
  // Bytes 6 to 9 hold the GIF's width and height, so all 0xff declares 65,535 x 65,535.
  for (size_t at : {6u, 7u, 8u, 9u}) gif[at] = '\xff';
  for (const std::string& bomb : {jpeg, png, gif}) {
    EXPECT_EQ(shrinkImage(bomb), bomb);
  }
  // The decoders refuse these on their own too, not only through shrinkImage's header check.
  EXPECT_FALSE(decodeJpeg(jpeg));
  EXPECT_FALSE(decodePng(png));
}

TEST(ReadHeader, ChecksWhatTheBytesDeclare) {
  const std::string png = encodePng(photo(30, 20));
  auto header = readHeader(png);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, Format::png);
  EXPECT_EQ(header->width, 30);
  std::string badCrc = png;
  // A flipped bit in the declared height breaks the header CRC.
  badCrc[20] ^= 1;
  EXPECT_FALSE(readHeader(badCrc));
  EXPECT_FALSE(readHeader(withPngSize(png, 0, 20)));
  // TurboJPEG's header read can succeed on junk: the size must be set.
  EXPECT_FALSE(readHeader(std::string("\xff\xd8\xff\xd9", 4)));
  EXPECT_FALSE(readHeader(std::string("\xff\xd8") + std::string(100, '\0')));
  // A GIF whose global colour table is cut short.
  EXPECT_FALSE(readHeader(std::string("GIF89a\x10\x00\x10\x00\x87\x00\x00", 13) + "abc"));
}

// Every real picture of the shared collection: never empty, and either kept
// or a JPEG that fits 640 and is smaller.
TEST(ShrinkCorpus, RealPicturesAreKeptOrShrunk) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(PELORA_SHARED_DATA) / "images";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no shared picture collection at " << folder;
  int shrunk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
    const std::string body = pelora::testing::readWhole(entry.path().string());
    const std::string out = shrinkImage(body);
    if (out == body) continue;
    ++shrunk;
    auto size = jpegSize(out);
    ASSERT_TRUE(size) << entry.path();
    EXPECT_EQ(std::max(size->width, size->height), 640) << entry.path();
    EXPECT_LT(out.size(), body.size()) << entry.path();
  }
  // More than 20 shrunk files shows the collection held large pictures and the shrink path ran.
  EXPECT_GT(shrunk, 20);
}

}  // namespace
}  // namespace pelora::images
