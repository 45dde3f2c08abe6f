// The extraction rules on small pages written to show each one.
#include "reader/extract.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "reader/rules.h"
#include "reader/selector.h"
#include "testing/stepping_clock.h"

namespace pelora::reader {
namespace {

const char* const kAddress = "https://publisher.example/2024/story";

ArticleRead extract(const std::string& page, const ParseLimits& limits = {},
                    const Clock& clock = testing::SteppingClock()) {  // time stands still
  ArticleRead record;
  record.url = kAddress;
  record.finalUrl = kAddress;
  return extractFromPage(record, page, kAddress, limits, clock);
}

// `n` distinct words separated by spaces.
std::string words(int n, const std::string& stem = "w") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? " " : "") + stem + std::to_string(i);
  return out;
}

// Exactly `n` bytes of letters and spaces, without commas or dots.
std::string letters(size_t n, char letter = 'a') {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(i % 8 == 7 ? ' ' : letter);
  if (!out.empty()) out.back() = letter;
  return out;
}

Document parse(const std::string& page) {
  auto doc = Document::parse(page);
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

NodeId first(const Document& doc, const char* selector) {
  auto found = select(doc, Document::kRoot, Selector(selector));
  EXPECT_FALSE(found.empty()) << selector;
  return found.empty() ? Document::kRoot : found.front();
}

double score(const std::string& page, const char* element) {
  Document doc = parse(page);
  return scoreContainer(doc, measureText(doc), first(doc, element));
}

TEST(ReaderMeta, FirstNonBlankContentWithCaseFoldedNames) {
  const std::string head =
      "<meta property='og:title' content='  '><meta property='OG:TITLE' content=' Second title '>"
      "<meta name='twitter:title' content='Twitter title'><meta property='og:url' content='/relative'>"
      "<meta property='article:author' content='https://people.example/ana'>"
      "<meta property='og:ſite_name' content='Folded Site'>"
      "<meta name='PubDate' content='yesterday'>";
  ArticleRead read = extract("<html><head>" + head + "<title>Page title</title></head><body></body></html>");
  EXPECT_EQ(read.title, "Second title");
  EXPECT_EQ(read.finalUrl, "/relative");
  EXPECT_EQ(read.author, "https://people.example/ana");
  EXPECT_EQ(read.siteName, "Folded Site");  // long s folds to s
  EXPECT_EQ(read.published, "yesterday");
}

TEST(ReaderMeta, WithoutMetaTheTitleElementAndTheFetchedAddress) {
  ArticleRead read = extract("<title>\n  Plain title \n</title><p>" + words(3) + "</p>");
  EXPECT_EQ(read.title, "Plain title");
  EXPECT_EQ(read.finalUrl, kAddress);
  EXPECT_EQ(read.description, "");
  EXPECT_EQ(read.leadImage, "");
}

TEST(ReaderMeta, LeadImageIsUnescapedThenChecked) {
  ArticleRead read = extract("<meta property='og:image' content='https://img.example/photo.jpg?w=1&amp;amp;h=2'><p>" +
                             words(3) + "</p>");
  EXPECT_EQ(read.leadImage, "https://img.example/photo.jpg?w=1&h=2");
  ArticleRead pixel = extract(
      "<meta property='og:image' content='https://img.example/pixel.gif'>"
      "<meta name='twitter:image' content='https://img.example/b.png'>");
  EXPECT_EQ(pixel.leadImage, "");  // the first source gave text; the check refuses it
}

TEST(ReaderScore, TheWorkedFigures) {
  // 500 bytes in three paragraphs with ten commas and dots, no links.
  const std::string p1 = letters(160) + ",,,,,", p2 = letters(162) + "...", p3 = letters(168) + "..";
  const std::string article = "<article><p>" + p1 + "</p><p>" + p2 + "</p><p>" + p3 + "</p></article>";
  ASSERT_EQ(p1.size() + p2.size() + p3.size(), 500u);
  EXPECT_DOUBLE_EQ(score(article, "article"), 9.5);

  Document doc = parse("<body><p>" + words(70) + "</p>" + article + "</body>");
  EXPECT_EQ(pickContainer(doc), first(doc, "article"));

  const std::string short399 =
      "<article><p>" + letters(199) + "</p><p>" + letters(100) + "</p><p>" + letters(100) + "</p></article>";
  EXPECT_EQ(score(short399, "article"), 0);
  // Trimming: white space around the text does not count.
  EXPECT_EQ(score("<article>   <p>" + letters(199) + "</p><p>" + letters(200) + "</p> \u00a0 </article>", "article"),
            0);
  EXPECT_EQ(score("<article><p>" + letters(400) + "</p></article>", "article"), 0);  // one paragraph
}

TEST(ReaderScore, LinkRatioAboveFiftyFivePercentScoresNothing) {
  // 400 bytes of text: 224 of them (56 %) or 220 (55 %) inside links.
  auto page = [](size_t linked) {
    return "<main><p><a href='/x'>" + letters(linked) + "</a></p><p>" + letters(400 - linked, 'b') + "</p></main>";
  };
  EXPECT_EQ(score(page(224), "main"), 0);
  EXPECT_DOUBLE_EQ(score(page(220), "main"), 3 * 2 - 40 * 0.55);
  // Nested links count again, as each `a` inside has its text.
  EXPECT_DOUBLE_EQ(score("<main><p><svg><a>" + letters(100) + "<a>" + letters(40) + "</a></a></svg></p><p>" +
                             letters(260, 'b') + "</p></main>",
                         "main"),
                   6 - 40 * (180.0 / 400.0));
}

TEST(ReaderScore, IdClassAndHeadingBonuses) {
  const std::string body = "<p>" + letters(250) + ",</p><p>" + letters(249) + "</p><h2>a</h2><h2>b</h2>";
  const double base = 3 * 2 + 1.0 / 20;  // 502 bytes of text
  EXPECT_DOUBLE_EQ(score("<article>" + body + "</article>", "article"), base + 4);
  EXPECT_DOUBLE_EQ(score("<article id='Main-STORY'>" + body + "</article>", "article"), base + 4 + 12);
  EXPECT_DOUBLE_EQ(score("<article class='article-comments'>" + body + "</article>", "article"), base + 4 + 10 - 25);
  EXPECT_DOUBLE_EQ(score("<article class='sidebar'>" + body + "</article>", "article"), base + 4 - 25);
}

TEST(ReaderScore, WithoutAScoringCandidateTheBodyIsTheContainer) {
  ArticleRead fiftyNine = extract("<body><div class='entry'><p>" + words(59) + "</p></div></body>");
  EXPECT_EQ(fiftyNine.errorCode, "notAnArticle");
  EXPECT_EQ(fiftyNine.error, "That page is mostly navigation rather than an article. Try opening the original.");
  EXPECT_EQ(fiftyNine.wordCount, 59);
  EXPECT_EQ(fiftyNine.content, "");
  EXPECT_EQ(fiftyNine.readMinutes, 0);
  EXPECT_FALSE(fiftyNine.readable);

  ArticleRead sixty = extract("<body><p>" + words(60) + "</p></body>");
  EXPECT_TRUE(sixty.readable);
  EXPECT_EQ(sixty.wordCount, 60);
  EXPECT_EQ(sixty.readMinutes, 1);
  EXPECT_EQ(sixty.content, "<p>" + words(60) + "</p>");
}

TEST(ReaderScore, ReadingMinutes) {
  const std::pair<int, int> cases[] = {{60, 1}, {219, 1}, {439, 1}, {440, 2}, {660, 3}};
  for (auto [words, minutes] : cases) EXPECT_EQ(readingMinutes(words), minutes) << words;
}

TEST(ReaderBlocks, Vocabulary) {
  Document doc = parse(
      "<body><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><ul><li>Item</li></ul><pre>a\n\n  b</pre>"
      "<blockquote>Quoted</blockquote><figcaption>Loose caption</figcaption>"
      "<figure><img src='x.jpg'>Figure text<figcaption>Inside caption</figcaption></figure>"
      "<p>a &lt; b &amp; \"c\" 'd' &gt; e</p></body>");
  stripNoise(doc);
  EXPECT_EQ(extractBlocks(doc, *doc.body()),
            "<h2>Two</h2><h3>Three</h3><h4>Four</h4><p>&bull; Item</p><pre>a b</pre>"
            "<blockquote>Quoted</blockquote><p class='cap'>Loose caption</p><p>Figure text</p>"
            "<p>a &lt; b &amp; &quot;c&quot; &#39;d&#39; &gt; e</p>");
}

TEST(ReaderBlocks, DedupeShortTextsAndNesting) {
  Document doc = parse(
      "<body><p>Same</p><p>Same</p><li>Same</li><blockquote><p>Quote</p></blockquote><p>x</p><p>xy</p>"
      "<p>\u00e9</p><p>  \t </p><p>tab\t\tand\n\nlines  </p></body>");
  EXPECT_EQ(extractBlocks(doc, *doc.body()),
            "<p>Same</p><p>&bull; Same</p><blockquote>Quote</blockquote><p>Quote</p><p>xy</p><p>\u00e9</p>"
            "<p>tab and lines</p>");
}

TEST(ReaderBlocks, AtMostTheFirst401MatchedElements) {
  std::string page = "<body><ul>";
  for (int i = 1; i <= 402; ++i) page += "<li>item " + std::to_string(i) + "</li>";
  Document doc = parse(page + "</ul></body>");
  const std::string html = extractBlocks(doc, *doc.body());
  EXPECT_NE(html.find("<p>&bull; item 401</p>"), std::string::npos);
  EXPECT_EQ(html.find("item 402"), std::string::npos);

  // Elements that give no block still count.
  Document skipped = parse("<body>" + std::string(400, ' ') + [] {
    std::string s;
    for (int i = 0; i < 401; ++i) s += "<p>.</p>";
    return s;
  }() + "<p>late</p></body>");
  EXPECT_EQ(extractBlocks(skipped, *skipped.body()), "");
}

TEST(ReaderNoise, AdvertisingLikeElementsNeedTwoHundredFortyBytes) {
  for (size_t length : {239, 240}) {
    Document doc = parse("<body><div class='lead-story'><p>" + letters(length) +
                         "</p></div>"
                         "<div class='sponsor-box'>Buy</div><div id='head-ad-x'>Ad</div></body>");
    stripNoise(doc);
    EXPECT_EQ(select(doc, Document::kRoot, Selector(".lead-story")).size(), length >= 240 ? 1u : 0u) << length;
    EXPECT_TRUE(select(doc, Document::kRoot, Selector(".sponsor-box, #head-ad-x")).empty());
  }
  // Matched case-sensitively: "AD-" is not "ad-".
  Document upper = parse("<body><div class='LEAD-AD-X'>short</div></body>");
  stripNoise(upper);
  EXPECT_EQ(select(upper, Document::kRoot, Selector("div")).size(), 1u);
}

TEST(ReaderNoise, JunkAndHiddenElements) {
  Document doc = parse(
      "<body><nav>Menu</nav><div class='share x'>Share</div><div id='comments'>C</div><div class='shared'>Kept</div>"
      "<p style='display:none'>Hidden</p><p style='display: none'>Spaced</p><p hidden>Gone</p>"
      "<script>var a = 1;</script><p>Text</p></body>");
  stripNoise(doc);
  EXPECT_EQ(doc.text(*doc.body()), "KeptSpacedText");
}

TEST(ReaderNoise, APageWrappedInAFormLosesEverything) {
  ArticleRead read = extract("<body><form action='/x'><article><p>" + words(200) + "</p><p>" + words(200, "v") +
                             "</p></article></form></body>");
  EXPECT_EQ(read.errorCode, "notAnArticle");
  EXPECT_EQ(read.wordCount, 0);
}

TEST(ReaderDescription, ShortenedOnlyForArticles) {
  const std::string description = words(60, "description");
  ASSERT_GT(description.size(), 300u);
  const std::string head = "<meta name='description' content='" + description + "'>";
  ArticleRead article = extract(head + "<p>" + words(80) + "</p>");
  ASSERT_TRUE(article.readable);
  EXPECT_LE(article.description.size(), 300u);
  EXPECT_TRUE(article.description.ends_with("\u2026"));
  ArticleRead navigation = extract(head + "<p>" + words(20) + "</p>");
  EXPECT_EQ(navigation.errorCode, "notAnArticle");
  EXPECT_EQ(navigation.description, description);
}

TEST(ReaderText, EscapeUnescapeAndWords) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(htmlUnescape("a&amp;lt;b &lt;&gt;&quot;&#39;&nbsp;&copy; &amp"), "a&lt;b <>\"' &copy; &amp");
  EXPECT_EQ(countWords(""), 0);
  EXPECT_EQ(countWords("  one\ttwo\u00a0three\u3000four  "), 4);
  EXPECT_EQ(countWords("\u2022 item"), 2);
}

// A page that is an article: `paragraphs` paragraphs of 30 distinct words.
std::string story(int paragraphs = 3) {
  std::string out = "<article>";
  for (int p = 0; p < paragraphs; ++p) {
    const std::string stem = std::string("p").append(std::to_string(p)).append("w");
    out.append("<p>").append(words(30, stem)).append(".</p>");
  }
  return out + "</article>";
}

std::string repeated(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ReaderHostilePages, StrayEndTagsDoNotHideTheNesting) {
  // "</i>" closes nothing, so 300 divs stay open; with the limit lowered to
  // fit a small page, that is too much nesting, and divs that are closed are
  // not.
  const ParseLimits limits{.maxTreeWork = 10'000};
  EXPECT_EQ(extract(story() + repeated(300, "<div></i>"), limits).errorCode, "unreadable");
  ArticleRead closed = extract(story() + repeated(300, "<div></div>"), limits);
  EXPECT_TRUE(closed.readable) << closed.errorCode;
}

TEST(ReaderHostilePages, AnElementWithHundredsOfAttributesIsUnreadable) {
  auto element = [](int attributes) {
    std::string out = "<div";
    for (int i = 0; i < attributes; ++i) out += " data-a" + std::to_string(i);
    return out + ">x</div>";
  };
  EXPECT_EQ(extract(story() + element(300)).errorCode, "unreadable");
  EXPECT_TRUE(extract(story() + element(200)).readable);
  // Attributes gathered by repeated body tags count for the body.
  std::string bodies;
  for (int i = 0; i < 300; ++i) bodies += "<body data-b" + std::to_string(i) + ">";
  EXPECT_EQ(extract(story() + bodies).errorCode, "unreadable");
}

TEST(ReaderHostilePages, ExtractionHasATimeBudget) {
  // Each reading of the clock moves it a second on: the budget of 1.5 s is
  // spent after the first look at it.
  const testing::SteppingClock slow(std::chrono::seconds(1));
  const std::string page = "<title>Late</title>" + story();
  ArticleRead late = extract(page, {}, slow);
  EXPECT_EQ(late.errorCode, "unreadable");
  EXPECT_EQ(late.error, "The page could not be read.");
  EXPECT_EQ(late.url, kAddress);
  EXPECT_EQ(late.title, "");  // as for a page that cannot be parsed: nothing of it is read
  EXPECT_EQ(late.content, "");
  EXPECT_TRUE(extract(page, {.timeBudget = std::chrono::seconds(100)}, slow).readable);
}

TEST(ReaderNoscript, TextInTheHeadNeverBecomesStoryText) {
  ArticleRead read = extract(
      "<html><head><noscript><p>Enable JavaScript to read comments</p></noscript>"
      "<noscript><meta property='og:image' content='https://img.example/pixel-tracker.jpg'></noscript>"
      "<meta property='og:image' content='https://img.example/lead.jpg'></head><body>" +
      story() + "</body></html>");
  ASSERT_TRUE(read.readable);
  EXPECT_TRUE(read.content.starts_with("<p>p0w0 ")) << read.content;
  EXPECT_EQ(read.content.find("Enable"), std::string::npos);
  EXPECT_EQ(read.leadImage, "https://img.example/lead.jpg");  // a meta inside noscript is text
}

TEST(ReaderNoscript, MarkupInsideClosesNothingOutside) {
  // The article's second half follows a noscript holding "</article>": as
  // text, it leaves the article whole, which is then chosen over the body.
  const std::string half = "<p>" + words(40, "a") + ".</p>";
  ArticleRead read = extract("<body><div>Outside text, outside.</div><article>" + half +
                             "<noscript></article></noscript>" + "<p>" + words(40, "b") + ".</p></article></body>");
  ASSERT_TRUE(read.readable);
  EXPECT_EQ(read.content, half + "<p>" + words(40, "b") + ".</p>");
  // Up to the first end tag of noscript, whatever it stands in.
  ArticleRead early = extract("<body><noscript><!-- </noscript> --><p>" + words(70) + "</p></body>");
  EXPECT_EQ(early.content, "<p>" + words(70) + "</p>");
  ArticleRead noframes = extract("<body><noscript></noframes><p>Hidden</p></noscript><p>" + words(70) + "</p></body>");
  EXPECT_EQ(noframes.content, "<p>" + words(70) + "</p>");
}

// `latin1` bytes of Latin-1 (each a byte that is not UTF-8) in `total` bytes.
std::string latin1Text(size_t latin1, size_t total) {
  std::string out;
  for (size_t i = 0; i < latin1; ++i) out += "\xe9";
  return out + letters(total - latin1);
}

TEST(ReaderBytesNotUtf8, LengthRulesMeasureTheBytesOfThePage) {
  // Each Latin-1 byte counts one byte, not the three of the U+FFFD that
  // stands for it when the text is written out.
  for (size_t length : {239, 240}) {
    Document doc =
        parse("<body><div class='lead-ad'><p>" + latin1Text(100, length) + "</p></div>" + story() + "</body>");
    stripNoise(doc);
    EXPECT_EQ(select(doc, Document::kRoot, Selector(".lead-ad")).size(), length >= 240 ? 1u : 0u) << length;
  }
  for (size_t length : {399, 400}) {
    const std::string article =
        "<article><p>" + latin1Text(100, length - 200) + "</p><p>" + letters(200) + "</p></article>";
    EXPECT_EQ(score(article, "article") > 0, length >= 400) << length;
  }
  // A paragraph of one such byte is too short for a block; of two, it is one.
  std::string page = story();
  page.insert(page.size() - std::string_view("</article>").size(), "<p>\xe9</p><p>\xe8\xe8</p>");
  ArticleRead read = extract(page);
  ASSERT_TRUE(read.readable);
  EXPECT_TRUE(read.content.ends_with(".</p><p>\uFFFD\uFFFD</p>")) << read.content;
  EXPECT_TRUE(text::isValidUtf8(read.content));
}

TEST(ReaderBytesNotUtf8, TheDescriptionIsShortenedOnThePageBytes) {
  // 64 words of five bytes: cut before 300 bytes of the page, at a space.
  const std::string description = repeated(64, "caf\xe9 ");
  ArticleRead read = extract("<meta name='description' content='" + description + "'>" + story());
  ASSERT_TRUE(read.readable);
  EXPECT_EQ(read.description, repeated(58, "caf\uFFFD ") + "caf\uFFFD\u2026");
  ArticleRead title = extract("<title>\xc2\x85T\xe9l\x10\xc2\x85</title>" + story());
  EXPECT_EQ(title.title, "T\uFFFDl\x10");  // U+0085 is white space and trimmed; U+0010 is kept
}

TEST(ReaderParse, TooDeeplyNestedPagesAreUnreadable) {
  std::string page;
  for (int i = 0; i < 100'000; ++i) page += "<div>";
  ArticleRead read = extract(page + "text");
  EXPECT_EQ(read.errorCode, "unreadable");
  EXPECT_EQ(read.error, "The page could not be read.");
  EXPECT_EQ(read.url, kAddress);
}

}  // namespace
}  // namespace pelora::reader
