/*
 * Walks a page from one '<' to the next with a single cursor, pos_, which next, readAttributes and
 * skipRawText all move forward. next returns each start or end tag with its name, gumbo tag and
 * attribute count. It steps over comments, doctypes, bogus comments and, in foreign content, CDATA
 * sections. After a start tag the caller decides whether the element holds raw text; if it does,
 * the caller calls skipRawText before the next call to next, so that text is never scanned for
 * tags. endTagFrom, isEndTagOf and scriptEnd only look ahead and leave pos_ alone.
 */
#include "reader/tag_scanner.h"

#include "core/text.h"

namespace pelora::reader {

namespace {

// A tag or attribute name ends at ASCII white space, '/' or '>'. Callers also stop at the end of
// the page.
bool endsName(char c) {
  return text::isAsciiSpace(c) || c == '/' || c == '>';
}

}  // namespace

// Each pass of the loop handles one '<'. Constructs that are not tags set pos_ past themselves and
// continue, so the result is the first real tag at or after pos_.
std::optional<ScannedTag> TagScanner::next(bool foreignContent) {
  const size_t size = html_.size();
  for (;;) {
    const size_t lt = html_.find('<', pos_);
    // A '<' that is the last byte of the page has nothing after it and cannot open anything.
    if (lt == std::string_view::npos || lt + 1 >= size) {
      pos_ = size;
      return std::nullopt;
    }
    // When the '<' is only text, pos_ stays just after it, so the next search resumes there: in "a
    // < b" it resumes at the space.
    pos_ = lt + 1;
    const char c = html_[pos_];
    if (c == '!') {
      if (html_.substr(lt, 4) == "<!--") {
        // "<!-->" and "<!--->" are whole comments; otherwise up to "-->" or
        // "--!>", with any number of dashes before them.
        size_t at = lt + 4;
        // For "<!-->", `at` points at '>' and pos_ becomes lt + 5. For "<!--->", `at` sees "->"
        // and pos_ becomes lt + 6.
        if (html_.substr(at, 1) == ">" || html_.substr(at, 2) == "->") {
          pos_ = at + (html_[at] == '>' ? 1 : 2);
          continue;
        }
        // Finds each "--" and swallows any further dashes, so in "<!-- a --->" the '>' after "---"
        // closes the comment. A run not followed by '>' or "!>" resumes the search after its
        // dashes.
        for (;;) {
          const size_t dashes = html_.find("--", at);
          // An unclosed comment swallows the rest of the page.
          if (dashes == std::string_view::npos) {
            pos_ = size;
            break;
          }
          size_t after = dashes + 2;
          while (after < size && html_[after] == '-') ++after;
          if (html_.substr(after, 1) == ">" || html_.substr(after, 2) == "!>") {
            pos_ = after + (html_[after] == '>' ? 1 : 2);
            break;
          }
          at = after;
        }
        continue;
      }
      // Outside foreign content, "<![CDATA[" falls through to the bogus-comment case below and
      // ends at its first '>'.
      if (foreignContent && html_.substr(lt, 9) == "<![CDATA[") {
        const size_t close = html_.find("]]>", lt + 9);
        pos_ = close == std::string_view::npos ? size : close + 3;
        continue;
      }
    }
    if (c == '!' || c == '?') {  // doctypes and bogus comments end at the first '>'
      const size_t close = html_.find('>', pos_);
      pos_ = close == std::string_view::npos ? size : close + 1;
      continue;
    }
    ScannedTag tag;
    tag.begin = lt;
    size_t nameStart = pos_;
    // An end tag: its name starts after the '/', and tag.begin still points at the '<'.
    if (c == '/') {
      nameStart = pos_ + 1;
      if (nameStart >= size) {
        pos_ = size;
        return std::nullopt;
      }
      if (html_[nameStart] == '>') {  // "</>" is dropped
        pos_ = nameStart + 1;
        continue;
      }
      if (!text::isAsciiAlpha(html_[nameStart])) {  // a bogus comment up to '>'
        const size_t close = html_.find('>', nameStart);
        pos_ = close == std::string_view::npos ? size : close + 1;
        continue;
      }
      tag.end = true;
    } else if (!text::isAsciiAlpha(c)) {
      continue;  // a '<' of the text
    }
    size_t nameEnd = nameStart;
    while (nameEnd < size && !endsName(html_[nameEnd])) ++nameEnd;
    // The name is a view into the page in the case it was written. gumbo_tagn_enum maps it to a
    // GumboTag.
    tag.name = html_.substr(nameStart, nameEnd - nameStart);
    tag.tag = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
    // readAttributes continues from just after the name.
    pos_ = nameEnd;
    if (!readAttributes(tag)) {  // a tag the page ends inside is not emitted
      pos_ = size;
      return std::nullopt;
    }
    return tag;
  }
}

// Only counts attributes and records no names or values. A '/' that is not followed by '>' is
// skipped, so "<br / >" is not self-closing.
bool TagScanner::readAttributes(ScannedTag& tag) {
  const size_t size = html_.size();
  auto skipSpace = [&] {
    while (pos_ < size && text::isAsciiSpace(html_[pos_])) ++pos_;
  };
  for (;;) {
    skipSpace();
    if (pos_ >= size) return false;
    if (html_[pos_] == '>') {
      ++pos_;
      return true;
    }
    if (html_[pos_] == '/') {
      ++pos_;
      if (pos_ < size && html_[pos_] == '>') {
        tag.selfClosing = true;
        ++pos_;
        return true;
      }
      continue;
    }
    // An attribute name: its first character may be anything, '=' too.
    ++tag.attributes;
    // Consumes the first character unconditionally, so a leading '=' (as in "<a =x>") becomes part
    // of the name.
    ++pos_;
    while (pos_ < size && !endsName(html_[pos_]) && html_[pos_] != '=') ++pos_;
    skipSpace();
    // An attribute without '=' has no value and the loop moves on, so "<input disabled>" counts
    // one attribute.
    if (pos_ >= size || html_[pos_] != '=') continue;
    ++pos_;
    skipSpace();
    if (pos_ >= size) return false;
    // When '>' follows '=', the value is empty and the next pass ends the tag.
    const char quote = html_[pos_];
    // A quoted value runs to the matching quote, so the '>' in title="a>b" does not end the tag.
    // An unclosed quote leaves the tag unfinished.
    if (quote == '"' || quote == '\'') {
      const size_t close = html_.find(quote, pos_ + 1);
      if (close == std::string_view::npos) return false;
      pos_ = close + 1;
    } else if (quote != '>') {  // unquoted, up to white space or '>'
      while (pos_ < size && !text::isAsciiSpace(html_[pos_]) && html_[pos_] != '>') ++pos_;
    }
  }
}

// `after` must lie inside the page because html_[after] is read. For at = 10 and "title", after =
// 17, and "</title" at the very end of the page does not match.
bool TagScanner::isEndTagOf(size_t at, std::string_view name) const {
  const size_t after = at + 2 + name.size();
  return after < html_.size() && html_.substr(at, 2) == "</" &&
         text::equalsIgnoreAsciiCase(html_.substr(at + 2, name.size()), name) && endsName(html_[after]);
}

size_t TagScanner::endTagFrom(size_t from, std::string_view name) const {
  // After a miss the search moves two bytes on, since no other "</" can begin inside that "</".
  for (size_t lt = html_.find("</", from); lt != std::string_view::npos; lt = html_.find("</", lt + 2)) {
    if (isEndTagOf(lt, name)) return lt;
  }
  return std::string_view::npos;
}

// Script text ends at "</script" except inside "<!--" … "-->" after a
// "<script" there, where "</script" only leaves that inner part.
size_t TagScanner::scriptEnd(size_t from) const {
  // Plain is script text proper. Escaped is inside "<!--". DoubleEscaped follows a "<script"
  // inside that escape, where "</script" only returns to Escaped.
  enum class State { Plain, Escaped, DoubleEscaped } state = State::Plain;
  constexpr std::string_view kScript = "script";
  size_t pos = from;
  for (;;) {
    // Dashes matter only once escaped, so Plain searches for '<' alone.
    const size_t at = state == State::Plain ? html_.find('<', pos) : html_.find_first_of("<-", pos);
    if (at == std::string_view::npos) return at;
    pos = at + 1;
    if (html_[at] == '-') {
      // "-->" closes the escape from either escaped state.
      if (html_.substr(at, 3) == "-->") {
        state = State::Plain;
        pos = at + 3;
      }
      continue;
    }
    if (isEndTagOf(at, kScript)) {
      // In "<!--<script>x</script>y</script>", the first "</script" goes back to Escaped and the
      // second one is returned.
      if (state != State::DoubleEscaped) return at;
      state = State::Escaped;
      pos = at + 2 + kScript.size();
    } else if (state == State::Plain && html_.substr(at, 4) == "<!--") {
      state = State::Escaped;
      pos = at + 2;  // its dashes may close it at once: "<!-->"
    } else if (state == State::Escaped && at + 1 + kScript.size() < html_.size() &&
               text::equalsIgnoreAsciiCase(html_.substr(at + 1, kScript.size()), kScript) &&
               endsName(html_[at + 1 + kScript.size()])) {
      // "<script" needs a name-ending character after it, so "<scripts" does not double-escape.
      state = State::DoubleEscaped;
    }
  }
}

// Searches from pos_, which is just past the start tag. With no end tag, or for plaintext, the
// text runs to the end of the page and endTag stays empty.
RawTextEnd TagScanner::skipRawText(std::string_view name, RawText kind) {
  const size_t end = kind == RawText::ToTheEnd ? std::string_view::npos
                     : kind == RawText::Script ? scriptEnd(pos_)
                                               : endTagFrom(pos_, name);
  if (end == std::string_view::npos) {
    pos_ = html_.size();
    return {html_.size(), std::nullopt};
  }
  // Moves past "</" and the name. readAttributes then steps over whatever the end tag carries, up
  // to its '>', into a throwaway ScannedTag.
  pos_ = end + 2 + name.size();
  ScannedTag endTag;
  // If the page ends inside the end tag, pos_ goes to the end, but the tag's offset is still
  // reported.
  if (!readAttributes(endTag)) pos_ = html_.size();
  return {end, end};
}

}  // namespace pelora::reader
