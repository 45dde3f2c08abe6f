// GIF through giflib: the first frame only, at its own size. Its colours come
// from its local table or the global one; the transparent index of a graphic
// control extension before it becomes transparent black (a table too short
// for that index is extended with transparent entries). A frame outside the
// logical screen, a missing colour table or a pixel beyond the table is a
// failure.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "images/decode.h"

namespace pelora::images {

namespace {

struct Input {
  std::string_view bytes;
  size_t offset = 0;
};

int readBytes(GifFileType* gif, GifByteType* data, int length) {
  auto* in = static_cast<Input*>(gif->UserData);
  const size_t n = std::min(size_t(std::max(length, 0)), in->bytes.size() - in->offset);
  std::memcpy(data, in->bytes.data() + in->offset, n);
  in->offset += n;
  return int(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// Reads the rows of the current frame (in interlaced order when it is).
bool readIndices(GifFileType* gif, int width, int height, bool interlaced, std::vector<GifByteType>& indices) {
  indices.resize(size_t(width) * size_t(height));
  auto line = [&](int y) { return DGifGetLine(gif, indices.data() + size_t(y) * size_t(width), width) == GIF_OK; };
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      if (!line(y)) return false;
    }
    return true;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      if (!line(y)) return false;
    }
  }
  return true;
}

std::optional<Raster> decodeFrame(GifFileType* gif, int transparent) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
  const GifImageDesc& desc = gif->Image;
  if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0) return std::nullopt;
  if (desc.Left + desc.Width > gif->SWidth || desc.Top + desc.Height > gif->SHeight) return std::nullopt;
  const int64_t pixels = int64_t(desc.Width) * desc.Height;
  if (!withinDecodeLimits(Header{Format::gif, desc.Width, desc.Height, 1, 4 * pixels})) return std::nullopt;
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0) return std::nullopt;

  std::array<Rgb, 256> palette{};
  int colours = std::min(map->ColorCount, 256);
  for (int i = 0; i < colours; ++i)
    palette[size_t(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
  if (transparent >= 0) {
    palette[size_t(transparent)] = Rgb{};
    colours = std::max(colours, transparent + 1);
  }

  std::vector<GifByteType> indices;
  if (!readIndices(gif, desc.Width, desc.Height, desc.Interlace, indices)) return std::nullopt;
  Raster out(desc.Width, desc.Height, 3);
  uint8_t* dst = out.pixels.data();
  for (GifByteType index : indices) {
    if (index >= colours) return std::nullopt;
    const Rgb& c = palette[index];
    *dst++ = c.r;
    *dst++ = c.g;
    *dst++ = c.b;
  }
  return out;
}

}  // namespace

std::optional<Raster> decodeGif(std::string_view bytes) {
  Input input{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&input, readBytes, &error));
  if (!gif) return std::nullopt;
  int transparent = -1;  // from the graphic control extension before the frame
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: return decodeFrame(gif.get(), transparent);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
        if (code == GRAPHICS_EXT_FUNC_CODE) {
          if (block == nullptr || block[0] != 4) return std::nullopt;
          transparent = (block[1] & 0x01) != 0 ? block[4] : -1;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
        }
        break;
      }
      default: return std::nullopt;  // the end, or garbage, before any frame
    }
  }
}

}  // namespace pelora::images
