// Writes the pictures of the picture peak-memory bench into a folder, made
// here at bench time (none is stored in the repository). Small files under
// the 50-megapixel limit whose decodes are large:
//   cmyk-progressive.jpg     7000 x 7000 progressive CMYK (YCCK), 4:4:4
//   rgb-100-scans.jpg        7000 x 7000 progressive RGB, 4:4:4, 100 scans
//   interlaced.png           7000 x 7000 interlaced 8-bit RGB
// and two whose decodes fit the decode budget, so they are shrunk:
//   rgb-baseline.jpg         7000 x 7000 baseline RGB, 4:2:0
//   rgb-progressive-420.jpg  4000 x 4000 progressive RGB, 4:2:0
//
// Usage: hostile_pictures FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "core/files.h"
#include "images/test_pictures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 7000;

// Smooth colour that compresses to little, as a hostile file would be made.
uint8_t shade(int x, int y, int channel) {
  return uint8_t((x / 28 + y / 41 + channel * 60) & 0xff);
}

std::vector<uint8_t> pixels(int width, int height, int channels) {
  std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
  uint8_t* p = out.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) *p++ = shade(x, y, c);
    }
  }
  return out;
}

std::string turboJpeg(int side, int channels, int subsampling, int flags) {
  const std::vector<uint8_t> raster = pixels(side, side, channels);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, raster.data(), side, side * channels, side,
                                 channels == 4 ? TJPF_CMYK : TJPF_RGB, &out, &size, subsampling, 85, flags);
  std::string bytes = status == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// Progressive RGB of 100 scans: the DC of all components; per component the
// first two AC coefficients at half precision, then the rest two by two
// (63 alone); then per component those first two refined.
std::string manyScanJpeg() {
  std::vector<jpeg_scan_info> scans;
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int c = 0; c < 3; ++c) {
    scans.push_back({1, {c, 0, 0, 0}, 1, 2, 0, 1});
    for (int ss = 3; ss <= 63; ss += 2) scans.push_back({1, {c, 0, 0, 0}, ss, std::min(ss + 1, 63), 0, 0});
  }
  for (int c = 0; c < 3; ++c) scans.push_back({1, {c, 0, 0, 0}, 1, 2, 1, 0});

  const std::vector<uint8_t> raster = pixels(kSide, kSide, 3);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kSide;
  cinfo.image_height = kSide;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  cinfo.scan_info = scans.data();
  cinfo.num_scans = int(scans.size());
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(raster.data()) + size_t(cinfo.next_scanline) * kSide * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

std::string interlacedPng() {
  pelora::images::Raster raster(kSide, kSide, 3);
  raster.pixels = pixels(kSide, kSide, 3);
  return pelora::images::testing::encodePng(raster, /*interlaced=*/true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  const std::pair<const char*, std::string> made[] = {
      {"cmyk-progressive.jpg", turboJpeg(kSide, 4, TJSAMP_444, TJFLAG_PROGRESSIVE)},
      {"rgb-100-scans.jpg", manyScanJpeg()},
      {"interlaced.png", interlacedPng()},
      {"rgb-baseline.jpg", turboJpeg(kSide, 3, TJSAMP_420, 0)},
      {"rgb-progressive-420.jpg", turboJpeg(4000, 3, TJSAMP_420, TJFLAG_PROGRESSIVE)},
  };
  for (const auto& [name, bytes] : made) {
    if (bytes.empty() || !pelora::writeFileAtomic((folder / name).string(), bytes)) {
      std::fprintf(stderr, "hostile_pictures: could not make %s\n", name);
      return 1;
    }
    std::printf("  %-24s %9zu bytes\n", name, bytes.size());
  }
  return 0;
}
