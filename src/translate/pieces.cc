/*
 * Cuts a story body for translation. splitParagraphs breaks it at line-break runs;
 * splitForTranslation then separates each paragraph's text from its story tags; chunkParagraph
 * packs whole sentences into pieces of at most kMaxPiece bytes and falls back to cutPoint for
 * longer runs. Each piece carries the bytes that followed it as its separator, so joinSegs gives
 * back the body byte for byte. safeForMarkup reuses the same tag list through storyTagAt, and
 * isTranslatable judges short texts on its own.
 */
#include "translate/pieces.h"

#include <array>

#include "core/html_entities.h"
#include "core/text.h"

namespace pelora::translate {

namespace {

// Matched as exact bytes, so any other spelling, attribute or spacing is text. No entry is a
// prefix of another, so the order of the list does not change which one matches.
constexpr std::array<std::string_view, 13> kStoryTags = {
    "<p>",  "<p class='cap'>", "</p>", "<pre>", "</pre>", "<blockquote>", "</blockquote>",
    "<h2>", "</h2>",           "<h3>", "</h3>", "<h4>",   "</h4>",
};

bool isSentenceMark(char c) {
  return c == '.' || c == '!' || c == '?';
}

// The position of the "&" of a character reference that `cut` falls inside
// ("&am|p;", "&#3|9;"), or npos.
size_t referenceAround(std::string_view s, size_t cut) {
  // The '&' must be at most 32 bytes back and the ';' within 32 bytes of it, with only letters,
  // digits or '#' on both sides of the cut. For "&am|p;" this gives the '&'; a '&' followed by a
  // space gives npos.
  constexpr size_t kLongestReference = 32;
  const size_t from = cut > kLongestReference ? cut - kLongestReference : 0;
  const size_t amp = s.rfind('&', cut - 1);
  if (amp == std::string_view::npos || amp < from) return std::string_view::npos;
  for (size_t i = amp + 1; i < cut; ++i) {
    if (!text::isAsciiAlpha(s[i]) && !text::isAsciiDigit(s[i]) && s[i] != '#') return std::string_view::npos;
  }
  const size_t semicolon = s.find(';', cut);
  if (semicolon == std::string_view::npos || semicolon - amp > kLongestReference) return std::string_view::npos;
  for (size_t i = cut; i < semicolon; ++i) {
    if (!text::isAsciiAlpha(s[i]) && !text::isAsciiDigit(s[i]) && s[i] != '#') return std::string_view::npos;
  }
  return amp;
}

// Where to end a piece of at most `limit` bytes of `s` (longer than limit):
// at a character boundary, before a tag or character reference the cut would
// fall into.
size_t cutPoint(std::string_view s, size_t limit) {
  size_t cut = text::utf8Boundary(s, limit);
  if (cut == 0) cut = limit;  // no boundary in reach (not UTF-8): cut where asked
  // Requiring amp > 0 keeps the cut from becoming 0, which would yield an empty piece. A reference
  // at the very start is cut where it falls.
  if (const size_t amp = referenceAround(s, cut); amp != std::string_view::npos && amp > 0) cut = amp;
  // Only the last '<' before the cut matters. If its '>' lies before the cut, the tag is whole;
  // otherwise the piece ends before the '<'. Example: 400 letters then "<b class=x>" with limit
  // 410 puts '>' at 410, not before the cut, so the piece ends at 400.
  const size_t open = s.rfind('<', cut - 1);
  if (open == std::string_view::npos) return cut;
  const size_t close = s.find('>', open);
  if (close != std::string_view::npos && close < cut) return cut;  // the last tag ends before the cut
  if (open > 0) return open;
  // A tag longer than the limit at the start: kept whole when it closes
  // within twice the limit (anything longer is no tag worth keeping).
  return close != std::string_view::npos && close < 2 * limit ? close + 1 : cut;
}

// Appends the chunks of `text` as pieces without separators.
void addText(std::vector<Seg>& out, std::string_view text) {
  if (text.empty()) return;
  // Each run of text is chunked on its own, so sentences never pack across a story tag.
  for (std::string& chunk : chunkParagraph(text, kMaxPiece)) out.push_back(Seg{std::move(chunk), ""});
}

// Appends `sep` after the last piece (a leading separator gets an empty piece).
void addSep(std::vector<Seg>& out, std::string_view sep) {
  if (sep.empty()) return;
  if (out.empty()) out.push_back(Seg{});
  out.back().sep += sep;
}

}  // namespace

bool isTranslatable(std::string_view raw) {
  // Counts come from the trimmed text. A negative decode result counts as a character but as
  // neither Latin nor Arabic. Example: 13 Latin against 5 code points in U+0600 to U+06FF passes,
  // while 8 against 10 fails.
  const std::string_view s = text::trimUnicode(raw);
  if (s.size() > kMaxTranslatableBytes) return false;
  size_t chars = 0;
  int latin = 0;
  int arabic = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const int32_t cp = text::decodeUtf8(s, pos);
    ++chars;
    if (cp >= 0 && cp < 0x80 && (text::isAsciiAlpha(char(cp)) || text::isAsciiDigit(char(cp)))) {
      ++latin;
    } else if (cp >= 0x0600 && cp <= 0x06FF) {
      ++arabic;
    }
  }
  if (chars < kMinTranslatableChars) return false;
  return latin >= arabic && latin >= kMinLatin;
}

std::vector<Para> splitParagraphs(std::string_view body) {
  std::vector<Para> out;
  size_t start = 0;
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\n') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < body.size() && (body[j] == '\n' || body[j] == '\r')) ++j;
    out.push_back(Para{std::string(body.substr(start, i - start)), std::string(body.substr(i, j - i))});
    start = j;
    i = j;
  }
  // An empty body still yields one empty paragraph, and a trailing break run leaves no empty
  // paragraph after it.
  if (start < body.size() || out.empty()) out.push_back(Para{std::string(body.substr(start)), ""});
  return out;
}

std::vector<std::string> splitSentencesKeepSep(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!isSentenceMark(text[i]) || text[i + 1] != ' ') continue;
    size_t end = i + 1;
    while (end < text.size() && text[end] == ' ') ++end;
    out.emplace_back(text.substr(start, end - start));
    start = end;
    // i lands on the last space, so the loop's ++i resumes at the first byte of the next sentence.
    i = end - 1;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  if (out.empty()) out.emplace_back(text);
  return out;
}

std::vector<std::string> chunkParagraph(std::string_view paragraph, size_t limit) {
  if (paragraph.size() <= limit) return {std::string(paragraph)};
  std::vector<std::string> packed;
  std::string current;
  for (std::string& sentence : splitSentencesKeepSep(paragraph)) {
    // A sentence longer than the limit still starts a piece of its own and is cut in the second
    // pass. Example: four 200-byte sentences and 100 more bytes pack as 400, 400, 100.
    if (!current.empty() && current.size() + sentence.size() > limit) {
      packed.push_back(current);
      current.clear();
    }
    current += sentence;
  }
  if (!current.empty() || packed.empty()) packed.push_back(std::move(current));

  std::vector<std::string> out;
  for (std::string& piece : packed) {
    std::string_view rest = piece;
    while (rest.size() > limit) {
      const size_t cut = cutPoint(rest, limit);
      out.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    // A piece that needed no cut is moved whole rather than copied from the view.
    if (rest.size() == piece.size()) {
      out.push_back(std::move(piece));
    } else if (!rest.empty()) {
      out.emplace_back(rest);
    }
  }
  return out;
}

std::vector<Seg> splitForTranslation(std::string_view body) {
  std::vector<Seg> out;
  for (const Para& para : splitParagraphs(body)) {
    std::string_view text = para.text;
    size_t start = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
      const size_t tag = storyTagAt(text, i);
      if (tag == 0) {
        ++i;
        continue;
      }
      addText(out, text.substr(start, i - start));
      addSep(out, text.substr(i, tag));
      i += tag;
      start = i;
    }
    addText(out, text.substr(start));
    addSep(out, para.sep);
  }
  return out;
}

std::string joinSegs(const std::vector<Seg>& pieces) {
  size_t size = 0;
  for (const Seg& s : pieces) size += s.text.size() + s.sep.size();
  std::string out;
  out.reserve(size);
  for (const Seg& s : pieces) {
    out += s.text;
    out += s.sep;
  }
  return out;
}

std::string plainText(std::string_view piece) {
  return html::decodeEntities(piece);
}

std::string markupText(std::string_view translated) {
  return html::escapeText(translated);
}

size_t storyTagAt(std::string_view body, size_t pos) {
  const std::string_view rest = body.substr(pos);
  for (std::string_view tag : kStoryTags) {
    if (rest.starts_with(tag)) return tag.size();
  }
  return 0;
}

std::string safeForMarkup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t lt = body.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(body.substr(pos));
      break;
    }
    out.append(body.substr(pos, lt - pos));
    if (const size_t tag = storyTagAt(body, lt); tag > 0) {
      out.append(body.substr(lt, tag));
      pos = lt + tag;
    } else {
      // Only '<' is escaped. "&lt;" holds no '<', so a second pass changes nothing.
      out += "&lt;";
      pos = lt + 1;
    }
  }
  return out;
}

}  // namespace pelora::translate
