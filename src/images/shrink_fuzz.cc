// libFuzzer harness: shrinkImage on arbitrary bytes (seeded with small
// pictures of every decoded kind, and the shared picture collection). It must
// never fail or crash: the answer is the input itself, or a JPEG strictly
// smaller than it that fits 640 x 640 with its longer side at 640.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <turbojpeg.h>

#include "images/shrink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = pelora::images::shrinkImage(in);
  if (out == in) return 0;
  if (out.empty() || out.size() >= in.size()) std::abort();
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const int status = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(out.data()), out.size(), &width,
                                         &height, &subsampling, &colorspace);
  tjDestroy(handle);
  if (status != 0 || std::max(width, height) != 640 || std::min(width, height) < 1) std::abort();
  return 0;
}
