// The records that cross the bridge to the page and pass between components,
// as plain values. Their JSON form (keys, order, omitted-when-empty keys) is
// in records_json.h, written once per record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"

namespace pelora {

// The format of a source's feed.
enum class FeedKind { rss, atom, gsearch, gnews };

// One story as one source delivered it.
struct Article {
  std::string id;  // storyID of the title
  std::string title;
  std::string link;
  std::string source;     // publisher's display name
  std::string sourceId;   // catalogue source that delivered it
  std::string sourceUrl;  // publisher's site, from a source element
  std::string image;
  std::string summary;
  Time published;
  std::string category;  // desk whose fetch produced this copy
  bool breaking = false;
  bool hasImage = false;
};

// One feed in the catalogue (also built at run time for Google News sources).
struct Source {
  std::string id;
  std::string name;
  std::string url;
  FeedKind kind = FeedKind::rss;
  bool hasImage = false;
  int weight = 0;
  std::string when;  // recency window of a Google News query
};

using SourceRef = std::shared_ptr<const Source>;

// One desk of the catalogue. Only id, name, icon and accent have a JSON form.
struct Category {
  std::string id;
  std::string name;
  std::string icon;
  std::string accent;
  std::vector<std::string> feeds;
  std::string gnews;   // Google News topic
  std::string search;  // Google News search query
  std::string when;
  bool live = false;
  int order = 0;
  std::string layout;
  std::vector<SourceRef> sources;  // expanded at start-up
};

// A desk as the page sees it.
struct CategoryInfo {
  std::string id;
  std::string name;
  std::string icon;
  std::string accent;
  int order = 0;
  std::string layout;
  int count = 0;
};

// The outcome of fetching one source once.
struct FeedStatus {
  std::string sourceId;
  std::string name;
  bool ok = false;
  int count = 0;
  std::string error;
  int64_t tookMs = 0;
};

// The result of loading one desk.
struct CategoryResult {
  std::string category;
  std::vector<Article> articles;
  std::vector<FeedStatus> status;
  Time fetched;
  bool fromDisk = false;
  bool offline = false;
  int live = 0;
  int total = 0;
  int64_t elapsed = 0;
};

// The live desk after a poll.
struct LiveStats {
  std::optional<std::vector<Article>> breaking;  // null when nothing was reported
  int count = 0;
  Time lastPoll;
  Time nextPoll;
  int64_t interval = 0;
  int sources = 0;
  int liveSrcs = 0;
  std::optional<Time> newest;
  bool online = false;
  int totalSeen = 0;
};

// The user's settings; also the "settings" object of the preferences file.
struct Settings {
  std::string theme;
  std::string lang;
  int refreshInterval = 0;
  int perCategory = 0;
  bool showImages = false;
  bool dataSaver = false;
  bool compactCards = false;
  bool openLinksInside = false;
  bool translateNews = false;
  bool autoRefresh = false;
  bool notifyEnabled = false;
  bool notifyBreakingOnly = false;
  int notifyMinInterval = 0;
  int notifyMaxPerDay = 0;
  bool notifySet = false;
};

// The notification settings as one record.
struct NotifySettings {
  bool enabled = false;
  bool breakingOnly = false;
  int minInterval = 0;
  int maxPerDay = 0;
};

// Everything the page needs on start.
struct Bootstrap {
  std::vector<CategoryInfo> categories;
  Settings settings;
  std::vector<Article> saved;
  std::vector<std::string> read;
  std::vector<Article> ticker;
  std::map<std::string, bool> savedMeta;
  std::map<std::string, bool> readMeta;
  int sourcesUp = 0;
  int sourcesAll = 0;
  std::string version;
  std::string appName;
};

// The reader's result for one story.
struct ArticleRead {
  std::string url;
  std::string finalUrl;
  std::string title;
  std::string description;
  std::string siteName;
  std::string author;
  std::string published;  // as the page states it
  std::string leadImage;
  std::string imageKey;
  std::string content;
  int wordCount = 0;
  int readMinutes = 0;
  bool readable = false;
  bool resolved = false;
  std::string error;
  std::string errorCode;
};

// The translation of the reader's content.
struct ReaderTranslation {
  std::string title;
  std::string description;
  std::string body;
  int bodyChunks = 0;
  int bodyDone = 0;
  bool bodyCached = false;
};

// One source in the source health list.
struct SourceHealth {
  std::string id;
  std::string name;
  std::string url;
  bool ok = false;
  int count = 0;
  std::string error;
  bool hasImage = false;
  int64_t tookMs = 0;
};

const char* feedKindName(FeedKind kind);
std::optional<FeedKind> feedKindFromName(std::string_view name);

inline constexpr const char* kVersion = "1.0.2";
inline constexpr const char* kAppName = "Pelora News";

}  // namespace pelora
