/*
 * Unit tests for the feed reader's public functions: validImage and firstImgSrc through tables of
 * candidates and wanted results, parseDate through a table compared as RFC 3339 text, and
 * parseFeed through small hand-built documents. Every parseFeed case goes through parse(), which
 * fixes the source and the clock, and most wrap their items with rss(), so a case only writes its
 * item list. Each table runs all its rows even after a mismatch and names the failing input in the
 * message.
 */
#include "news/feed_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace pelora::news {
namespace {

// The finishing clock for every parseFeed case; the future-date test expects a 2030 date to come
// back as exactly this value, so moving it moves that expectation too.
const Time kNow = Time::fromCivil(2024, 3, 6, 12, 0, 0, 0, 0);

// The id and name reach each article as sourceId and as the default source name, which a source
// element in the item may replace; RssItemFields checks both.
Source testSource() {
  Source s;
  s.id = "test.world";
  s.name = "Test";
  s.url = "https://test.example/rss";
  return s;
}

Result<std::vector<Article>> parse(std::string_view doc) {
  return parseFeed(doc, testSource(), kNow);
}

// Wraps `items` in a complete RSS 2.0 channel with the media and content prefixes declared. The
// channel's own title and link sit outside any item and must not become an article; with no items
// it is still a feed, since the rss root alone marks it as one.
std::string rss(std::string_view items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
         "xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
         "<channel><title>Test feed</title><link>https://test.example/</link>" +
         std::string(items) + "</channel></rss>";
}

// ---- validImage ----

struct ImageCase {
  std::string_view candidate;
  // Empty when the candidate is refused or nothing is found.
  std::string_view want;
};

// The rows pin which path words refuse a picture: "track", "ads", "beacon", "pixel", "1x1" and
// vector ".svg" refuse, yet "tracker" and "adsense" pass and ".php?u=a.jpg" passes. So the
// matching is not a plain substring test, and any change to it shows here. Only http, https and
// scheme-relative addresses survive; "//…" gains "https:" and is not checked for the refusing
// words.
TEST(ValidImage, Table) {
  const ImageCase cases[] = {
      {"https://s.example/pixel.gif", ""},
      {"https://s.example/a/track/b.png", ""},
      {"https://s.example/x/ad-banner.jpg", ""},
      {"https://s.example/logo.svg", ""},
      {"https://s.example/photo", "https://s.example/photo"},
      {"https://s.example/img.php?format=jpg", "https://s.example/img.php?format=jpg"},
      {"  https://s.example/a.JPG \n", "https://s.example/a.JPG"},
      {"HTTPS://S.EXAMPLE/A.PNG", "HTTPS://S.EXAMPLE/A.PNG"},
      {"http://s.example/a.webp?w=10#top", "http://s.example/a.webp?w=10#top"},
      {"//cdn.example/x.jpg", "https://cdn.example/x.jpg"},
      {"//cdn.example/pixel.gif", "https://cdn.example/pixel.gif"},  // scheme-relative: unchecked
      {"", ""},
      {"   ", ""},
      {"ftp://s.example/a.jpg", ""},
      {"data:image/png;base64,AAAA", ""},
      {"/relative/a.jpg", ""},
      {"https://s.example/ads", ""},
      {"https://s.example/ads.js?x=1", ""},
      {"https://s.example/Tracking/a.png", ""},
      {"https://s.example/beacon", ""},
      {"https://s.example/1x1.gif", ""},
      {"https://s.example/adsense/a.jpg", "https://s.example/adsense/a.jpg"},
      {"https://s.example/tracker/a.png", "https://s.example/tracker/a.png"},
      {"https://s.example/x.php?u=a.jpg", "https://s.example/x.php?u=a.jpg"},
      {"https://s.example/image.aspx", ""},
      {"https://s.example/image.aspx?id=1.jpg", "https://s.example/image.aspx?id=1.jpg"},
      {"https://s.example/v1/img?id=3", "https://s.example/v1/img?id=3"},
      {"https://s.example/v1.2/img", "https://s.example/v1.2/img"},
  };
  // EXPECT rather than ASSERT, so one run reports every failing row, each named by its candidate.
  for (const ImageCase& c : cases) EXPECT_EQ(validImage(c.candidate), c.want) << c.candidate;
}

// Only quoted values count ("<img src=d.jpg>" yields nothing), names match in any case, spaces
// around "=" are allowed, "<imgur>" is not taken for an img tag, and entities stay encoded;
// parseFeed decodes them afterwards.
TEST(FirstImgSrc, Table) {
  const ImageCase cases[] = {
      {"<p><img src=\"a.jpg\"></p>", "a.jpg"},
      {"<IMG class=x SRC = 'b.png'>", "b.png"},
      {"<img src=\"a.jpg\" data-src=\"b.jpg\">", "b.jpg"},  // the last src-like attribute of the tag
      {"<img alt=\"x\"><img src=\"c.jpg\">", "c.jpg"},
      {"<img src=\"a.jpg?x=1&amp;y=2\">", "a.jpg?x=1&amp;y=2"},
      {"<img src=d.jpg>", ""},
      {"<p>a <i>b</i> <b>c</b> <Img src='e.jpg'>", "e.jpg"},
      {"<imgur> x <img src='f.jpg'>", "f.jpg"},
      {"<img alt=\"a\" src='g\"h.jpg'>", "g"},  // the address ends at either quote
      {"no picture here", ""},
      {"", ""},
  };
  for (const ImageCase& c : cases) EXPECT_EQ(firstImgSrc(c.candidate), c.want) << c.candidate;
}

// ---- parseDate ----

struct DateCase {
  std::string_view text;
  std::string_view want;  // RFC 3339 with the offset read, or "" for the unset time
};

// A yyyy-mm-dd found anywhere is the last resort, so "2024-03-05T14:30:00" without a zone keeps
// only the day at midnight UTC. Month and weekday names match in any case, but zone names must be
// upper case ("gmt" is unset), an unknown name such as CET reads as offset zero, and trailing
// words after a full date make it unset.
TEST(ParseDate, Table) {
  const DateCase cases[] = {
      // Every layout.
      {"Tue, 05 Mar 2024 14:30:00 +0100", "2024-03-05T14:30:00+01:00"},
      {"Tue, 05 Mar 2024 14:30:00 GMT", "2024-03-05T14:30:00Z"},
      {"05 Mar 24 14:30 +0100", "2024-03-05T14:30:00+01:00"},
      {"05 Mar 24 14:30 GMT", "2024-03-05T14:30:00Z"},
      {"2024-03-05T14:30:00+01:00", "2024-03-05T14:30:00+01:00"},
      {"2024-03-05T14:30:00Z", "2024-03-05T14:30:00Z"},
      {"2024-03-05T14:30:00.123456789Z", "2024-03-05T14:30:00.123456789Z"},
      {"2024-03-05T14:30:00.5-02:30", "2024-03-05T14:30:00.5-02:30"},
      {"Tuesday, 05-Mar-24 14:30:00 GMT", "2024-03-05T14:30:00Z"},
      {"Tue Mar  5 14:30:00 2024", "2024-03-05T14:30:00Z"},
      {"Tue Mar 15 14:30:00 2024", "2024-03-15T14:30:00Z"},
      {"Tue, 5 Mar 2024 14:30:00 +0100", "2024-03-05T14:30:00+01:00"},
      {"Tue, 5 Mar 2024 14:30:00 GMT", "2024-03-05T14:30:00Z"},
      {"2024-03-05 14:30:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      // Names in any case, weekday unchecked, fractions, spaces, two-digit years.
      {"tue, 05 MAR 2024 14:30:00 GMT", "2024-03-05T14:30:00Z"},
      {"Fri, 05 Mar 2024 14:30:00 GMT", "2024-03-05T14:30:00Z"},
      {"Tue, 05 Mar 2024 14:30:00.25 +0100", "2024-03-05T14:30:00.25+01:00"},
      {"  Tue,  05 Mar 2024 14:30:00 GMT \n", "2024-03-05T14:30:00Z"},
      {"05 Mar 99 14:30 GMT", "1999-03-05T14:30:00Z"},
      {"05 Mar 68 14:30 GMT", "2068-03-05T14:30:00Z"},
      // Zone names.
      {"Tue, 05 Mar 2024 14:30:00 UT", "2024-03-05T14:30:00Z"},
      {"Tue, 05 Mar 2024 14:30:00 Z", "2024-03-05T14:30:00Z"},
      {"Tue, 05 Mar 2024 14:30:00 UTC", "2024-03-05T14:30:00Z"},
      {"Tue, 05 Mar 2024 14:30:00 EST", "2024-03-05T14:30:00-05:00"},
      {"Tue, 05 Mar 2024 14:30:00 EDT", "2024-03-05T14:30:00-04:00"},
      {"Tue, 05 Mar 2024 14:30:00 CST", "2024-03-05T14:30:00-06:00"},
      {"Tue, 05 Mar 2024 14:30:00 CDT", "2024-03-05T14:30:00-05:00"},
      {"Tue, 05 Mar 2024 14:30:00 MST", "2024-03-05T14:30:00-07:00"},
      {"Tue, 05 Mar 2024 14:30:00 MDT", "2024-03-05T14:30:00-06:00"},
      {"Tue, 05 Mar 2024 14:30:00 PST", "2024-03-05T14:30:00-08:00"},
      {"Tue, 5 Mar 2024 14:30:00 PDT", "2024-03-05T14:30:00-07:00"},
      {"Tuesday, 05-Mar-24 14:30:00 EST", "2024-03-05T14:30:00-05:00"},
      {"05 Mar 24 14:30 PST", "2024-03-05T14:30:00-08:00"},
      {"Tue, 05 Mar 2024 14:30:00 CET", "2024-03-05T14:30:00Z"},  // other names: offset zero
      {"Tue, 05 Mar 2024 14:30:00 GMT+3", "2024-03-05T14:30:00+03:00"},
      // The yyyy-mm-dd fall-back, anywhere in the text.
      {"Published on 2024-03-05", "2024-03-05T00:00:00Z"},
      {"2024-03-05T14:30:00", "2024-03-05T00:00:00Z"},
      {"12024-03-05x", "2024-03-05T00:00:00Z"},
      // Unset.
      {"", ""},
      {"   ", ""},
      {"March 5, 2024", ""},
      {"5 Mar 24 14:30 GMT", ""},  // DD needs two digits
      {"Tue, 05 Mar 2024 14:30:00 gmt", ""},
      {"Tue, 05 Mar 2024 14:30:00 +01", ""},
      {"Tue, 31 Feb 2024 14:30:00 GMT", ""},
      {"Tue, 05 Mar 2024 24:00:00 GMT", ""},
      {"Tue, 05 Mar 2024 14:60:00 GMT", ""},
      {"2024-02-30T10:00:00Z", ""},
      {"posted 2024-13-01", ""},
      {"Tue, 05 Mar 2024 14:30:00 +0100 extra", ""},
  };
  // The zero time maps to "" so unset rows compare as strings too; rfc3339() shows the offset that
  // was read, not UTC.
  for (const DateCase& c : cases) {
    const Time t = parseDate(c.text);
    EXPECT_EQ(t.isZero() ? "" : t.rfc3339(), c.want) << '"' << c.text << '"';
  }
}

// 29 February passes only in a leap year. The last check shows that == compares the instant: 14:30
// at +0100 equals the 13:30 value built here, while rfc3339() above keeps the -09:30 offset as
// read.
TEST(ParseDate, LeapDayAndOffsetKept) {
  EXPECT_EQ(parseDate("Thu, 29 Feb 2024 23:59:59 -0930").rfc3339(), "2024-02-29T23:59:59-09:30");
  EXPECT_TRUE(parseDate("Thu, 29 Feb 2023 10:00:00 GMT").isZero());
  EXPECT_EQ(parseDate("Tue, 05 Mar 2024 14:30:00 +0100"), Time::fromCivil(2024, 3, 5, 13, 30, 0, 0, 0));
}

// ---- parseFeed ----

TEST(ParseFeed, EmptyRssChannelIsNoError) {
  // result() fails only when no article came out and no feed root was seen; the rss root sets that
  // mark, so an empty channel gives an empty list.
  auto got = parse(rss(""));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(got->empty());
}

// The page has title and link elements but no feed root and no item, so result() reports "not a
// feed". That message, rather than a reader error, also shows that the lenient reader lets the
// unclosed meta and link tags through.
TEST(ParseFeed, HtmlPageIsNotAFeed) {
  auto got = parse(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Welcome to the site</title>"
      "<link rel=stylesheet href=/a.css></head><body><p>Hello<br>there &nbsp; <a href=\"/x\">link</a></p></body>"
      "</html>");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "not a feed");
  // Empty, blank and plain-text bodies fail the same way.
  for (std::string_view empty : {"", "   ", "Service unavailable"}) {
    auto e = parse(empty);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "not a feed");
  }
}

// The document breaks inside the third item, so broken() drops that item and returns false; the
// reader's error is swallowed and the two finished items come back.
TEST(ParseFeed, CutInTheThirdItemKeepsTheFirstTwo) {
  const std::string full = rss("");
  const std::string doc = full.substr(0, full.find("</channel>")) +
                          "<item><title>First story of the day</title><link>https://test.example/1</link></item>"
                          "<item><title>Second story of the day</title><link>https://test.example/2</link></item>"
                          "<item><title>Third story of the day</title><link>https://test.ex";
  // The second cut ends inside an attribute value of the third item's link, a different break in
  // the same place.
  for (std::string cut : {doc, doc.substr(0, doc.rfind("<link")) + "<link x=\""}) {
    auto got = parse(cut);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].title, "First story of the day");
    EXPECT_EQ((*got)[1].link, "https://test.example/2");
  }
}

// A break with no item open is reported as the reader's error, and the complete item read before
// it is lost with the rest.
TEST(ParseFeed, BreakOutsideAnItemReportsTheReaderError) {
  auto got = parse("<rss><channel><item><title>Complete story</title><link>https://t.example/1</link></item>");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "unexpected end of input: <channel> not closed");
}

// Only the declared encoding matters here: the declaration is refused with the reader's own
// message before any item counts.
TEST(ParseFeed, DeclaredLatin1IsTheReaderError) {
  auto got = parse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xe9 story title</title>"
      "<link>https://t.example/1</link></item></channel></rss>");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "encoding \"ISO-8859-1\" is not supported");
}

// Finishing decodes the title's entities and collapses its spaces; the link text and the source
// url attribute are trimmed; the CDATA summary loses its tags and entities; the source element's
// text replaces the default name "Test". No picture anywhere leaves hasImage false.
TEST(ParseFeed, RssItemFields) {
  auto got =
      parse(rss("<item><title>Caf&eacute; &amp; bar   opens downtown</title><link> https://test.example/cafe </link>"
                "<pubDate>Tue, 05 Mar 2024 14:30:00 +0100</pubDate>"
                "<description><![CDATA[<p>The <b>new</b> caf&eacute; opened.</p>]]></description>"
                "<source url=\" https://pub.example/ \">Pub Name</source></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  const Article& a = (*got)[0];
  EXPECT_EQ(a.title, "Café & bar opens downtown");
  EXPECT_EQ(a.link, "https://test.example/cafe");
  EXPECT_EQ(a.published.rfc3339(), "2024-03-05T14:30:00+01:00");
  EXPECT_EQ(a.summary, "The new café opened.");
  EXPECT_EQ(a.source, "Pub Name");
  EXPECT_EQ(a.sourceUrl, "https://pub.example/");
  EXPECT_EQ(a.sourceId, "test.world");
  EXPECT_FALSE(a.id.empty());
  EXPECT_FALSE(a.hasImage);
}

// Names are told apart by local name only, so rdf:RDF is the feed root and dc:date is a date
// element.
TEST(ParseFeed, RdfWithDublinCoreDate) {
  auto got = parse(
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>C</title></channel>"
      "<item rdf:about=\"https://t.example/1\"><title>An RDF headline here</title><link>https://t.example/1</link>"
      "<dc:date>2024-03-05T10:00:00Z</dc:date></item></rdf:RDF>");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].published.rfc3339(), "2024-03-05T10:00:00Z");
}

// First entry: rel="self" is skipped, the alternate href is trimmed and kept, and the later plain
// link is ignored since the link is set. Second: rel="enclosure" does not count, so the link stays
// empty, the self-closed link gives no text, and finishing drops the entry. Third: no rel counts
// as alternate.
TEST(ParseFeed, AtomLinkRelRules) {
  auto got = parse(
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><link rel=\"self\" href=\"https://t.example/feed\"/>"
      "<entry><title>Alternate after self</title><link rel=\"self\" href=\"https://t.example/self\"/>"
      "<link rel=\"alternate\" href=\" https://t.example/alt \"/><link href=\"https://t.example/later\"/>"
      "<updated>2024-03-05T10:00:00Z</updated></entry>"
      "<entry><title>Only an enclosure link</title><link rel=\"enclosure\" href=\"https://t.example/a.mp3\"/></entry>"
      "<entry><title>Link without rel at all</title><link href=\"https://t.example/plain\"/></entry>"
      "</feed>");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].link, "https://t.example/alt");
  EXPECT_EQ((*got)[1].link, "https://t.example/plain");
}

// guid makes the link the capture and the first value wins. "abc-123" is no web link, so finishing
// rejects the first item even though a real link follows; the second item keeps its guid URL over
// the later link.
TEST(ParseFeed, GuidBeforeLinkTakesTheGuidAndIsRejected) {
  auto got =
      parse(rss("<item><title>Guid first then link</title><guid isPermaLink=\"false\">abc-123</guid>"
                "<link>https://test.example/1</link></item>"
                "<item><title>Permalink guid comes first</title><guid>https://test.example/2</guid>"
                "<link>https://test.example/other</link></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].link, "https://test.example/2");
}

// An audio type refuses the enclosure; the thumbnail, first, beats the later image enclosure; the
// "URL" attribute matches in any case and medium="image" overrides a video type; a media element
// with no type counts, but validImage refuses pixel.gif.
TEST(ParseFeed, MediaElementRules) {
  auto got =
      parse(rss("<item><title>Audio enclosure only</title><link>https://t.example/1</link>"
                "<enclosure url=\"https://t.example/a.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>"
                "<item><title>Thumbnail then enclosure</title><link>https://t.example/2</link>"
                "<media:thumbnail url=\"https://t.example/thumb.jpg\"/>"
                "<enclosure url=\"https://t.example/big.jpg\" type=\"image/jpeg\"/></item>"
                "<item><title>Content with image medium</title><link>https://t.example/3</link>"
                "<media:content URL=\"https://t.example/m\" type=\"video/mp4\" medium=\"image\"/></item>"
                "<item><title>Tracking pixel refused</title><link>https://t.example/4</link>"
                "<media:content url=\"https://t.example/pixel.gif\"/></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].image, "");
  EXPECT_EQ((*got)[1].image, "https://t.example/thumb.jpg");
  EXPECT_TRUE((*got)[1].hasImage);
  EXPECT_EQ((*got)[2].image, "https://t.example/m");
  EXPECT_EQ((*got)[3].image, "");
}

// Both description and content:encoded are summary elements. The summary keeps the first text
// ("Plain words only."), while every summary text is collected for the picture search as long as
// the item has no picture, so the img in the encoded body is still found; its &amp; is decoded
// before validImage.
TEST(ParseFeed, PicturesFromTheSummaryHtml) {
  auto got = parse(
      rss("<item><title>Scheme relative picture</title><link>https://t.example/1</link>"
          "<description><![CDATA[<p><img src='//cdn.example/x.jpg'> Words.</p>]]></description></item>"
          "<item><title>Picture in the encoded body</title><link>https://t.example/2</link>"
          "<description>Plain words only.</description>"
          "<content:encoded><![CDATA[<img src=\"https://t.example/a.jpg?w=1&amp;h=2\">]]></content:encoded></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].image, "https://cdn.example/x.jpg");
  EXPECT_EQ((*got)[1].image, "https://t.example/a.jpg?w=1&h=2");
  EXPECT_EQ((*got)[1].summary, "Plain words only.");
}

// Inside an image element, each url element is a feed-picture capture and the first text
// validImage accepts wins, so "not a picture" is passed over. result() fills only articles without
// their own picture, also ones finished before the image element appeared; hasImage stays false
// for that filled picture.
TEST(ParseFeed, FeedPictureFillsItemsWithoutOne) {
  auto got =
      parse(rss("<item><title>Item with feed picture</title><link>https://t.example/1</link>"
                "<image><url>not a picture</url><url>https://t.example/feed.png</url></image></item>"
                "<item><title>Item with own picture</title><link>https://t.example/2</link>"
                "<media:thumbnail url=\"https://t.example/own.jpg\"/></item>"
                "<item><title>Item with no picture</title><link>https://t.example/3</link></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].image, "https://t.example/feed.png");
  EXPECT_FALSE((*got)[0].hasImage);
  EXPECT_EQ((*got)[1].image, "https://t.example/own.jpg");
  EXPECT_EQ((*got)[2].image, "https://t.example/feed.png");
}

// Items past kMaxFeedItems are dropped once read but the document is read on, so the image element
// in the very last item still supplies the feed picture and article 999 receives it.
TEST(ParseFeed, AHugeFeedYieldsItsFirstThousandStoriesAndStillItsPicture) {
  std::string items;
  for (int i = 0; i < 40000; ++i) {
    items += "<item><title>Story number " + std::to_string(i) + " of the day</title><link>https://t.example/" +
             std::to_string(i) + "</link></item>";
  }
  // An item's image element names the whole feed's picture, even the last item's.
  auto got = parse(rss(items + "<item><title>The very last story of the day</title><link>https://t.example/z</link>"
                               "<image><url>https://t.example/feed.png</url></image></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), kMaxFeedItems);
  EXPECT_EQ(got->front().title, "Story number 0 of the day");
  EXPECT_EQ(got->back().title, "Story number 999 of the day");
  EXPECT_EQ(got->back().image, "https://t.example/feed.png");
}

// The empty title sets nothing, and an unlisted category start leaves the title capture in force,
// so the category text becomes the title. Source is the one field offered more than once: "First"
// is replaced by the next category's text. In the second item, the b start clears the buffer of
// "Nested ", and " in title" comes after the title is set.
TEST(ParseFeed, CaptureFieldStaysInForceAfterItsElement) {
  auto got =
      parse(rss("<item><title></title><category>Title from the category</category><link>https://t.example/1</link>"
                "<source>First</source><category>Second source name</category></item>"
                "<item><title>Nested <b>markup words</b> in title</title><link>https://t.example/2</link></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].title, "Title from the category");
  EXPECT_EQ((*got)[0].source, "Second source name");
  EXPECT_EQ((*got)[1].title, "markup words");  // an element inside empties the buffer
}

// "not a date" parses to the zero time, so the field stays open and dc:date fills it; updated then
// comes too late. A date after the clock is replaced by kNow when the item is finished.
TEST(ParseFeed, FirstDateWinsAndFailedDateIsRefilled) {
  auto got =
      parse(rss("<item><title>Two dates in one item</title><link>https://t.example/1</link>"
                "<pubDate>not a date</pubDate><dc:date>2024-03-01T08:00:00Z</dc:date>"
                "<updated>2024-03-02T08:00:00Z</updated></item>"
                "<item><title>Date in the future</title><link>https://t.example/2</link>"
                "<pubDate>Tue, 05 Mar 2030 14:30:00 GMT</pubDate></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].published.rfc3339(), "2024-03-01T08:00:00Z");
  EXPECT_EQ((*got)[1].published, kNow);
}

// Per the expectations, each bad byte, including the lone lead byte \xc3, becomes one U+FFFD.
TEST(ParseFeed, InvalidUtf8NeverReachesTheOutput) {
  auto got =
      parse(rss("<item><title>Broken \xff\xfe bytes in title</title><link>https://t.example/1</link>"
                "<description>Bad \xc3 byte</description></item>"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].title, "Broken \uFFFD\uFFFD bytes in title");
  EXPECT_EQ((*got)[0].summary, "Bad \uFFFD byte");
}

}  // namespace
}  // namespace pelora::news
