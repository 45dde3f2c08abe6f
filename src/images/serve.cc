/*
 * Turns a request path into a cache key, reads the stored bytes and builds the answer: a media
 * type taken from the leading bytes, a status, a cache header and a body, with an empty key and a
 * miss each given their own 404.
 */
#include "images/serve.h"

namespace pelora::images {

namespace {

bool at(std::string_view bytes, size_t offset, std::string_view expected) {
  // The length test comes first so substr is never asked for an offset past the end, which would
  // throw.
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

}  // namespace

std::string_view keyFromPath(std::string_view path) {
  // The prefixes are stripped in turn, so "/img/img/KEY" yields KEY; a path with neither, such as
  // "/favicon.ico", is returned whole as the key.
  if (path.starts_with("/img/")) path.remove_prefix(5);
  if (path.starts_with("img/")) path.remove_prefix(4);
  return path;
}

const char* imageContentType(std::string_view b) {
  using namespace std::string_view_literals;
  // Every rule demands more bytes than the prefix it compares, so a bare prefix is not enough.
  if (b.size() >= 4 && at(b, 0, "\xff\xd8"sv)) return "image/jpeg";
  if (b.size() >= 9 && at(b, 0, "\x89PNG"sv)) return "image/png";
  if (b.size() >= 5 && at(b, 0, "GIF"sv)) return "image/gif";
  if (b.size() >= 13 && at(b, 0, "RIF"sv) && at(b, 8, "WEBP"sv)) return "image/webp";
  if (b.size() >= 5 && at(b, 0, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (b.size() >= 13 && at(b, 4, "ftyp"sv) && (at(b, 8, "avif"sv) || at(b, 8, "avis"sv))) return "image/avif";
  return "application/octet-stream";
}

ImageAnswer serveImage(const ImageCache& cache, std::string_view path, bool head) {
  ImageAnswer answer;
  const std::string_view key = keyFromPath(path);
  if (key.empty()) {
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = "404 page not found\n";
    answer.contentLength = answer.body.size();
    return answer;
  }
  auto bytes = cache.Read(key);
  if (!bytes) {
    answer.contentType = "image/gif";
    answer.cacheControl = "no-store";
    return answer;
  }
  answer.status = 200;
  answer.contentType = imageContentType(*bytes);
  answer.cacheControl = kImageCacheControl;
  answer.contentLength = bytes->size();
  if (!head) answer.body = std::move(*bytes);
  return answer;
}

}  // namespace pelora::images
