// The area resampler and the fit-within-640 rule. Each destination pixel's
// sums run over its span's rows, and within a row over its columns, in
// ascending order, exactly as the rule states, so results do not depend on
// how the work is arranged. When shrinking, each source row and column
// contributes to at most one destination row and column (a partly covered
// first one is left out), so the cost is one visit per source pixel, and
// every weight is 1 but the last of a span, which lets the common case skip
// its multiplications without changing a bit of the sums.
#include <algorithm>
#include <cmath>

#include "images/shrink.h"

namespace pelora::images {

namespace {

// The source lines (rows or columns) of each destination line and their
// weights: lines[first[d] .. first[d + 1]) with weights alongside.
struct Taps {
  std::vector<int> first;
  std::vector<int> line;
  std::vector<double> weight;
};

Taps spans(int srcLen, int dstLen) {
  Taps taps;
  taps.first.reserve(size_t(dstLen) + 1);
  const double ratio = double(srcLen) / double(dstLen);
  for (int d = 0; d < dstLen; ++d) {
    taps.first.push_back(int(taps.line.size()));
    const double s0 = double(d) * ratio;
    const double s1 = double(d + 1) * ratio;
    const double end = std::ceil(s1);
    for (int s = int(s0); double(s) < end && s < srcLen; ++s) {
      if (double(s) < s0) continue;  // begins before the span: left out
      const double w = std::min(double(s) + 1, s1) - std::max(double(s), s0);
      if (w <= 0) continue;
      taps.line.push_back(s);
      taps.weight.push_back(w);
    }
  }
  taps.first.push_back(int(taps.line.size()));
  return taps;
}

uint8_t toChannel(double sum, double n) {
  const double v = sum / n + 0.5;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);  // truncated
}

// A span in the form every span of a shrink takes: `full` lines of weight 1
// from `first`, then, when `part` is above 0, one line of weight `part`.
struct Run {
  int first = 0;
  int full = 0;
  double part = 0;
};

// The spans as runs; empty when one does not take that form.
std::vector<Run> runs(const Taps& taps) {
  std::vector<Run> out;
  out.reserve(taps.first.size());
  for (size_t d = 0; d + 1 < taps.first.size(); ++d) {
    Run run;
    const int begin = taps.first[d], end = taps.first[d + 1];
    run.first = begin < end ? taps.line[size_t(begin)] : 0;
    for (int i = begin; i < end; ++i) {
      if (taps.line[size_t(i)] != run.first + (i - begin)) return {};
      if (taps.weight[size_t(i)] == 1.0 && run.part == 0) {
        ++run.full;
      } else if (run.part == 0) {
        run.part = taps.weight[size_t(i)];
      } else {
        return {};
      }
    }
    out.push_back(run);
  }
  return out;
}

// Adds one source row of weight `wy` to every destination pixel's sums, in
// column order. Multiplying by a weight of 1 changes nothing, so those
// products are skipped: the sums are the same to the last bit.
template <int C, bool kUnitRow>
void addRow(double* acc, const uint8_t* srow, const std::vector<Run>& cols, double wy) {
  constexpr int kStride = C + 1;
  for (const Run& col : cols) {
    double n = acc[0];
    double s[C];
    for (int c = 0; c < C; ++c) s[c] = acc[1 + c];
    const uint8_t* p = srow + size_t(col.first) * C;
    for (int i = 0; i < col.full; ++i, p += C) {
      if constexpr (kUnitRow) {
        n += 1.0;
        for (int c = 0; c < C; ++c) s[c] += double(p[c]);
      } else {
        n += wy;
        for (int c = 0; c < C; ++c) s[c] += wy * double(p[c]);
      }
    }
    if (col.part > 0) {
      const double weight = kUnitRow ? col.part : col.part * wy;
      n += weight;
      for (int c = 0; c < C; ++c) s[c] += weight * double(p[c]);
    }
    acc[0] = n;
    for (int c = 0; c < C; ++c) acc[1 + c] = s[c];
    acc += kStride;
  }
}

// The rule as written, for spans of any form (enlarging, in practice).
template <int C>
void addRowTaps(double* acc, const uint8_t* srow, const Taps& cols, double wy) {
  constexpr int kStride = C + 1;
  for (size_t dx = 0; dx + 1 < cols.first.size(); ++dx, acc += kStride) {
    for (int k = cols.first[dx]; k < cols.first[dx + 1]; ++k) {
      const double weight = cols.weight[size_t(k)] * wy;
      const uint8_t* p = srow + size_t(cols.line[size_t(k)]) * C;
      acc[0] += weight;
      for (int c = 0; c < C; ++c) acc[1 + c] += weight * double(p[c]);
    }
  }
}

template <int C>
void resample(Raster& dst, const Raster& src) {
  const Taps colTaps = spans(src.width, dst.width);
  const Taps rows = spans(src.height, dst.height);
  const std::vector<Run> cols = runs(colTaps);
  constexpr int kStride = C + 1;  // n, then the channel sums
  std::vector<double> acc(size_t(dst.width) * kStride);
  for (int dy = 0; dy < dst.height; ++dy) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int r = rows.first[size_t(dy)]; r < rows.first[size_t(dy) + 1]; ++r) {
      const uint8_t* srow = src.row(rows.line[size_t(r)]);
      const double wy = rows.weight[size_t(r)];
      if (cols.empty()) {
        addRowTaps<C>(acc.data(), srow, colTaps, wy);
      } else if (wy == 1.0) {
        addRow<C, true>(acc.data(), srow, cols, wy);
      } else {
        addRow<C, false>(acc.data(), srow, cols, wy);
      }
    }
    uint8_t* out = dst.row(dy);
    for (int dx = 0; dx < dst.width; ++dx, out += C) {
      const double* a = &acc[size_t(dx) * kStride];
      if (a[0] == 0) continue;  // nothing inside the span: stays transparent black
      for (int c = 0; c < C; ++c) out[c] = toChannel(a[1 + c], a[0]);
    }
  }
}

}  // namespace

Raster::Raster(int w, int h, int c)
    : width(w), height(h), channels(c), pixels(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * size_t(c)) {}

Size fitWithin(int width, int height, int maxEdge) {
  if (width <= maxEdge && height <= maxEdge) return {width, height};
  if (height > width) return {int(double(maxEdge) * width / height), maxEdge};
  return {maxEdge, int(double(maxEdge) * height / width)};
}

void resampleArea(Raster& dst, const Raster& src) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  if (src.channels != dst.channels) return;
  if (src.pixels.size() < size_t(src.width) * size_t(src.height) * size_t(src.channels)) return;
  if (dst.pixels.size() < size_t(dst.width) * size_t(dst.height) * size_t(dst.channels)) return;
  switch (src.channels) {
    case 3: resample<3>(dst, src); break;
    case 4: resample<4>(dst, src); break;
    default: break;
  }
}

}  // namespace pelora::images
