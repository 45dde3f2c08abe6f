// The compiled-in tables of outlet feeds and desks, desk expansion and the
// Google News address builder. The catalogue is built once, on first use,
// under the thread-safe initialisation of a function-local static.
#include "news/catalogue.h"

#include <memory>
#include <set>

#include "news/gnews.h"

namespace pelora::news {
namespace {

// Appended to every Google News address, after the "?" of a topic feed or the "&" of a search
// feed; the tests expect exactly this text.
constexpr std::string_view kLocaleQuery = "hl=en-US&gl=US&ceid=US:en";
constexpr std::string_view kTopicPath = "/rss/headlines/section/topic/";
constexpr std::string_view kSearchPath = "/rss/search?q=";
// The weight given to each desk's added Google News source; the outlet rows in kOutlets range from
// 40 to 90.
constexpr int kGoogleNewsWeight = 40;

// One compiled-in outlet. A null url means build makes the address from the name with arxivURL.
struct OutletRow {
  const char* id;
  const char* name;
  FeedKind kind;
  bool hasImage;
  int weight;
  const char* url;
};

// Short aliases so that each row of kOutlets fits on one line.
constexpr FeedKind rss = FeedKind::rss;
constexpr FeedKind atom = FeedKind::atom;

// In the order of the catalogue's table.
const OutletRow kOutlets[] = {
    {"guardian.world", "The Guardian", rss, true, 90, "https://www.theguardian.com/world/rss"},
    {"guardian.mideast", "The Guardian", rss, true, 85, "https://www.theguardian.com/world/middleeast/rss"},
    {"guardian.tech", "The Guardian", rss, true, 70, "https://www.theguardian.com/uk/technology/rss"},
    {"guardian.science", "The Guardian", rss, true, 60, "https://www.theguardian.com/science/rss"},
    {"guardian.business", "The Guardian", rss, true, 55, "https://www.theguardian.com/business/rss"},
    {"cnn.world", "CNN", rss, true, 80, "http://rss.cnn.com/rss/edition_world.rss"},
    {"france24", "France 24", rss, true, 80, "https://www.france24.com/en/rss"},
    {"npr", "NPR", rss, true, 70, "https://feeds.npr.org/1001/rss.xml"},
    {"abcnews", "ABC News", rss, true, 65, "https://abcnews.go.com/abcnews/topstories"},
    {"cbc.world", "CBC", rss, true, 60, "https://www.cbc.ca/webfeed/rss/rss-world"},
    {"skynews", "Sky News", rss, true, 62, "https://feeds.skynews.com/feeds/rss/world.xml"},
    {"bellingcat", "Bellingcat", rss, true, 68, "https://www.bellingcat.com/feed/"},
    {"nyt.world", "The New York Times", rss, true, 74, "https://rss.nytimes.com/services/xml/rss/nyt/World.xml"},
    {"wsj.world", "The Wall Street Journal", rss, true, 66, "https://feeds.a.dj.com/rss/RSSWorldNews.xml"},
    {"semafor", "Semafor", rss, true, 58, "https://www.semafor.com/rss.xml"},
    {"thehill", "The Hill", rss, true, 56, "https://thehill.com/news/feed/"},
    {"scmp", "South China Morning Post", rss, true, 52, "https://www.scmp.com/rss/91/feed"},
    {"cna", "CNA", rss, true, 48, "https://www.channelnewsasia.com/api/v1/rss-outbound-feed?_format=xml"},
    {"aljazeera", "Al Jazeera", rss, false, 64, "https://www.aljazeera.com/xml/rss/all.xml"},
    {"verge", "The Verge", atom, true, 88, "https://www.theverge.com/rss/index.xml"},
    {"arstechnica", "Ars Technica", rss, true, 84, "https://feeds.arstechnica.com/arstechnica/index"},
    {"wired", "WIRED", rss, true, 78, "https://www.wired.com/feed/rss"},
    {"register", "The Register", atom, true, 70, "https://www.theregister.com/headlines.atom"},
    {"zdnet", "ZDNET", rss, true, 66, "https://www.zdnet.com/news/rss.xml"},
    {"techcrunch", "TechCrunch", rss, false, 68, "https://techcrunch.com/feed/"},
    {"macrumors", "MacRumors", rss, true, 60, "https://feeds.macrumors.com/MacRumors-All"},
    {"9to5mac", "9to5Mac", rss, true, 58, "https://9to5mac.com/feed/"},
    {"androidpolice", "Android Police", rss, true, 56, "https://www.androidpolice.com/feed/"},
    {"bleepingcomputer", "BleepingComputer", rss, false, 54, "https://www.bleepingcomputer.com/feed/"},
    {"nyt.tech", "The New York Times", rss, true, 64, "https://rss.nytimes.com/services/xml/rss/nyt/Technology.xml"},
    {"openai", "OpenAI", rss, true, 86, "https://openai.com/news/rss.xml"},
    {"googleai", "Google AI", rss, true, 82, "https://blog.google/technology/ai/rss/"},
    {"huggingface", "Hugging Face", rss, true, 76, "https://huggingface.co/blog/feed.xml"},
    {"decoder", "The Decoder", rss, true, 72, "https://the-decoder.com/feed/"},
    {"mittr", "MIT Technology Review", rss, true, 70, "https://www.technologyreview.com/feed/"},
    {"arxiv.lg", "arXiv cs.LG", atom, false, 50, nullptr},
    {"arxiv.cv", "arXiv cs.CV", atom, false, 46, nullptr},
    {"arxiv.ai", "arXiv cs.AI", atom, false, 52, nullptr},
    {"arxiv.cl", "arXiv cs.CL", atom, false, 48, nullptr},
    {"physorg", "Phys.org", rss, true, 60, "https://phys.org/rss-feed/"},
    {"sciencedaily", "ScienceDaily", rss, false, 50, "https://www.sciencedaily.com/rss/top/science.xml"},
    {"sportspromedia", "Sports Promedia", rss, false, 50, "https://www.sportspromedia.com/feed/"},
    {"cnbc.world", "CNBC", rss, false, 40, "https://www.cnbc.com/id/100727362/device/rss/rss.html"},
};

// The arXiv export API's 30 newest submissions of one category (the part of
// the name after "arXiv ").
std::string arxivURL(std::string_view name) {
  // When the name has no space, find returns npos and npos + 1 wraps to 0, so the whole name
  // becomes the category. "arXiv cs.CV" gives "cs.CV".
  std::string category(name.substr(name.find(' ') + 1));
  return "https://" + std::string(kArxivHost) + "/api/query?search_query=cat:" + category +
         "&sortBy=submittedDate&sortOrder=descending&max_results=30";
}

// One desk as written in deskRows. An empty topic or search means none, and the window in when is
// used only with a search.
struct DeskRow {
  const char* id;
  const char* name;
  const char* icon;
  const char* accent;
  std::vector<std::string> feeds;
  const char* topic;
  const char* search;
  const char* when;
};

// Built afresh on each call and used once by build, which moves the feed lists out. Each row sets
// exactly one of topic and search; topic rows leave when empty.
std::vector<DeskRow> deskRows() {
  return {
      {"home",
       "Home",
       "home",
       "primary",
       {"guardian.world", "cnn.world", "france24", "npr", "abcnews", "aljazeera", "skynews", "nyt.world", "cbc.world",
        "wsj.world", "bellingcat", "semafor", "thehill", "cna", "scmp"},
       "",
       "world news",
       "1d"},
      {"live",
       "Live",
       "broadcast",
       "danger",
       {"aljazeera", "bellingcat", "thehill", "skynews", "semafor"},
       "",
       "breaking news",
       "1h"},
      {"war",
       "War",
       "crosshair",
       "danger",
       {"bellingcat", "aljazeera", "guardian.mideast", "skynews", "cnn.world", "france24"},
       "",
       "war conflict",
       "1d"},
      {"ukraine",
       "Ukraine",
       "crosshair",
       "warning",
       {"bellingcat", "skynews", "aljazeera"},
       "",
       "Ukraine Russia war",
       "2d"},
      {"gaza", "Gaza", "crosshair", "warning", {"aljazeera", "guardian.mideast"}, "", "Gaza Israel", "2d"},
      {"world",
       "World",
       "globe",
       "primary",
       {"guardian.world", "cnn.world", "france24", "npr", "abcnews", "cbc.world", "nyt.world", "wsj.world", "skynews",
        "aljazeera", "cna", "scmp"},
       "WORLD",
       "",
       ""},
      {"iran", "Iran", "globe", "primary", {"aljazeera", "bellingcat"}, "", "Iran", "2d"},
      {"ai",
       "AI",
       "spark",
       "primary",
       {"openai", "googleai", "huggingface", "decoder", "mittr", "arxiv.ai", "arxiv.lg", "arxiv.cl", "verge",
        "arstechnica", "techcrunch", "wired"},
       "",
       "artificial intelligence",
       "2d"},
      {"tech",
       "Tech",
       "chip",
       "primary",
       {"verge", "arstechnica", "wired", "register", "zdnet", "techcrunch", "guardian.tech", "nyt.tech", "macrumors",
        "9to5mac", "androidpolice", "bleepingcomputer"},
       "TECHNOLOGY",
       "",
       ""},
      {"science",
       "Science",
       "flask",
       "success",
       {"physorg", "guardian.science", "sciencedaily", "arxiv.cv", "mittr"},
       "SCIENCE",
       "",
       ""},
      {"business",
       "Business",
       "chart",
       "success",
       {"guardian.business", "wsj.world", "semafor", "cnbc.world", "thehill"},
       "BUSINESS",
       "",
       ""},
      {"sports", "Sports", "ball", "warning", {"sportspromedia"}, "SPORTS", "", ""},
      {"health", "Health", "heart", "success", {}, "HEALTH", "", ""},
  };
}

// Fills the sources map first, because each desk's expansion looks up its feed IDs in that map.
// Desks are then numbered in table order.
Catalogue build() {
  Catalogue c;
  for (const OutletRow& row : kOutlets) {
    auto source = std::make_shared<Source>();
    source->id = row.id;
    source->name = row.name;
    // Only the four arXiv rows carry a null url.
    source->url = row.url != nullptr ? std::string(row.url) : arxivURL(row.name);
    source->kind = row.kind;
    source->hasImage = row.hasImage;
    source->weight = row.weight;
    // The map is keyed by ID, and emplace keeps the first row if an ID repeats.
    c.sources.emplace(source->id, std::move(source));
  }
  int order = 0;
  // A non-const reference into the temporary vector, which the range-for keeps alive for the whole
  // loop; this lets feeds be moved instead of copied.
  for (DeskRow& row : deskRows()) {
    Category desk;
    desk.id = row.id;
    desk.name = row.name;
    desk.icon = row.icon;
    desk.accent = row.accent;
    desk.feeds = std::move(row.feeds);
    desk.gnews = row.topic;
    desk.search = row.search;
    desk.when = row.when;
    // Only two desk properties come from the ID and not from the table: the live flag here and the
    // "hero" layout of home below.
    desk.live = desk.id == "live";
    // The position in deskRows, from 0 for home to 12 for health.
    desk.order = order++;
    desk.layout = desk.id == "home" ? "hero" : "";
    // Reads desk.feeds after the move above, so it must follow the field copies. The stored result
    // is what the one-argument expand later returns.
    desk.sources = expand(desk, c.sources);
    c.categories.push_back(std::move(desk));
  }
  return c;
}

}  // namespace

const Catalogue& catalogue() {
  // The reference, and every Category inside it, stays valid for the rest of the program. That is
  // what lets findCategory hand out raw pointers.
  static const Catalogue built = build();
  return built;
}

// A linear scan over the desks that compares IDs exactly, so "Tech" does not find "tech".
const Category* findCategory(std::string_view id) {
  for (const Category& desk : catalogue().categories) {
    if (desk.id == id) return &desk;
  }
  return nullptr;
}

std::vector<SourceRef> expand(const Category& desk, const std::map<std::string, SourceRef>& sources) {
  std::vector<SourceRef> out;
  // Holds only IDs that were actually added. An unknown ID therefore never appears in the result
  // and never blocks a later Google News ID.
  std::set<std::string, std::less<>> taken;
  for (const std::string& id : desk.feeds) {
    auto it = sources.find(id);
    // Unknown IDs and repeats are dropped silently: feeds {"npr","x","npr","cnn.world"} expand to
    // npr, cnn.world.
    if (it == sources.end() || !taken.insert(id).second) continue;
    out.push_back(it->second);
  }
  // A desk with neither a topic nor a search gets no Google News source, and its list may then be
  // empty.
  if (!desk.gnews.empty() || !desk.search.empty()) {
    std::string id = "gnews." + desk.id;
    // Skipped when the desk already listed a found source with this exact ID, so that source is
    // never added twice.
    if (!taken.contains(id)) {
      auto google = std::make_shared<Source>();
      google->id = std::move(id);
      google->name = "Google News";
      // gnewsURL lets a search query win over a topic when both are set.
      google->url = gnewsURL(desk.gnews, desk.search, desk.when);
      google->kind = FeedKind::gsearch;
      google->hasImage = false;
      google->weight = kGoogleNewsWeight;
      // The window is copied onto the source; outlet sources leave it empty.
      google->when = desk.when;
      out.push_back(std::move(google));
    }
  }
  return out;
}

// Joins the scheme, the host, a topic or search path, the escaped component and the locale query.
// The separator before the locale is "?" after a topic and "&" after a search, because the search
// path has already opened the query.
std::string gnewsURL(std::string_view section, std::string_view query, std::string_view when) {
  std::string url(kGoogleNewsScheme);
  url += kGoogleNewsHost;
  // An empty query selects the topic feed, and `when` is then ignored: "SCIENCE" with "1d" still
  // gives ".../topic/SCIENCE?hl=...".
  if (query.empty()) {
    url += kTopicPath;
    url += queryEscape(section);
    url += '?';
  } else {
    std::string search(query);
    // The window joins the query text before escaping, so "world news" with "1d" becomes
    // q=world+news+when%3A1d.
    if (!when.empty()) {
      search += " when:";
      search += when;
    }
    url += kSearchPath;
    url += queryEscape(search);
    url += '&';
  }
  url += kLocaleQuery;
  return url;
}

// Built on each call and never added to the catalogue, so findCategory cannot find it. The section
// argument is empty, which leaves only the search feed.
Category searchDesk(std::string_view query) {
  Category desk;
  desk.id = "search";
  desk.search = std::string(query);
  desk.when = "2d";
  auto source = std::make_shared<Source>();
  source->id = "gnews.search";
  source->name = "Google News";
  source->url = gnewsURL("", query, desk.when);
  source->kind = FeedKind::gsearch;
  source->weight = 40;
  source->when = desk.when;
  desk.sources = {std::move(source)};
  return desk;
}

}  // namespace pelora::news
