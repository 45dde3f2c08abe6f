#include "images/shrink.h"

#include <algorithm>

#include "images/decode.h"
#include "images/turbojpeg_handle.h"

namespace pelora::images {

namespace {

std::optional<Raster> decode(const Header& header, std::string_view body) {
  switch (header.format) {
    case Format::jpeg: return decodeJpeg(body);
    case Format::png: return decodePng(body);
    case Format::gif: return decodeGif(body);
  }
  return std::nullopt;
}

// A baseline JPEG of the colour channels (4:2:0, standard tables).
std::optional<std::string> encodeJpeg(const Raster& raster) {
  TjHandle handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle.get(), raster.pixels.data(), raster.width, raster.width * 3, raster.height,
                                 TJPF_RGB, &out, &size, TJSAMP_420, kJpegQuality, 0);
  TjBuffer owned(out);
  if (status != 0 || out == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string shrinkImage(std::string_view body) {
  const auto header = readHeader(body);
  if (!header) return std::string(body);
  if (std::max(header->width, header->height) <= kThumbMaxEdge && body.size() < kSmallPictureBytes) {
    return std::string(body);
  }
  if (int64_t(header->width) * header->height > kMaxDecodePixels) return std::string(body);
  const auto picture = decode(*header, body);
  if (!picture) return std::string(body);
  const Size fit = fitWithin(picture->width, picture->height);
  if (fit.width <= 0 || fit.height <= 0) return std::string(body);  // too thin to keep a side
  if (fit == Size{picture->width, picture->height}) return std::string(body);
  Raster thumb(fit.width, fit.height, 3);
  resampleArea(thumb, *picture);
  auto jpeg = encodeJpeg(thumb);
  if (!jpeg || jpeg->size() >= body.size()) return std::string(body);
  return std::move(*jpeg);
}

}  // namespace pelora::images
