// The hand-written markup stripper against its statement as whole-text steps
// (strip_html_reference.h): tricky cases, generated markup, and every text of
// the shared feeds and pages. The prefix form must give a prefix of the whole
// result that is long enough for the same summary cut.
#include "news/strip_html.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "news/finish.h"
#include "news/strip_html_reference.h"
#include "news/xml_reader.h"

namespace pelora::news {
namespace {

namespace fs = std::filesystem;

// Escapes bytes outside printable ASCII, for readable failure messages.
std::string shown(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// stripHTML equals the reference, and stripHTMLPrefix keeps its promise for
// each limit: the whole result when that is short enough, else a prefix of it
// longer than the limit, which the summary cut reads the same way.
void expectSameAsReference(std::string_view html, std::initializer_list<size_t> limits) {
  const std::string want = reference::stripHTML(html);
  const std::string got = stripHTML(html);
  ASSERT_EQ(shown(got), shown(want)) << "input: " << shown(html);
  for (const size_t enough : limits) {
    const std::string prefix = stripHTMLPrefix(html, enough);
    if (want.size() <= enough) {
      ASSERT_EQ(shown(prefix), shown(want)) << "limit " << enough << ", input: " << shown(html);
    } else {
      ASSERT_GT(prefix.size(), enough) << "input: " << shown(html);
      ASSERT_TRUE(want.starts_with(prefix))
          << "limit " << enough << ": " << shown(prefix) << "\ninput: " << shown(html);
      ASSERT_EQ(clampSummary(prefix, enough), clampSummary(want, enough));
    }
  }
}

TEST(StripHTML, TrickyMarkupAsTheReference) {
  const char* cases[] = {
      "<p>Hello <b>world</b></p>",
      "a < b and c > d",  // a tag swallows text up to the first '>'
      "a < b <i>x</i>",   // '<' inside a tag
      "x < y",            // a '<' with no '>' after it stays text
      "1 > 0",            // so does a lone '>'
      "<<b>>",
      "<script>var a = '<b>';</script>Text<style>p{}</STYLE> more",
      "<scripts>not a block</scripts> text",  // no word boundary after "script"
      "<script>never closed <b>bold</b>",
      "<style>a<script>b</style>c</script>d</style>e",  // scripts go first
      "<script>a<style>b</script>c</style>d",
      "a <b <script>x</script> c> d",          // a tag's '>' inside a removed script
      "&amp;lt;b&amp;gt; &lt;i&gt;",           // references decoded after tags go
      "&am<b>p; &amp<b>x &#6<i>5; &#x4<i>1;",  // a tag ends a reference
      "tail &amp",
      "tail &#",
      "&notit; &notin; &ampx &copy2024",
      "&Tab;a&NewLine;&NewLine;b &#32; &#x20;&#9;c",  // references that decode to white space
      "&nbsp; x &nbsp;",
      "\xc2\xa0\xe3\x80\x80 x \v\xe2\x80\x83",  // Unicode white space at the ends
      "\v<b>x</b>\v",
      "x<b alt=\"A\xe7\xe3o\">text</b> y",  // bytes that are not UTF-8
      "\xe3\x80<b>x</b>\x80",
      "a\xe3<b>\x80\x80</b>",
      "  \t\r\n\f  ",
      "",
  };
  for (const char* html : cases) expectSameAsReference(html, {1, 2, 3, 5, 8});
}

// Markup from pieces chosen to meet at awkward places: tags, blocks,
// references, white space of every kind, and bytes that are not UTF-8.
std::string generatedMarkup(std::mt19937& random) {
  static const char* const kPieces[] = {
      "<",
      ">",
      "</",
      "<b>",
      "<p class=\"x\">",
      "<script>",
      "</script>",
      "<SCRIPT ",
      "</ScRiPt>",
      "<style",
      "</style>",
      "<scripts>",
      "<img src='a.jpg'>",
      "&",
      "&amp;",
      "&amp",
      "&lt;",
      "&#",
      "&#x41;",
      "&#65",
      "&#150;",
      "&notit;",
      "&nbsp;",
      "&Tab;",
      "&NewLine;",
      "&#32;",
      "&#x3000;",
      ";",
      " ",
      "\t",
      "\n",
      "\r",
      "\f",
      "\v",
      "  ",
      "a",
      "word",
      "x.",
      "\xc2\xa0",
      "\xe3\x80\x80",
      "\xe2\x80\x83",
      "\xd8\xb3",
      "\xe2\x80",
      "\x80",
      "\xff",
      "\xf0\x9f\x98\x80",
      "\xc5\xbf",
  };
  std::uniform_int_distribution<size_t> count(0, 40);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::string html;
  for (size_t n = count(random); n > 0; --n) html += kPieces[piece(random)];
  return html;
}

TEST(StripHTML, GeneratedMarkupAsTheReference) {
  std::mt19937 random(20240306);
  for (int i = 0; i < 20000; ++i) {
    expectSameAsReference(generatedMarkup(random), {1, 4, 16, 64});
    if (HasFatalFailure()) return;
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every text of every shared feed (as the XML reader hands it out, so escaped
// markup arrives as markup) and every shared page.
TEST(StripHTML, SharedFeedsAndPagesAsTheReference) {
  const fs::path shared(PELORA_SHARED_DATA);
  if (!fs::is_directory(shared / "feeds")) GTEST_SKIP() << "shared data not present: " << shared;
  size_t texts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(shared / "feeds")) {
    if (!entry.is_regular_file()) continue;
    const std::string doc = readFile(entry.path());
    XmlReader reader(doc);
    for (const XmlToken* t = &reader.next(); t->kind != XmlTokenKind::end; t = &reader.next()) {
      if (t->kind != XmlTokenKind::text) continue;
      ++texts;
      expectSameAsReference(reader.text(), {280});
      if (HasFatalFailure()) return;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(shared / "articles")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    ++texts;
    expectSameAsReference(readFile(entry.path()), {280});
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(texts, 10000u);  // the data was really walked
}

}  // namespace
}  // namespace pelora::news
