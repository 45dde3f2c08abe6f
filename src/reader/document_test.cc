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
#include "testing/stepping_clock.h"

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
  EXPECT_EQ(doc.text(*doc.body()), "onetwothree\xff");  // the page's own bytes, also those that are not UTF-8
  doc.remove(select(doc, Document::kRoot, Selector("b")));
  EXPECT_EQ(doc.text(*doc.body()), "onetwo\xff");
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
  record = extractFromPage(record, page, "https://deep.example/", ParseLimits{.maxTreeWork = UINT64_MAX},
                           testing::SteppingClock());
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

TEST(ReaderDocument, TextKeepsThePageOwnBytes) {
  // What gumbo would read as U+FFFD (bytes that are not UTF-8, controls,
  // noncharacters) comes back as the page wrote it; characters of the
  // private-use area that the page itself holds stay what they are.
  std::string allBlocks;
  for (int block = 0; block < 25; ++block) text::appendUtf8(allBlocks, 0xE000 + 256 * block);
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"caf\xe9 na\xefve", "caf\xe9 na\xefve"},
      {"a\x01"
       "b\x0b"
       "c\x1f"
       "d\x7f"
       "e",
       "a\x01"
       "b\x0b"
       "c\x1f"
       "d\x7f"
       "e"},
      {"\xc2\x85x\xc2\x9f", "\xc2\x85x\xc2\x9f"},
      {"\xef\xb7\x90 \xef\xbf\xbe \xf4\x8f\xbf\xbf", "\xef\xb7\x90 \xef\xbf\xbe \xf4\x8f\xbf\xbf"},
      {"\xe2\x82 \xf0\x9f", "\xe2\x82 \xf0\x9f"},
      {"\xee\x80\x80\xe9", "\xee\x80\x80\xe9"},
      {"&#xE100;&#57856;\xe9\x01", "\xee\x84\x80\xee\x88\x80\xe9\x01"},
      {"&#1;\x01", "\x01\x01"},
      // With every block in use by the page, such bytes are read as U+FFFD.
      {allBlocks + "\xe9", allBlocks + "\uFFFD"},
  };
  for (const auto& c : cases) {
    Document doc = parse("<body>" + c.body + "</body>");
    EXPECT_EQ(doc.text(*doc.body()), c.text) << c.body;
  }
  Document doc = parse("<p title='x\xe9\x01\xc2\x92'>a</p>");
  const NodeId p = select(doc, Document::kRoot, Selector("p")).front();
  EXPECT_EQ(doc.asWritten(*doc.attribute(p, "title")), "x\xe9\x01\xc2\x92");
}

TEST(ReaderDocument, NoscriptHoldsTextAsWithScriptingOn) {
  // Its content is text: an end tag inside closes nothing outside, and the
  // head keeps what the noscript holds.
  Document doc = parse(
      "<head><noscript><p>Enable JavaScript</p></noscript><title>T</title></head>"
      "<body><article><p>A</p><noscript></article></noscript><p>B</p></article>"
      "<noframes><p>F</p></noframes></body>");
  const std::vector<NodeId> noscripts = select(doc, Document::kRoot, Selector("noscript"));
  ASSERT_EQ(noscripts.size(), 2u);
  EXPECT_EQ(doc.tag(doc.parent(noscripts[0])), GUMBO_TAG_HEAD);
  EXPECT_EQ(doc.text(noscripts[0]), "<p>Enable JavaScript</p>");
  EXPECT_EQ(doc.text(noscripts[1]), "</article>");
  EXPECT_EQ(doc.text(select(doc, Document::kRoot, Selector("article")).front()), "A</article>B");
  // A page's own noframes element is left as it is.
  const std::vector<NodeId> noframes = select(doc, Document::kRoot, Selector("noframes"));
  ASSERT_EQ(noframes.size(), 1u);
  EXPECT_EQ(doc.text(noframes[0]), "<p>F</p>");
}

TEST(ReaderDocument, TheParseStopsAtTheDeadlineAndTheMemoryLimit) {
  std::string page;
  for (int i = 0; i < 2000; ++i) page += "<p>x</p>";
  // Each reading of this clock moves it 1 ms on: the deadline passes while
  // gumbo is still building the tree, which the parse notices.
  testing::SteppingClock clock(std::chrono::milliseconds(1));
  auto late = Document::parse(page, {}, Deadline(clock, std::chrono::milliseconds(50)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the page took too long to read");
  EXPECT_TRUE(Document::parse("<p>x</p>", {}, Deadline(clock, std::chrono::milliseconds(50))));

  auto large = Document::parse(page, ParseLimits{.parseMemoryPerByte = 4, .minParseMemory = 0});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "the page needs too much memory to read");
  EXPECT_TRUE(Document::parse(page));
}

}  // namespace
}  // namespace pelora::reader
