/*
 * Turns one source's download into its stories and a status, adds the stories with direct links to
 * the headline index, and merges a desk's gathered stories and statuses into what the desk shows.
 * The store calls readSource and indexDirect once for each source that answered, then mergeDesk
 * once over everything the wave gathered.
 */
#include "news/source_read.h"

#include <algorithm>

#include "news/feed_parser.h"
#include "news/gnews.h"
#include "news/merge.h"

namespace pelora::news {

bool isGoogleNewsSource(const Source& source) {
  return source.id.starts_with("gnews.");
}

SourceRead readSource(const Source& source, const Result<net::Body>& download, Time now, std::string_view deskId) {
  SourceRead read;
  // Starts as failed with zero stories, so both error paths below return no items; tookMs stays 0
  // for the caller to set.
  read.status = FeedStatus{source.id, source.name, false, 0, "", 0};
  if (!download) {
    read.status.error = download.error().message;
    return read;
  }
  auto items = parseFeed(download->bytes, source, now);
  if (!items) {
    read.status.error = items.error().message;
    return read;
  }
  read.items = std::move(*items);
  if (!deskId.empty()) {
    for (Article& a : read.items) a.category = deskId;
  }
  read.status.ok = true;
  read.status.count = static_cast<int>(read.items.size());
  return read;
}

void indexDirect(const std::vector<Article>& items, HeadlineIndex& index) {
  for (const Article& a : items) {
    if (!isGoogleNewsLink(a.link)) index.add(a);
  }
}

std::vector<Article> mergeDesk(std::string_view deskId, std::vector<Article> articles, std::vector<FeedStatus>& status,
                               const HeadlineIndex& index) {
  std::stable_sort(status.begin(), status.end(),
                   [](const FeedStatus& a, const FeedStatus& b) { return a.name < b.name; });
  // Only the home desk passes its opening sources to dedupe.
  std::vector<Article> merged = dedupe(std::move(articles), deskId == "home" ? &homeOpeningSources() : nullptr);
  completeFromIndex(merged, index);
  return merged;
}

}  // namespace pelora::news
