// Documents of the simulated world: feeds in each outlet's format, the Google
// News feeds, publishers' article pages. Pure functions of their stories;
// safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "newsroom.h"

namespace pelora::newswire {

// A Google News item: the story, told by its publisher, behind a link on the
// service's own host.
struct GoogleItem {
  Story story;
  std::string link;  // on the Google News host
};

// The feed document of an outlet in its format (RSS 2.0, Atom, RDF, arXiv).
std::string renderFeed(const FeedDef& feed, const std::vector<Story>& stories, Time now);
// A Google News RSS 2.0 feed: "Headline - Publisher" items with a source element.
std::string renderGoogleNews(const FeedDef& feed, const std::vector<GoogleItem>& items, Time now);
// A publisher's article page: navigation, advertisements, the story body,
// related links and comments, with the usual meta tags.
std::string renderArticlePage(const Story& story);
// The page behind a Google News link when it is opened directly.
std::string renderGoogleNewsPage(const std::string& title);
// A plain page: "not found" and the front pages of sites.
std::string renderSimplePage(const std::string& title, const std::string& text);

}  // namespace pelora::newswire
