// JPEG through TurboJPEG: grey and YCbCr pictures straight to RGB, CMYK and
// YCCK ones through CMYK (stored inverted, as Adobe writes them). Chroma is
// upsampled by replication; any warning (damaged or truncated data) counts as
// a failure, and progressive pictures with an unreasonable number of scans
// are refused. The header read adds what the markers say about the decode's
// memory (jpeg_layout.cc).
#include <cstring>
#include <vector>

#include "images/decode.h"
#include "images/turbojpeg_handle.h"

namespace pelora::images {

namespace {

constexpr int kDecodeFlags = TJFLAG_FASTUPSAMPLE | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

struct JpegInfo {
  int width = 0;
  int height = 0;
  int colorspace = -1;
};

// tjDecompressHeader3 can succeed on junk without setting the size: every
// field starts unset and is checked.
std::optional<JpegInfo> jpegInfo(tjhandle handle, std::string_view bytes) {
  JpegInfo info;
  int subsampling = -1;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &info.width, &info.height,
                          &subsampling, &info.colorspace) != 0) {
    return std::nullopt;
  }
  if (info.width <= 0 || info.height <= 0) return std::nullopt;
  return info;
}

}  // namespace

namespace {

bool isCmyk(const JpegInfo& info) {
  return info.colorspace == TJCS_CMYK || info.colorspace == TJCS_YCCK;
}

Header headerOf(const JpegInfo& info, std::string_view bytes) {
  // Markers TurboJPEG reads but this walk does not understand: counted as
  // the costliest layout there is.
  const JpegLayout layout = jpegLayout(bytes).value_or(JpegLayout{4, {1, 1, 1, 1}, {1, 1, 1, 1}, true, 1});
  return Header{Format::jpeg, info.width, info.height, layout.orientation,
                jpegDecodeBytes(info.width, info.height, layout, isCmyk(info))};
}

}  // namespace

std::optional<Header> jpegHeader(std::string_view bytes) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  auto info = jpegInfo(handle.get(), bytes);
  if (!info) return std::nullopt;
  return headerOf(*info, bytes);
}

std::optional<Raster> decodeJpeg(std::string_view bytes) {
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  auto info = jpegInfo(handle.get(), bytes);
  if (!info || !withinDecodeLimits(headerOf(*info, bytes))) return std::nullopt;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  Raster out(info->width, info->height, 3);

  if (!isCmyk(*info)) {
    if (tjDecompress2(handle.get(), data, size, out.pixels.data(), out.width, out.width * 3, out.height, TJPF_RGB,
                      kDecodeFlags) != 0) {
      return std::nullopt;
    }
    return out;
  }
  std::vector<uint8_t> cmyk(size_t(out.width) * size_t(out.height) * 4);
  if (tjDecompress2(handle.get(), data, size, cmyk.data(), out.width, out.width * 4, out.height, TJPF_CMYK,
                    kDecodeFlags) != 0) {
    return std::nullopt;
  }
  // Inverted CMYK: the colour is each channel scaled by K.
  uint8_t* dst = out.pixels.data();
  for (size_t i = 0; i < cmyk.size(); i += 4, dst += 3) {
    const unsigned k = cmyk[i + 3];
    dst[0] = premultiply8(cmyk[i], k);
    dst[1] = premultiply8(cmyk[i + 1], k);
    dst[2] = premultiply8(cmyk[i + 2], k);
  }
  return out;
}

}  // namespace pelora::images
