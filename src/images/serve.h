// The image endpoint: how a host answers "/img/KEY" (and every other address
// its page files lack) from the picture cache. A pure function of the cache's
// files, usable by both hosts; safe from any thread (Read takes no lock).
#pragma once

#include <string>
#include <string_view>

#include "images/image_cache.h"

namespace pelora::images {

inline constexpr char kImageCacheControl[] = "public, max-age=31536000, immutable";

// What to send. A hit: 200 with the picture's type, the year-long cache
// header and the bytes (none for HEAD; contentLength still the picture's
// length). A miss: a bodiless 404 with "image/gif" and "no-store", which
// makes the page's image element fail and keep its fallback tile. An empty
// key: the standard plain-text 404.
struct ImageAnswer {
  int status = 404;
  std::string contentType;
  std::string cacheControl;  // empty: no such header
  std::string body;
  size_t contentLength = 0;
};

// The key named by a request path: a leading "/img/" removed when present,
// then a leading "img/" when present ("/img/KEY", "img/KEY", "/img/img/KEY").
std::string_view keyFromPath(std::string_view path);

// The media type of stored picture bytes, from their first bytes; for
// anything unrecognised "application/octet-stream".
const char* imageContentType(std::string_view bytes);

ImageAnswer serveImage(const ImageCache& cache, std::string_view path, bool head);

}  // namespace pelora::images
