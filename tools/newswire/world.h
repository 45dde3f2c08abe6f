// The simulated world's content: answers by host and path for every feed of
// the catalogue (read from the library at run time), the Google News feeds
// and links, publishers' pages, pictures and the translation endpoints.
// Misbehaviour (latency, failures) is the proxy's business, not this one's.
// Safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "newsroom.h"
#include "scenario.h"
#include "wire.h"

namespace pelora::newswire {

class World {
 public:
  // `clock` gives "now" for publication times; it must outlive the world.
  World(const Scenario& scenario, const Clock& clock);

  // The answer to a request, by host and path. HEAD requests get the GET
  // answer's status and headers (the proxy drops the body).
  Reply answer(const WireRequest& request) EXCLUDES(mu_);

  // Every feed address the world serves from the catalogue (outlets, the
  // desks' Google News feeds).
  std::vector<std::string> feedUrls() const;
  // The Google News link of an outlet's story `n` (its HEAD answer may point
  // at the story).
  static std::string googleNewsLink(const std::string& key, int64_t n, bool wire);
  const Newsroom& newsroom() const { return newsroom_; }

 private:
  Millis storiesEvery(const FeedDef& feed) const;
  const FeedDef* feedByUrl(const std::string& url) const;
  std::optional<FeedDef> feedByKey(const std::string& key) const EXCLUDES(mu_);
  FeedDef searchFeed(const std::string& query) EXCLUDES(mu_);
  Reply outletFeed(const FeedDef& feed);
  Reply googleNewsFeed(const FeedDef& feed, const std::string& when);
  Reply googleNewsLinkAnswer(const WireRequest& request);
  Reply articlePage(const std::string& path);
  Reply arxivPage(const std::string& id);
  Reply picture(const std::string& path) EXCLUDES(mu_);

  const Scenario& scenario_;
  const Clock& clock_;
  Newsroom newsroom_;
  std::map<std::string, FeedDef> byUrl_;                         // read-only after construction
  std::map<std::string, FeedDef> byKey_;                         // read-only after construction
  std::map<std::string, std::vector<std::string>> deskOutlets_;  // "gn-<desk>" → outlet keys
  mutable Mutex mu_;
  std::map<std::string, FeedDef> searches_ GUARDED_BY(mu_);
  std::map<std::string, std::string> pictures_ GUARDED_BY(mu_);
  size_t pictureBytes_ GUARDED_BY(mu_) = 0;
};

}  // namespace pelora::newswire
