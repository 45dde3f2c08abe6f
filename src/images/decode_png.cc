// PNG through libpng: every colour type and depth expanded to RGBA, then
// premultiplied (16-bit pictures from their full 16 bits; interlaced ones,
// which need the whole picture in memory, at 8 bits). Ancillary chunks other
// than tRNS are skipped unread, chunk allocations are bounded, and the file
// must end properly (IEND, checksums); messages of the library are dropped.
#include <cstring>
#include <vector>

#include <png.h>

#include "images/decode.h"

namespace pelora::images {

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 1024 * 1024;
constexpr png_uint_32 kMaxCachedChunks = 100;

// Known chunks the decode has no use for: treated as unknown and dropped.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

struct Input {
  std::string_view bytes;
  size_t offset = 0;
};

// The reader's state; owned by decodePng, filled by readInto.
struct Decoding {
  Raster out;
  std::vector<uint8_t> buffer;  // one row, or the whole picture when interlaced
  std::vector<png_bytep> rows;
};

void readBytes(png_structp png, png_bytep data, size_t length) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->offset < length) png_error(png, "truncated");
  std::memcpy(data, in->bytes.data() + in->offset, length);
  in->offset += length;
}

void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void premultiplyRow(const uint8_t* src, int width, int depth, uint8_t* dst) {
  if (depth == 16) {
    for (int x = 0; x < width; ++x, src += 8, dst += 3) {
      const uint32_t a = uint32_t(src[6]) << 8 | src[7];
      for (int c = 0; c < 3; ++c) dst[c] = premultiply16(uint32_t(src[2 * c]) << 8 | src[2 * c + 1], a);
    }
    return;
  }
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    const unsigned a = src[3];
    if (a == 255) {
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = premultiply8(src[c], a);
    }
  }
}

// Every libpng call that may fail runs here, below the setjmp, and touches
// only state owned by the caller (no local with a destructor is jumped over).
bool readInto(png_structp png, png_infop info, Decoding& d) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  if (width == 0 || height == 0 || int64_t(width) * int64_t(height) > kMaxDecodePixels) return false;

  const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparentColour) png_set_tRNS_to_alpha(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparentColour) png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (interlaced) {
    png_set_interlace_handling(png);
    png_set_strip_16(png);
  }
  png_read_update_info(png, info);

  const int outDepth = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if ((outDepth != 8 && outDepth != 16) || rowBytes != size_t(width) * 4 * size_t(outDepth / 8)) return false;

  d.out = Raster(int(width), int(height), 3);
  if (interlaced) {
    d.buffer.resize(rowBytes * height);
    d.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = d.buffer.data() + rowBytes * y;
    png_read_image(png, d.rows.data());
    for (png_uint_32 y = 0; y < height; ++y) premultiplyRow(d.rows[y], int(width), outDepth, d.out.row(int(y)));
  } else {
    d.buffer.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, d.buffer.data(), nullptr);
      premultiplyRow(d.buffer.data(), int(width), outDepth, d.out.row(int(y)));
    }
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<Raster> decodePng(std::string_view bytes) {
  // The header read sees the IHDR libpng will: its limits hold for the decode.
  const auto header = readHeader(bytes);
  if (!header || header->format != Format::png || !withinDecodeLimits(*header)) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  Input input{bytes};
  Decoding decoding;
  bool ok = false;
  if (info != nullptr) {
    png_set_read_fn(png, &input, readBytes);
    ok = readInto(png, info, decoding);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return std::move(decoding.out);
}

}  // namespace pelora::images
