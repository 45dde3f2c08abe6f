// Feed documents: RSS 2.0 with media pictures and HTML descriptions, Atom,
// RSS 1.0 (RDF), the arXiv API's Atom answer and the Google News feeds.
#include "pictures.h"
#include "render.h"

namespace pelora::newswire {
namespace {

// Wraps the HTML verbatim in a CDATA section so readers take it as raw text. Callers must not pass
// text containing "]]>", which would close the section early.
std::string cdata(const std::string& html) {
  return "<![CDATA[" + html + "]]>";
}

// Takes the text after the last dot of the whole URL as the extension, so
// ".../media/…-640x360.png" asks pictureKindFor about "png". With no dot, or an extension it does
// not know, the type falls back to "image/jpeg".
std::string pictureType(const std::string& url) {
  size_t dot = url.rfind('.');
  auto kind = pictureKindFor(dot == std::string::npos ? "" : std::string_view(url).substr(dot + 1));
  return kind ? mediaTypeOf(*kind) : "image/jpeg";
}

// Names the feed's section from its theme, for channel titles and descriptions. A theme value
// outside the switch gets "News".
std::string sectionTitle(const FeedDef& feed) {
  switch (feed.theme) {
    case Theme::world: return "World news";
    case Theme::war: return "Conflict";
    case Theme::tech: return "Technology";
    case Theme::ai: return "Artificial intelligence";
    case Theme::science: return "Science";
    case Theme::business: return "Business";
    case Theme::sports: return "Sport";
    case Theme::health: return "Health";
    case Theme::paper: return "Papers";
  }
  return "News";
}

// Builds one RSS 2.0 item. The picture is placed according to feed.pictures: media:content,
// media:thumbnail, an enclosure, an image inside content:encoded, or an image inside the
// description.
std::string rssItem(const FeedDef& feed, const Story& s, bool numericZone) {
  // The choice depends on the feed key alone, so every item of one feed uses the same description
  // form, and feeds split roughly in half between CDATA and escaped text. Both forms decode to the
  // same HTML.
  bool useCdata = hashOf(feed.key, 5) % 2 == 0;
  std::string summaryHtml = "<p>" + escapeXml(s.summary) + "</p>";
  // descriptionImg puts the picture inside the description HTML itself, which is why the switch
  // below adds nothing for it.
  if (feed.pictures == PictureStyle::descriptionImg && !s.picture.empty()) {
    summaryHtml = "<p><img src=\"" + escapeXml(s.picture) + "\" alt=\"\" width=\"640\" /></p>" + summaryHtml;
  }
  std::string out = "<item>\n";
  out += "<title>" + escapeXml(s.title) + "</title>\n";
  out += "<link>" + escapeXml(s.link) + "</link>\n";
  out += "<guid isPermaLink=\"true\">" + escapeXml(s.link) + "</guid>\n";
  out += "<pubDate>" + httpDate(s.published, numericZone) + "</pubDate>\n";
  // Only the first author is named here; Newsroom::story always gives at least one.
  out += "<dc:creator>" + escapeXml(s.authors.front()) + "</dc:creator>\n";
  // The summary was escaped once to become HTML text. The escaped branch escapes that HTML again,
  // so "A & B" reaches the reader as "<p>A &amp; B</p>" either way.
  out += "<description>" + (useCdata ? cdata(summaryHtml) : escapeXml(summaryHtml)) + "</description>\n";
  if (!s.picture.empty()) {
    std::string url = escapeXml(s.picture), type = pictureType(s.picture);
    switch (feed.pictures) {
      case PictureStyle::mediaContent:
        out += "<media:content url=\"" + url + "\" type=\"" + type + "\" medium=\"image\" width=\"1200\">\n" +
               "<media:credit>" + escapeXml(s.publisher) + "</media:credit>\n</media:content>\n";
        break;
      case PictureStyle::mediaThumbnail:
        out += "<media:thumbnail url=\"" + url + "\" width=\"640\" height=\"360\"/>\n";
        break;
      case PictureStyle::enclosure:
        // The enclosure carries a fixed length attribute, the same for every item, not the size of
        // any real file.
        out += "<enclosure url=\"" + url + "\" length=\"48213\" type=\"" + type + "\"/>\n";
        break;
      case PictureStyle::encodedImg:
        // The encoded body repeats the picture and the story's first two paragraphs. Stories from
        // Newsroom::story have at least five paragraphs, so both indexes exist.
        out += "<content:encoded>" +
               cdata("<figure><img src=\"" + s.picture + "\" alt=\"\"/></figure><p>" + escapeXml(s.paragraphs[0]) +
                     "</p><p>" + escapeXml(s.paragraphs[1]) + "</p>") +
               "</content:encoded>\n";
        break;
      case PictureStyle::descriptionImg:
      case PictureStyle::none: break;
    }
  }
  out += "</item>\n";
  return out;
}

std::string renderRss(const FeedDef& feed, const std::vector<Story>& stories, Time now) {
  // One zone style per feed is shared by lastBuildDate and, through the argument to rssItem, by
  // every item's pubDate. A feed therefore never mixes "GMT" and "+0000".
  bool numericZone = hashOf(feed.key, 9) % 2 == 0;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n";
  out += "<title>" + escapeXml(feed.publisher + " | " + sectionTitle(feed)) + "</title>\n";
  out += "<link>" + escapeXml(feed.site) + "/</link>\n";
  out += "<atom:link href=\"" + escapeXml(feed.feedUrl) + "\" rel=\"self\" type=\"application/rss+xml\"/>\n";
  out += "<description>Latest " + escapeXml(sectionTitle(feed)) + " from " + escapeXml(feed.publisher) +
         "</description>\n<language>en-gb</language>\n";
  out += "<lastBuildDate>" + httpDate(now, numericZone) + "</lastBuildDate>\n<ttl>5</ttl>\n";
  // The channel logo address has the same /media/<16 hex digits>-WxH.ext shape as the story
  // pictures the newsroom makes.
  out += "<image>\n<url>" + escapeXml(feed.site) + "/media/00000000000000ff-144x144.png</url>\n<title>" +
         escapeXml(feed.publisher) + "</title>\n<link>" + escapeXml(feed.site) + "/</link>\n</image>\n";
  for (const Story& s : stories) out += rssItem(feed, s, numericZone);
  out += "</channel>\n</rss>\n";
  return out;
}

// Builds an Atom feed. Each entry's id is its link, and published and updated are both the story's
// publication time.
std::string renderAtom(const FeedDef& feed, const std::vector<Story>& stories, Time now) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\" xml:lang=\"en-US\">\n";
  out += "<title type=\"text\">" + escapeXml(feed.publisher) + " - " + escapeXml(sectionTitle(feed)) + "</title>\n";
  out += "<id>" + escapeXml(feed.feedUrl) + "</id>\n<updated>" + now.utc().rfc3339() + "</updated>\n";
  out += "<link rel=\"self\" type=\"application/atom+xml\" href=\"" + escapeXml(feed.feedUrl) + "\"/>\n";
  out += "<link rel=\"alternate\" type=\"text/html\" href=\"" + escapeXml(feed.site) + "/\"/>\n";
  for (const Story& s : stories) {
    std::string body;
    // With the mediaThumbnail style the picture goes into a media:thumbnail element after the
    // content instead of a figure in the body, so each picture appears once.
    if (!s.picture.empty() && feed.pictures != PictureStyle::mediaThumbnail) {
      body += "<figure><img alt=\"\" src=\"" + escapeXml(s.picture) + "\" /></figure>";
    }
    // Takes at most the first two paragraphs, so a shorter story is not read past its end.
    for (size_t p = 0; p < 2 && p < s.paragraphs.size(); ++p) body += "<p>" + escapeXml(s.paragraphs[p]) + "</p>";
    out += "<entry>\n";
    out += "<title type=\"html\">" + escapeXml(s.title) + "</title>\n";
    out += "<link rel=\"alternate\" type=\"text/html\" href=\"" + escapeXml(s.link) + "\"/>\n";
    out += "<id>" + escapeXml(s.link) + "</id>\n";
    out += "<author><name>" + escapeXml(s.authors.front()) + "</name></author>\n";
    out += "<published>" + s.published.utc().rfc3339() + "</published>\n";
    out += "<updated>" + s.published.utc().rfc3339() + "</updated>\n";
    // Escaped twice because type="html" content is HTML carried as text. A summary "A & B" becomes
    // "<p>A &amp; B</p>" and is then written as "&lt;p&gt;A &amp;amp; B&lt;/p&gt;".
    out += "<summary type=\"html\">" + escapeXml("<p>" + escapeXml(s.summary) + "</p>") + "</summary>\n";
    out += "<content type=\"html\">" + escapeXml(body) + "</content>\n";
    if (!s.picture.empty() && feed.pictures == PictureStyle::mediaThumbnail) {
      out += "<media:thumbnail url=\"" + escapeXml(s.picture) + "\" width=\"800\" height=\"450\"/>\n";
    }
    out += "</entry>\n";
  }
  out += "</feed>\n";
  return out;
}

// Builds an RSS 1.0 (RDF) document, which carries no build time. The channel's rdf:Seq must list
// each item's address before the items themselves.
std::string renderRdf(const FeedDef& feed, const std::vector<Story>& stories) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  out += "<channel rdf:about=\"" + escapeXml(feed.feedUrl) + "\">\n<title>" + escapeXml(feed.publisher) +
         "</title>\n<link>" + escapeXml(feed.site) + "/</link>\n<description>" + escapeXml(sectionTitle(feed)) +
         "</description>\n<items>\n<rdf:Seq>\n";
  // Both loops walk the stories in the same order and use the link as both rdf:resource and
  // rdf:about, which is how a reader matches list entries to items.
  for (const Story& s : stories) out += "<rdf:li rdf:resource=\"" + escapeXml(s.link) + "\"/>\n";
  out += "</rdf:Seq>\n</items>\n</channel>\n";
  for (const Story& s : stories) {
    out += "<item rdf:about=\"" + escapeXml(s.link) + "\">\n";
    out += "<title>" + escapeXml(s.title) + "</title>\n<link>" + escapeXml(s.link) + "</link>\n";
    out += "<description>" + escapeXml(s.summary) + "</description>\n";
    out += "<dc:date>" + s.published.utc().rfc3339() + "</dc:date>\n";
    out += "<dc:creator>" + escapeXml(s.authors.front()) + "</dc:creator>\n</item>\n";
  }
  out += "</rdf:RDF>\n";
  return out;
}

// Makes an id "24MM.NNNNN" from the story seed: seed % 12 picks the month 01 to 12, and the bits
// above the lowest eight give a zero-padded five-digit number. A seed with seed % 12 == 2 and
// (seed >> 8) % 100000 == 417 yields "2403.00417". Distinct stories can share an id.
std::string arxivId(const Story& s) {
  char id[32];
  snprintf(id, sizeof id, "24%02u.%05u", unsigned(1 + s.seed % 12), unsigned((s.seed >> 8) % 100000));
  return id;
}

std::string renderArxiv(const FeedDef& feed, const std::vector<Story>& stories, Time now) {
  // The category is what follows the first space of the publisher name, so "arXiv cs.LG" gives
  // "cs.LG". With no space, find returns npos, npos + 1 wraps to 0, and the whole name is used.
  std::string category = feed.publisher.substr(feed.publisher.find(' ') + 1);
  std::string query = "search_query=cat:" + category + "&sortBy=submittedDate&sortOrder=descending&max_results=30";
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "  <link href=\"http://arxiv.org/api/query?" +
      escapeXml(query) + "\" rel=\"self\" type=\"application/atom+xml\"/>\n";
  out += "  <title type=\"html\">ArXiv Query: " + escapeXml(query) + "</title>\n";
  // The feed id is a number below one billion derived from the feed key, so it stays the same for
  // a given key.
  out += "  <id>http://arxiv.org/api/" + std::to_string(hashOf(feed.key) % 1000000000) + "</id>\n";
  out += "  <updated>" + now.utc().rfc3339() + "</updated>\n";
  for (const Story& s : stories) {
    std::string id = arxivId(s);
    std::string title = s.title;
    // Example: a 40-character title is searched for a space from index 20 onward, and that space
    // becomes a newline plus two spaces. About one title in three is wrapped this way, and a title
    // with no space after its middle stays whole.
    if (s.seed % 3 == 0) {  // long titles arrive wrapped, as the API sends them
      size_t space = title.find(' ', title.size() / 2);
      if (space != std::string::npos) title.replace(space, 1, "\n  ");
    }
    std::string abstract;
    // The abstract is up to two paragraphs, each ended by a newline, written after two leading
    // spaces in the summary element.
    for (size_t p = 0; p < 2 && p < s.paragraphs.size(); ++p) abstract += s.paragraphs[p] + "\n";
    out += "  <entry>\n    <id>http://arxiv.org/abs/" + id + "v1</id>\n";
    out += "    <updated>" + s.published.utc().rfc3339() + "</updated>\n";
    out += "    <published>" + s.published.utc().rfc3339() + "</published>\n";
    out += "    <title>" + escapeXml(title) + "</title>\n";
    out += "    <summary>  " + escapeXml(abstract) + "</summary>\n";
    // Every author is listed; paper stories carry two to five.
    for (const std::string& author : s.authors)
      out += "    <author>\n      <name>" + escapeXml(author) + "</name>\n    </author>\n";
    out += "    <link href=\"http://arxiv.org/abs/" + id + "v1\" rel=\"alternate\" type=\"text/html\"/>\n";
    out += "    <link title=\"pdf\" href=\"http://arxiv.org/pdf/" + id +
           "v1\" rel=\"related\" type=\"application/pdf\"/>\n";
    out += "    <arxiv:primary_category xmlns:arxiv=\"http://arxiv.org/schemas/atom\" term=\"" + category +
           "\" scheme=\"http://arxiv.org/schemas/atom\"/>\n";
    out += "    <category term=\"" + category + "\" scheme=\"http://arxiv.org/schemas/atom\"/>\n  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

}  // namespace

// Dispatches on the format. rss, googleNews and any value outside the switch all produce RSS 2.0;
// Google News lists are built from GoogleItem entries by renderGoogleNews instead.
std::string renderFeed(const FeedDef& feed, const std::vector<Story>& stories, Time now) {
  switch (feed.format) {
    case Format::atom: return renderAtom(feed, stories, now);
    case Format::rdf: return renderRdf(feed, stories);
    case Format::arxiv: return renderArxiv(feed, stories, now);
    case Format::rss:
    case Format::googleNews: break;
  }
  return renderRss(feed, stories, now);
}

// Builds a Google News style RSS document on a single line, with no newlines between elements. An
// empty query gives the plain "Google News" title, otherwise the query appears in quotes.
std::string renderGoogleNews(const FeedDef& feed, const std::vector<GoogleItem>& items, Time now) {
  std::string title = feed.query.empty() ? "Google News" : "\"" + feed.query + "\" - Google News";
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><rss version=\"2.0\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><generator>NFE/5.0</generator>";
  out += "<title>" + escapeXml(title) + "</title><link>https://news.google.com/</link><language>en-US</language>";
  out += "<webMaster>news-webmaster@google.com</webMaster><copyright>Copyright the publishers</copyright>";
  out += "<lastBuildDate>" + httpDate(now) + "</lastBuildDate><description>Google News</description>";
  for (const GoogleItem& item : items) {
    const Story& s = item.story;
    // The guid is the link's last path segment without its query string, so
    // ".../articles/ABC?oc=5" gives "ABC". A link with no slash keeps the whole link, since npos +
    // 1 wraps to 0.
    std::string guid = item.link.substr(item.link.rfind('/') + 1);
    guid = guid.substr(0, guid.find('?'));
    out += "<item><title>" + escapeXml(s.title + " - " + s.publisher) + "</title>";
    out += "<link>" + escapeXml(item.link) + "</link>";
    out += "<guid isPermaLink=\"false\">" + escapeXml(guid) + "</guid>";
    out += "<pubDate>" + httpDate(s.published) + "</pubDate>";
    // The inner HTML has the title and publisher escaped once, and the whole fragment is escaped
    // again, so the description carries the anchor as text.
    out += "<description>" +
           escapeXml("<a href=\"" + item.link + "\" target=\"_blank\">" + escapeXml(s.title) +
                     "</a>&nbsp;&nbsp;<font color=\"#6f6f6f\">" + escapeXml(s.publisher) + "</font>") +
           "</description>";
    out += "<source url=\"" + escapeXml(s.site) + "\">" + escapeXml(s.publisher) + "</source></item>";
  }
  out += "</channel></rss>";
  return out;
}

}  // namespace pelora::newswire
