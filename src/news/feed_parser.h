// Feed reading: RSS 2.0, RSS 1.0 (RDF) and Atom told apart by element names
// only, each item assembled from the first of its equivalent elements and
// finished into an Article. Also the date reader and the picture-address
// check. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "core/time.h"

namespace pelora::news {

// How many finished articles one feed yields at most. The largest real feed
// we know is a 730-episode podcast archive and news feeds carry 10 to 100
// items, of which a desk shows the first 40; the limit only keeps a hostile
// 6 MiB feed of tiny items from becoming tens of thousands of stories.
inline constexpr size_t kMaxFeedItems = 1000;

// The finished articles of one feed document, in document order, at most
// kMaxFeedItems (the rest of the document is still read for the feed's
// picture). Errors: the XML reader's own, or "not a feed". `now` is the
// finishing step's clock.
Result<std::vector<Article>> parseFeed(std::string_view document, const Source& source, Time now);

// A feed's date in any of the layouts feeds use; the zero time when none fits.
Time parseDate(std::string_view text);

// The picture address accepted (trimmed; "https:" added to "//…"), or empty.
std::string validImage(std::string_view candidate);

// The first img tag's src-like attribute value in `html` (entities not yet
// decoded), or empty.
std::string firstImgSrc(std::string_view html);

}  // namespace pelora::news
