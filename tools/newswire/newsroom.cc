// Story generation: headlines and text assembled from the world's own word
// lists, chosen by hashes of the feed key and the story number.
#include "newsroom.h"

#include <ctime>

namespace pelora::newswire {
namespace {

using Words = std::vector<std::string_view>;

// Four word lists per theme. A headline is one pick from each, in the order subject, verb, object,
// tail.
struct ThemeWords {
  Words subjects, verbs, objects, tails;
};

// Each table is a function-local static built on first use. A theme value outside the switch gets
// the world words.
const ThemeWords& wordsFor(Theme theme) {
  static const ThemeWords world{
      {"Foreign ministers", "Coastal towns", "Election officials", "Aid agencies", "Parliament", "Trade envoys",
       "Rescue teams", "Regional leaders", "Border communities", "The new cabinet", "Farmers' unions", "City mayors"},
      {"agree on", "push back against", "prepare for", "weigh", "brace for", "call for", "reject", "debate", "back",
       "delay"},
      {"new border talks", "a ceasefire plan", "emergency funding", "flood defences", "a disputed census",
       "fresh sanctions", "a water-sharing deal", "a snap election", "refugee quotas", "a grain corridor", "road tolls",
       "a climate pact"},
      {"after overnight vote", "as deadline nears", "amid protests", "in landmark session", "despite warnings",
       "at summit in Valdora", "ahead of winter", "as talks stall", "after days of storms", "in surprise move"}};
  static const ThemeWords war{
      {"Artillery units", "Drone strikes", "Negotiators", "Frontline villages", "Peacekeepers", "Defence chiefs",
       "Relief convoys", "Naval patrols", "Evacuation teams", "Ceasefire monitors", "Air defences", "Militias"},
      {"hit", "reach", "pull back from", "secure", "report attacks on", "reopen", "shell", "guard", "fortify",
       "abandon"},
      {"the eastern bridgehead", "a key supply route", "the river crossing", "a border checkpoint", "the port city",
       "a power station", "the northern corridor", "hospital grounds", "a grain terminal", "the ridge line",
       "refugee camps", "the old airfield"},
      {"overnight", "as truce talks resume", "in heaviest fighting in weeks", "despite ceasefire", "officials say",
       "satellite images show", "amid shelling", "before dawn", "in second week of offensive", "witnesses report"}};
  static const ThemeWords tech{
      {"Chipmakers", "A new phone", "Browser makers", "Regulators", "Cloud providers", "Game studios",
       "Open-source developers", "A startup", "Laptop makers", "Security researchers", "Carriers",
       "Streaming services"},
      {"unveil", "patch", "rethink", "delay", "roll out", "test", "drop support for", "price", "investigate",
       "open up"},
      {"a faster memory standard", "a zero-day flaw", "foldable screens", "satellite messaging",
       "a new app store policy", "longer battery life", "passkeys for everyone", "a repairable handset",
       "a cheaper headset", "end-to-end encryption", "smart home hubs", "a new file system"},
      {"this week", "in beta", "ahead of launch", "after outage", "for older devices", "in Europe first",
       "with a twist", "to mixed reviews", "after leaks", "at developer conference"}};
  static const ThemeWords ai{
      {"A new language model", "Researchers", "AI labs", "Robotics teams", "Open-weight models", "Chatbot makers",
       "Hospitals", "Lawmakers", "Benchmark authors", "Startups", "A coding assistant", "Vision models"},
      {"learn", "outperform", "struggle with", "release", "audit", "scale up", "compress", "explain", "fine-tune",
       "evaluate"},
      {"long documents", "multistep reasoning", "speech in low-resource languages", "protein structures",
       "robot grasping", "safety guardrails", "weather forecasts", "code review", "medical scans",
       "energy use in training", "agent workflows", "image captioning"},
      {"in new study", "with fewer parameters", "on open benchmark", "in early tests", "at lower cost",
       "under new rules", "say researchers", "for the first time", "in public preview", "with mixed results"}};
  static const ThemeWords science{
      {"Astronomers", "Marine biologists", "Geologists", "A Mars rover", "Physicists", "Ecologists",
       "Climate scientists", "A deep-sea probe", "Chemists", "Palaeontologists", "Glaciologists", "Volcanologists"},
      {"spot", "map", "measure", "confirm", "recover", "model", "trace", "sample", "date", "capture"},
      {"a hidden ocean", "ancient river beds", "a fast radio burst", "coral recovery", "a new crystal phase",
       "melting ice shelves", "a feathered fossil", "magma beneath the caldera", "seed banks", "dark matter clumps",
       "bird migration routes", "a rare isotope"},
      {"in new data", "for the first time", "after decade-long search", "in deep field survey",
       "with surprising results", "near the pole", "using lasers", "in remote valley", "from orbit",
       "say researchers"}};
  static const ThemeWords business{
      {"Central banks", "Shipping firms", "Retailers", "Oil producers", "Airlines", "Carmakers", "Tech investors",
       "Small businesses", "Insurers", "Stock markets", "Bond traders", "Food prices"},
      {"cut", "raise", "warn on", "bet on", "slash", "report record", "rethink", "freeze", "lift", "brace for"},
      {"interest rates", "holiday hiring", "freight costs", "quarterly profits", "fuel surcharges", "electric models",
       "dividends", "output targets", "supply chains", "wage growth", "cash reserves", "export forecasts"},
      {"as inflation cools", "amid slowdown", "after strong quarter", "in surprise move", "ahead of holidays",
       "as demand falls", "for third month", "on weak data", "despite tariffs", "analysts say"}};
  static const ThemeWords sports{
      {"Champions", "The national side", "A teenage sprinter", "League leaders", "The veteran captain", "Underdogs",
       "Cycling teams", "The host city", "Club owners", "Olympic hopefuls", "Referees", "A record crowd"},
      {"win", "clinch", "lose", "defend", "reach", "break", "sign", "appeal against", "celebrate", "chase"},
      {"the cup final", "a world record", "the derby", "a late equaliser", "the title", "broadcast rights",
       "a star striker", "the semi-final", "a doping ban", "the season opener", "home advantage",
       "a place in the playoffs"},
      {"in extra time", "on penalties", "after rain delay", "in front of home fans", "for first time",
       "in dramatic finish", "despite injuries", "with record score", "ahead of tour", "on final day"}};
  static const ThemeWords health{
      {"Doctors", "Health officials", "A new vaccine", "Nurses", "Clinics", "Researchers", "Hospitals", "Pharmacies",
       "School nurses", "Public health teams", "Drug makers", "Trial volunteers"},
      {"warn of", "approve", "track", "expand", "study", "report fewer", "test", "recall", "fund", "screen for"},
      {"a winter flu wave", "longer waiting lists", "a malaria shot", "heat-related illness", "sleep problems in teens",
       "air pollution effects", "antibiotic resistance", "measles outbreaks", "a blood test for cancer",
       "childhood asthma", "new diet guidelines", "rural care gaps"},
      {"in new report", "as cases rise", "after trial results", "this winter", "in pilot scheme", "nationwide",
       "amid staff shortages", "in large study", "experts say", "for the first time"}};
  // For papers the lists hold adjectives, methods, fields and endings, which story() joins as
  // "Sparse Attention for Medical Imaging at Scale".
  static const ThemeWords paper{
      {"Sparse", "Contrastive", "Hierarchical", "Causal", "Federated", "Diffusion-Based", "Adaptive", "Self-Supervised",
       "Robust", "Efficient", "Multimodal", "Probabilistic"},
      {"Attention", "Graph Networks", "Representation Learning", "Policy Optimization", "Tokenization", "Retrieval",
       "Distillation", "Planning", "Segmentation", "Alignment"},
      {"Long-Context Reasoning", "Medical Imaging", "Low-Resource Translation", "Robot Manipulation", "Tabular Data",
       "Video Understanding", "Code Generation", "Weather Prediction", "3D Reconstruction", "Speech Recognition",
       "Anomaly Detection", "Scientific Discovery"},
      {"at Scale", "with Guarantees", "Revisited", "in the Wild", "Without Labels", "under Distribution Shift",
       "via Synthetic Data", "for Edge Devices", "and Beyond", "Made Simple"}};
  switch (theme) {
    case Theme::world: return world;
    case Theme::war: return war;
    case Theme::tech: return tech;
    case Theme::ai: return ai;
    case Theme::science: return science;
    case Theme::business: return business;
    case Theme::sports: return sports;
    case Theme::health: return health;
    case Theme::paper: return paper;
  }
  return world;
}

// People, roles and places fill the {P}, {r} and {L} slots of the sentence patterns; people also
// serve as story authors.
const Words kPeople = {"Mara Lindqvist", "Tomas Okafor",   "Leila Haddad",  "Jonas Brandt",  "Amira Nassar",
                       "Pedro Alvim",    "Hana Kobayashi", "Samuel Achebe", "Ines Moreau",   "Dariusz Wolny",
                       "Farah Qadiri",   "Elena Petrescu", "Noor Rahimi",   "Oskar Hellberg"};
const Words kRoles = {"a senior official", "a spokesperson", "an analyst",     "a local organiser",
                      "a researcher",      "the minister",   "a union leader", "a witness"};
const Words kPlaces = {"Valdora",     "Port Ismen", "the northern provinces", "Kestrel Bay",
                       "the capital", "Lake Orun",  "the eastern districts",  "Alsen",
                       "the coast",   "Mirabel"};
// Patterns may use {S}, {v} and {o} for the headline's subject, verb and object; {P}, {r} and {L}
// for a person, role and place; {N} for a count; and {Y} for a year. Entry 0 always opens a story,
// so it must stay first.
const Words kSentences = {"{S} {v} {o}, according to people familiar with the matter.",
                          "{P}, {r}, said the decision had been months in the making.",
                          "\"We have never seen anything quite like this,\" {P} told reporters in {L}.",
                          "The move follows weeks of pressure from groups in {L}.",
                          "Figures released on Tuesday suggest about {N} people are directly affected.",
                          "Critics argue the plan leaves too many questions unanswered.",
                          "Officials in {L} said further details would be published next week.",
                          "{P} warned that the coming days would be decisive.",
                          "Supporters say the change is overdue and will save money over time.",
                          "The announcement drew a cautious response from neighbouring {L}.",
                          "Independent observers counted {N} incidents over the past month.",
                          "It is the first time since {Y} that such a step has been taken.",
                          "A review is expected to report back before the end of the year.",
                          "Residents described long queues and patchy information.",
                          "{P}, {r}, cautioned against reading too much into early results.",
                          "The episode has renewed debate about {o}."};

// Scrambles 64 bits with an add, two xor-shift-multiply rounds and a final xor-shift. Each step
// can be undone (both multipliers are odd), so distinct inputs always give distinct outputs.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Advances state before choosing, so successive picks from one state differ and the same starting
// state always yields the same sequence. Reordering any pick call therefore changes every later
// word of a story.
std::string_view pick(const Words& words, uint64_t& state) {
  state = mix(state);
  return words[state % words.size()];
}

// Lowers an initial capital only when the second character is not also a capital, so "Foreign
// ministers" becomes "foreign ministers" while "AI labs" stays as it is. Adding 32 moves an ASCII
// capital to its lower case.
std::string lowerFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && (out.size() < 2 || !(out[1] >= 'A' && out[1] <= 'Z'))) {
    out[0] = static_cast<char>(out[0] + 32);
  }
  return out;
}

// Copies the pattern, replacing each three-character slot "{X}". A slot whose letter is not
// handled below is dropped, and a "{" not followed two places later by "}" is copied as plain
// text.
std::string fill(std::string_view pattern, uint64_t& state, std::string_view subject, std::string_view verb,
                 std::string_view object) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      char k = pattern[i + 1];
      if (k == 'S')
        out += subject;
      else if (k == 'v')
        out += verb;
      else if (k == 'o')
        out += object;
      else if (k == 'P')
        out += pick(kPeople, state);
      else if (k == 'r')
        out += pick(kRoles, state);
      else if (k == 'L')
        out += pick(kPlaces, state);
      else if (k == 'N')
        out += std::to_string(200 + mix(state) % 9800);
      else if (k == 'Y')
        out += std::to_string(1990 + mix(state) % 30);
      // Skips the slot's letter and closing brace. {N} (200 to 9999) and {Y} (1990 to 2019) read
      // mix(state) without advancing state, so two such slots with no pick between them draw on
      // the same hash value.
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Writes v as exactly 16 lowercase hex digits, most significant first and zero-padded, so 255
// gives "00000000000000ff".
std::string hex64(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 15];
  return out;
}

// A picture address on the publisher's site: mostly JPEG, some PNG, GIF and
// WEBP, of sizes from thumbnails to wide photographs.
std::string pictureFor(const std::string& site, uint64_t seed) {
  // The eight sizes are chosen by h % 8, so each is about equally likely.
  static const int sizes[][2] = {{1200, 675}, {800, 450}, {640, 360}, {320, 180},
                                 {1600, 900}, {480, 480}, {960, 540}, {1024, 768}};
  uint64_t h = mix(seed ^ 0x51c7);
  const int* size = sizes[h % 8];
  // kind 0 to 13 gives JPEG (14 in 20); 14 to 15 gives PNG, 16 to 17 GIF and 18 to 19 WEBP, one in
  // ten each.
  unsigned kind = static_cast<unsigned>((h >> 8) % 20);
  const char* ext = kind < 14 ? "jpg" : kind < 16 ? "png" : kind < 18 ? "gif" : "webp";
  // The file name starts with the seed in hex, so the same story always gets the same address.
  return site + "/media/" + hex64(seed) + "-" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + "." + ext;
}

}  // namespace

// Folds each byte in by xor then multiply, starting from a fixed value xored with salt, and
// finishes with mix. The same text with different salts gives unrelated values, which is how one
// feed key drives many separate choices.
uint64_t hashOf(std::string_view text, uint64_t salt) {
  uint64_t h = 14695981039346656037ULL ^ salt;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return mix(h);
}

// Built once. wireStory picks from this list by index modulo its size, so reordering or resizing
// it moves stories to other publishers.
const std::vector<Publisher>& wirePublishers() {
  static const std::vector<Publisher> publishers{{"Reuters", "https://www.reuters.com"},
                                                 {"AP News", "https://apnews.com"},
                                                 {"BBC", "https://www.bbc.com"},
                                                 {"Bloomberg", "https://www.bloomberg.com"},
                                                 {"DW", "https://www.dw.com"},
                                                 {"Politico", "https://www.politico.com"},
                                                 {"Euronews", "https://www.euronews.com"},
                                                 {"The Independent", "https://www.independent.co.uk"},
                                                 {"Axios", "https://www.axios.com"},
                                                 {"Financial Times", "https://www.ft.com"},
                                                 {"The Washington Post", "https://www.washingtonpost.com"},
                                                 {"NBC News", "https://www.nbcnews.com"}};
  return publishers;
}

// Gives story n of a feed its time: n from 1 upward are the live stories after start_, and n of 0
// and below are the backlog before it.
Time Newsroom::publishedAt(const FeedDef& feed, int64_t n, Millis every) const {
  uint64_t h = hashOf(feed.key, static_cast<uint64_t>(n));
  // Example: n = 0 falls 120 to 719 seconds before start_, and n = -3 falls 3720 to 4319 seconds
  // before. This branch never reads every, so it works when every is zero.
  if (n <= 0) {
    // The backlog: about one story every 20 minutes, going back from the start.
    int64_t secondsBefore = 120 + (-n) * 1200 + static_cast<int64_t>(h % 600);
    return start_ - std::chrono::seconds(secondsBefore);
  }
  // The phase must use the same salt, 77, as latest(). Story 1 comes at start_ + phase and each
  // later one every milliseconds after, so with every = 60000 and phase = 15000, story 4 is at
  // start_ + 195000 ms.
  int64_t phase = static_cast<int64_t>(hashOf(feed.key, 77) % static_cast<uint64_t>(every.count()));
  return start_ + Millis(phase + (n - 1) * every.count());
}

// Returns count stories, newest first. The newest is the last one published at or before now.
std::vector<Story> Newsroom::latest(const FeedDef& feed, Time now, Millis every, size_t count) const {
  int64_t newest = 0;
  // Estimates the newest number from elapsed time: with every = 60000, phase = 15000 and now
  // 200000 ms after start_, elapsed is 185000 and newest is 185000 / 60000 + 1 = 4. The loop after
  // it then steps back while that story is still in the future, going no lower than -100000. With
  // every of zero or less, the estimate stays at 0 and only the backlog is used.
  if (every.count() > 0) {
    int64_t phase = static_cast<int64_t>(hashOf(feed.key, 77) % static_cast<uint64_t>(every.count()));
    auto elapsed = std::chrono::duration_cast<Millis>(now - start_).count() - phase;
    if (elapsed >= 0) newest = elapsed / every.count() + 1;
  }
  while (newest > -100000 && publishedAt(feed, newest, every) > now) --newest;
  std::vector<Story> stories;
  // Counts down from newest into the backlog until count stories are gathered; a count of 0 gives
  // an empty list.
  for (int64_t n = newest; stories.size() < count; --n) stories.push_back(story(feed, n, every));
  return stories;
}

// Rebuilds story n from start_, the feed and n alone, with nothing stored, so the same arguments
// always give the same story.
Story Newsroom::story(const FeedDef& feed, int64_t n, Millis every) const {
  Story s;
  s.key = feed.key;
  s.n = n;
  // The seed multiplies n by a large odd constant before salting, which spreads consecutive
  // numbers apart. The seed also names the story's picture.
  s.seed = hashOf(feed.key, static_cast<uint64_t>(n) * 2654435761ULL);
  s.published = publishedAt(feed, n, every);
  s.publisher = feed.publisher;
  s.site = feed.site;
  const ThemeWords& words = wordsFor(feed.theme);
  // One state drives every pick for this story in a fixed order: the four headline words, then the
  // sentence patterns and their slots, then the authors.
  uint64_t state = s.seed;
  std::string_view subject = pick(words.subjects, state), verb = pick(words.verbs, state),
                   object = pick(words.objects, state), tail = pick(words.tails, state);
  // Papers read "subject verb for object tail". A feed with a query prefixes the query and drops
  // the tail, as "query: subject verb object". Other feeds join all four words.
  if (feed.theme == Theme::paper) {
    s.title = std::string(subject) + " " + std::string(verb) + " for " + std::string(object) + " " + std::string(tail);
  } else if (!feed.query.empty()) {
    s.title = feed.query + ": " + std::string(subject) + " " + std::string(verb) + " " + std::string(object);
  } else {
    s.title = std::string(subject) + " " + std::string(verb) + " " + std::string(object) + " " + std::string(tail);
  }
  // Five to eight paragraphs. Both this count and each paragraph's sentence count of two or three
  // read mix without advancing state.
  int paragraphs = 5 + static_cast<int>(mix(state) % 4);
  // The subject is lowered for use inside later sentences; only the opening sentence keeps its
  // capital.
  std::string subjectLower = lowerFirst(subject);
  for (int p = 0; p < paragraphs; ++p) {
    std::string text;
    int sentences = 2 + static_cast<int>(mix(state + static_cast<uint64_t>(p)) % 2);
    for (int k = 0; k < sentences; ++k) {
      if (!text.empty()) text += ' ';
      // The first sentence of the first paragraph is always kSentences[0] with the capitalised
      // subject, so every summary starts with the headline's own words.
      std::string_view pattern = (p == 0 && k == 0) ? kSentences[0] : pick(kSentences, state);
      text += fill(pattern, state, p == 0 && k == 0 ? subject : std::string_view(subjectLower), verb, object);
    }
    s.paragraphs.push_back(std::move(text));
  }
  // The summary is the whole first paragraph.
  s.summary = s.paragraphs[0];
  if (feed.theme == Theme::paper) {
    // Papers get two to five authors drawn with pick, so a name may repeat; other stories get one
    // author.
    int authors = 2 + static_cast<int>(mix(state) % 4);
    for (int a = 0; a < authors; ++a) s.authors.emplace_back(pick(kPeople, state));
  } else {
    s.authors.emplace_back(pick(kPeople, state));
  }
  // The link is site + "/story/" + key + "/" + n + "/" + the title's slug. Because n is part of
  // it, links stay distinct within a feed even when two titles give the same slug.
  s.link = feed.site + "/story/" + feed.key + "/" + std::to_string(n) + "/" + slugOf(s.title);
  // Stories in feeds without pictures leave picture empty, which the renderers test before writing
  // any image.
  if (feed.pictures != PictureStyle::none) s.picture = pictureFor(feed.site, s.seed);
  return s;
}

// Tells story n as if from one of the wire publishers. A copy of feed takes that publisher's name
// and site and the mediaContent picture style, while theme, key and query stay. The words
// therefore match story(feed, n, every), and only the publisher, site, link and picture differ.
Story Newsroom::wireStory(const FeedDef& feed, int64_t n, Millis every) const {
  const auto& publishers = wirePublishers();
  // The publisher comes from hashOf of the key with n + 991 as salt, so the same story number
  // always gets the same publisher.
  const Publisher& publisher = publishers[hashOf(feed.key, static_cast<uint64_t>(n) + 991) % publishers.size()];
  FeedDef wire = feed;
  wire.publisher = publisher.name;
  wire.site = publisher.site;
  wire.pictures = PictureStyle::mediaContent;
  Story s = story(wire, n, every);
  return s;
}

// Formats t in UTC as weekday, day, month, year and time. The zone is written "GMT", or "+0000"
// with numericZone; both name the same offset.
std::string httpDate(Time t, bool numericZone) {
  time_t seconds = static_cast<time_t>(t.unixSeconds());
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char buf[64];
  strftime(buf, sizeof buf, numericZone ? "%a, %d %b %Y %H:%M:%S +0000" : "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return buf;
}

// Lowers ASCII letters, keeps digits, and turns each run of any other bytes into one dash, with
// none at the start. "Chipmakers unveil a zero-day flaw" gives
// "chipmakers-unveil-a-zero-day-flaw".
std::string slugOf(std::string_view title) {
  std::string slug;
  for (char c : title) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      slug += c;
    else if (c >= 'A' && c <= 'Z')
      slug += static_cast<char>(c + 32);
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
    // At 60 characters the slug is cut back to its last dash when that dash lies past index 20, so
    // no word is split; otherwise all 60 characters stay.
    if (slug.size() >= 60) {
      if (size_t dash = slug.rfind('-'); dash != std::string::npos && dash > 20) slug.resize(dash);
      break;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Trailing dashes were trimmed just above; a title with no letters or digits gives "story".
  return slug.empty() ? "story" : slug;
}

// Escapes &, <, > and " but not the apostrophe, so the feeds put escaped values only in element
// text and double-quoted attributes.
std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace pelora::newswire
