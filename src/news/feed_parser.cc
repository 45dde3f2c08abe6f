// Feed reading over the lenient XML token reader: one pass, no tree. Each item
// field is filled by the first element that supplies it; the capture field
// stays in force after its element closes until another listed element or
// the item's end changes it. Pure; safe from any thread.
#include "news/feed_parser.h"

#include <optional>
#include <span>

#include "core/html_entities.h"
#include "core/text.h"
#include "news/finish.h"
#include "news/xml_reader.h"

namespace pelora::news {

namespace {

enum class Capture { none, title, link, date, source, summary, feedPicture };

// The elements told apart, by local name (case kept): the feed's root, an
// item, a picture element, the feed's picture, and the listed item fields.
enum class Element { other, feedRoot, item, media, image, title, link, guid, date, summary, source, url };

// One switch on the length, then comparisons of names of that length.
Element classify(std::string_view name) {
  switch (name.size()) {
    case 2:
      if (name == "id") return Element::guid;
      break;
    case 3:
      if (name == "rss" || name == "RDF") return Element::feedRoot;
      if (name == "url") return Element::url;
      break;
    case 4:
      if (name == "feed") return Element::feedRoot;
      if (name == "item") return Element::item;
      if (name == "link") return Element::link;
      if (name == "guid") return Element::guid;
      if (name == "date") return Element::date;
      break;
    case 5:
      if (name == "entry") return Element::item;
      if (name == "image") return Element::image;
      if (name == "title") return Element::title;
      break;
    case 6:
      if (name == "source") return Element::source;
      break;
    case 7:
      if (name == "content") return Element::media;
      if (name == "pubDate" || name == "updated" || name == "created") return Element::date;
      if (name == "summary" || name == "encoded") return Element::summary;
      break;
    case 8:
      if (name == "modified") return Element::date;
      if (name == "subtitle") return Element::summary;
      break;
    case 9:
      if (name == "enclosure" || name == "thumbnail") return Element::media;
      if (name == "published") return Element::date;
      break;
    case 11:
      if (name == "description") return Element::summary;
      break;
  }
  return Element::other;
}

class FeedReader {
 public:
  FeedReader(const Source& source, Time now) : source_(source), now_(now) {}

  // A start element; its attributes are read from `reader` only for the
  // elements that use them.
  void start(std::string_view name, XmlReader& reader) {
    const Element element = classify(name);
    if (element == Element::feedRoot) feedFlag_ = true;
    switch (element) {
      case Element::item:
        item_.emplace();
        item_->source = source_.name;
        item_->sourceId = source_.id;
        rawSummary_.clear();
        capture_ = Capture::none;
        break;
      case Element::media:
        // A picture counts only for an item that has none yet.
        if (item_ && item_->image.empty()) mediaElement(reader.attributes());
        break;
      case Element::image: capture_ = Capture::feedPicture; break;
      default:
        if (item_) {
          listedElement(element, reader);
          buffer_.clear();
        }
    }
  }

  // A text token, decoded by `reader` only when it can still count. The
  // buffer is offered under the capture it was filled under (every start that
  // makes another field the capture clears it), and offer() keeps a field's
  // first value (the source excepted), which nothing else sets meanwhile; so
  // text for a field the item already has is left out. The summary's text is
  // also searched for a picture, while the item has none.
  void text(XmlReader& reader) {
    if (!item_) return;
    const Article& item = *item_;
    switch (capture_) {
      case Capture::title:
        if (item.title.empty()) buffer_.append(reader.text());
        break;
      case Capture::link:
        if (item.link.empty()) buffer_.append(reader.text());
        break;
      case Capture::date:
        if (item.published.isZero()) buffer_.append(reader.text());
        break;
      case Capture::source: buffer_.append(reader.text()); break;
      case Capture::summary: {
        const bool wantSummary = item.summary.empty();
        const bool wantPicture = item.image.empty();
        if (!wantSummary && !wantPicture) break;
        const std::string_view text = reader.text();
        if (wantPicture) rawSummary_.append(text);
        if (wantSummary) buffer_.append(text);
        break;
      }
      case Capture::feedPicture:
        if (feedPicture_.empty()) feedPicture_ = validImage(reader.text());
        break;
      case Capture::none: break;
    }
  }

  void end(std::string_view name) {
    if (item_) offer();
    buffer_.clear();
    if (item_ && classify(name) == Element::item) finishItem();
  }

  // A break in the document: an item in progress is dropped. True when the
  // reader's error is to be reported (the break came outside any item).
  bool broken() {
    if (!item_) return true;
    leaveItem();
    return false;
  }

  Result<std::vector<Article>> result() {
    if (output_.empty() && !feedFlag_) return fail("not a feed");
    if (!feedPicture_.empty()) {
      for (Article& article : output_) {
        if (article.image.empty()) article.image = feedPicture_;
      }
    }
    return std::move(output_);
  }

 private:
  void mediaElement(std::span<const XmlAttribute> attributes) {
    std::string_view url, type, medium;
    for (const XmlAttribute& a : attributes) {
      if (text::equalsIgnoreAsciiCase(a.name, "url"))
        url = a.value;
      else if (text::equalsIgnoreAsciiCase(a.name, "type"))
        type = a.value;
      else if (text::equalsIgnoreAsciiCase(a.name, "medium"))
        medium = a.value;
    }
    if (url.empty() || !(type.empty() || type.starts_with("image/") || medium == "image")) return;
    std::string accepted = validImage(url);
    if (!accepted.empty() && item_ && item_->image.empty()) item_->image = std::move(accepted);
  }

  void listedElement(Element element, XmlReader& reader) {
    switch (element) {
      case Element::title: capture_ = Capture::title; break;
      case Element::link: linkElement(reader.attributes()); break;
      case Element::guid: capture_ = Capture::link; break;
      case Element::date: capture_ = Capture::date; break;
      case Element::summary: capture_ = Capture::summary; break;
      case Element::source:
        capture_ = Capture::source;
        for (const XmlAttribute& a : reader.attributes()) {
          if (text::equalsIgnoreAsciiCase(a.name, "url") && !a.value.empty()) {
            item_->sourceUrl = std::string(text::trimUnicode(a.value));
          }
        }
        break;
      case Element::url: capture_ = Capture::feedPicture; break;
      default: break;
    }
  }

  // An Atom link's href counts when its rel is absent, empty or "alternate";
  // an RSS link without href captures its text.
  void linkElement(std::span<const XmlAttribute> attributes) {
    std::optional<std::string_view> rel;
    for (const XmlAttribute& a : attributes) {
      if (text::equalsIgnoreAsciiCase(a.name, "rel")) rel = a.value;
    }
    const bool alternate = !rel || rel->empty() || *rel == "alternate";
    for (const XmlAttribute& a : attributes) {
      if (alternate && item_->link.empty() && text::equalsIgnoreAsciiCase(a.name, "href")) {
        item_->link = std::string(text::trimUnicode(a.value));
      }
    }
    if (item_->link.empty()) capture_ = Capture::link;
  }

  // Offers the buffer to the capture's field; the buffer is cleared after.
  void offer() {
    const std::string_view text = buffer_;
    Article& item = *item_;
    switch (capture_) {
      case Capture::date:
        if (item.published.isZero()) item.published = parseDate(text);
        break;
      case Capture::link:
        if (item.link.empty()) item.link = std::string(text::trimUnicode(text));
        break;
      case Capture::title:
        if (item.title.empty()) item.title = std::string(text::trimUnicode(text));
        break;
      case Capture::source: {
        const std::string_view trimmed = text::trimUnicode(text);
        if (!trimmed.empty() && trimmed != item.source) item.source = std::string(trimmed);
        break;
      }
      case Capture::summary:
        if (item.summary.empty()) item.summary = std::move(buffer_);
        break;
      case Capture::feedPicture:
      case Capture::none: break;
    }
  }

  void finishItem() {
    if (output_.size() >= kMaxFeedItems) {  // read on for a feed picture, keep no more
      leaveItem();
      return;
    }
    Article& item = *item_;
    if (item.image.empty()) {
      const std::string src = firstImgSrc(rawSummary_);
      if (!src.empty()) item.image = validImage(html::decodeEntities(src));
    }
    if (std::optional<Article> finished = finalise(source_, std::move(item), now_)) {
      output_.push_back(std::move(*finished));
    }
    leaveItem();
  }

  void leaveItem() {
    item_.reset();
    capture_ = Capture::none;
    rawSummary_.clear();
  }

  const Source& source_;
  const Time now_;
  std::optional<Article> item_;
  Capture capture_ = Capture::none;
  std::string buffer_;
  std::string rawSummary_;
  std::string feedPicture_;
  bool feedFlag_ = false;
  std::vector<Article> output_;
};

}  // namespace

Result<std::vector<Article>> parseFeed(std::string_view document, const Source& source, Time now) {
  XmlReader reader(document);
  FeedReader feed(source, now);
  for (;;) {
    const XmlToken& token = reader.next();
    switch (token.kind) {
      case XmlTokenKind::startElement: feed.start(token.name, reader); continue;
      case XmlTokenKind::endElement: feed.end(token.name); continue;
      case XmlTokenKind::text: feed.text(reader); continue;
      case XmlTokenKind::end: break;
    }
    break;
  }
  if (reader.error() && feed.broken()) return fail(*reader.error());
  return feed.result();
}

}  // namespace pelora::news
