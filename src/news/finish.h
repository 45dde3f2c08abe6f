// Headline finishing: whether an assembled feed item is a usable headline,
// and bringing it into the one shape the program expects (clean title, http
// link, publisher, bounded plain-text summary, picture, a time never missing
// nor far ahead, and its story ID). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/time.h"
#include "news/strip_html.h"

namespace pelora::news {

// The finished article, or nullopt when the item is rejected.
std::optional<Article> finalise(const Source& source, Article item, Time now);

// The publisher's display name for a link's host, or empty.
std::string publisherFromHost(std::string_view link);

// `s` cut to at most `maxBytes` (at a space in the second half when there is
// one, never inside a character) with "…" appended when cut.
std::string clampSummary(std::string_view s, size_t maxBytes);

bool hasHeadline(std::string_view title, std::string_view publisher);

// The summary's first sentence when longer than 11 characters, else empty.
std::string firstSentence(std::string_view summary);

// FNV-1a 64 of the normalised title, in decimal.
std::string storyID(const Article& article);
std::string storyIDOfTitle(std::string_view title);

}  // namespace pelora::news
