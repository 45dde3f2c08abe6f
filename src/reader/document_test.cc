// The document tree, the selector engine and the one-pass text figures,
// including pages nested far deeper than any real one.
#include "reader/document.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "reader/extract.h"
#include "reader/selector.h"
#include "reader/text_stats.h"

namespace pelora::reader {
namespace {

Document parse(const std::string& page, ParseLimits limits = {}) {
  auto doc = Document::parse(page, limits);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
  return std::move(*doc);
}

std::vector<std::string> texts(const Document& doc, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId id : ids) out.emplace_back(doc.text(id));
  return out;
}

using Texts = std::vector<std::string>;

TEST(ReaderDocument, TextJoinsTextNodesWithNothingBetween) {
  Document doc = parse("<p>one</p><p>two<!-- note --><b>three</b></p>\xff");
  EXPECT_EQ(doc.text(*doc.body()), "onetwothree\uFFFD");  // an invalid byte reads as U+FFFD
  doc.remove(select(doc, Document::kRoot, Selector("b")));
  EXPECT_EQ(doc.text(*doc.body()), "onetwo\uFFFD");
}

TEST(ReaderSelector, FormsAndTheirCssMeaning) {
  Document doc = parse(
      "<div class='ad x' id='a'>1</div><div class='bad'>2</div><div class=' x\tad '>3</div>"
      "<div class='lead-story' data-x>4</div><div class='LEAD-STORY'>5</div>"
      "<section itemprop='articleBody'>6</section><section itemprop='articleBodyX'>7</section>"
      "<p id='comments'>8</p><p id='comments-2'>9</p>");
  auto run = [&](const char* selector) { return texts(doc, select(doc, Document::kRoot, Selector(selector))); };
  EXPECT_EQ(run(".ad"), (Texts{"1", "3"}));
  EXPECT_EQ(run("div.x"), (Texts{"1", "3"}));
  EXPECT_EQ(run("[class*='ad-']"), (Texts{"4"}));
  EXPECT_EQ(run("[data-x]"), (Texts{"4"}));
  EXPECT_EQ(run("[itemprop='articleBody']"), (Texts{"6"}));
  EXPECT_EQ(run("#comments"), (Texts{"8"}));
  // A group gives each element once, in document order.
  EXPECT_EQ(run("#comments, div.ad, .x, section"), (Texts{"1", "3", "6", "7", "8"}));
}

TEST(ReaderSelector, DescendantsAndTheQueryRoot) {
  Document doc = parse(
      "<figure><div id='inner'><figcaption>in</figcaption></div></figure><figcaption>out</figcaption>"
      "<div id='box'><p>a</p><div><p>b</p></div></div>");
  EXPECT_EQ(texts(doc, select(doc, Document::kRoot, Selector("figure figcaption"))), (Texts{"in"}));
  // Ancestors above the query's root count for the chain.
  const NodeId inner = select(doc, Document::kRoot, Selector("#inner")).front();
  EXPECT_EQ(texts(doc, select(doc, inner, Selector("figure figcaption"))), (Texts{"in"}));
  // The root itself is not among the results.
  const NodeId box = select(doc, Document::kRoot, Selector("#box")).front();
  EXPECT_EQ(texts(doc, select(doc, box, Selector("div, p"))), (Texts{"a", "b", "b"}));
  EXPECT_EQ(texts(doc, select(doc, box, Selector("p"), 1)), (Texts{"a"}));
}

// Each element's figures computed the slow way.
void expectStatsMatchNaive(const Document& doc, const std::string& label) {
  const std::vector<TextStats> stats = measureText(doc);
  const Selector links("a"), paragraphs("p"), h2s("h2");
  for (NodeId id = 1; id < doc.size(); id = doc.nextAttached(id)) {
    if (doc.removedRoot(id) || !doc.isElement(id)) continue;
    const std::string_view text = doc.text(id);
    uint32_t linkLength = 0;
    for (NodeId a : select(doc, id, links)) linkLength += static_cast<uint32_t>(doc.text(a).size());
    uint32_t punctuation = 0;
    for (char c : text) punctuation += (c == ',' || c == '.') ? 1 : 0;
    const TextStats& s = stats[id];
    ASSERT_EQ(s.length, text.size()) << label << " node " << id;
    ASSERT_EQ(s.trimmedLength(), text::trimUnicode(text).size()) << label << " node " << id;
    ASSERT_EQ(s.linkLength, linkLength) << label << " node " << id;
    ASSERT_EQ(s.paragraphs, select(doc, id, paragraphs).size()) << label << " node " << id;
    ASSERT_EQ(s.h2s, select(doc, id, h2s).size()) << label << " node " << id;
    ASSERT_EQ(s.commasAndDots, punctuation) << label << " node " << id;
  }
}

TEST(ReaderTextStats, OnePassAgreesWithReadingEachElement) {
  std::vector<std::pair<std::string, std::string>> pages = {
      {"small",
       "<body> \u00a0<div> <p>a, b.</p><a href=x> link <a>x</a></a> </div>\u3000<h2> t </h2>"
       "<div class='ad-x'>ad</div><p>\u2003</p> </body>"},
  };
  const std::filesystem::path shared = std::filesystem::path(PELORA_SHARED_DATA) / "articles";
  for (const char* page : {"mozilla-readability/test/test-pages/bbc-1/source.html",
                           "mozilla-readability/test/test-pages/nytimes-1/source.html",
                           "mozilla-readability/test/test-pages/wikipedia/source.html",
                           "postlight-parser/fixtures/www.theguardian.com.html"}) {
    if (auto bytes = readFileLimited((shared / page).string(), 8 << 20)) pages.emplace_back(page, *bytes);
  }
  for (const auto& [label, page] : pages) {
    Document doc = parse(page);
    expectStatsMatchNaive(doc, label);
    stripNoise(doc);
    expectStatsMatchNaive(doc, label + " stripped");
  }
}

TEST(ReaderDeepPages, HundredsOfThousandsOfLevelsAreWalkedWithoutRecursion) {
  // Inline elements keep the parser itself linear; the limit on nesting work
  // is lifted so the whole tree is built and read.
  constexpr int kDepth = 300'000;
  std::string page = "<body><article>";
  for (int i = 0; i < kDepth; ++i) page += "<span>";
  for (int i = 0; i < 80; ++i) page += "<p>Paragraph " + std::to_string(i) + ", with some words.</p>";
  ArticleRead record;
  record = extractFromPage(record, page, "https://deep.example/", ParseLimits{UINT64_MAX});
  EXPECT_TRUE(record.readable) << record.error;
  EXPECT_GT(record.wordCount, 60);
}

TEST(ReaderDeepPages, NestedCandidatesScoreAsIfEachWereReadAlone) {
  // Thousands of nested candidates: each one's figures come from the one pass.
  constexpr int kDepth = 3000;
  std::string page = "<body>";
  for (int i = 0; i < kDepth; ++i) page += "<div class='entry'><p>Level " + std::to_string(i) + ", deeper.</p>";
  Document doc = parse(page);
  expectStatsMatchNaive(doc, "nested entries");
  ASSERT_TRUE(pickContainer(doc));
}

}  // namespace
}  // namespace pelora::reader
