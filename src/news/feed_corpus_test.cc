// Real third-party feeds: every document of the shared corpus is read without
// a crash or hang, and where another parser's expected results sit beside a
// document, the titles and links we keep agree with them.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <re2/re2.h>

#include "core/html_entities.h"
#include "core/text.h"
#include "news/feed_parser.h"
#include "news/xml_reader.h"

namespace pelora::news {
namespace {

namespace fs = std::filesystem;

const fs::path kFeeds = fs::path(PELORA_SHARED_DATA) / "feeds";
const Time kNow = Time::fromCivil(2030, 1, 1, 0, 0, 0, 0, 0);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Source corpusSource() {
  Source s;
  s.id = "corpus";
  s.name = "Corpus";
  return s;
}

TEST(FeedCorpus, EveryDocumentReadsSafely) {
  if (!fs::is_directory(kFeeds)) GTEST_SKIP() << "shared feed corpus not present: " << kFeeds;
  size_t documents = 0, feeds = 0, articles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kFeeds)) {
    if (!entry.is_regular_file()) continue;
    const std::string doc = readFile(entry.path());
    auto got = parseFeed(doc, corpusSource(), kNow);
    ++documents;
    if (!got) continue;
    ++feeds;
    for (const Article& a : *got) {
      ++articles;
      // Whatever came in, what goes out is valid UTF-8 with a web link.
      EXPECT_TRUE(text::isValidUtf8(a.title) && text::isValidUtf8(a.summary) && text::isValidUtf8(a.source) &&
                  text::isValidUtf8(a.link))
          << entry.path();
      EXPECT_TRUE(a.link.starts_with("http://") || a.link.starts_with("https://")) << entry.path();
      EXPECT_FALSE(a.published.isZero());
    }
  }
  // The corpus was really walked.
  EXPECT_GT(documents, 3000u) << documents;
  EXPECT_GT(feeds, 1500u) << feeds;
  EXPECT_GT(articles, 1500u) << articles;
}

// The first img src of every text of the corpus, as the pattern's own capture
// group gives it (firstImgSrc reads the address off the whole match instead).
TEST(FeedCorpus, FirstImgSrcAsThePatternCaptures) {
  if (!fs::is_directory(kFeeds)) GTEST_SKIP() << "shared feed corpus not present: " << kFeeds;
  static const RE2 imgSrcRe(R"re((?i)<img[^>]+src\s*=\s*["']([^"']+)["'])re");
  size_t pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kFeeds)) {
    if (!entry.is_regular_file()) continue;
    const std::string doc = readFile(entry.path());
    XmlReader reader(doc);
    for (const XmlToken* t = &reader.next(); t->kind != XmlTokenKind::end; t = &reader.next()) {
      if (t->kind != XmlTokenKind::text) continue;
      const std::string_view text = reader.text();
      re2::StringPiece src;
      const bool found = RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), imgSrcRe, &src);
      pictures += found;
      ASSERT_EQ(firstImgSrc(text), found ? std::string(src.data(), src.size()) : "") << entry.path();
    }
  }
  EXPECT_GT(pictures, 100u);  // the corpus was really walked
}

// One item of another parser's expected output.
struct Expected {
  std::string title;
  std::set<std::string> links;
};

std::string jsonString(const rapidjson::Value& v) {
  return v.IsString() ? std::string(v.GetString()) : "";
}

// Titles compared as our finishing writes them: entities decoded, white
// space collapsed and trimmed.
std::string normaliseTitle(std::string_view title) {
  return std::string(text::trimAscii(text::collapseAsciiSpace(html::decodeEntities(title))));
}

// gofeed's X.json: items[].title, items[].link, items[].links[].
std::vector<Expected> gofeedItems(const rapidjson::Document& d) {
  std::vector<Expected> out;
  if (!d.IsObject() || !d.HasMember("items") || !d["items"].IsArray()) return out;
  for (const auto& item : d["items"].GetArray()) {
    if (!item.IsObject()) continue;
    Expected e;
    if (item.HasMember("title")) e.title = jsonString(item["title"]);
    if (item.HasMember("link")) e.links.insert(std::string(text::trimUnicode(jsonString(item["link"]))));
    if (item.HasMember("links") && item["links"].IsArray()) {
      for (const auto& l : item["links"].GetArray()) e.links.insert(std::string(text::trimUnicode(jsonString(l))));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// feed-rs's X.serde.json: entries[].title.content, entries[].links[].href.
std::vector<Expected> feedRsItems(const rapidjson::Document& d) {
  std::vector<Expected> out;
  if (!d.IsObject() || !d.HasMember("entries") || !d["entries"].IsArray()) return out;
  for (const auto& entry : d["entries"].GetArray()) {
    Expected e;
    if (entry.HasMember("title") && entry["title"].IsObject() && entry["title"].HasMember("content")) {
      e.title = jsonString(entry["title"]["content"]);
    }
    if (entry.HasMember("links") && entry["links"].IsArray()) {
      for (const auto& l : entry["links"].GetArray()) {
        if (l.IsObject() && l.HasMember("href")) e.links.insert(std::string(text::trimUnicode(jsonString(l["href"]))));
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// rss-parser's output: feed.items[].title, feed.items[].link.
std::vector<Expected> rssParserItems(const rapidjson::Document& d) {
  std::vector<Expected> out;
  if (!d.IsObject() || !d.HasMember("feed") || !d["feed"].IsObject()) return out;
  const auto& feed = d["feed"];
  if (!feed.HasMember("items") || !feed["items"].IsArray()) return out;
  for (const auto& item : feed["items"].GetArray()) {
    if (!item.IsObject()) continue;
    Expected e;
    if (item.HasMember("title")) e.title = jsonString(item["title"]);
    if (item.HasMember("link")) e.links.insert(std::string(text::trimUnicode(jsonString(item["link"]))));
    out.push_back(std::move(e));
  }
  return out;
}

struct Comparison {
  size_t documents = 0;
  size_t compared = 0;
  std::vector<std::string> disagreements;
};

void compare(const fs::path& xml, const std::vector<Expected>& expected, Comparison& c) {
  if (expected.empty()) return;
  const std::string doc = readFile(xml);
  auto got = parseFeed(doc, corpusSource(), kNow);
  if (!got) return;
  ++c.documents;
  for (const Article& a : *got) {
    ++c.compared;
    bool linkFound = false, titleAgrees = false;
    for (const Expected& e : expected) {
      if (!e.links.contains(a.link)) continue;
      linkFound = true;
      if (normaliseTitle(e.title) == a.title) titleAgrees = true;
    }
    if (!linkFound || !titleAgrees) {
      c.disagreements.push_back(xml.lexically_relative(kFeeds).string() + ": " + (linkFound ? "title" : "link") + " [" +
                                a.title + "] " + a.link);
    }
  }
}

// Where our rules deliberately differ from the other parsers, keyed by the
// document (relative to the corpus folder); the reason stands beside each.
const std::map<std::string, std::string> kDeliberate = {
    // An entry's "id" that comes before its "link" is taken as the link (the
    // first element that supplies a field wins), and xml:base is not applied.
    {"feed-rs/feed-rs/fixture/atom/atom_xml_base.xml", "id before link, no xml:base"},
    {"node-rss-parser/test/input/heise.atom", "id before link"},
};

TEST(FeedCorpus, TitlesAndLinksAgreeWithOtherParsers) {
  if (!fs::is_directory(kFeeds)) GTEST_SKIP() << "shared feed corpus not present: " << kFeeds;
  Comparison c;
  for (const auto& entry : fs::recursive_directory_iterator(kFeeds / "gofeed")) {
    const fs::path p = entry.path();
    if (p.extension() != ".xml") continue;
    fs::path json = p;
    json.replace_extension(".json");
    if (!fs::exists(json)) continue;
    rapidjson::Document d;
    d.Parse(readFile(json).c_str());
    if (!d.HasParseError()) compare(p, gofeedItems(d), c);
  }
  for (const auto& entry : fs::recursive_directory_iterator(kFeeds / "feed-rs")) {
    const fs::path p = entry.path();
    if (p.extension() != ".xml") continue;
    fs::path json = p;
    json.replace_extension(".serde.json");
    if (!fs::exists(json)) continue;
    rapidjson::Document d;
    d.Parse(readFile(json).c_str());
    if (!d.HasParseError()) compare(p, feedRsItems(d), c);
  }
  const fs::path rssParser = kFeeds / "node-rss-parser" / "test";
  for (const auto& entry : fs::directory_iterator(rssParser / "input")) {
    const fs::path json = rssParser / "output" / entry.path().filename().replace_extension(".json");
    if (!fs::exists(json)) continue;
    rapidjson::Document d;
    d.Parse(readFile(json).c_str());
    if (!d.HasParseError()) compare(entry.path(), rssParserItems(d), c);
  }
  std::vector<std::string> unexplained;
  for (const std::string& d : c.disagreements) {
    if (!kDeliberate.contains(d.substr(0, d.find(':')))) unexplained.push_back(d);
  }
  // The corpus was really walked.
  EXPECT_GT(c.documents, 60u) << c.documents;
  EXPECT_GT(c.compared, 150u) << c.compared;
  for (const std::string& d : unexplained) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace pelora::news
