// The JSON form of every shared record, one description each: keys in
// declaration order, `omitEmpty` for the keys left out when empty. Used for
// the bridge, the events and the files that store records.
#pragma once

#include <concepts>
#include <type_traits>

#include "core/json.h"
#include "core/records.h"

namespace pelora::json {

// Matches T and const T alike, so one describe per record serves visitors given a const record and
// those given a mutable one.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// Keys appear in the order of these calls; field keys are always written, omitEmpty keys only when
// the value is non-empty.
template <class V, RecordOf<Article> R>
void describe(V& v, R& a) {
  v.field("id", a.id);
  v.field("title", a.title);
  v.field("link", a.link);
  v.field("source", a.source);
  v.field("sourceId", a.sourceId);
  v.omitEmpty("sourceUrl", a.sourceUrl);
  v.omitEmpty("image", a.image);
  v.omitEmpty("summary", a.summary);
  // published is always written, even when default; the tests show an unset Time as
  // "0001-01-01T00:00:00Z".
  v.field("published", a.published);
  v.omitEmpty("category", a.category);
  v.field("breaking", a.breaking);
  v.field("hasImage", a.hasImage);
}

template <class V, RecordOf<Source> R>
void describe(V& v, R& s) {
  v.field("id", s.id);
  v.field("name", s.name);
  v.field("url", s.url);
  // kind is written as its name, such as "gsearch"; reading a name that is not a FeedKind fails
  // the whole record.
  v.field("kind", s.kind);
  v.field("hasImage", s.hasImage);
  v.field("weight", s.weight);
  v.omitEmpty("when", s.when);
}

// Only the four display keys: feeds, sources, live and the other members are neither written nor
// read through this description.
template <class V, RecordOf<Category> R>
void describe(V& v, R& c) {
  v.field("id", c.id);
  v.field("name", c.name);
  v.field("icon", c.icon);
  v.field("accent", c.accent);
}

template <class V, RecordOf<CategoryInfo> R>
void describe(V& v, R& c) {
  v.field("id", c.id);
  v.field("name", c.name);
  v.field("icon", c.icon);
  v.field("accent", c.accent);
  v.field("order", c.order);
  v.field("layout", c.layout);
  v.field("count", c.count);
}

template <class V, RecordOf<FeedStatus> R>
void describe(V& v, R& s) {
  v.field("sourceId", s.sourceId);
  v.field("name", s.name);
  v.field("ok", s.ok);
  v.field("count", s.count);
  // A fetch whose error is empty carries no error key.
  v.omitEmpty("error", s.error);
  v.field("tookMs", s.tookMs);
}

template <class V, RecordOf<CategoryResult> R>
void describe(V& v, R& r) {
  v.field("category", r.category);
  // Nested records and vectors go through their own describe; empty vectors are written as [].
  v.field("articles", r.articles);
  v.field("status", r.status);
  v.field("fetched", r.fetched);
  v.field("fromDisk", r.fromDisk);
  v.field("offline", r.offline);
  v.field("live", r.live);
  v.field("total", r.total);
  v.field("elapsed", r.elapsed);
}

template <class V, RecordOf<LiveStats> R>
void describe(V& v, R& s) {
  // An absent list is written as null and an empty one as [], so the two stay distinguishable in
  // the text.
  v.field("breaking", s.breaking);
  v.field("count", s.count);
  v.field("lastPoll", s.lastPoll);
  v.field("nextPoll", s.nextPoll);
  v.field("interval", s.interval);
  v.field("sources", s.sources);
  v.field("liveSrcs", s.liveSrcs);
  // Unlike breaking, an unset newest drops the key entirely instead of writing null.
  v.omitEmpty("newest", s.newest);
  v.field("online", s.online);
  v.field("totalSeen", s.totalSeen);
}

template <class V, RecordOf<Settings> R>
void describe(V& v, R& s) {
  v.field("theme", s.theme);
  v.field("lang", s.lang);
  v.field("refreshInterval", s.refreshInterval);
  v.field("perCategory", s.perCategory);
  v.field("showImages", s.showImages);
  v.field("dataSaver", s.dataSaver);
  v.field("compactCards", s.compactCards);
  v.field("openLinksInside", s.openLinksInside);
  v.field("translateNews", s.translateNews);
  v.field("autoRefresh", s.autoRefresh);
  v.field("notifyEnabled", s.notifyEnabled);
  v.field("notifyBreakingOnly", s.notifyBreakingOnly);
  v.field("notifyMinInterval", s.notifyMinInterval);
  v.field("notifyMaxPerDay", s.notifyMaxPerDay);
  v.field("notifySet", s.notifySet);
}

// Uses the same key names as the notify members of Settings, not its own member names, so the two
// records' texts share those keys.
template <class V, RecordOf<NotifySettings> R>
void describe(V& v, R& s) {
  v.field("notifyEnabled", s.enabled);
  v.field("notifyBreakingOnly", s.breakingOnly);
  v.field("notifyMinInterval", s.minInterval);
  v.field("notifyMaxPerDay", s.maxPerDay);
}

template <class V, RecordOf<Bootstrap> R>
void describe(V& v, R& b) {
  v.field("categories", b.categories);
  v.field("settings", b.settings);
  v.field("saved", b.saved);
  v.field("read", b.read);
  v.field("ticker", b.ticker);
  // std::map keys come out sorted by byte value, so the object's key order is stable.
  v.field("savedMeta", b.savedMeta);
  v.field("readMeta", b.readMeta);
  v.field("sourcesUp", b.sourcesUp);
  v.field("sourcesAll", b.sourcesAll);
  v.field("version", b.version);
  v.field("appName", b.appName);
}

template <class V, RecordOf<ArticleRead> R>
void describe(V& v, R& r) {
  v.field("url", r.url);
  v.field("finalUrl", r.finalUrl);
  v.field("title", r.title);
  v.field("description", r.description);
  v.field("siteName", r.siteName);
  v.field("author", r.author);
  v.field("published", r.published);
  v.field("leadImage", r.leadImage);
  v.field("imageKey", r.imageKey);
  v.field("content", r.content);
  v.field("wordCount", r.wordCount);
  v.field("readMinutes", r.readMinutes);
  v.field("readable", r.readable);
  v.field("resolved", r.resolved);
  // Both error keys appear only when non-empty; every other key is written even when empty.
  v.omitEmpty("error", r.error);
  v.omitEmpty("errorCode", r.errorCode);
}

template <class V, RecordOf<ReaderTranslation> R>
void describe(V& v, R& t) {
  v.field("title", t.title);
  v.field("description", t.description);
  v.field("body", t.body);
  v.field("bodyChunks", t.bodyChunks);
  v.field("bodyDone", t.bodyDone);
  v.field("bodyCached", t.bodyCached);
}

template <class V, RecordOf<SourceHealth> R>
void describe(V& v, R& h) {
  v.field("id", h.id);
  v.field("name", h.name);
  v.field("url", h.url);
  v.field("ok", h.ok);
  v.field("count", h.count);
  // As in FeedStatus, an empty error is left out.
  v.omitEmpty("error", h.error);
  v.field("hasImage", h.hasImage);
  v.field("tookMs", h.tookMs);
}

}  // namespace pelora::json
