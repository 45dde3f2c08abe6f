// RAII for TurboJPEG handles, shared by the JPEG decoder and encoder. A
// handle is used by one thread at a time.
#pragma once

#include <memory>

#include <turbojpeg.h>

namespace pelora::images {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct TjFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjFree>;

}  // namespace pelora::images
