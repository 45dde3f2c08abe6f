/*
 * Runs the tag scanner over a page, feeding each tag to OpenElements and stopping as soon as the
 * attribute or work limit is passed; the PageScan returned holds the totals, the verdict and the
 * offsets of noscript start tags. The raw text of HTML elements is skipped, so markup inside it is
 * never counted. Each noscript's start and end tag names are overwritten in the buffer with
 * noframes, whose equal length keeps every offset valid.
 */
#include "reader/page_scan.h"

#include <optional>
#include <string_view>

#include "core/text.h"
#include "reader/open_elements.h"
#include "reader/tag_scanner.h"

namespace pelora::reader {

namespace {

constexpr std::string_view kNoscript = "noscript";
constexpr std::string_view kNoframes = "noframes";  // as long as "noscript"

// The kind of raw text the scanner skips after each tag; other tags get none.
std::optional<RawText> rawTextOf(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA: return RawText::Escapable;
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT: return RawText::Plain;
    case GUMBO_TAG_SCRIPT: return RawText::Script;
    case GUMBO_TAG_PLAINTEXT: return RawText::ToTheEnd;
    default: return std::nullopt;
  }
}

// Overwrites exactly eight characters at nameAt, so nothing after them moves.
void rename(std::string& html, size_t nameAt) {
  html.replace(nameAt, kNoframes.size(), kNoframes);
}

// Inside the noscript text, an end tag of noframes would end it early.
void hideNoframesEndTags(std::string& html, size_t from, size_t to) {
  // Turns the '/' of each </noframes followed by a space, '/' or '>' into a space; a match with no
  // character left after it ends the search.
  for (size_t at = html.find("</", from); at != std::string::npos && at < to; at = html.find("</", at + 2)) {
    const size_t after = at + 2 + kNoframes.size();
    if (after >= html.size()) break;
    const char next = html[after];
    if (text::equalsIgnoreAsciiCase(std::string_view(html).substr(at + 2, kNoframes.size()), kNoframes) &&
        (text::isAsciiSpace(next) || next == '/' || next == '>')) {
      html[at + 1] = ' ';  // "< noframes" is text
    }
  }
}

}  // namespace

PageScan scanPage(std::string& html, uint64_t maxWork, uint32_t maxAttributes) {
  PageScan scan;
  TagScanner scanner(html);
  OpenElements open;
  // Records the totals at every check; too many attributes takes precedence over too much work
  // when both limits are passed.
  auto over = [&] {
    scan.work = open.work();
    scan.mostAttributes = open.mostAttributes();
    if (scan.mostAttributes > maxAttributes) {
      scan.verdict = PageScan::Verdict::TooManyAttributes;
    } else if (scan.work > maxWork) {
      scan.verdict = PageScan::Verdict::TooMuchWork;
    }
    return scan.verdict != PageScan::Verdict::Readable;
  };
  while (std::optional<ScannedTag> tag = scanner.next(open.inForeignContent())) {
    if (tag->end) {
      open.end(*tag);
      if (over()) return scan;
      continue;
    }
    const OpenElements::Inserted inserted = open.start(*tag);
    if (over()) return scan;
    const std::optional<RawText> raw = rawTextOf(tag->tag);
    // Text is skipped only for raw-text tags inserted as HTML; a title inside SVG, or a style
    // ignored in select mode, stays markup.
    if (inserted != OpenElements::Inserted::Html || !raw) continue;
    const bool noscript = tag->tag == GUMBO_TAG_NOSCRIPT;
    const size_t textStart = scanner.position();
    const RawTextEnd end = scanner.skipRawText(noscript ? kNoscript : tag->name, *raw);
    if (end.endTag) open.endRawText();
    // The skip found the end tag under the noscript name, so the renaming comes after it; the
    // hidden end tags all lie behind the scanner's position.
    if (noscript) {
      rename(html, tag->begin + 1);
      scan.noscripts.push_back(static_cast<uint32_t>(tag->begin));
      hideNoframesEndTags(html, textStart, end.textEnd);
      if (end.endTag) rename(html, *end.endTag + 2);
    }
  }
  // Records the totals at the end of the page, including when no tag was found.
  over();
  return scan;
}

}  // namespace pelora::reader
