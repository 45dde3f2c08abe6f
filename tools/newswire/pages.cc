// HTML pages of the simulated world: publishers' article pages with the
// clutter real ones carry (navigation, advertisements, related links,
// comments, scripts), the Google News link page and plain pages.
#include "render.h"

namespace pelora::newswire {

// Builds the three kinds of HTML page the simulated world serves, each as one complete string. The
// article page wraps a Story's own fields, each passed through escapeXml, in fixed literal
// clutter: a cookie banner, section navigation, advertisement slots, a related box, a newsletter
// form, three canned comments, a sidebar and scripts. The Google News page carries only the title
// and a placeholder, and the plain page only a heading and one paragraph. None of the functions
// keeps state, so each result depends only on its arguments.
std::string renderArticlePage(const Story& s) {
  // Title and publisher are escaped once here and reused in the head, the headline, the image alt
  // text and the footer.
  std::string title = escapeXml(s.title), publisher = escapeXml(s.publisher);
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + title + " | " + publisher + "</title>\n";
  out += "<meta name=\"description\" content=\"" + escapeXml(s.summary) + "\">\n";
  // Only the first author is read, here and in the byline, so a story needs at least one author;
  // any further authors never appear on the page.
  out += "<meta name=\"author\" content=\"" + escapeXml(s.authors.front()) + "\">\n";
  out += "<meta property=\"og:type\" content=\"article\">\n";
  out += "<meta property=\"og:title\" content=\"" + title + "\">\n";
  out += "<meta property=\"og:description\" content=\"" + escapeXml(s.summary) + "\">\n";
  out += "<meta property=\"og:site_name\" content=\"" + publisher + "\">\n";
  out += "<meta property=\"og:url\" content=\"" + escapeXml(s.link) + "\">\n";
  // The og:image tag and the large-image card appear only for stories with a picture, as does the
  // lead figure further down, so a story without one yields a page with no image anywhere.
  if (!s.picture.empty()) {
    out += "<meta property=\"og:image\" content=\"" + escapeXml(s.picture) + "\">\n";
    out += "<meta name=\"twitter:card\" content=\"summary_large_image\">\n";
  }
  // The publication time appears in two forms: UTC RFC 3339 for attributes meant for machines
  // (this meta tag and the time element's datetime) and the HTTP date format for the byline text a
  // reader sees.
  out += "<meta property=\"article:published_time\" content=\"" + s.published.utc().rfc3339() + "\">\n";
  out += "<link rel=\"canonical\" href=\"" + escapeXml(s.link) + "\">\n";
  out += "<link rel=\"stylesheet\" href=\"/static/site.css\">\n";
  out += "<style>body{font-family:Georgia,serif;margin:0}.ad-slot{background:#eee;min-height:90px}</style>\n";
  out += "<script>window.dataLayer=window.dataLayer||[];dataLayer.push({page:'article'});</script>\n";
  out += "</head>\n<body class=\"article-page\">\n";
  out +=
      "<div class=\"cookie-banner\" role=\"dialog\"><p>We use cookies to improve your experience.</p>"
      "<button>Accept all</button><button>Manage</button></div>\n";
  out += "<header class=\"site-header\"><a class=\"logo\" href=\"/\">" + publisher + "</a>\n";
  out +=
      "<nav class=\"main-nav\" aria-label=\"Sections\"><ul><li><a href=\"/\">Home</a></li>"
      "<li><a href=\"/world\">World</a></li><li><a href=\"/politics\">Politics</a></li>"
      "<li><a href=\"/business\">Business</a></li><li><a href=\"/technology\">Technology</a></li>"
      "<li><a href=\"/science\">Science</a></li><li><a href=\"/sport\">Sport</a></li></ul></nav>\n";
  out += "<form class=\"search\" action=\"/search\"><input name=\"q\" placeholder=\"Search\"></form></header>\n";
  out += "<div class=\"ad-slot ad-leaderboard\" id=\"ad-top\"><span>Advertisement</span></div>\n";
  out += "<main id=\"content\">\n<article class=\"story\">\n";
  out += "<nav class=\"breadcrumbs\"><a href=\"/\">Home</a> &rsaquo; <a href=\"/world\">World</a></nav>\n";
  out += "<h1 class=\"headline\">" + title + "</h1>\n";
  out += "<p class=\"standfirst\">" + escapeXml(s.summary) + "</p>\n";
  out += "<div class=\"byline\">By <a rel=\"author\" href=\"/profile\">" + escapeXml(s.authors.front()) +
         "</a> &middot; <time datetime=\"" + s.published.utc().rfc3339() + "\">" + httpDate(s.published) +
         "</time></div>\n";
  out += "<div class=\"share\"><a href=\"#\">Share</a> <a href=\"#\">Save</a></div>\n";
  if (!s.picture.empty()) {
    out += "<figure class=\"lead-image\"><img src=\"" + escapeXml(s.picture) + "\" alt=\"" + title +
           "\" width=\"1200\" height=\"675\"><figcaption>Photograph: " + publisher + "</figcaption></figure>\n";
  }
  out += "<div class=\"story-body\">\n";
  // Clutter is placed by paragraph index: the inline advertisement follows the third paragraph (p
  // == 2) and the related box follows the fourth (p == 3). A story of two paragraphs gets neither,
  // and one of three gets only the advertisement.
  for (size_t p = 0; p < s.paragraphs.size(); ++p) {
    out += "<p>" + escapeXml(s.paragraphs[p]) + "</p>\n";
    if (p == 2) {
      out +=
          "<div class=\"ad-slot ad-inline\"><span>Advertisement</span><iframe src=\"about:blank\" "
          "title=\"ad\"></iframe></div>\n";
    }
    if (p == 3) {
      out +=
          "<aside class=\"related\"><h2>Related</h2><ul><li><a href=\"/story/more\">More on this story</a></li>"
          "<li><a href=\"/live\">Live: follow the latest</a></li></ul></aside>\n";
    }
  }
  out +=
      "</div>\n<div class=\"newsletter\"><h2>Sign up for our daily briefing</h2><form><input type=\"email\">"
      "<button>Subscribe</button></form></div>\n</article>\n";
  // The count in the heading is literal and matches the three fixed comments written below, so
  // adding or removing a comment means changing both.
  out += "<section class=\"comments\" id=\"comments\"><h2>Comments (3)</h2>\n";
  out +=
      "<div class=\"comment\"><span class=\"user\">reader_41</span><p>Interesting, thanks for the update.</p></div>\n";
  out +=
      "<div class=\"comment\"><span class=\"user\">valley_watch</span><p>Is there an official statement "
      "yet?</p></div>\n";
  out += "<div class=\"comment\"><span class=\"user\">m.k.</span><p>Following closely.</p></div>\n</section>\n";
  out +=
      "</main>\n<aside class=\"sidebar\"><div class=\"ad-slot ad-mpu\">Sponsored</div><h3>Most read</h3><ol>"
      "<li><a href=\"/a\">Markets open higher</a></li><li><a href=\"/b\">Weather warning "
      "extended</a></li></ol></aside>\n";
  out += "<footer class=\"site-footer\"><p>&copy; " + publisher +
         "</p><ul><li><a href=\"/privacy\">Privacy</a></li><li><a href=\"/terms\">Terms</a></li></ul></footer>\n";
  out += "<script src=\"/static/app.js\" defer></script>\n</body>\n</html>\n";
  return out;
}

// The story is named only in the title; the page holds no link to it and none of its text.
std::string renderGoogleNewsPage(const std::string& title) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeXml(title) +
         " - Google News</title></head><body><c-wiz><div>Opening the story&hellip;</div></c-wiz>"
         "<script>/* the story opens in the browser */</script></body></html>\n";
}

// The same escaped title fills both the title element and the h1, and the text is escaped too, so
// neither argument can add markup.
std::string renderSimplePage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeXml(title) +
         "</title></head><body><h1>" + escapeXml(title) + "</h1><p>" + escapeXml(text) + "</p></body></html>\n";
}

}  // namespace pelora::newswire
