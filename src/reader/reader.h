// The reader: from a story's link to its readable record. Checks the link,
// resolves Google News links to the publisher, downloads the page, extracts
// the story and fetches its lead picture through the hook it is given. Holds
// only its clients and clock; safe for concurrent use (each call blocks its
// caller until the page, the extraction and the picture are done).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/records.h"
#include "net/http_client.h"
#include "reader/document.h"

namespace pelora::reader {

// Fetches a picture into the image cache and answers its key.
using ImageKeyFetcher = std::function<Result<std::string>(const Context& ctx, const std::string& address)>;
// The publisher's address of a story known by its headline.
using Resolver = std::function<std::optional<std::string>(const std::string& headline)>;

struct ReaderOptions {
  std::shared_ptr<net::HttpClient> pages;       // null: the process-wide reader client
  std::shared_ptr<net::HttpClient> resolution;  // null: the process-wide link-resolution client
  const Clock* clock = nullptr;                 // null: the system clock
  ParseLimits limits;
};

class Reader {
 public:
  explicit Reader(ReaderOptions options = {});

  // Reads the story behind `target`. `title` and `resolver` help with Google
  // News links; `fallback` (the publisher's site) becomes FinalURL when such
  // a link cannot be resolved. `imageKeyFetcher` may be empty. Failures come
  // back inside the record (ErrorCode, Error, Readable false).
  ArticleRead extractArticle(const Context& ctx, const std::string& target, const std::string& title,
                             const Resolver& resolver, const std::string& fallback,
                             const ImageKeyFetcher& imageKeyFetcher) const;

 private:
  ReaderOptions options_;
};

}  // namespace pelora::reader
