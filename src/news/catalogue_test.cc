/*
 * Checks the compiled-in catalogue against its tables: outlet fields, desk order and derived
 * flags, and each desk's stored expansion against a fresh one. It also checks Google News
 * addresses for topics and searches, and query escaping. All tests read the same catalogue, built
 * once; the custom desks use their own copies of the source map.
 */
#include "news/catalogue.h"

#include <set>

#include <gtest/gtest.h>

namespace pelora::news {
namespace {

// Source IDs in order, so that expansions compare as plain lists of strings.
std::vector<std::string> ids(const std::vector<SourceRef>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s->id);
  return out;
}

TEST(Catalogue, OutletSources) {
  const Catalogue& c = catalogue();
  ASSERT_EQ(c.sources.size(), 43u);
  for (const auto& [id, source] : c.sources) {
    SCOPED_TRACE(id);
    EXPECT_EQ(source->id, id);
    EXPECT_FALSE(source->name.empty());
    EXPECT_TRUE(source->url.starts_with("https://") || source->url.starts_with("http://"));
    // Every outlet weight lies between 40 and 90, and no outlet has a time window; only Google
    // News sources carry one.
    EXPECT_GE(source->weight, 40);
    EXPECT_LE(source->weight, 90);
    EXPECT_TRUE(source->kind == FeedKind::rss || source->kind == FeedKind::atom);
    EXPECT_TRUE(source->when.empty());
  }
  const Source& cnn = *c.sources.at("cnn.world");
  EXPECT_EQ(cnn.url, "http://rss.cnn.com/rss/edition_world.rss");
  EXPECT_EQ(cnn.weight, 80);
  const Source& verge = *c.sources.at("verge");
  EXPECT_EQ(verge.kind, FeedKind::atom);
  EXPECT_EQ(verge.weight, 88);
  EXPECT_FALSE(c.sources.at("aljazeera")->hasImage);
  EXPECT_EQ(c.sources.at("physorg")->name, "Phys.org");
  const Source& arxiv = *c.sources.at("arxiv.cv");
  EXPECT_EQ(arxiv.name, "arXiv cs.CV");
  EXPECT_EQ(arxiv.kind, FeedKind::atom);
  // arXiv rows have no address in the table, so this one is built from the text after the space in
  // the name.
  EXPECT_EQ(arxiv.url,
            "https://export.arxiv.org/api/"
            "query?search_query=cat:cs.CV&sortBy=submittedDate&sortOrder=descending&max_results=30");
}

TEST(Catalogue, DesksInOrder) {
  const Catalogue& c = catalogue();
  const std::vector<std::string> expected = {"home", "live", "war",     "ukraine",  "gaza",   "world", "iran",
                                             "ai",   "tech", "science", "business", "sports", "health"};
  ASSERT_EQ(c.categories.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Category& desk = c.categories[i];
    SCOPED_TRACE(desk.id);
    EXPECT_EQ(desk.id, expected[i]);
    EXPECT_EQ(desk.order, static_cast<int>(i));
    EXPECT_EQ(desk.layout, desk.id == "home" ? "hero" : "");
    EXPECT_EQ(desk.live, desk.id == "live");
    EXPECT_NE(desk.gnews.empty(), desk.search.empty()) << "each desk has a topic or a query, never both";
    // Stored expansions match a fresh one and end with the desk's Google News source.
    EXPECT_EQ(ids(desk.sources), ids(expand(desk, c.sources)));
    ASSERT_FALSE(desk.sources.empty());
    // The largest desk, home, has 15 feeds plus its Google News source.
    EXPECT_LE(desk.sources.size(), 16u);
    EXPECT_EQ(desk.sources.back()->id, "gnews." + desk.id);
    EXPECT_EQ(desk.sources.back()->kind, FeedKind::gsearch);
    EXPECT_EQ(desk.sources.back()->when, desk.when);
    // The one-argument expand returns the stored vector itself, not a copy.
    EXPECT_EQ(&expand(desk), &desk.sources);
  }
  const Category* tech = findCategory("tech");
  ASSERT_NE(tech, nullptr);
  EXPECT_EQ(tech->name, "Tech");
  EXPECT_EQ(tech->icon, "chip");
  EXPECT_EQ(tech->accent, "primary");
  // Lookup is exact and case-sensitive, and the empty ID matches no desk.
  EXPECT_EQ(findCategory("Tech"), nullptr);
  EXPECT_EQ(findCategory(""), nullptr);
}

TEST(Catalogue, Expansions) {
  const Category& home = *findCategory("home");
  EXPECT_EQ(ids(home.sources),
            (std::vector<std::string>{"guardian.world", "cnn.world", "france24", "npr", "abcnews", "aljazeera",
                                      "skynews", "nyt.world", "cbc.world", "wsj.world", "bellingcat", "semafor",
                                      "thehill", "cna", "scmp", "gnews.home"}));
  const Source& homeNews = *home.sources.back();
  EXPECT_EQ(homeNews.name, "Google News");
  EXPECT_EQ(homeNews.weight, 40);
  EXPECT_FALSE(homeNews.hasImage);
  // On a search desk, the window is folded into q as "when:1d", with the colon escaped as %3A.
  EXPECT_EQ(homeNews.url, "https://news.google.com/rss/search?q=world+news+when%3A1d&hl=en-US&gl=US&ceid=US:en");

  const Category& live = *findCategory("live");
  EXPECT_EQ(live.sources.back()->url,
            "https://news.google.com/rss/search?q=breaking+news+when%3A1h&hl=en-US&gl=US&ceid=US:en");

  const Category& health = *findCategory("health");
  // Health lists no feeds, so its only source is the topic feed that expand adds.
  ASSERT_EQ(ids(health.sources), (std::vector<std::string>{"gnews.health"}));
  EXPECT_EQ(health.sources[0]->url,
            "https://news.google.com/rss/headlines/section/topic/HEALTH?hl=en-US&gl=US&ceid=US:en");

  Category custom;
  custom.id = "custom";
  custom.feeds = {"npr", "no.such.source", "npr", "cnn.world", "npr"};
  // Unknown and repeated IDs drop out, and the first-seen order stays.
  EXPECT_EQ(ids(expand(custom, catalogue().sources)), (std::vector<std::string>{"npr", "cnn.world"}));

  // A query wins over a topic; a Google News source already listed is not added twice.
  custom.gnews = "WORLD";
  custom.search = "Gaza Israel";
  auto withBoth = expand(custom, catalogue().sources);
  // With both set, the search wins. No window is added because custom.when is empty.
  EXPECT_EQ(withBoth.back()->url, "https://news.google.com/rss/search?q=Gaza+Israel&hl=en-US&gl=US&ceid=US:en");
  std::map<std::string, SourceRef> sources = catalogue().sources;
  sources["gnews.custom"] = withBoth.back();
  custom.feeds.push_back("gnews.custom");
  // Once "gnews.custom" is a known source listed in feeds, expand keeps the listed one and appends
  // no second.
  EXPECT_EQ(ids(expand(custom, sources)), (std::vector<std::string>{"npr", "cnn.world", "gnews.custom"}));
}

TEST(GoogleNews, Addresses) {
  struct Case {
    const char* section;
    const char* query;
    const char* when;
    const char* url;
  } cases[] = {
      {"WORLD", "", "", "https://news.google.com/rss/headlines/section/topic/WORLD?hl=en-US&gl=US&ceid=US:en"},
      {"SCIENCE", "", "1d", "https://news.google.com/rss/headlines/section/topic/SCIENCE?hl=en-US&gl=US&ceid=US:en"},
      {"", "world news", "1d", "https://news.google.com/rss/search?q=world+news+when%3A1d&hl=en-US&gl=US&ceid=US:en"},
      {"WORLD", "Ukraine Russia war", "2d",
       "https://news.google.com/rss/search?q=Ukraine+Russia+war+when%3A2d&hl=en-US&gl=US&ceid=US:en"},
      {"", "AT&T / 5G?", "", "https://news.google.com/rss/search?q=AT%26T+%2F+5G%3F&hl=en-US&gl=US&ceid=US:en"},
  };
  // Streaming the query labels a failing case. The cases also show that a section is ignored when
  // a query is set, and that when is ignored without a query.
  for (const Case& c : cases) EXPECT_EQ(gnewsURL(c.section, c.query, c.when), c.url) << c.query;
}

TEST(GoogleNews, QueryEscape) {
  EXPECT_EQ(queryEscape("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(queryEscape("a b:c/d?&=+%"), "a+b%3Ac%2Fd%3F%26%3D%2B%25");
  // Each byte from 0x80 up is escaped on its own, with upper-case hex.
  EXPECT_EQ(queryEscape("\xd8\xa7\xdb\x8c\xd8\xb1\xd8\xa7\xd9\x86"), "%D8%A7%DB%8C%D8%B1%D8%A7%D9%86");
  EXPECT_EQ(queryEscape(""), "");
}

}  // namespace
}  // namespace pelora::news
