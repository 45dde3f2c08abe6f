// The lenient XML token reader. Text is handed out as a view into the
// document whenever it holds nothing to decode; only text with '&', '\r' or
// bytes above 0x7F is copied into scratch space, and only once text() asks
// for it. Attribute values likewise wait for attributes().
#include "news/xml_reader.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/html_entities.h"
#include "core/text.h"

namespace pelora::news {

namespace {

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
}
constexpr bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
// Byte classes for scanning tags: white space, and the bytes that end a name.
enum : uint8_t { kSpace = 1, kEndsName = 2 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\n', '\t', '\r', '\f'}) t[c] = kSpace | kEndsName;
  for (unsigned char c : {'>', '/', '='}) t[c] = kEndsName;
  return t;
}();
constexpr bool endsName(char c) {
  return kByteClass[static_cast<unsigned char>(c)] & kEndsName;
}
constexpr bool isSpaceByte(char c) {
  return kByteClass[static_cast<unsigned char>(c)] & kSpace;
}

constexpr bool isAlnum(char c) {
  return text::isAsciiAlpha(c) || text::isAsciiDigit(c);
}

// Whether the '<' at s[i] opens markup rather than standing as a character.
inline bool opensMarkup(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return false;
  const unsigned char c = static_cast<unsigned char>(s[i + 1]);
  if (c == '!' || c == '?') return true;
  if (c == '/') return i + 2 < s.size() && isNameStart(static_cast<unsigned char>(s[i + 2]));
  return isNameStart(c);
}

// The length of the valid UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
constexpr bool isSpecial(unsigned char c) {
  return c == '&' || c == '\r' || c >= 0x80;
}

// The first '<' in [p, end) (or end), noting in `special` whether a byte that
// needs decoding ('&', '\r', or above 0x7F) comes before it. Sixteen bytes at
// a time where SSE2 is there: this loop is where the reader spends its time.
const char* scanText(const char* p, const char* end, bool& special) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ltMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)));
    const unsigned specialMask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, cr)), v)));
    if (ltMask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ltMask));
      special |= (specialMask & ((1u << at) - 1)) != 0;
      return p + at;
    }
    special |= specialMask != 0;
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '<') return p;
    special |= isSpecial(c);
  }
  return end;
}

// The length of the run at the start of [p, end) free of '&', '\r' and bytes
// above 0x7F.
size_t plainRun(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, cr)), v)));
    if (mask != 0) return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < end && !isSpecial(static_cast<unsigned char>(*p))) ++p;
  return static_cast<size_t>(p - start);
}

// Whether a text or attribute value must be copied: it holds an entity
// (when decoded), a '\r', or a byte that is not valid UTF-8.
bool needsCopy(std::string_view s, bool entities) {
  const char* const end = s.data() + s.size();
  size_t i = plainRun(s.data(), end);
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r' || (c == '&' && entities)) return true;
    if (c >= 0x80) {
      const size_t len = text::utf8SequenceLength(s, i);
      if (len == 0) return true;
      i += len;
    } else {
      ++i;
    }
    i += plainRun(s.data() + i, end);
  }
  return false;
}

// A character reference closed by ';' ("&name;" with a known name,
// "&#digits;", "&#xhex;"): its length (0 when raw[i] == '&' starts none) and,
// for a name, its value. A reference without ';' is text, as XML has it: the
// bare "&section=world" of a sloppy feed's link stays as written, not a
// section sign and "ion".
struct ClosedReference {
  size_t length = 0;
  std::string_view namedValue;
};

ClosedReference closedReference(std::string_view raw, size_t i) {
  size_t p = i + 1;
  const size_t n = raw.size();
  if (p < n && raw[p] == '#') {
    ++p;
    const bool hex = p < n && (raw[p] == 'x' || raw[p] == 'X');
    if (hex) ++p;
    const size_t digits = p;
    while (p < n && (text::isAsciiDigit(raw[p]) ||
                     (hex && ((raw[p] >= 'a' && raw[p] <= 'f') || (raw[p] >= 'A' && raw[p] <= 'F'))))) {
      ++p;
    }
    return {p > digits && p < n && raw[p] == ';' ? p + 1 - i : 0, {}};
  }
  while (p < n && isAlnum(raw[p])) ++p;
  if (p == i + 1 || p >= n || raw[p] != ';') return {};
  const std::string_view value = html::namedEntity(raw.substr(i + 1, p - i - 1));
  return {value.empty() ? 0 : p + 1 - i, value};
}

// Appends `raw` decoded: character references closed by ';' (when
// `entities`), "\r\n" and "\r" as "\n", invalid UTF-8 bytes as U+FFFD.
void decodeInto(std::string_view raw, bool entities, std::string& out) {
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '&' && entities) {
      if (const ClosedReference reference = closedReference(raw, i); reference.length > 0) {
        // A name's value is the one html::decodeReferenceAt gives "&name;":
        // every name has a ';' form, which both take first.
        if (!reference.namedValue.empty()) {
          out.append(reference.namedValue);
        } else {
          size_t at = 0;
          html::decodeReferenceAt(raw.substr(i, reference.length), at, out);
        }
        i += reference.length;
      } else {
        out.push_back('&');
        ++i;
      }
      continue;
    }
    if (c == '\r') {
      out.push_back('\n');
      ++i;
      if (i < n && raw[i] == '\n') ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t len = text::utf8SequenceLength(raw, i);
      if (len == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(raw.substr(i, len));
        i += len;
      }
      continue;
    }
    const size_t j = i + 1 + plainRun(raw.data() + i + 1, raw.data() + n);
    out.append(raw.substr(i, j - i));
    i = j;
  }
}

bool acceptedEncoding(std::string_view name) {
  for (std::string_view ok : {"utf-8", "utf8", "us-ascii", "ascii"}) {
    if (text::equalsIgnoreAsciiCase(name, ok)) return true;
  }
  return false;
}

// The value of the pseudo-attribute `key` in an XML declaration's content.
std::string_view declarationValue(std::string_view content, std::string_view key) {
  size_t at = content.find(key);
  while (at != std::string_view::npos) {
    size_t p = at + key.size();
    while (p < content.size() && isSpace(content[p])) ++p;
    if (p < content.size() && content[p] == '=') {
      ++p;
      while (p < content.size() && isSpace(content[p])) ++p;
      if (p < content.size() && (content[p] == '"' || content[p] == '\'')) {
        const size_t close = content.find(content[p], p + 1);
        if (close != std::string_view::npos) return content.substr(p + 1, close - p - 1);
      }
      return {};
    }
    at = content.find(key, at + 1);
  }
  return {};
}

// The end of the name that starts at doc[p] (the first byte that ends a
// name), with the offset of the name's first ':' in `colon` (npos: none).
// Sixteen bytes at a time where SSE2 is there, looking for the bytes of
// kByteClass that end a name.
size_t scanName(std::string_view doc, size_t p, size_t& colon) {
  const size_t start = p;
  colon = std::string_view::npos;
#if defined(__SSE2__)
  while (doc.size() - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + p));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i space =
        _mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(_mm_or_si128(is('\t'), is('\r')), is('\f')));
    const __m128i ends = _mm_or_si128(space, _mm_or_si128(_mm_or_si128(is('>'), is('/')), is('=')));
    const unsigned endMask = static_cast<unsigned>(_mm_movemask_epi8(ends));
    const unsigned before = endMask != 0 ? (1u << __builtin_ctz(endMask)) - 1 : 0xFFFFu;
    const unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(is(':'))) & before;
    if (colons != 0 && colon == std::string_view::npos)
      colon = p - start + static_cast<unsigned>(__builtin_ctz(colons));
    if (endMask != 0) return p + static_cast<unsigned>(__builtin_ctz(endMask));
    p += 16;
  }
#endif
  for (; p < doc.size() && !endsName(doc[p]); ++p) {
    if (doc[p] == ':' && colon == std::string_view::npos) colon = p - start;
  }
  return p;
}

// xmlLocalName, the first ':' already found.
std::string_view localName(std::string_view qualified, size_t colon) {
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= qualified.size()) return qualified;
  return qualified.substr(colon + 1);
}

}  // namespace

std::string_view xmlLocalName(std::string_view qualified) {
  return localName(qualified, qualified.find(':'));
}

XmlReader::XmlReader(std::string_view document) : doc_(document) {
  if (doc_.starts_with("\xEF\xBB\xBF")) {
    pos_ = 3;
  } else if (doc_.starts_with("\xFE\xFF") || doc_.starts_with("\xFF\xFE")) {
    fail("encoding \"UTF-16\" is not supported");
  }
}

bool XmlReader::fail(std::string message) {
  if (!error_) error_ = Error(std::move(message));
  finished_ = true;
  pendingClose_ = false;
  token_ = XmlToken{};
  return false;
}

const XmlToken& XmlReader::next() {
  if (pendingClose_) {
    if (open_.size() > closeTo_) {
      token_ = XmlToken{XmlTokenKind::endElement, open_.back().local};
      open_.pop_back();
      return token_;
    }
    pendingClose_ = false;
  }
  while (!finished_ && pos_ < doc_.size()) {
    if (doc_[pos_] == '<' && opensMarkup(doc_, pos_)) {
      if (readMarkup()) return token_;
      continue;
    }
    // Character data up to the next '<' that opens markup.
    const char* const begin = doc_.data();
    const char* const last = begin + doc_.size();
    bool special = isSpecial(static_cast<unsigned char>(doc_[pos_]));
    const char* p = begin + pos_ + 1;
    for (;;) {
      p = scanText(p, last, special);
      if (p == last || opensMarkup(doc_, static_cast<size_t>(p - begin))) break;
      ++p;
    }
    const size_t end = static_cast<size_t>(p - begin);
    const std::string_view raw = doc_.substr(pos_, end - pos_);
    pos_ = end;
    emitText(raw, true, special);
    return token_;
  }
  if (!finished_) {
    finished_ = true;
    if (!open_.empty()) fail("unexpected end of input: <" + std::string(open_.back().qualified) + "> not closed");
  }
  token_ = XmlToken{};
  return token_;
}

void XmlReader::emitText(std::string_view raw, bool decodeEntities, bool needsWork) {
  token_ = XmlToken{XmlTokenKind::text, {}};
  rawText_ = raw;
  textEntities_ = decodeEntities;
  textNeedsWork_ = needsWork;
  text_.reset();
}

std::string_view XmlReader::text() {
  if (token_.kind != XmlTokenKind::text) return {};
  if (!text_) {
    text_ = rawText_;
    if (textNeedsWork_ && needsCopy(rawText_, textEntities_)) {
      textScratch_.clear();
      decodeInto(rawText_, textEntities_, textScratch_);
      text_ = textScratch_;
    }
  }
  return *text_;
}

std::span<const XmlAttribute> XmlReader::attributes() {
  if (token_.kind != XmlTokenKind::startElement) return {};
  if (!attributesDecoded_) decodeAttributes();
  return attributes_;
}

bool XmlReader::readMarkup() {
  const char c = doc_[pos_ + 1];
  if (c == '/') return readEndTag();
  if (c == '?') return readProcessingInstruction();
  if (c == '!') {
    const std::string_view rest = doc_.substr(pos_);
    if (rest.starts_with("<!--")) return skipComment();
    if (rest.starts_with("<![CDATA[")) return readCData();
    return skipDirective();
  }
  return readStartTag(pos_ + 1);
}

bool XmlReader::readStartTag(size_t nameStart) {
  const size_t n = doc_.size();
  size_t colon;
  size_t p = scanName(doc_, nameStart, colon);
  const std::string_view qualified = doc_.substr(nameStart, p - nameStart);
  const std::string_view local = localName(qualified, colon);
  rawAttributes_.clear();
  bool selfClosing = false;
  for (;;) {
    while (p < n && isSpaceByte(doc_[p])) ++p;
    if (p >= n) return fail("unexpected end of input inside the tag <" + std::string(qualified) + ">");
    const char c = doc_[p];
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      if (p + 1 < n && doc_[p + 1] == '>') {
        selfClosing = true;
        p += 2;
        break;
      }
      ++p;
      continue;
    }
    const size_t attrStart = p;
    size_t attrColon;
    p = scanName(doc_, p, attrColon);
    if (p == attrStart) {  // a stray '='
      ++p;
      continue;
    }
    const std::string_view attrName = localName(doc_.substr(attrStart, p - attrStart), attrColon);
    size_t q = p;
    while (q < n && isSpace(doc_[q])) ++q;
    std::string_view raw;
    if (q < n && doc_[q] == '=') {
      ++q;
      while (q < n && isSpace(doc_[q])) ++q;
      if (q >= n) return fail("unexpected end of input inside the tag <" + std::string(qualified) + ">");
      if (doc_[q] == '"' || doc_[q] == '\'') {
        const size_t close = doc_.find(doc_[q], q + 1);
        if (close == std::string_view::npos) {
          return fail("unexpected end of input inside the tag <" + std::string(qualified) + ">");
        }
        raw = doc_.substr(q + 1, close - q - 1);
        p = close + 1;
      } else {
        const size_t valueStart = q;
        while (q < n && !isSpace(doc_[q]) && doc_[q] != '>') ++q;
        raw = doc_.substr(valueStart, q - valueStart);
        p = q;
      }
    }
    rawAttributes_.push_back(RawAttribute{attrName, raw, std::string_view::npos, 0});
  }
  pos_ = p;
  attributesDecoded_ = false;

  if (open_.size() >= kMaxDepth) return fail("elements nested too deeply");
  open_.push_back(OpenElement{qualified, local});
  token_ = XmlToken{XmlTokenKind::startElement, local};
  if (selfClosing) {
    pendingClose_ = true;
    closeTo_ = open_.size() - 1;
  }
  return true;
}

void XmlReader::decodeAttributes() {
  // Decode the values that need it, then hand out views (the scratch space
  // is complete by then, so the views stay valid).
  attrScratch_.clear();
  for (RawAttribute& a : rawAttributes_) {
    if (!needsCopy(a.raw, true)) continue;
    a.decodedAt = attrScratch_.size();
    decodeInto(a.raw, true, attrScratch_);
    a.decodedLength = attrScratch_.size() - a.decodedAt;
  }
  attributes_.clear();
  for (const RawAttribute& a : rawAttributes_) {
    const std::string_view value = a.decodedAt == std::string_view::npos
                                       ? a.raw
                                       : std::string_view(attrScratch_).substr(a.decodedAt, a.decodedLength);
    attributes_.push_back(XmlAttribute{a.name, value});
  }
  attributesDecoded_ = true;
}

bool XmlReader::readEndTag() {
  const size_t n = doc_.size();
  const size_t nameStart = pos_ + 2;
  // Most end tags close the innermost element at once: its name, then '>'.
  // (A qualified name holds neither white space nor '>', so the scan below
  // would read the same name and close the same element.)
  if (!open_.empty()) {
    const std::string_view innermost = open_.back().qualified;
    const size_t gt = nameStart + innermost.size();
    if (gt < n && doc_[gt] == '>' && doc_.compare(nameStart, innermost.size(), innermost) == 0) {
      pos_ = gt + 1;
      closeTo(open_.size() - 1);
      return true;
    }
  }
  size_t p = nameStart;
  while (p < n && !isSpace(doc_[p]) && doc_[p] != '>') ++p;
  const std::string_view qualified = doc_.substr(nameStart, p - nameStart);
  const size_t gt = p < n && doc_[p] == '>' ? p : doc_.find('>', p);
  if (gt == std::string_view::npos)
    return fail("unexpected end of input inside the tag </" + std::string(qualified) + ">");
  pos_ = gt + 1;
  // Close the nearest open element of that name and every element left open
  // inside it; an end tag that matches nothing is ignored.
  for (size_t i = open_.size(); i-- > 0;) {
    if (open_[i].qualified != qualified) continue;
    closeTo(i);
    return true;
  }
  return false;
}

void XmlReader::closeTo(size_t depth) {
  token_ = XmlToken{XmlTokenKind::endElement, open_.back().local};
  open_.pop_back();
  if (open_.size() > depth) {
    pendingClose_ = true;
    closeTo_ = depth;
  }
}

bool XmlReader::readCData() {
  const size_t start = pos_ + 9;
  const size_t close = doc_.find("]]>", start);
  if (close == std::string_view::npos) return fail("unexpected end of input inside CDATA");
  pos_ = close + 3;
  if (close == start) return false;
  const std::string_view raw = doc_.substr(start, close - start);
  emitText(raw, false, true);
  return true;
}

bool XmlReader::skipComment() {
  const size_t close = doc_.find("-->", pos_ + 4);
  if (close == std::string_view::npos) return fail("unexpected end of input inside a comment");
  pos_ = close + 3;
  return false;
}

bool XmlReader::skipDirective() {
  // DOCTYPE and the like: skipped whole, internal subset included, never read.
  const size_t n = doc_.size();
  size_t p = pos_ + 2;
  int depth = 0;
  while (p < n) {
    const char c = doc_[p];
    if (c == '"' || c == '\'') {
      const size_t close = doc_.find(c, p + 1);
      if (close == std::string_view::npos) break;
      p = close + 1;
      continue;
    }
    if (c == '<' && doc_.substr(p).starts_with("<!--")) {
      const size_t close = doc_.find("-->", p + 4);
      if (close == std::string_view::npos) break;
      p = close + 3;
      continue;
    }
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == '>' && depth <= 0) {
      pos_ = p + 1;
      return false;
    }
    ++p;
  }
  return fail("unexpected end of input inside a directive");
}

bool XmlReader::readProcessingInstruction() {
  const size_t close = doc_.find("?>", pos_ + 2);
  if (close == std::string_view::npos) return fail("unexpected end of input inside a processing instruction");
  const std::string_view content = doc_.substr(pos_ + 2, close - pos_ - 2);
  pos_ = close + 2;
  if (content.starts_with("xml") && (content.size() == 3 || isSpace(content[3]))) {
    const std::string_view encoding = declarationValue(content, "encoding");
    if (!encoding.empty() && !acceptedEncoding(encoding)) {
      std::string name;
      text::appendRepairedUtf8(encoding, name);
      return fail("encoding \"" + name + "\" is not supported");
    }
  }
  return false;
}

}  // namespace pelora::news
