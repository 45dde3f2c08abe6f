// One source's step of a desk load, shared by the store and the tools so they
// can never disagree: a download becomes the source's stories and status, and
// a desk's gathered stories and statuses become what the desk shows. Pure
// functions (mergeDesk reads the headline index under its own lock); safe
// from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "core/time.h"
#include "net/get.h"
#include "news/headline_index.h"

namespace pelora::news {

// A Google News source: its identifier begins with "gnews.". The store sets
// such sources aside for a desk's background wave.
bool isGoogleNewsSource(const Source& source);

struct SourceRead {
  std::vector<Article> items;  // finished, in feed order
  FeedStatus status;           // tookMs left to the caller, who timed the fetch
};

// The stories and status of one source from its download (or the download's
// error). `deskId`, when not empty, becomes every story's category.
SourceRead readSource(const Source& source, const Result<net::Body>& download, Time now, std::string_view deskId);

// Adds the stories with a direct (not Google News) link to the index.
void indexDirect(const std::vector<Article>& items, HeadlineIndex& index);

// What a desk shows from the stories and statuses its sources gave: statuses
// ordered by source name (stable), stories merged (the home desk opens with
// one of its opening sources) and Google News items completed from the index.
std::vector<Article> mergeDesk(std::string_view deskId, std::vector<Article> articles, std::vector<FeedStatus>& status,
                               const HeadlineIndex& index);

}  // namespace pelora::news
