// EXIF orientation: read from the JPEG's markers, applied before the fit to
// 640, never written into the thumbnail.
#include <filesystem>

#include <gtest/gtest.h>

#include "images/decode.h"
#include "images/shrink.h"
#include "images/test_pictures.h"
#include "testing/temp_folder.h"

namespace pelora::images {
namespace {

using testing::decodeJpegRgb;
using testing::drawRaster;
using testing::encodeJpeg;
using testing::withExifOrientation;

enum Colour : uint8_t { red, green, blue, white };
constexpr uint8_t kRgb[4][3] = {{230, 20, 20}, {20, 200, 20}, {20, 20, 230}, {240, 240, 240}};

// A picture of four quadrants, top-left, top-right, bottom-left, bottom-right.
Raster quadrants(int width, int height, const Colour (&q)[4]) {
  return drawRaster(width, height, 3, [&](int x, int y, uint8_t* p) {
    const Colour c = q[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
    for (int i = 0; i < 3; ++i) p[i] = kRgb[c][i];
  });
}

Colour nearest(const uint8_t* p) {
  int best = 0, bestDistance = 1 << 30;
  for (int c = 0; c < 4; ++c) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (p[i] - kRgb[c][i]) * (p[i] - kRgb[c][i]);
    if (d < bestDistance) best = c, bestDistance = d;
  }
  return Colour(best);
}

// Shown upright, every picture below is red | green over blue | white, 800 x
// 400. Each orientation stores it otherwise: the stored quadrants and size.
struct Stored {
  int orientation;
  Colour quadrants[4];
  bool sidesSwapped;
} const kStored[] = {
    {1, {red, green, blue, white}, false}, {2, {green, red, white, blue}, false}, {3, {white, blue, green, red}, false},
    {4, {blue, white, red, green}, false}, {5, {red, blue, green, white}, true},  {6, {green, white, red, blue}, true},
    {7, {white, green, blue, red}, true},  {8, {blue, red, white, green}, true},
};

TEST(Orientation, EveryOrientationComesOutUprightAndFitsOnItsTurnedSize) {
  for (const Stored& s : kStored) {
    const Raster stored = s.sidesSwapped ? quadrants(400, 800, s.quadrants) : quadrants(800, 400, s.quadrants);
    // Both byte orders of the EXIF block, in turn.
    const std::string body = withExifOrientation(encodeJpeg(stored), s.orientation, s.orientation % 2 == 0);
    ASSERT_EQ(readHeader(body)->orientation, s.orientation);
    const std::string out = shrinkImage(body);
    ASSERT_NE(out, body) << s.orientation;
    EXPECT_EQ(out.find("Exif"), std::string::npos) << "no orientation tag is written";
    const Raster shown = decodeJpegRgb(out);
    ASSERT_EQ(shown.width, 640) << s.orientation;
    ASSERT_EQ(shown.height, 320) << s.orientation;
    const Colour want[4] = {red, green, blue, white};
    const std::pair<int, int> probes[4] = {{160, 80}, {480, 80}, {160, 240}, {480, 240}};
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(nearest(shown.row(probes[q].second) + probes[q].first * 3), want[q])
          << "orientation " << s.orientation << ", quadrant " << q;
    }
  }
}

TEST(Orientation, PicturesKeptAsTheyAreKeepTheirTag) {
  // Small enough to be stored unchanged: whoever shows it applies the tag.
  const std::string small = withExifOrientation(encodeJpeg(quadrants(300, 200, kStored[5].quadrants), 60), 6);
  ASSERT_LT(small.size(), kSmallPictureBytes);
  EXPECT_EQ(shrinkImage(small), small);
}

TEST(Orientation, TheTagIsReadOnlyWhenWellFormed) {
  const std::string plain = encodeJpeg(quadrants(64, 32, kStored[0].quadrants));
  EXPECT_EQ(readHeader(plain)->orientation, 1);
  EXPECT_EQ(readHeader(withExifOrientation(plain, 9))->orientation, 1);  // out of range
  EXPECT_EQ(readHeader(withExifOrientation(plain, 0))->orientation, 1);
  // Only the first EXIF block counts.
  EXPECT_EQ(readHeader(withExifOrientation(withExifOrientation(plain, 3), 6))->orientation, 6);

  const std::string tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 22);
  EXPECT_EQ(exifOrientation(std::string("Exif\0\0", 6) + tiff), 6);
  EXPECT_EQ(exifOrientation(std::string("Exif\0\0", 6) + tiff.substr(0, 16)), 1);  // the entry cut short
  std::string asLong = tiff;
  asLong[13] = '\x04';  // type LONG instead of SHORT
  EXPECT_EQ(exifOrientation(std::string("Exif\0\0", 6) + asLong), 1);
  std::string farIfd = tiff;
  farIfd[7] = '\x7f';  // IFD0 beyond the block
  EXPECT_EQ(exifOrientation(std::string("Exif\0\0", 6) + farIfd), 1);
  EXPECT_EQ(exifOrientation("Exif"), 1);
}

TEST(Orientation, ApplyingItMovesEveryPixelWhereTheTagSays) {
  // A 3 x 2 raster whose pixels are numbered 0-5, row by row; what each
  // orientation shows, row by row.
  struct Case {
    int orientation, width, height;
    std::vector<uint8_t> shown;
  } const cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const Case& c : cases) {
    Raster r = drawRaster(3, 2, 3, [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = uint8_t(y * 3 + x); });
    applyOrientation(r, c.orientation);
    ASSERT_EQ(r.width, c.width) << c.orientation;
    ASSERT_EQ(r.height, c.height) << c.orientation;
    std::vector<uint8_t> shown;
    for (size_t i = 0; i < r.pixels.size(); i += 3) shown.push_back(r.pixels[i]);
    EXPECT_EQ(shown, c.shown) << "orientation " << c.orientation;
  }
}

// The shared collection's photographs: one scene stored in every orientation
// (and once without the tag), each shrunk upright.
TEST(OrientationCorpus, RealPhotosComeOutAsTheTaglessOne) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(PELORA_SHARED_DATA) / "images" / "exif-orientation";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no shared orientation photos at " << folder;
  for (const std::string kind : {"Landscape", "Portrait"}) {
    const Raster upright =
        decodeJpegRgb(shrinkImage(pelora::testing::readWhole((folder / (kind + "_1.jpg")).string())));
    ASSERT_GT(upright.width, 0);
    for (int orientation = 2; orientation <= 8; ++orientation) {
      const std::string name = kind + "_" + std::to_string(orientation) + ".jpg";
      const Raster shown = decodeJpegRgb(shrinkImage(pelora::testing::readWhole((folder / name).string())));
      ASSERT_EQ(shown.width, upright.width) << name;
      ASSERT_EQ(shown.height, upright.height) << name;
      double difference = 0;
      for (size_t i = 0; i < shown.pixels.size(); ++i) difference += std::abs(shown.pixels[i] - upright.pixels[i]);
      // Re-encoding differences only; a picture on its side differs by tens.
      EXPECT_LT(difference / double(shown.pixels.size()), 6) << name;
    }
  }
}

}  // namespace
}  // namespace pelora::images
