/*
 * Packs bytes into the gzip format with zlib in one deflate call, into a buffer sized from
 * deflateBound.
 */
#include "testing/gzip.h"

#include <zlib.h>

namespace pelora::testing {

std::string gzip(std::string_view plain) {
  z_stream stream{};
  // Window bits of 16 + MAX_WBITS ask zlib for a gzip wrapper rather than a zlib one.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace pelora::testing
