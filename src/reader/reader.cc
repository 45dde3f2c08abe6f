/*
 * Turns a story link into an ArticleRead record. Links that are not HTTP are refused. A Google
 * News link is swapped for the publisher's address, found first over the network and then by
 * headline through the resolver. The page is downloaded and extracted, and the image hook gives
 * the lead picture's key. Each failure is written into the record and returned at once.
 */
#include "reader/reader.h"

#include "net/url.h"
#include "news/gnews.h"
#include "reader/extract.h"
#include "reader/fetch.h"

namespace pelora::reader {

Reader::Reader(ReaderOptions options) : options_(std::move(options)) {}

ArticleRead Reader::extractArticle(const Context& ctx, const std::string& target, const std::string& title,
                                   const Resolver& resolver, const std::string& fallback,
                                   const ImageKeyFetcher& imageKeyFetcher) const {
  // Options left null fall back, on each call, to the process-wide clients and the system clock.
  const Network net{options_.pages ? *options_.pages : readerClient(),
                    options_.resolution ? *options_.resolution : resolutionClient(),
                    options_.clock != nullptr ? *options_.clock : systemClock()};
  ArticleRead record;
  record.url = target;
  record.finalUrl = target;
  if (!net::hasPrefixHTTP(target)) {
    failRead(record, "badLink", "That link cannot be opened.");
    return record;
  }

  std::string address = target;
  if (news::isGoogleNewsLink(target)) {
    std::optional<std::string> publisher = resolveGoogleNews(ctx, net, target);
    if (!publisher && resolver && !title.empty()) publisher = resolver(title);
    if (!publisher) {
      // A fallback that is not HTTP leaves finalUrl at the Google News link itself.
      if (net::hasPrefixHTTP(fallback)) record.finalUrl = fallback;
      failRead(record, "googleNews",
               "This story came through Google News, whose links cannot be followed. Use Open original to read "
               "it at the publisher instead.");
      return record;
    }
    record.resolved = true;
    record.finalUrl = *publisher;
    address = *publisher;
  }

  auto page = fetchPage(ctx, net, address, net::refererForURL(address));
  if (!page) {
    failRead(record, errCode(page.error()), friendlyError(page.error()));
    return record;
  }

  // Extraction runs against the resolved publisher address rather than the original target, and
  // takes the record by move.
  record = extractFromPage(std::move(record), page->bytes, address, options_.limits, net.clock);
  // A missing key leaves imageKey as it was and does not fail the read.
  if (record.readable && !record.leadImage.empty() && imageKeyFetcher) {
    if (auto key = imageKeyFetcher(ctx, record.leadImage)) record.imageKey = *key;
  }
  return record;
}

}  // namespace pelora::reader
