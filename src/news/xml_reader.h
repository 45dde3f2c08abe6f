// A streaming, lenient XML token reader for feeds: start and end elements
// (local names, namespace prefixes dropped), character data (CDATA included)
// with character references closed by ';' decoded (every HTML named one) and
// invalid UTF-8 replaced by U+FFFD.
// Comments, processing instructions and directives are skipped; no DTD is
// read. Tolerates unquoted attribute values, missing and mismatched end
// tags, stray '<' and '&'. Refuses documents declaring an encoding other than
// UTF-8 (or its ASCII subset). Text and attribute values are decoded only
// when asked for, so a reader that passes over most of a document does not
// pay for decoding it. One reader per document; not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::news {

struct XmlAttribute {
  std::string_view name;   // local name, prefix dropped
  std::string_view value;  // entities decoded, valid UTF-8
};

enum class XmlTokenKind { startElement, endElement, text, end };

// A view into the document: valid until the next call of next().
struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::end;
  std::string_view name;  // elements: local name
};

class XmlReader {
 public:
  // `document` must outlive the reader.
  explicit XmlReader(std::string_view document);

  // The next token. At the end of the document, and from the first error on,
  // the kind is `end`; error() then tells the two apart.
  const XmlToken& next();

  // The current text token's character data, decoded on the first call;
  // empty for other tokens. The views of text() and attributes() point into
  // the document or the reader's scratch space: valid until next().
  std::string_view text();
  // The current start element's attributes, values decoded on the first
  // call; empty for other tokens.
  std::span<const XmlAttribute> attributes();

  // The malformation that stopped reading (an unsupported encoding, input
  // ending inside markup or with elements left open), if any.
  const std::optional<Error>& error() const { return error_; }

  // Open elements nested deeper than this stop reading with an error.
  static constexpr size_t kMaxDepth = 512;

 private:
  struct RawAttribute {
    std::string_view name;
    std::string_view raw;
    size_t decodedAt;  // offset in attrScratch_, or npos when raw serves
    size_t decodedLength;
  };

  bool fail(std::string message);
  bool readMarkup();  // at '<'; false when it produced no token
  bool readStartTag(size_t nameStart);
  bool readEndTag();
  bool readCData();
  bool skipComment();
  bool skipDirective();
  bool readProcessingInstruction();
  // `needsWork`: whether `raw` holds anything to decode, normalise or repair.
  void emitText(std::string_view raw, bool decodeEntities, bool needsWork);
  void decodeAttributes();
  void closeTo(size_t depth);

  std::string_view doc_;
  size_t pos_ = 0;
  XmlToken token_;
  std::optional<Error> error_;
  bool finished_ = false;

  struct OpenElement {
    std::string_view qualified;
    std::string_view local;
  };
  std::vector<OpenElement> open_;
  size_t closeTo_ = 0;  // pending implicit ends down to this depth
  bool pendingClose_ = false;

  // The current text token as read, and once decoded, its value.
  std::string_view rawText_;
  bool textEntities_ = false;
  bool textNeedsWork_ = false;
  std::optional<std::string_view> text_;
  bool attributesDecoded_ = false;

  std::string textScratch_;
  std::string attrScratch_;
  std::vector<RawAttribute> rawAttributes_;
  std::vector<XmlAttribute> attributes_;
};

// The local part of a qualified name: "media:content" -> "content".
std::string_view xmlLocalName(std::string_view qualified);

}  // namespace pelora::news
