// Picture shrinking side by side, in one run, on the same pictures: ours
// (shrinkImage: full decode, the exact area resampler, JPEG at quality 78), a
// bare floor written here (TurboJPEG, libpng or giflib decode to RGB, an
// integer box filter, TurboJPEG encode at quality 78), libvips in process
// (vips_thumbnail_buffer + jpegsave, one thread, no operation cache) and
// ImageMagick's convert (-resize 640x640 -quality 78, one process a picture).
// The pictures: the JPEG, PNG and GIF files of the shared collection whose
// larger side is above 640 pixels (and whose shorter side survives scaling),
// outside its deliberately damaged folders and without data the JPEG decoder
// reports as corrupt. Each tool shrinks each picture once a round, in turn;
// per picture the median of the rounds counts, and the summary gives the
// median over pictures, by CPU time (the machines are shared) and wall time.
//
// Target: our median at most 1.2 x the floor's.
//
// Usage: picture_bench [ROUNDS]   (peers from bench/setup_peers.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#if PELORA_WITH_VIPS
#include <vips/vips.h>
#endif

#include "core/files.h"
#include "images/decode.h"
#include "images/shrink.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pelora::images::Raster;

constexpr int kQuality = 78;
const char* const kConvert = "/usr/bin/convert";  // Debian's ImageMagick, not a stand-in ahead in PATH

struct Picture {
  std::string path;
  std::string name;
  std::string bytes;
};

struct Cost {
  double cpuMs = 0;
  double wallMs = 0;
  size_t outBytes = 0;
  bool ok = false;
};

double cpuNowMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Times `work` (which answers the output size, 0 on failure) in this process.
Cost timeInProcess(const std::function<size_t()>& work) {
  const double cpu0 = cpuNowMs();
  const auto wall0 = std::chrono::steady_clock::now();
  const size_t out = work();
  Cost cost;
  cost.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  cost.cpuMs = cpuNowMs() - cpu0;
  cost.outBytes = out;
  cost.ok = out > 0;
  return cost;
}

// ---- the floor: decode to RGB, box filter, encode -------------------------

std::optional<Raster> floorDecodeJpeg(const std::string& bytes, int flags) {
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::optional<Raster> out;
  if (tjDecompressHeader3(h, data, bytes.size(), &w, &ht, &sub, &cs) == 0 && w > 0 && ht > 0) {
    out.emplace(w, ht, 3);
    if (tjDecompress2(h, data, bytes.size(), out->pixels.data(), w, 0, ht, TJPF_RGB, flags) != 0 &&
        tjGetErrorCode(h) != TJERR_WARNING) {
      out.reset();
    }
  }
  tjDestroy(h);
  return out;
}

std::optional<Raster> floorDecodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Raster out(int(image.width), int(image.height), 3);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<Raster> floorDecodeGif(const std::string& bytes) {
  struct In {
    const std::string* bytes;
    size_t at;
  } in{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &in,
      [](GifFileType* g, GifByteType* buf, int n) {
        auto* s = static_cast<In*>(g->UserData);
        const size_t take = std::min(size_t(n), s->bytes->size() - s->at);
        std::memcpy(buf, s->bytes->data() + s->at, take);
        s->at += take;
        return int(take);
      },
      &error);
  if (gif == nullptr) return std::nullopt;
  std::optional<Raster> out;
  GifRecordType type;
  while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
      while (ext != nullptr && DGifGetExtensionNext(gif, &ext) == GIF_OK) {
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
    const int w = gif->Image.Width, h = gif->Image.Height;
    ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (map == nullptr) break;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    Raster r(w, h, 3);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {  // interlaced rows land in pass order: good enough for timing
      ok = DGifGetLine(gif, line.data(), w) == GIF_OK;
      for (int x = 0; x < w && ok; ++x) {
        const GifColorType& c = map->Colors[line[size_t(x)] % map->ColorCount];
        uint8_t* p = r.row(y) + x * 3;
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
      }
    }
    if (ok) out = std::move(r);
    break;
  }
  DGifCloseFile(gif, &error);
  return out;
}

// Each destination pixel: the integer mean of the source pixels of its box
// (box edges at the integer multiples of the ratio, computed once).
Raster boxFilter(const Raster& src, int dw, int dh) {
  Raster dst(dw, dh, 3);
  std::vector<int> x0(size_t(dw) + 1);
  for (int dx = 0; dx <= dw; ++dx) x0[size_t(dx)] = int(int64_t(dx) * src.width / dw);
  std::vector<uint32_t> sums(size_t(dw) * 3);
  for (int dy = 0; dy < dh; ++dy) {
    const int y0 = int(int64_t(dy) * src.height / dh), y1 = std::max(y0 + 1, int(int64_t(dy + 1) * src.height / dh));
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = src.row(y);
      for (int dx = 0; dx < dw; ++dx) {
        uint32_t* s = &sums[size_t(dx) * 3];
        const uint8_t* p = row + x0[size_t(dx)] * 3;
        const uint8_t* end = row + std::max(x0[size_t(dx)] + 1, x0[size_t(dx) + 1]) * 3;
        for (; p < end; p += 3) s[0] += p[0], s[1] += p[1], s[2] += p[2];
      }
    }
    uint8_t* out = dst.row(dy);
    for (int dx = 0; dx < dw; ++dx) {
      const uint32_t count = uint32_t(std::max(1, x0[size_t(dx) + 1] - x0[size_t(dx)]) * (y1 - y0));
      for (int c = 0; c < 3; ++c) out[dx * 3 + c] = uint8_t((sums[size_t(dx) * 3 + size_t(c)] + count / 2) / count);
    }
  }
  return dst;
}

// `jpegFlags` 0: TurboJPEG's defaults (smooth chroma upsampling); the
// "floor, fast up" column replicates chroma as ours does.
size_t floorShrink(const Picture& p, pelora::images::Format format, int jpegFlags) {
  std::optional<Raster> src;
  switch (format) {
    case pelora::images::Format::jpeg: src = floorDecodeJpeg(p.bytes, jpegFlags); break;
    case pelora::images::Format::png: src = floorDecodePng(p.bytes); break;
    case pelora::images::Format::gif: src = floorDecodeGif(p.bytes); break;
  }
  if (!src) return 0;
  const auto fit = pelora::images::fitWithin(src->width, src->height);
  const Raster small = boxFilter(*src, fit.width, fit.height);
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status =
      tjCompress2(h, small.pixels.data(), small.width, 0, small.height, TJPF_RGB, &out, &size, TJSAMP_420, kQuality, 0);
  tjFree(out);
  tjDestroy(h);
  return status == 0 ? size_t(size) : 0;
}

// ---- the peers ---------------------------------------------------------------

#if PELORA_WITH_VIPS
size_t vipsShrink(const Picture& p) {
  VipsImage* thumb = nullptr;
  if (vips_thumbnail_buffer(const_cast<char*>(p.bytes.data()), p.bytes.size(), &thumb, 640, "height", 640, nullptr) !=
      0) {
    vips_error_clear();
    return 0;
  }
  void* out = nullptr;
  size_t size = 0;
  const int status = vips_jpegsave_buffer(thumb, &out, &size, "Q", kQuality, nullptr);
  g_object_unref(thumb);
  g_free(out);
  if (status != 0) vips_error_clear();
  return status == 0 ? size : 0;
}
#endif

// One convert process; its CPU time from the kernel's account of the child.
Cost convertShrink(const Picture& p, const std::string& outPath) {
  const std::string input = p.path + "[0]";  // the first frame of an animation
  std::vector<std::string> args = {kConvert, input, "-resize", "640x640", "-quality", std::to_string(kQuality),
                                   outPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Cost cost;
  const auto wall0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, kConvert, nullptr, nullptr, argv.data(), environ) != 0) return cost;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return cost;
  cost.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  cost.cpuMs = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
               (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
  std::error_code ec;
  cost.outBytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? size_t(fs::file_size(outPath, ec)) : 0;
  cost.ok = cost.outBytes > 0;
  return cost;
}

// ---- the pictures ------------------------------------------------------------

std::vector<Picture> pictures(const fs::path& folder) {
  std::vector<Picture> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/crashtest/") != std::string::npos || path.find("/stall/") != std::string::npos) continue;
    auto bytes = pelora::readFileLimited(path, 4 * 1024 * 1024 + 1);
    if (!bytes || bytes->size() > 4 * 1024 * 1024) continue;
    auto header = pelora::images::readHeader(*bytes);
    if (!header || std::max(header->width, header->height) <= 640) continue;
    const auto fit = pelora::images::fitWithin(header->width, header->height);
    if (fit.width <= 0 || fit.height <= 0) continue;
    if (header->format == pelora::images::Format::jpeg) {
      // Pictures whose data the JPEG decoder reports corrupt are not photographs to time.
      tjhandle h = tjInitDecompress();
      Raster scratch(header->width, header->height, 3);
      const int status = tjDecompress2(h, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                                       scratch.pixels.data(), header->width, 0, header->height, TJPF_RGB, 0);
      tjDestroy(h);
      if (status != 0) continue;
    }
    out.push_back({path, fs::relative(entry.path(), folder).string(), std::move(*bytes)});
  }
  std::sort(out.begin(), out.end(), [](const Picture& a, const Picture& b) { return a.name < b.name; });
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path folder = fs::path(PELORA_SHARED_DATA) / "images";
  if (!fs::is_directory(folder)) {
    std::printf("picture bench: no shared picture collection at %s; skipped\n", folder.c_str());
    return 0;
  }
#if PELORA_WITH_VIPS
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
#endif
  const bool haveConvert = access(kConvert, X_OK) == 0;
  const std::vector<Picture> all = pictures(folder);
  const std::string outPath =
      (fs::temp_directory_path() / ("pelora-picture-bench-" + std::to_string(getpid()) + ".jpg")).string();

  std::vector<std::string> tools = {"ours", "floor", "floor-fastup"};
#if PELORA_WITH_VIPS
  tools.push_back("libvips");
#endif
  if (haveConvert) tools.push_back("imagemagick");

  // samples[tool][picture] over the rounds
  std::map<std::string, std::vector<std::vector<Cost>>> samples;
  for (const auto& t : tools) samples[t].resize(all.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      const Picture& p = all[i];
      const auto format = pelora::images::readHeader(p.bytes)->format;
      for (size_t k = 0; k < tools.size(); ++k) {
        const std::string& tool = tools[(k + size_t(round) + i) % tools.size()];  // each tool goes first in turn
        Cost c;
        if (tool == "ours") {
          c = timeInProcess([&] { return pelora::images::shrinkImage(p.bytes).size(); });
        } else if (tool == "floor") {
          c = timeInProcess([&] { return floorShrink(p, format, 0); });
        } else if (tool == "floor-fastup") {
          c = timeInProcess([&] { return floorShrink(p, format, TJFLAG_FASTUPSAMPLE); });
#if PELORA_WITH_VIPS
        } else if (tool == "libvips") {
          c = timeInProcess([&] { return vipsShrink(p); });
#endif
        } else {
          c = convertShrink(p, outPath);
        }
        samples[tool][i].push_back(c);
      }
    }
  }
  std::error_code ec;
  fs::remove(outPath, ec);

  std::printf("picture bench: %zu pictures larger than 640 px, %d rounds; ms a picture (median of rounds)\n",
              all.size(), rounds);
  std::printf("%-58s", "picture");
  for (const auto& t : tools) std::printf(" %12s", t.c_str());
  std::printf("   (CPU ms; ours' bytes)\n");
  std::map<std::string, std::vector<double>> cpu, wall;
  for (size_t i = 0; i < all.size(); ++i) {
    std::printf("%-58s", all[i].name.substr(0, 58).c_str());
    for (const auto& t : tools) {
      std::vector<double> c, w;
      bool ok = true;
      for (const Cost& s : samples[t][i]) {
        c.push_back(s.cpuMs);
        w.push_back(s.wallMs);
        ok = ok && s.ok;
      }
      cpu[t].push_back(median(c));
      wall[t].push_back(median(w));
      std::printf(" %11.2f%s", median(c), ok ? " " : "!");
    }
    std::printf("   %zu -> %zu\n", all[i].bytes.size(), samples["ours"][i].front().outBytes);
  }
  std::printf("\nmedian over pictures        CPU ms    wall ms\n");
  for (const auto& t : tools) std::printf("  %-22s %9.2f  %9.2f\n", t.c_str(), median(cpu[t]), median(wall[t]));
  const double ours = median(cpu["ours"]);
  std::printf("\nours / floor: %.2f (target at most 1.20); ours / floor with replicated chroma: %.2f\n",
              ours / median(cpu["floor"]), ours / median(cpu["floor-fastup"]));
  for (const auto& t : tools) {
    if (t == "ours" || t.starts_with("floor")) continue;
    std::printf("%s / ours: %.1f x (CPU), %.1f x (wall)\n", t.c_str(), median(cpu[t]) / ours,
                median(wall[t]) / median(wall["ours"]));
  }
  std::printf("(a \"!\" marks a tool that failed on that picture)\n");
  return 0;
}
