// Routing of the simulated world: catalogue feeds by exact address, the
// Google News service by path, and by path on any host the story pages
// ("/story/…"), pictures ("/media/…") and translation endpoints.
#include "world.h"

#include <algorithm>

#include "core/text.h"
#include "news/catalogue.h"
#include "news/gnews.h"
#include "pictures.h"
#include "render.h"
#include "translation.h"

namespace pelora::newswire {

using namespace pelora::text;
namespace {

// The gap between a feed's stories when the scenario sets none.
constexpr Millis kDefaultEvery{45000};
// Cap on the total bytes of cached pictures, across all sizes and kinds.
constexpr size_t kPictureCacheBytes = 64 << 20;
// Cap on kept search feeds; later queries still get an answer but are not kept.
constexpr size_t kMaxSearches = 1000;

struct UrlParts {
  std::string scheme, host, target;
};

UrlParts splitUrl(std::string_view url) {
  UrlParts parts;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  size_t slash = rest.find('/');
  parts.host = asciiLowerCopy(rest.substr(0, slash));
  parts.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return parts;
}

// Three desks share the war theme; any unlisted desk, the empty string included, falls back to
// world.
Theme themeOfDesk(std::string_view desk) {
  if (desk == "war" || desk == "ukraine" || desk == "gaza") return Theme::war;
  if (desk == "ai") return Theme::ai;
  if (desk == "tech") return Theme::tech;
  if (desk == "science") return Theme::science;
  if (desk == "business") return Theme::business;
  if (desk == "sports") return Theme::sports;
  if (desk == "health") return Theme::health;
  return Theme::world;
}

// Where an outlet's stories live: its feed host with a feed-only label
// ("feeds.", "rss.") swapped for "www.".
std::string siteOf(const UrlParts& feedUrl) {
  std::string host = feedUrl.host;
  for (std::string_view label : {"feeds.", "rss.", "feed."}) {
    if (startsWith(host, label)) {
      host = "www." + host.substr(label.size());
      break;
    }
  }
  // The arXiv feed host is mapped to the main site after the label swap.
  if (host == std::string(news::kArxivHost)) host = "arxiv.org";
  return feedUrl.scheme + "://" + host;
}

// Unpadded base64url: bits are taken six at a time from the front, and leftover bits are padded
// with zeros. "w|" (0x77 0x7C) gives "d3w". Only the low bits of buffer are ever read, so its
// overflow on long input does no harm.
std::string base64url(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Reverses base64url: each byte is emitted as soon as eight bits collect, and trailing bits short
// of a byte, the zero padding, are dropped. Any character outside the alphabet, '=' included,
// fails the whole token.
std::optional<std::string> unbase64url(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 255);
    }
  }
  return out;
}

// "1h", "1d", "2d" as a duration; zero when absent or unreadable.
Millis windowOf(std::string_view when) {
  // The last character is the unit and the rest the count: "2d" gives 172800000 ms and "30m"
  // 1800000 ms. A bad count parses as 0, and an unknown unit or a single character gives zero,
  // which googleNewsFeed treats as no window.
  if (when.size() < 2) return Millis(0);
  int amount = std::atoi(std::string(when.substr(0, when.size() - 1)).c_str());
  switch (when.back()) {
    case 'h': return Millis(int64_t(amount) * 3600000);
    case 'd': return Millis(int64_t(amount) * 86400000);
    case 'm': return Millis(int64_t(amount) * 60000);
    default: return Millis(0);
  }
}

Reply htmlReply(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = std::move(body);
  return reply;
}

Reply notFound() {
  return htmlReply(404, renderSimplePage("Page not found", "There is nothing at this address."));
}

}  // namespace

World::World(const Scenario& scenario, const Clock& clock)
    : scenario_(scenario), clock_(clock), newsroom_(clock.now()) {
  const news::Catalogue& catalogue = news::catalogue();
  // emplace keeps the first desk that lists a feed, so a feed on several desks takes the theme of
  // the earliest.
  std::map<std::string, std::string> firstDesk;
  for (const Category& desk : catalogue.categories) {
    for (const std::string& id : desk.feeds) firstDesk.emplace(id, desk.id);
  }
  for (const auto& [id, source] : catalogue.sources) {
    FeedDef feed;
    feed.key = id;
    feed.publisher = source->name;
    feed.feedUrl = source->url;
    UrlParts parts = splitUrl(source->url);
    feed.site = siteOf(parts);
    // Feeds on no desk get the world theme.
    feed.theme = themeOfDesk(firstDesk.count(id) ? firstDesk[id] : "world");
    // The arxiv. prefix is tested before the Atom kind, so arXiv feeds get their own format, the
    // paper theme and 30 items even when listed as Atom.
    if (startsWith(id, "arxiv.")) {
      feed.format = Format::arxiv;
      feed.theme = Theme::paper;
      feed.items = 30;
    } else if (source->kind == FeedKind::atom) {
      feed.format = Format::atom;
    } else if (id == "sciencedaily" || id == "cnbc.world") {
      feed.format = Format::rdf;
    }
    // mediaContent fills two of the six slots, so it is picked for about a third of non-Atom feeds
    // with pictures.
    static const PictureStyle styles[] = {PictureStyle::mediaContent,   PictureStyle::mediaContent,
                                          PictureStyle::mediaThumbnail, PictureStyle::enclosure,
                                          PictureStyle::descriptionImg, PictureStyle::encodedImg};
    // Feeds without images get none; Atom feeds split between two styles by the parity of a hash
    // of the id; the others pick one of the six slots by another hash of it.
    feed.pictures = !source->hasImage ? PictureStyle::none
                    : feed.format == Format::atom
                        ? (hashOf(id) % 2 ? PictureStyle::mediaThumbnail : PictureStyle::descriptionImg)
                        : styles[hashOf(id, 3) % 6];
    // Each feed is stored twice: by address for feed requests and by id for story and link
    // lookups.
    byUrl_[source->url] = feed;
    byKey_[id] = feed;
  }
  for (const Category& desk : catalogue.categories) {
    std::vector<std::string> outlets;
    for (const SourceRef& source : desk.sources) {
      // Only Google search and news sources become Google News feeds; the desk's other sources are
      // kept as outlets whose headlines those feeds tell again.
      if (source->kind != FeedKind::gsearch && source->kind != FeedKind::gnews) {
        outlets.push_back(source->id);
        continue;
      }
      FeedDef feed;
      // Keyed by desk, so Google sources on the same desk share one key and byKey_ keeps the last,
      // while byUrl_ holds every address.
      feed.key = "gn-" + desk.id;
      feed.publisher = "Google News";
      feed.site = std::string(news::kGoogleNewsScheme) + std::string(news::kGoogleNewsHost);
      feed.feedUrl = source->url;
      feed.theme = themeOfDesk(desk.id);
      feed.format = Format::googleNews;
      byUrl_[source->url] = feed;
      byKey_[feed.key] = feed;
    }
    // Recorded for every desk, even one without a Google source.
    deskOutlets_["gn-" + desk.id] = outlets;
  }
}

std::vector<std::string> World::feedUrls() const {
  std::vector<std::string> urls;
  for (const auto& [url, feed] : byUrl_) urls.push_back(url);
  return urls;
}

// The token is "CBMi" followed by base64url of "w|key|n" for wire stories or "o|key|n" for outlet
// stories; key "bbc", n 7, outlet gives "o|bbc|7". googleNewsLinkAnswer takes it apart again.
std::string World::googleNewsLink(const std::string& key, int64_t n, bool wire) {
  return std::string(news::kGoogleNewsScheme) + std::string(news::kGoogleNewsHost) + "/rss/articles/CBMi" +
         base64url(std::string(wire ? "w|" : "o|") + key + "|" + std::to_string(n)) + "?oc=5";
}

Millis World::storiesEvery(const FeedDef& feed) const {
  UrlParts parts = splitUrl(feed.feedUrl);
  // Scenario knobs are looked up by the host and target of the feed's address.
  return scenario_.knobsFor(parts.host, parts.target).storiesEvery.value_or(kDefaultEvery);
}

// Pointer into byUrl_, which the shown code fills only in the constructor, so no lock is taken.
const FeedDef* World::feedByUrl(const std::string& url) const {
  auto it = byUrl_.find(url);
  return it == byUrl_.end() ? nullptr : &it->second;
}

std::optional<FeedDef> World::feedByKey(const std::string& key) const {
  if (auto it = byKey_.find(key); it != byKey_.end()) return it->second;
  // Search feeds are added at run time by searchFeed and so are read under mu_; a catalogue feed
  // wins over a search feed with the same key.
  MutexLock lock(mu_);
  if (auto it = searches_.find(key); it != searches_.end()) return it->second;
  return std::nullopt;
}

FeedDef World::searchFeed(const std::string& query) {
  FeedDef feed;
  // The key derives from the query's hash, so the same words map to the same feed and its story
  // links keep resolving.
  feed.key = "gq-" + std::to_string(hashOf(query) % 1000000000000ULL);
  feed.publisher = "Google News";
  feed.site = std::string(news::kGoogleNewsScheme) + std::string(news::kGoogleNewsHost);
  feed.feedUrl = feed.site + "/rss/search";
  feed.format = Format::googleNews;
  std::string words(trimAscii(query));
  // Trimmed and, if it starts with an ASCII lower-case letter, capitalised: " ukraine aid" gives
  // "Ukraine aid"; then cut to 60 bytes.
  if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] = char(words[0] - 32);
  feed.query = words.substr(0, 60);
  MutexLock lock(mu_);
  // Past kMaxSearches the feed is still returned but not kept, so its story and link addresses
  // later answer 404; emplace leaves an existing entry in place.
  if (searches_.size() < kMaxSearches) searches_.emplace(feed.key, feed);
  return feed;
}

Reply World::answer(const WireRequest& request) {
  // Translation endpoints are tried before anything else, on any host.
  if (auto translated = translationReply(request)) return *translated;
  std::string_view target = request.target;
  std::string path(target.substr(0, target.find('?')));
  std::string query =
      target.find('?') == std::string_view::npos ? "" : std::string(target.substr(target.find('?') + 1));

  // The full URL, query included, must equal a catalogue address exactly.
  if (const FeedDef* feed = feedByUrl(request.url())) {
    if (feed->format != Format::googleNews) return outletFeed(*feed);
    std::string q = queryValue(query, "q").value_or("");
    // The last " when:" in q gives the window: "ai when:1d" gives "1d".
    size_t when = q.rfind(" when:");
    return googleNewsFeed(*feed, when == std::string::npos ? "" : q.substr(when + 6));
  }
  if (request.host == news::kArxivHost && path == "/api/query") {
    std::string search = queryValue(query, "search_query").value_or("");
    FeedDef feed;
    // "cat:cs.AI" gives key "arxiv.ai" (lowered text after the first '.') and publisher "arXiv
    // cs.AI" (text after the first ':'); without a '.' or ':' the whole query is used.
    feed.key =
        "arxiv." + asciiLowerCopy(search.substr(search.find('.') == std::string::npos ? 0 : search.find('.') + 1));
    feed.publisher = "arXiv " + search.substr(search.find(':') == std::string::npos ? 0 : search.find(':') + 1);
    feed.site = "http://arxiv.org";
    feed.feedUrl = request.url();
    feed.theme = Theme::paper;
    feed.format = Format::arxiv;
    feed.pictures = PictureStyle::none;
    feed.items = 30;
    return outletFeed(feed);
  }
  if (request.host == news::kGoogleNewsHost || request.host == news::kGoogleNewsUserContentHost) {
    if (startsWith(path, "/rss/articles/") || startsWith(path, "/articles/")) return googleNewsLinkAnswer(request);
    if (path == "/rss/search") {
      std::string q = queryValue(query, "q").value_or("");
      size_t when = q.rfind(" when:");
      std::string words = when == std::string::npos ? q : q.substr(0, when);
      // A query of only blanks or only a when: suffix gets the "Top stories" feed, with no window.
      if (trimAscii(words).empty()) return googleNewsFeed(searchFeed("Top stories"), "");
      return googleNewsFeed(searchFeed(words), when == std::string::npos ? "" : q.substr(when + 6));
    }
    if (startsWith(path, "/rss/headlines/section/topic/") || path == "/rss") {
      // A topic feed takes the search feed's fields with no query and a key from the last path
      // segment: ".../topic/WORLD" gives "gt-world", and "/rss" gives "gt-rss".
      FeedDef feed = searchFeed("");
      feed.query.clear();
      feed.key = "gt-" + asciiLowerCopy(path.substr(path.rfind('/') + 1));
      return googleNewsFeed(feed, "");
    }
    return htmlReply(200, renderSimplePage("Google News", "Comprehensive up-to-date news coverage."));
  }
  // These prefixes are answered on any host.
  if (startsWith(path, "/story/")) return articlePage(path);
  if (startsWith(path, "/media/")) return picture(path);
  if (endsWith(request.host, "arxiv.org") && startsWith(path, "/abs/")) return arxivPage(path.substr(5));
  if (path == "/") return htmlReply(200, renderSimplePage(request.host, "Latest news, analysis and opinion."));
  return notFound();
}

Reply World::outletFeed(const FeedDef& feed) {
  Time now = clock_.now();
  Reply reply;
  // Atom and arXiv feeds share the Atom type; RSS feeds are split between two types by a hash of
  // the key.
  reply.contentType = feed.format == Format::atom || feed.format == Format::arxiv
                          ? "application/atom+xml; charset=utf-8"
                      : feed.format == Format::rdf ? "application/rdf+xml; charset=utf-8"
                      : hashOf(feed.key, 11) % 2   ? "application/rss+xml; charset=UTF-8"
                                                   : "text/xml; charset=utf-8";
  reply.body = renderFeed(feed, newsroom_.latest(feed, now, storiesEvery(feed), feed.items), now);
  reply.headers.emplace_back("Cache-Control", "max-age=60");
  reply.headers.emplace_back("Last-Modified", httpDate(now));
  return reply;
}

Reply World::googleNewsFeed(const FeedDef& feed, const std::string& when) {
  Time now = clock_.now();
  std::vector<GoogleItem> items;
  // Headlines of the desk's own outlets, told again through Google News.
  if (auto outlets = deskOutlets_.find(feed.key); outlets != deskOutlets_.end()) {
    // used counts only non-arXiv outlets, so at most eight outlets give up to two headlines each;
    // arXiv outlets are skipped without taking a slot.
    size_t used = 0;
    for (const std::string& key : outlets->second) {
      const FeedDef& outlet = byKey_.at(key);
      if (outlet.format == Format::arxiv || used++ >= 8) continue;
      for (Story& story : newsroom_.latest(outlet, now, storiesEvery(outlet), 2)) {
        std::string link = googleNewsLink(key, story.n, false);
        items.push_back({std::move(story), std::move(link)});
      }
    }
  }
  // Stories of publishers outside the catalogue.
  Millis every = storiesEvery(feed);
  // Up to 14 further stories, numbered by the feed's own schedule and written as wire stories.
  for (const Story& numbered : newsroom_.latest(feed, now, every, 14)) {
    items.push_back({newsroom_.wireStory(feed, numbered.n, every), googleNewsLink(feed.key, numbered.n, true)});
  }
  Millis window = windowOf(when);
  if (window.count() > 0) {
    // Stories published before now minus the window are dropped; "1h" keeps the last hour.
    std::erase_if(items, [&](const GoogleItem& item) { return item.story.published < now - window; });
  }
  // Newest first; the sort is stable, so items with equal times keep outlet headlines ahead of
  // wire stories.
  std::stable_sort(items.begin(), items.end(),
                   [](const GoogleItem& a, const GoogleItem& b) { return a.story.published > b.story.published; });
  if (items.size() > 40) items.resize(40);
  Reply reply;
  reply.contentType = "application/xml; charset=utf-8";
  reply.body = renderGoogleNews(feed, items, now);
  return reply;
}

Reply World::googleNewsLinkAnswer(const WireRequest& request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  // The token is the last path segment, with the query already stripped.
  std::string token = path.substr(path.rfind('/') + 1);
  std::optional<std::string> decoded = startsWith(token, "CBMi") ? unbase64url(token.substr(4)) : std::nullopt;
  if (!decoded) return notFound();
  // Split at the first and last bars, so a key containing '|' survives; fewer than two bars are
  // refused.
  size_t bar1 = decoded->find('|'), bar2 = decoded->rfind('|');
  if (bar1 == std::string::npos || bar2 == bar1) return notFound();
  bool wire = decoded->substr(0, bar1) == "w";
  std::string key = decoded->substr(bar1 + 1, bar2 - bar1 - 1);
  // A non-numeric story number reads as 0.
  int64_t n = std::atoll(decoded->c_str() + bar2 + 1);
  std::optional<FeedDef> feed = feedByKey(key);
  if (!feed) return notFound();
  Millis every = storiesEvery(*feed);
  Story story = wire ? newsroom_.wireStory(*feed, n, every) : newsroom_.story(*feed, n, every);
  // Three links in four name the publisher's address; the rest do not.
  if (hashOf(token) % 4 != 0 && request.host == news::kGoogleNewsHost) {
    Reply reply = htmlReply(302, renderSimplePage("Moved", "The story is at " + story.link));
    reply.headers.emplace_back("Location", story.link);
    return reply;
  }
  return htmlReply(200, renderGoogleNewsPage(story.title));
}

Reply World::articlePage(const std::string& path) {
  // "/story/<key>/<n>/<slug>"
  std::string_view rest = std::string_view(path).substr(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return notFound();
  std::string key(rest.substr(0, slash));
  // "/story/bbc/12/slug" gives key "bbc" and number "12"; without a third '/' find gives npos and
  // substr takes the rest, so "/story/bbc/12" works too.
  std::string number(rest.substr(slash + 1, rest.find('/', slash + 1) - slash - 1));
  std::optional<FeedDef> feed = feedByKey(key);
  if (!feed || number.empty()) return notFound();
  int64_t n = std::atoll(number.c_str());
  Millis every = storiesEvery(*feed);
  // Google News keys hold wire stories; any other key the outlet's own stories.
  Story story =
      feed->format == Format::googleNews ? newsroom_.wireStory(*feed, n, every) : newsroom_.story(*feed, n, every);
  if (story.published > clock_.now()) return notFound();  // not written yet
  Reply reply = htmlReply(200, renderArticlePage(story));
  reply.headers.emplace_back("Cache-Control", "private, max-age=0");
  reply.headers.emplace_back("Set-Cookie", "consent=pending; Path=/; SameSite=Lax");
  return reply;
}

Reply World::arxivPage(const std::string& id) {
  FeedDef feed;
  feed.key = "arxiv-abs-" + id;
  feed.publisher = "arXiv";
  feed.site = "https://arxiv.org";
  feed.theme = Theme::paper;
  feed.pictures = PictureStyle::none;
  // Story 0 of a feed keyed by the id, at the default gap, so the same id always asks for the same
  // story.
  Story story = newsroom_.story(feed, 0, kDefaultEvery);
  return htmlReply(200, renderArticlePage(story));
}

Reply World::picture(const std::string& path) {
  // "/media/<16 hex digits>-<width>x<height>.<ext>"
  std::string name = path.substr(7);
  // "0123456789abcdef-640x360.jpg": dash at 16, x is the first 'x' after the dash and dot the last
  // '.'; the seed must be exactly the 16 characters before the dash.
  size_t dash = name.find('-'), x = name.find('x', dash == std::string::npos ? 0 : dash), dot = name.rfind('.');
  if (dash != 16 || x == std::string::npos || dot == std::string::npos || dot < x) return notFound();
  auto kind = pictureKindFor(name.substr(dot + 1));
  // atoi stops at the first non-digit, so "640x360.jpg" gives 640 and "360.jpg" gives 360.
  int width = std::atoi(name.c_str() + dash + 1), height = std::atoi(name.c_str() + x + 1);
  uint64_t seed = std::strtoull(name.substr(0, 16).c_str(), nullptr, 16);
  if (!kind) return notFound();
  Reply reply;
  reply.contentType = mediaTypeOf(*kind);
  reply.headers.emplace_back("Cache-Control", "public, max-age=31536000");
  {
    // Only the lookup holds the lock; drawing runs outside it, so two requests may draw the same
    // picture, and emplace then keeps the first copy.
    MutexLock lock(mu_);
    if (auto it = pictures_.find(name); it != pictures_.end()) {
      reply.body = it->second;
      return reply;
    }
  }
  reply.body = drawPicture(*kind, width, height, seed);
  // An empty drawing answers 404 and is never cached.
  if (reply.body.empty()) return notFound();
  MutexLock lock(mu_);
  // When the new picture would pass the cap, the whole cache is dropped instead of trimmed.
  if (pictureBytes_ + reply.body.size() > kPictureCacheBytes) {
    pictures_.clear();
    pictureBytes_ = 0;
  }
  pictureBytes_ += reply.body.size();
  pictures_.emplace(name, reply.body);
  return reply;
}

}  // namespace pelora::newswire
