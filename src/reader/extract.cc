// extractFromPage: the steps from a downloaded page to the reader's record,
// and firstMeta, which reads the page's meta tags.
#include "reader/extract.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/text.h"
#include "news/feed_parser.h"
#include "news/finish.h"

namespace pelora::reader {

namespace {

using MetaSource = std::pair<std::string_view, std::string_view>;  // attribute, wanted value

// The document's meta elements, in document order.
std::vector<NodeId> metaElements(const Document& doc) {
  std::vector<NodeId> metas;
  // Starting at 1 passes over the document node; nextAttached jumps past the inside of a removed
  // node, and removedRoot leaves out the removed node itself, so only metas still in the document
  // are kept.
  for (NodeId id = 1; id < doc.size(); id = doc.nextAttached(id)) {
    if (!doc.removedRoot(id) && doc.isElement(id) && doc.tag(id) == GUMBO_TAG_META) metas.push_back(id);
  }
  return metas;
}

std::string firstMetaAmong(const Document& doc, const std::vector<NodeId>& metas, std::string_view attribute,
                           std::string_view wanted) {
  // The first meta in document order whose attribute matches ignoring case wins; a missing or
  // blank content, after writing back the page's bytes and trimming, moves on to the next meta
  // rather than ending the search.
  for (NodeId id : metas) {
    auto value = doc.attribute(id, attribute);
    if (!value || !text::equalFold(*value, wanted)) continue;
    auto content = doc.attribute(id, "content");
    if (!content) continue;
    const std::string written = doc.asWritten(*content);
    std::string_view trimmed = text::trimUnicode(written);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

std::string firstMetaOf(const Document& doc, const std::vector<NodeId>& metas,
                        std::initializer_list<MetaSource> sources) {
  // Sources are tried in the order given, so a later one counts only when no meta of an earlier
  // one has non-blank content: og:title beats twitter:title wherever each stands.
  for (const auto& [attribute, wanted] : sources) {
    std::string value = firstMetaAmong(doc, metas, attribute, wanted);
    if (!value.empty()) return value;
  }
  return "";
}

// The trimmed text of the document's first `title` element.
std::string titleElementText(const Document& doc) {
  for (NodeId id = 1; id < doc.size(); id = doc.nextAttached(id)) {
    // Returns at the first title even when its text is blank; a later title is never tried.
    if (doc.isElement(id) && doc.tag(id) == GUMBO_TAG_TITLE) return std::string(text::trimUnicode(doc.text(id)));
  }
  return "";
}

}  // namespace

void failRead(ArticleRead& record, std::string code, std::string message) {
  record.errorCode = std::move(code);
  record.error = std::move(message);
}

std::string firstMeta(const Document& doc, std::string_view attribute, std::string_view wanted) {
  return firstMetaAmong(doc, metaElements(doc), attribute, wanted);
}

namespace {

// The steps of extractFromPage, on the page's own bytes; nullopt when the
// page cannot be read, or not within the deadline.
std::optional<ArticleRead> readPage(ArticleRead record, std::string_view page, const std::string& address,
                                    const ParseLimits& limits, const Deadline& deadline) {
  auto parsed = Document::parse(page, limits, deadline);
  // A parse that succeeded may already have spent the budget, so the deadline is checked again
  // before any further work.
  if (!parsed || deadline.passed()) return std::nullopt;
  Document& doc = *parsed;

  // The meta elements are gathered once and shared by every field below.
  const std::vector<NodeId> metas = metaElements(doc);
  record.finalUrl = firstMetaOf(doc, metas, {{"property", "og:url"}});
  if (record.finalUrl.empty()) record.finalUrl = address;
  record.title = firstMetaOf(doc, metas, {{"property", "og:title"}, {"name", "twitter:title"}});
  if (record.title.empty()) record.title = titleElementText(doc);
  record.description = firstMetaOf(doc, metas, {{"property", "og:description"}, {"name", "description"}});
  record.siteName = firstMetaOf(doc, metas, {{"property", "og:site_name"}});
  record.author = firstMetaOf(doc, metas, {{"name", "author"}, {"property", "article:author"}});
  record.published = firstMetaOf(doc, metas, {{"property", "article:published_time"}, {"name", "pubdate"}});
  record.leadImage = firstMetaOf(doc, metas, {{"property", "og:image"}, {"name", "twitter:image"}});
  // Unescaped before the check, so "&amp;" in the content becomes "&"; the check may still leave
  // the image empty.
  record.leadImage = news::validImage(htmlUnescape(record.leadImage));
  if (deadline.passed()) return std::nullopt;

  stripNoise(doc, deadline);
  const std::optional<NodeId> container = pickContainer(doc, deadline);
  // Each stage is followed by a deadline check; nullopt makes extractFromPage report the page as
  // unreadable.
  if (deadline.passed()) return std::nullopt;
  // Without a container the story is empty, the word count below is 0, and the page fails as
  // notAnArticle.
  std::string html = container ? extractBlocks(doc, *container) : std::string();
  if (deadline.passed()) return std::nullopt;

  record.wordCount = countWords(news::stripHTML(html));
  // With tags stripped, 59 words fail and 60 pass; 60 words give 60 / 220 rounded down, raised to
  // 1 minute.
  if (record.wordCount < kMinArticleWords) {
    failRead(record, "notAnArticle",
             "That page is mostly navigation rather than an article. Try opening the original.");
    return record;
  }
  record.content = std::move(html);
  record.readable = true;
  record.readMinutes = readingMinutes(record.wordCount);
  // Only an article's description is stripped and shortened; a notAnArticle record keeps it as the
  // meta gave it.
  if (!record.description.empty()) {
    record.description = news::clampSummary(news::stripHTML(record.description), kMaxDescription);
  }
  return record;
}

// The page's texts were measured as it wrote them; what is written out is
// UTF-8.
void repairTexts(ArticleRead& record) {
  for (std::string* field : {&record.finalUrl, &record.title, &record.description, &record.siteName, &record.author,
                             &record.published, &record.leadImage, &record.content}) {
    // Only fields that are not valid UTF-8 are rewritten, after every length rule has measured the
    // page's own bytes.
    if (!text::isValidUtf8(*field)) *field = text::repairUtf8(*field);
  }
}

}  // namespace

ArticleRead extractFromPage(ArticleRead record, std::string_view page, const std::string& address,
                            const ParseLimits& limits, const Clock& clock) {
  // One deadline covers the parse and every later stage, so timeBudget bounds the whole
  // extraction.
  const Deadline deadline(clock, limits.timeBudget);
  std::optional<ArticleRead> read = readPage(record, page, address, limits, deadline);
  // The untouched incoming record is failed, so nothing read before the deadline passed is kept.
  if (!read) {
    failRead(record, "unreadable", "The page could not be read.");
    return record;
  }
  repairTexts(*read);
  return std::move(*read);
}

}  // namespace pelora::reader
