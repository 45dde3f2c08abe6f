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

namespace {

// What the decode of a picture and its turn for display allocate.
int64_t decodeAndTurnBytes(const Header& header) {
  const int64_t turnedCopy = swapsSides(header.orientation) ? 3 * int64_t(header.width) * header.height : 0;
  return header.decodeBytes + turnedCopy;
}

// The thumbnail of a picture within the decode limits, or the body.
std::string shrinkDecoded(const Header& header, std::string_view body) {
  auto picture = decode(header, body);
  if (!picture) return std::string(body);
  if (header.format == Format::jpeg) applyOrientation(*picture, header.orientation);
  const Size fit = fitWithin(picture->width, picture->height);
  if (fit.width <= 0 || fit.height <= 0) return std::string(body);  // too thin to keep a side
  if (fit == Size{picture->width, picture->height}) return std::string(body);
  Raster thumb(fit.width, fit.height, 3);
  resampleArea(thumb, *picture);
  picture.reset();
  auto jpeg = encodeJpeg(thumb);
  if (!jpeg || jpeg->size() >= body.size()) return std::string(body);
  return std::move(*jpeg);
}

// The header when the picture is to be decoded at all.
std::optional<Header> headerToDecode(std::string_view body) {
  const auto header = readHeader(body);
  if (!header) return std::nullopt;
  if (std::max(header->width, header->height) <= kThumbMaxEdge && body.size() < kSmallPictureBytes) {
    return std::nullopt;
  }
  // Above the limits the picture is stored as it is (a turned one keeps its
  // orientation tag, which whoever shows it applies).
  Header counted = *header;
  counted.decodeBytes = decodeAndTurnBytes(*header);
  if (!withinDecodeLimits(counted)) return std::nullopt;
  return header;
}

}  // namespace

std::string shrinkImage(std::string_view body) {
  const auto header = headerToDecode(body);
  if (!header) return std::string(body);
  return shrinkDecoded(*header, body);
}

std::optional<std::string> shrinkImage(std::string_view body, const DecodeTurn& turn) {
  const auto header = headerToDecode(body);
  if (!header) return std::string(body);
  const int64_t bytes = decodeAndTurnBytes(*header);
  const SlotHold hold(turn.slots, turn.ctx, decodeSlotsFor(bytes));
  if (!hold.held()) return std::nullopt;
  return shrinkDecoded(*header, body);
}

}  // namespace pelora::images
