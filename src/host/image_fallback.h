// What the hosts answer for an address that no page file holds: until the
// image cache serves pictures, a bodiless 404 that makes the page's image
// element fail, so the page keeps its own fallback tile. Constant; safe from
// any thread.
#pragma once

namespace pelora::host {

struct FallbackAnswer {
  int status;
  const char* contentType;
  const char* cacheControl;
};

inline constexpr FallbackAnswer kImageFallback{404, "image/gif", "no-store"};

}  // namespace pelora::host
