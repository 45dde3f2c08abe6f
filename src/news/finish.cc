// Headline finishing: the checks and clean-ups every feed item passes before
// it becomes an Article. The patterns and tables are built once on first use
// and only read afterwards, so every function here is safe from any thread.
#include "news/finish.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>

#include <re2/re2.h>

#include "core/html_entities.h"
#include "core/json.h"
#include "core/text.h"
#include "news/feed_parser.h"

namespace pelora::news {
namespace {

constexpr size_t kMinTitleBytes = 8;
constexpr size_t kMaxSummaryBytes = 280;
constexpr size_t kMaxSentenceBytes = 160;
constexpr size_t kMinSentenceChars = 12;
constexpr Duration kMaxAhead = std::chrono::hours(2);
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // U+2026

// The " - Publisher" tail of an aggregator's title: 2 to 40 characters without
// a hyphen after a free-standing hyphen, up to the end.
const RE2& titleTailRe() {
  static const RE2 re("(?:^|\\s+)-\\s+[^-]{2,40}$");
  return re;
}

const std::map<std::string, std::string, std::less<>>& knownPublishers() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"aljazeera.com", "Al Jazeera"},
      {"reuters.com", "Reuters"},
      {"apnews.com", "AP News"},
      {"bbc.com", "BBC"},
      {"bbc.co.uk", "BBC"},
      {"theguardian.com", "The Guardian"},
      {"guardian.co.uk", "The Guardian"},
      {"cnn.com", "CNN"},
      {"nytimes.com", "The New York Times"},
      {"washingtonpost.com", "The Washington Post"},
      {"wsj.com", "The Wall Street Journal"},
      {"ft.com", "Financial Times"},
      {"bloomberg.com", "Bloomberg"},
      {"forbes.com", "Forbes"},
      {"france24.com", "France 24"},
      {"dw.com", "DW"},
      {"rfi.fr", "RFI"},
      {"scmp.com", "South China Morning Post"},
      {"japantimes.co.jp", "The Japan Times"},
      {"timesofindia.indiatimes.com", "The Times of India"},
      {"arabnews.com", "Arab News"},
      {"tehrantimes.com", "Tehran Times"},
      {"presstv.ir", "Press TV"},
      {"irna.ir", "IRNA"},
      {"mehrnews.com", "Mehr News"},
      {"tasnimnews.com", "Tasnim News"},
      {"farsnews.ir", "Fars News"},
      {"bellingcat.com", "Bellingcat"},
      {"sky.com", "Sky News"},
      {"npr.org", "NPR"},
      {"politico.com", "Politico"},
  };
  return table;
}

const std::set<std::string, std::less<>>& commonSubdomains() {
  static const std::set<std::string, std::less<>> labels = {
      "www", "m",     "amp",  "news", "en",  "world",  "sport",  "sports",
      "rss", "feeds", "feed", "api",  "cdn", "static", "images", "media",
  };
  return labels;
}

// s = text::trimUnicode(s), without a copy when nothing is trimmed.
void trimInPlace(std::string& s) {
  const std::string_view kept = text::trimUnicode(s);
  if (kept.size() != s.size()) s = std::string(kept);
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether text::collapseAsciiSpace(s) == s: no white space but single spaces.
bool isCollapsed(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' ? i + 1 < s.size() && s[i + 1] == ' ' : text::isAsciiSpace(s[i])) return false;
  }
  return true;
}

bool isAggregator(FeedKind kind) {
  return kind == FeedKind::gsearch || kind == FeedKind::gnews;
}

// Entities decoded, white space collapsed, trimmed; stray bytes that are not
// UTF-8 become U+FFFD, as they will be on the page, so the title's tail is found
// and its story ID is that of the title shown.
void cleanTitle(std::string& title) {
  // Most titles hold no reference, are valid UTF-8 and have single spaces
  // only: then decoding, repair and collapse change nothing, and only the
  // trim is left.
  if (title.find('&') == std::string::npos && text::isValidUtf8(title) && isCollapsed(title)) {
    trimInPlace(title);
    return;
  }
  std::string decoded = html::decodeEntities(title);
  if (!text::isValidUtf8(decoded)) decoded = text::repairUtf8(decoded);
  title = text::collapseAsciiSpace(decoded);
  trimInPlace(title);
}

// Moves an aggregator's " - Publisher" tail from the title into the source.
void takeTitleTail(const Source& source, Article& item) {
  const bool unattributed = item.source.empty() || item.source == source.name;
  re2::StringPiece match;
  const re2::StringPiece title(item.title);
  if (!titleTailRe().Match(title, 0, title.size(), RE2::UNANCHORED, &match, 1)) return;
  const size_t start = static_cast<size_t>(match.data() - title.data());
  std::string_view tail = text::trimUnicode(std::string_view(item.title).substr(start));
  if (!tail.empty() && tail.front() == '-') tail.remove_prefix(1);
  tail = text::trimUnicode(tail);
  if (tail.empty()) return;
  if (unattributed) item.source = std::string(tail);
  std::string before(text::trimUnicode(std::string_view(item.title).substr(0, start)));
  if (!before.empty()) item.title = std::move(before);
}

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t fnv1a64Step(uint64_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}
uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = kFnvOffset;
  for (char c : bytes) hash = fnv1a64Step(hash, c);
  return hash;
}

size_t countChars(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) text::decodeUtf8(s, pos);
  return count;
}

// unicodeLower(a) == unicodeLower(b). Text all ASCII is compared in place: its
// lower case is its ASCII lower case, byte for byte.
bool sameLowerCase(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return text::equalsIgnoreAsciiCase(a, b);
  return text::unicodeLower(a) == text::unicodeLower(b);
}

// Trims, from both ends, hyphens, en and em dashes, vertical bars, spaces and tabs.
std::string_view trimDashes(std::string_view s) {
  static constexpr std::array<std::string_view, 6> kCut = {"-", "\xe2\x80\x93", "\xe2\x80\x94", "|", " ", "\t"};
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (std::string_view cut : kCut) {
      if (text::startsWith(s, cut)) {
        s.remove_prefix(cut.size());
        changed = true;
      }
      if (text::endsWith(s, cut)) {
        s.remove_suffix(cut.size());
        changed = true;
      }
    }
  }
  return s;
}

}  // namespace

std::optional<Article> finalise(const Source& source, Article item, Time now) {
  if (item.title.empty()) return std::nullopt;
  cleanTitle(item.title);
  if (item.title.size() < kMinTitleBytes) return std::nullopt;

  if (isAggregator(source.kind)) {
    takeTitleTail(source, item);
    if (item.source.empty() || item.source == source.name) {
      std::string publisher = publisherFromHost(item.link);
      if (!publisher.empty()) item.source = std::move(publisher);
    }
  }

  if (item.link.empty()) return std::nullopt;
  trimInPlace(item.link);
  if (!text::startsWith(item.link, "http://") && !text::startsWith(item.link, "https://")) return std::nullopt;

  if (!item.summary.empty()) {
    if (item.image.empty()) {
      std::string src = firstImgSrc(item.summary);
      if (!src.empty()) item.image = validImage(html::decodeEntities(src));
    }
    // The cut reads no further than kMaxSummaryBytes of the plain text.
    std::string plain = stripHTMLPrefix(item.summary, kMaxSummaryBytes);
    // A summary short enough is kept as it is (clampSummary would copy it).
    item.summary = plain.size() <= kMaxSummaryBytes ? std::move(plain) : clampSummary(plain, kMaxSummaryBytes);
  }

  if (!hasHeadline(item.title, item.source)) {
    std::string sentence = firstSentence(item.summary);
    if (sentence.empty()) return std::nullopt;
    item.title = std::move(sentence);
  }

  if (item.published.isZero() || item.published - now > kMaxAhead) item.published = now;
  if (item.source.empty()) item.source = source.name;
  item.id = storyID(item);
  item.hasImage = !item.image.empty();
  return item;
}

std::string publisherFromHost(std::string_view link) {
  if (size_t scheme = link.find("://"); scheme != std::string_view::npos) link.remove_prefix(scheme + 3);
  link = link.substr(0, link.find_first_of("/?#"));
  std::string host = text::unicodeLower(link);
  host.resize(std::min(host.size(), host.find(':')));
  if (host.empty()) return {};

  std::vector<std::string_view> labels;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    labels.push_back(std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }

  const auto& known = knownPublishers();
  for (size_t first = 0; first < labels.size(); ++first) {
    const size_t offset = static_cast<size_t>(labels[first].data() - host.data());
    if (auto it = known.find(std::string_view(host).substr(offset)); it != known.end()) return it->second;
  }

  size_t first = 0;
  while (labels.size() - first > 2 && commonSubdomains().contains(labels[first])) ++first;
  std::string name(labels[first]);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string clampSummary(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  const size_t limit = maxBytes > 0 ? maxBytes - 1 : 0;
  size_t cut = limit;
  const size_t space = s.substr(0, limit).rfind(' ');
  if (space != std::string_view::npos && space > maxBytes / 2) {
    cut = space;
  } else {
    // Never leave half a character behind.
    cut = text::utf8Boundary(s, limit);
  }
  std::string_view kept = s.substr(0, cut);
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  std::string out(kept);
  out += kEllipsis;
  return out;
}

bool hasHeadline(std::string_view title, std::string_view publisher) {
  std::string_view rest = trimDashes(text::trimUnicode(title));
  if (rest.empty()) return false;
  std::string_view name = text::trimUnicode(publisher);
  if (!name.empty() && sameLowerCase(rest, name)) return false;
  for (size_t pos = 0; pos < rest.size();) {
    const char c = rest[pos];
    const int32_t cp = text::decodeUtf8(rest, pos);
    if (text::isAsciiDigit(c) || text::isAsciiAlpha(c)) return true;
    if (cp >= 0x0600 && cp <= 0x06FF) return true;
  }
  return false;
}

std::string firstSentence(std::string_view summary) {
  std::string plain = stripHTML(summary);
  std::string_view s = text::trimUnicode(plain);
  if (s.empty()) return {};
  size_t end = s.find_first_of(".!?\n");
  if (size_t arabic = s.find("\xd8\x9f"); arabic < end) end = arabic;  // U+061F ARABIC QUESTION MARK
  if (end != std::string_view::npos && end > 0) s = text::trimUnicode(s.substr(0, end));
  if (countChars(s) < kMinSentenceChars) return {};
  return clampSummary(s, kMaxSentenceBytes);
}

std::string storyIDOfTitle(std::string_view title) {
  // Finished titles are collapsed already: the copy is made only when the
  // collapse changes something.
  const std::string_view trimmed = text::trimUnicode(title);
  std::string copy;
  const std::string_view collapsed = isCollapsed(trimmed) ? trimmed : (copy = text::collapseAsciiSpace(trimmed));
  // The hash of the lower-case title; for ASCII, lowered byte by byte as read.
  if (!isAscii(collapsed)) return std::to_string(fnv1a64(text::unicodeLower(collapsed)));
  uint64_t hash = kFnvOffset;
  for (const char c : collapsed) hash = fnv1a64Step(hash, text::asciiLower(c));
  return std::to_string(hash);
}

std::string storyID(const Article& article) {
  return storyIDOfTitle(article.title);
}

}  // namespace pelora::news
