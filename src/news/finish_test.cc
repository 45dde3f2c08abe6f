/*
 * Tests for the finishing steps. Table-driven cases run finalise with an RSS source or an
 * aggregator source and check the kept title, the publisher and the story ID. Further tests cover
 * publication-time clamping, summary and picture handling, and each exported helper called
 * directly. Every finalise call uses the fixed kNow and builds its input with makeSource and item,
 * so expected values do not depend on the clock.
 */
#include "news/finish.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/text.h"

namespace pelora::news {
namespace {

using namespace std::chrono_literals;

// Passed as `now` to every finalise call, so missing or far-future times are replaced by a known
// value.
const Time kNow = Time::fromUnix(1709649000);  // 2024-03-05T14:30:00Z

// The name matters: takeTitleTail treats an item whose source is empty or equal to source.name as
// unattributed, so "Google News" items get their publisher from the title tail.
Source makeSource(FeedKind kind) {
  Source s;
  if (kind == FeedKind::rss) {
    s.id = "feed";
    s.name = "Feed";
  } else {
    s.id = "gnews.home";
    s.name = "Google News";
  }
  s.kind = kind;
  return s;
}

// The default link is an absolute https address, so cases about titles pass the link check. The
// empty source makes finalise fall back to source.name ("Feed" for RSS).
Article item(std::string title, std::string link = "https://www.example.com/story", std::string source = "") {
  Article a;
  a.title = std::move(title);
  a.link = std::move(link);
  a.source = std::move(source);
  return a;
}

TEST(Finalise, TitlesAndPublishers) {
  // 41 bytes is one more than the tail pattern's {2,40}, so no tail matches. The source then comes
  // from publisherFromHost on the reuters.com link.
  const std::string longTail(41, 'x');
  std::string arabicTail;  // 30 characters, 60 bytes: the tail's limit counts characters
  for (int i = 0; i < 30; ++i) arabicTail += "\xd8\xa8";
  // The kind picks the source: RSS cases use the "Feed" source, and gsearch and gnews cases use
  // the aggregator source. Title and source are checked only when the item is accepted. For
  // example, " &amp;  Updat \n" decodes, collapses and trims to "& Updat", which is 7 bytes, below
  // the 8-byte minimum.
  struct Case {
    const char* name;
    FeedKind kind;
    Article in;
    std::optional<std::string> title;  // nullopt: rejected
    std::string source;
  } cases[] = {
      {"aggregator tail becomes the publisher", FeedKind::gsearch,
       item("Storm hits coast - Reuters", "https://news.google.com/rss/articles/x", "Google News"), "Storm hits coast",
       "Reuters"},
      {"aggregator without any source element", FeedKind::gnews,
       item("Storm hits coast - Reuters", "https://news.google.com/rss/articles/x"), "Storm hits coast", "Reuters"},
      {"a named source stays, the tail still goes", FeedKind::gsearch,
       item("Storm hits coast - Reuters", "https://news.google.com/a", "Reuters Wire"), "Storm hits coast",
       "Reuters Wire"},
      {"a tail over 40 characters stays in the title", FeedKind::gsearch,
       item("Storm hits coast - " + longTail, "https://www.reuters.com/world/x", "Google News"),
       "Storm hits coast - " + longTail, "Reuters"},
      {"a tail with a hyphen stays in the title", FeedKind::gsearch,
       item("Storm hits coast - Anglo-Saxon Times", "https://www.bbc.co.uk/news/1", "Google News"),
       "Storm hits coast - Anglo-Saxon Times", "BBC"},
      {"a tail of 30 two-byte characters is a tail", FeedKind::gsearch,
       item("Storm hits coast - " + arabicTail, "https://news.google.com/a", "Google News"), "Storm hits coast",
       arabicTail},
      {"a stray Latin-1 byte becomes U+FFFD and the tail is still found", FeedKind::gsearch,
       item("Storm hits coast - Caf\xe9 Times", "https://news.google.com/a", "Google News"), "Storm hits coast",
       "Caf\xef\xbf\xbd Times"},
      {"an outlet keeps its whole title", FeedKind::rss, item("Talks resume - live updates"),
       "Talks resume - live updates", "Feed"},
      {"6 bytes are too short", FeedKind::rss, item("Update"), std::nullopt, ""},
      {"7 bytes after clean-up are too short", FeedKind::rss, item(" &amp;  Updat \n"), std::nullopt, ""},
      {"8 bytes pass", FeedKind::rss, item("Breaking"), "Breaking", "Feed"},
      {"entities decoded and spaces collapsed", FeedKind::rss, item("  Tom &amp; Jerry\t\n return "),
       "Tom & Jerry return", "Feed"},
      {"title equal to the publisher is no headline", FeedKind::rss,
       item("THE GUARDIAN", "https://www.example.com/story", "The Guardian"), std::nullopt, ""},
      {"punctuation only is no headline", FeedKind::rss, item("*** !!! ***"), std::nullopt, ""},
      {"an Arabic-script title is a headline", FeedKind::rss, item("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xaf\xd9\x86"),
       "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xaf\xd9\x86", "Feed"},
      {"no link", FeedKind::rss, item("A proper headline", ""), std::nullopt, ""},
      {"relative link", FeedKind::rss, item("A proper headline", "/world/story"), std::nullopt, ""},
      {"guid that is no address", FeedKind::rss, item("A proper headline", "tag:example.com,2024:1"), std::nullopt, ""},
      {"upper-case scheme", FeedKind::rss, item("A proper headline", "HTTPS://example.com/x"), std::nullopt, ""},
      {"other scheme", FeedKind::rss, item("A proper headline", "ftp://example.com/x"), std::nullopt, ""},
      {"plain http passes", FeedKind::rss, item("A proper headline", "http://example.com/x"), "A proper headline",
       "Feed"},
  };
  const Source rss = makeSource(FeedKind::rss);
  Source google = makeSource(FeedKind::gsearch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One aggregator source is reused, with its kind switched per case, so both kinds that
    // isAggregator accepts are exercised.
    google.kind = c.kind == FeedKind::gnews ? FeedKind::gnews : FeedKind::gsearch;
    const Source& source = c.kind == FeedKind::rss ? rss : google;
    auto out = finalise(source, c.in, kNow);
    // An ASSERT ends the test on a mismatch, so *c.title below is never read from an empty
    // optional.
    ASSERT_EQ(out.has_value(), c.title.has_value());
    if (!out) continue;
    EXPECT_EQ(out->title, *c.title);
    EXPECT_EQ(out->source, c.source);
    // The ID must match the final title, which shows it is computed after the tail is removed.
    EXPECT_EQ(out->id, storyIDOfTitle(out->title));
  }
}

// Three em dashes are 9 bytes and pass the length minimum, but trimDashes leaves nothing, so
// hasHeadline fails and the summary's first sentence becomes the title.
TEST(Finalise, TitleFromTheSummary) {
  const Source rss = makeSource(FeedKind::rss);
  Article a = item("\xe2\x80\x94\xe2\x80\x94\xe2\x80\x94");  // three em dashes, 9 bytes
  a.summary = "<p>Officials confirmed the ceasefire will hold. More follows.</p>";
  auto out = finalise(rss, a, kNow);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->title, "Officials confirmed the ceasefire will hold");
  // The summary keeps both sentences: it is stripped of tags and is under 280 bytes, so it is not
  // clamped.
  EXPECT_EQ(out->summary, "Officials confirmed the ceasefire will hold. More follows.");
  // The lower-case form gives the same ID, because the hash folds case.
  EXPECT_EQ(out->id, storyIDOfTitle("officials confirmed the ceasefire will hold"));

  // "Too short" has 9 characters, fewer than 12, so firstSentence is empty and the item is
  // rejected.
  a.summary = "Too short. Really.";
  EXPECT_FALSE(finalise(rss, a, kNow));
}

// A zero time, or one more than two hours past kNow, becomes kNow. Exactly two hours is kept,
// because the test is strictly greater. Past times are kept however old.
TEST(Finalise, PublicationTimes) {
  const Source rss = makeSource(FeedKind::rss);
  struct Case {
    Time published;
    Time expected;
  } cases[] = {
      {Time(), kNow},
      {kNow + 3h, kNow},
      {kNow + 90min, kNow + 90min},
      {kNow + 2h, kNow + 2h},
      {kNow - 48h, kNow - 48h},
      // Centuries away: the difference no longer wraps around.
      {Time::fromCivil(2524, 1, 1, 0, 0, 0, 0, 0), kNow},
      {Time::fromCivil(9999, 12, 31, 23, 59, 59, 0, 0), kNow},
      {Time::fromCivil(1700, 1, 1, 0, 0, 0, 0, 0), Time::fromCivil(1700, 1, 1, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    Article a = item("A proper headline");
    a.published = c.published;
    auto out = finalise(rss, a, kNow);
    ASSERT_TRUE(out);
    // The time is printed in RFC 3339 form so a failing case shows which input it was.
    EXPECT_EQ(out->published, c.expected) << c.published.rfc3339();
  }
}

// The link is trimmed. The first img src in the summary has its entities decoded before it becomes
// the image, and the summary is reduced to plain text.
TEST(Finalise, SummaryAndPicture) {
  const Source rss = makeSource(FeedKind::rss);
  Article a = item("A proper headline", "  https://example.com/x \n");
  a.summary = "<p><img class=\"lead\" src=\"https://cdn.example.com/a.jpg?w=1&amp;h=2\"> Rain &amp; wind</p>";
  auto out = finalise(rss, a, kNow);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->link, "https://example.com/x");
  EXPECT_EQ(out->image, "https://cdn.example.com/a.jpg?w=1&h=2");
  EXPECT_TRUE(out->hasImage);
  EXPECT_EQ(out->summary, "Rain & wind");

  // A picture the feed gave already is kept; a tracking pixel is not taken.
  a.image = "https://cdn.example.com/first.png";
  // A picture set already is not replaced, because the summary is searched only when the image is
  // empty.
  EXPECT_EQ(finalise(rss, a, kNow)->image, "https://cdn.example.com/first.png");
  a.image.clear();
  a.summary = "<img src=\"https://s.example.com/pixel.gif\">Text";
  out = finalise(rss, a, kNow);
  EXPECT_EQ(out->image, "");
  // hasImage follows whether the image ended up empty.
  EXPECT_FALSE(out->hasImage);

  // Long summaries are bounded and stay valid UTF-8.
  std::string arabic;
  // 400 bytes of two-byte letters exceed 280. The cut keeps whole letters, at most 279 bytes, and
  // then appends the 3-byte ellipsis, hence the bound 280 + 3.
  for (int i = 0; i < 200; ++i) arabic += "\xd8\xb3";
  a.summary = arabic;
  out = finalise(rss, a, kNow);
  EXPECT_LE(out->summary.size(), 280u + 3);
  EXPECT_TRUE(text::endsWith(out->summary, "\xd8\xb3\xe2\x80\xa6"));
}

TEST(PublisherFromHost, Hosts) {
  struct Case {
    const char* link;
    const char* name;
  } cases[] = {
      {"https://news.example.com/a/b", "Example"},
      {"http://localhost:8080/x", "Localhost"},
      {"localhost", "Localhost"},
      {"https://rss.example.com", "Example"},
      {"https://feeds.example.co.uk/x", "Example"},
      {"example.org", "Example"},
      {"https://api.cdn.static.example.com/x", "Example"},
      {"https://www.com/", "Www"},
      {"https://www.bbc.co.uk/news/world-1", "BBC"},
      {"https://bbc.com", "BBC"},
      {"https://edition.cnn.com/2024/x", "CNN"},
      {"https://WWW.Reuters.COM:443/world?x=1", "Reuters"},
      {"https://timesofindia.indiatimes.com/india/x", "The Times of India"},
      {"https://www.indiatimes.com/x", "Indiatimes"},
      {"https://news.sky.com/story/x", "Sky News"},
      {"https://www.france24.com/en/x#top", "France 24"},
      {"https://x.example.com?q=a.b/c", "X"},
      {"", ""},
      {"https://", ""},
      {"https://:80/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(publisherFromHost(c.link), c.name) << c.link;
}

// The cases pin that script and style bodies go, tag names match in any case, newlines become
// spaces, entities are decoded, and the ends are trimmed.
TEST(StripHTML, RemovesMarkup) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"<SCRIPT type=x>var a = '<b>';</script>Text<style>\np { x: 1 }\n</STYLE> more", "Text more"},
      {"<p\nclass=a>Multi-line\ntag</p>", "Multi-line tag"},
      {"&nbsp;Tom &amp; Jerry&nbsp;", "Tom & Jerry"},
      {"a &lt;b&gt; c", "a <b> c"},
      {"x<b alt=\"A\xe7\xe3o\">text</b> y", "x text y"},  // a tag holding bytes that are not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stripHTML(c.in), c.out) << c.in;
}

TEST(ClampSummary, CutsAtASpaceOrACharacterBoundary) {
  std::string words;  // "a a a … a " : 300 bytes of single-letter words
  for (int i = 0; i < 150; ++i) words += "a ";
  // maxBytes 280 gives a limit of 279 bytes. The space at 277 lies past 140, half of 280, so the
  // cut is made there.
  ASSERT_EQ(words.size(), 300u);
  // The last space among the first 279 bytes is at 277.
  EXPECT_EQ(clampSummary(words, 280), words.substr(0, 277) + "\xe2\x80\xa6");

  EXPECT_EQ(clampSummary("short", 280), "short");
  // Exactly maxBytes bytes is returned unchanged, with no ellipsis.
  EXPECT_EQ(clampSummary(std::string(280, 'x'), 280), std::string(280, 'x'));
  // No space in the second half: cut after max - 1 bytes.
  EXPECT_EQ(clampSummary("ab cdefghijkl", 10), "ab cdefgh\xe2\x80\xa6");
  // Trailing spaces before the cut point go.
  EXPECT_EQ(clampSummary("abcdefg   hijklmnop", 12), "abcdefg\xe2\x80\xa6");

  // A cut inside a two-byte letter backs off to the letter's start.
  std::string arabic;
  for (int i = 0; i < 200; ++i) arabic += "\xd8\xb3";
  const std::string cut = clampSummary(arabic, 280);
  // No space exists, and 279 falls inside a two-byte letter, so utf8Boundary backs off to 278.
  EXPECT_EQ(cut, arabic.substr(0, 278) + "\xe2\x80\xa6");
  // Four-byte characters after an ASCII prefix.
  std::string emoji = "x";
  for (int i = 0; i < 10; ++i) emoji += "\xf0\x9f\x98\x80";
  // The limit is 11 bytes: "x" plus two four-byte characters is 9 bytes, and the third character
  // would end at 13, so the cut backs off to 9.
  EXPECT_EQ(clampSummary(emoji, 12), "x\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xe2\x80\xa6");
}

// After dashes, bars and spaces are trimmed, a title equal to the publisher in any case is
// rejected. Otherwise it needs an ASCII letter or digit, or a code point in U+0600 to U+06FF, so
// text made only of other scripts or symbols returns false.
TEST(HasHeadline, Cases) {
  struct Case {
    const char* title;
    const char* publisher;
    bool expected;
  } cases[] = {
      {"Storm hits coast", "", true},
      {"\xe2\x80\x94\xe2\x80\x94\xe2\x80\x94", "", false},
      {" | - \xe2\x80\x93 |\t", "", false},
      {" - 42 - ", "", true},
      {"THE GUARDIAN", "The Guardian", false},
      {" - The Guardian | ", " the guardian ", false},
      {"The Guardian view", "The Guardian", true},
      {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "", true},                   // Persian
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "", false},  // Cyrillic only
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80 !!", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasHeadline(c.title, c.publisher), c.expected) << c.title;
}

// Tags are stripped, then the text is cut at the first of . ! ? newline or U+061F. A mark at
// position 0 is ignored, because only end > 0 cuts. "Eleven char" has 11 characters, below 12, so
// the result is empty.
TEST(FirstSentence, Cases) {
  struct Case {
    const char* summary;
    const char* sentence;
  } cases[] = {
      {"Officials confirmed the ceasefire will hold. More follows.", "Officials confirmed the ceasefire will hold"},
      {"<p>Where did the storm go?</p> Nobody knows.", "Where did the storm go"},
      {"Is this the Arabic mark\xd8\x9f yes", "Is this the Arabic mark"},
      {"Twelve chars!", "Twelve chars"},
      {"Eleven char! x", ""},
      {".A leading stop is not a cut", ".A leading stop is not a cut"},
      {"", ""},
      // Twelve two-byte letters count as twelve characters.
      {"\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3.",
       "\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3\xd8\xb3"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstSentence(c.summary), c.sentence) << c.summary;
  const std::string longSentence(200, 'x');
  // With no stop, 200 bytes are clamped to 160: the limit is 159, there is no space, so 159 bytes
  // and the ellipsis.
  EXPECT_EQ(firstSentence(longSentence), std::string(159, 'x') + "\xe2\x80\xa6");
}

// The title is trimmed, runs of ASCII space are collapsed, it is lower-cased, and FNV-1a 64 is
// written in decimal. The first two calls show that trimming and case do not change the ID.
TEST(StoryID, NormalisedTitleHash) {
  EXPECT_EQ(storyIDOfTitle("abc"), "16654208175385433931");
  EXPECT_EQ(storyIDOfTitle("  ABC \t"), "16654208175385433931");
  EXPECT_EQ(storyIDOfTitle("Storm \t\n hits"), storyIDOfTitle("storm hits"));
  EXPECT_EQ(storyIDOfTitle("Storm  hits"), storyIDOfTitle("storm hits"));
  EXPECT_NE(storyIDOfTitle("storm\vhits"), storyIDOfTitle("storm hits"));  // vertical tab is no ASCII space here
  EXPECT_EQ(storyIDOfTitle("\xc3\x89"
                           "COLE"),
            storyIDOfTitle("\xc3\xa9"
                           "cole"));
  // One inner space survives the collapse and is hashed, so removing it changes the ID.
  EXPECT_NE(storyIDOfTitle("storm hits"), storyIDOfTitle("stormhits"));
  Article a;
  a.title = "abc";
  EXPECT_EQ(storyID(a), "16654208175385433931");
}

}  // namespace
}  // namespace pelora::news
