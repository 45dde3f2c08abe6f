/*
 * Checks fitWithin's sizes and resampleArea against hand-worked means and against
 * referenceResample, a per-pixel restatement of the area rule that the fast kernel must equal byte
 * for byte. The hand-worked cases pin the details easiest to get wrong: halves round up, and a
 * span's first, partly covered source line is left out while its last is weighted by the part
 * inside.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "images/shrink.h"

namespace pelora::images {
namespace {

// The long side becomes 640 and the short one is truncated, not rounded: 1800 x 1200 gives 640 *
// 1200 / 1800 = 426.67, so 426, and 641 x 1 gives 0.998, so 0.
TEST(FitWithin, ScalesTheLongSideTo640AndTruncatesTheOther) {
  struct Case {
    int w, h;
    Size want;
  } cases[] = {
      {2000, 1000, {640, 320}}, {1000, 3000, {213, 640}}, {800, 800, {640, 640}}, {1280, 720, {640, 360}},
      {1800, 1200, {640, 426}}, {641, 1, {640, 0}},       {2000, 1, {640, 0}},    {640, 640, {640, 640}},
      {640, 480, {640, 480}},   {1, 641, {0, 640}},
  };
  for (const Case& c : cases) EXPECT_EQ(fitWithin(c.w, c.h), c.want) << c.w << " x " << c.h;
}

// A one-channel-per-test raster: R carries the values, G, B stay 0, A 255.
Raster rowOf(const std::vector<int>& reds, int channels = 4) {
  Raster r(int(reds.size()), 1, channels);
  for (size_t x = 0; x < reds.size(); ++x) {
    r.pixels[x * size_t(channels)] = uint8_t(reds[x]);
    // Alpha is set only for four channels; a three-channel row keeps G and B at the zero a new
    // raster starts with.
    if (channels == 4) r.pixels[x * 4 + 3] = 255;
  }
  return r;
}

TEST(ResampleArea, RatioTwoIsThePlainMeanOfEachBlockRoundedHalfUp) {
  // 4 x 4 RGBA to 2 x 2. R and G vary, B is 0, A is 255.
  const int red[4][4] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {1, 2, 3, 4}, {5, 6, 7, 9}};
  const int green[4][4] = {{0, 1, 0, 1}, {0, 1, 0, 1}, {200, 201, 0, 0}, {202, 202, 0, 2}};
  Raster src(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = src.row(y) + x * 4;
      p[0] = uint8_t(red[y][x]);
      p[1] = uint8_t(green[y][x]);
      p[3] = 255;
    }
  }
  Raster dst(2, 2);
  // At ratio 2 every span starts on a whole line and holds two lines of weight 1, so nothing is
  // partly covered and each output is the plain mean of a 2 x 2 block.
  resampleArea(dst, src);
  // (10+20+50+60)/4 = 35; (30+40+70+80)/4 = 55; (1+2+5+6)/4 = 3.5 -> 4; (3+4+7+9)/4 = 5.75 -> 6.
  // Green: 0.5 -> 1 twice; (200+201+202+202)/4 = 201.25 -> 201; 0.5 -> 1.
  const uint8_t want[2][2][4] = {{{35, 1, 0, 255}, {55, 1, 0, 255}}, {{4, 201, 0, 255}, {6, 1, 0, 255}}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(dst.row(y)[x * 4 + c], want[y][x][c]) << x << "," << y << " channel " << c;
    }
  }
}

// Ratio 1000 / 640 = 1.5625. Spans: column 0 covers [0, 1.5625): columns 0
// (weight 1) and 1 (0.5625); column 1 covers [1.5625, 3.125): column 1 is
// partly covered and left out, columns 2 (1) and 3 (0.125); column 2 covers
// [3.125, 4.6875): column 4 (0.6875) alone; column 3 covers [4.6875, 6.25):
// columns 5 (1) and 6 (0.25).
const std::vector<int> kFirstColumns = {10, 200, 100, 10, 77, 40, 80};
const int kWantColumns[] = {
    78,  // (10 + 0.5625 * 200) / 1.5625 = 78.4
    90,  // (100 + 0.125 * 10) / 1.125 = 90 (with column 1 it would be 120.8)
    77,  // 77 alone
    48,  // (40 + 0.25 * 80) / 1.25 = 48
};

TEST(ResampleArea, RatioOnePointFiveSixTwoFiveWeighsTheLastColumnAndLeavesOutThePartlyCoveredFirst) {
  std::vector<int> reds(1000, 33);
  std::copy(kFirstColumns.begin(), kFirstColumns.end(), reds.begin());
  for (int channels : {3, 4}) {
    Raster src = rowOf(reds, channels);
    Raster dst(640, 1, channels);
    resampleArea(dst, src);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.pixels[size_t(x * channels)], kWantColumns[x]) << "column " << x;
    // Past the seven set columns every value is 33; the last span, [998.4375, 1000), drops column
    // 998 and keeps 999 alone.
    EXPECT_EQ(dst.pixels[size_t(639 * channels)], 33);
    if (channels == 4) {
      // Alpha 255 everywhere averages to 255; adding the rounding half gives 255.5, which the
      // conversion caps at 255.
      EXPECT_EQ(dst.pixels[3], 255);
    }
  }
}

TEST(ResampleArea, RowsFollowTheSameRuleAsColumns) {
  // With one source column each column span is a single line of weight 1, so the fractional
  // weights all fall on rows and go through the kernel's non-unit row path.
  Raster src(1, 1000);
  for (int y = 0; y < 1000; ++y) {
    src.row(y)[0] = uint8_t(y < int(kFirstColumns.size()) ? kFirstColumns[size_t(y)] : 33);
    src.row(y)[3] = 255;
  }
  Raster dst(1, 640);
  resampleArea(dst, src);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.row(y)[0], kWantColumns[y]) << "row " << y;
}

// The rule word for word: every destination pixel on its own, rows outer,
// columns inner, weight = column part x row part.
Raster referenceResample(const Raster& src, int dw, int dh) {
  Raster dst(dw, dh, src.channels);
  const double xRatio = double(src.width) / dw, yRatio = double(src.height) / dh;
  for (int dy = 0; dy < dh; ++dy) {
    for (int dx = 0; dx < dw; ++dx) {
      const double sy0 = dy * yRatio, sy1 = (dy + 1) * yRatio, sx0 = dx * xRatio, sx1 = (dx + 1) * xRatio;
      double n = 0, sums[4] = {0, 0, 0, 0};
      // Same line choice as the kernel's span builder: start at the floor of the span's start,
      // skip a line beginning before it, stop at the span's ceiling or the raster's edge.
      for (int sy = int(sy0); sy < std::ceil(sy1) && sy < src.height; ++sy) {
        if (sy < sy0) continue;
        const double wy = std::min(sy + 1.0, sy1) - std::max(double(sy), sy0);
        if (wy <= 0) continue;
        for (int sx = int(sx0); sx < std::ceil(sx1) && sx < src.width; ++sx) {
          if (sx < sx0) continue;
          const double weight = (std::min(sx + 1.0, sx1) - std::max(double(sx), sx0)) * wy;
          if (weight <= 0) continue;
          n += weight;
          // Rows outer, columns inner, so each pixel's sums are added in the kernel's order; a
          // column weight of 1 times the row weight is exact, which is why equality to the bit can
          // be required.
          for (int c = 0; c < src.channels; ++c) sums[c] += weight * src.row(sy)[sx * src.channels + c];
        }
      }
      if (n == 0) continue;
      for (int c = 0; c < src.channels; ++c) {
        const double v = sums[c] / n + 0.5;
        // int truncates as the kernel does; the sums are never negative, so v is at least 0.5 and
        // the clamp only caps it at 255.
        dst.row(dy)[dx * src.channels + c] = uint8_t(std::clamp(int(v), 0, 255));
      }
    }
  }
  return dst;
}

// Mixes shrinks with enlargements; in 5 -> 9 columns, destination column 2 spans [1.11, 1.67),
// whose only source column starts before it, so n stays 0 and both versions leave that pixel zero.
TEST(ResampleArea, MatchesTheRuleToTheLastBitForAnySizes) {
  uint32_t seed = 7;
  auto next = [&] {
    // A fixed linear congruential sequence, so the pictures are the same on every run; each byte
    // kept is bits 8 to 15 of the state.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{1800, 1200, 640, 426}, {1000, 3000, 213, 640}, {641, 2, 640, 1}, {997, 661, 640, 424},
               {1280, 1067, 640, 533}, {17, 5, 16, 3},         {5, 5, 9, 7},     {3, 2, 7, 5}};
  for (const Case& c : cases) {
    for (int channels : {3, 4}) {
      Raster src(c.sw, c.sh, channels);
      for (auto& p : src.pixels) p = uint8_t(next());
      Raster dst(c.dw, c.dh, channels);
      resampleArea(dst, src);
      EXPECT_EQ(dst.pixels, referenceResample(src, c.dw, c.dh).pixels)
          << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << ", " << channels << " channels";
    }
  }
}

TEST(ResampleArea, EmptyRastersLeaveTheDestinationAlone) {
  Raster src(0, 5);
  Raster dst(2, 2);
  dst.pixels.assign(dst.pixels.size(), 7);
  resampleArea(dst, src);
  // A zero-width source returns before anything is written, so the 7s survive.
  EXPECT_EQ(dst.pixels, std::vector<uint8_t>(16, 7));
  Raster empty(0, 0);
  resampleArea(empty, rowOf({1, 2, 3}));  // nothing to fill, nothing read
  EXPECT_TRUE(empty.pixels.empty());
}

}  // namespace
}  // namespace pelora::images
