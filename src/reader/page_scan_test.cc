// The scan before parsing: the tree-building work it foresees as the stack of
// open elements grows and shrinks, the attributes it counts, and the
// noscript elements it hands to gumbo as raw text.
#include "reader/page_scan.h"

#include <string>

#include <gtest/gtest.h>

namespace pelora::reader {
namespace {

std::string times(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

PageScan scan(std::string html, uint64_t maxWork = UINT64_MAX, uint32_t maxAttributes = UINT32_MAX) {
  return scanPage(html, maxWork, maxAttributes);
}

TEST(ReaderPageScan, WorkIsTheDepthAtWhichEachTagArrives) {
  // The depth each tag meets is the number of elements still open before it.
  const struct {
    std::string page;
    uint64_t work;
  } cases[] = {
      {"<div></div><div></div><div></div>", 3},
      // An end tag that closes nothing is ignored: the divs stay open.
      {"<div></i><div></i><div></i>", 0 + 1 + 1 + 2 + 2 + 3},
      {"<div></span><div></span><div></span>", 9},
      {"<span><div></span></div><span>", 0 + 1 + 2 + 2 + 1},  // a div stands between: </span> is ignored
      {"<p><p><p>", 0 + 1 + 1},                               // a paragraph closes the open one
      {"<li><li><li>", 2},
      {"<ul><li><ul><li>", 0 + 1 + 2 + 3},
      {"<b><b><b>", 3},
      {"<a><a><a>", 0 + 1 + 1},                                   // a link inside a link closes it
      {"<a><div><a>", 0 + 1 + 2},                                 // ... unless a block came between
      {"<form><div><form><div>", 0 + 1 + 2 + 2},                  // a form inside a form is ignored
      {"<select><div><div><option><option>", 0 + 1 + 1 + 1 + 2},  // in a select, most tags are ignored
      {"<table><td><table><td>", 0 + 1 + 4 + 5},                  // a cell opens its body and row
      {"<table><tr><td><tr><td>", 0 + 1 + 3 + 4 + 3},             // a new row closes the cell and the row
      {"<tr><td><div>", 0 + 0 + 0},                               // cells outside a table are ignored
      {"<svg><path><p><div>", 0 + 1 + 2 + 1},                     // a paragraph leaves the drawing
      {"<svg><g><g></g></G><circle/><div>", 0 + 1 + 2 + 3 + 2 + 1 + 1},
      {"<h1><h2><h3>", 0 + 1 + 1},                       // a heading closes the open one
      {"<div><form></div><div>", 0 + 1 + 2 + 0},         // closing the div closes the form in it
      {"<script><div></div></script><div>", 0 + 0 + 0},  // raw text holds no tags
      {"<!--<div>--><div><!DOCTYPE x><?x <div>?><div>", 0 + 1},
      {"<title>a</title><style><div></style><textarea><div></textarea>", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.page).work, c.work) << c.page;
}

TEST(ReaderPageScan, EndTagsThatCloseNothingStillCostAStackWalk) {
  // 300 divs that the page pretends to close with an end tag of an element
  // that is not open: the tree builder keeps every div open.
  const std::string stray = times(300, "<div></i>");
  EXPECT_EQ(scan(stray).work, 300u * 300u);
  EXPECT_EQ(scan(stray, 10'000).verdict, PageScan::Verdict::TooMuchWork);
  EXPECT_EQ(scan(times(300, "<div></div>"), 10'000).verdict, PageScan::Verdict::Readable);
}

TEST(ReaderPageScan, RawTextEndsOnlyAtItsOwnEndTag) {
  const struct {
    std::string page;
    uint64_t work;
  } cases[] = {
      // "</scripts>" and "</script" at the very end are not end tags.
      {"<script></scripts><div></script><div>", 0},
      {"<div><script>", 0 + 1},
      // Inside "<!--" a "<script>" opens an inner part that one "</script>"
      // only leaves.
      {"<script><!--<script></script>--></script><div>", 0},
      {"<script><!--<script></script><div>", 0},
      {"<script><!-- a --></script><div></div>", 0 + 1},
      {"<style>a</STYLE ><div></div>", 0 + 1},
      {"<textarea></textarea\n><div></div>", 0 + 1},
      {"<plaintext><div><div>", 0},
      // Quoted attribute values may hold '>' and '<'.
      {"<div title='a>b<c'><div>", 1},
      {"<div title=\"<script>\"><div>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.page).work, c.work) << c.page;
}

TEST(ReaderPageScan, AttributesPerElement) {
  auto attributes = [](int n, const std::string& tag = "div") {
    std::string out = "<" + tag;
    for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return out + ">";
  };
  EXPECT_EQ(scan(attributes(256)).mostAttributes, 256u);
  EXPECT_EQ(scan(attributes(300), UINT64_MAX, 256).verdict, PageScan::Verdict::TooManyAttributes);
  EXPECT_EQ(scan(times(40, attributes(200)), UINT64_MAX, 256).verdict, PageScan::Verdict::Readable);
  // Each attribute is compared with those before it on its element.
  EXPECT_EQ(scan(attributes(100)).work, 100u * 99u / 2u);
  // The html and body elements gather the attributes of every tag of theirs.
  std::string bodies;
  for (int i = 0; i < 300; ++i) bodies += "<body b" + std::to_string(i) + ">";
  EXPECT_EQ(scan(bodies).mostAttributes, 300u);
  EXPECT_EQ(scan(bodies, UINT64_MAX, 256).verdict, PageScan::Verdict::TooManyAttributes);
  EXPECT_EQ(scan("<html a b><html c><body d>").mostAttributes, 3u);
}

TEST(ReaderPageScan, NoscriptBecomesRawTextGumboReadsTheSameWay) {
  // With scripting on, a noscript element holds text up to the first
  // "</noscript" (any case); gumbo gets the same from "noframes".
  std::string page = "<head><NoScript><p>Enable</p></noscript ><p>Story</p><noscript>x</noframes>y</NOSCRIPT>";
  const PageScan found = scanPage(page, UINT64_MAX, UINT32_MAX);
  EXPECT_EQ(page, "<head><noframes><p>Enable</p></noframes ><p>Story</p><noframes>x< noframes>y</noframes>");
  EXPECT_EQ(found.noscripts, (std::vector<uint32_t>{6, 53}));

  // Where a noscript start tag opens nothing, or is not a tag, it stays.
  for (std::string same : {"<select><noscript><option>a</option></noscript></select>",
                           "<svg><noscript><text>a</text></noscript></svg>", "<!-- <noscript> -->",
                           "<title><noscript></title>", "<div title='<noscript>'>", "<script>'<noscript>'</script>"}) {
    const std::string before = same;
    EXPECT_TRUE(scanPage(same, UINT64_MAX, UINT32_MAX).noscripts.empty()) << before;
    EXPECT_EQ(same, before);
  }
  // Unclosed, the rest of the page is its text.
  std::string unclosed = "<noscript><p>a</p>";
  EXPECT_EQ(scanPage(unclosed, UINT64_MAX, UINT32_MAX).noscripts.size(), 1u);
  EXPECT_EQ(unclosed, "<noframes><p>a</p>");
}

}  // namespace
}  // namespace pelora::reader
