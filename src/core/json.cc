/*
 * Converts feed kinds to and from their names, reads JSON scalars into record fields and parses
 * text into a rapidjson document. Each read overload leaves its target untouched on null and fails
 * on a value of another type, so a null field keeps what the target held. Both parse entry points
 * go through parseStream: a rapidjson Reader, run in its iterative mode, sends its events through
 * DepthLimited into Document::Populate, which builds the tree. A nesting error is reported ahead
 * of any other parse error, so a text that nests too deeply gets its own message.
 */
#include "core/json.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace pelora {

const char* feedKindName(FeedKind kind) {
  switch (kind) {
    case FeedKind::rss: return "rss";
    case FeedKind::atom: return "atom";
    case FeedKind::gsearch: return "gsearch";
    case FeedKind::gnews: return "gnews";
  }
  // A value outside the four enumerators falls through the switch and is named "rss".
  return "rss";
}

std::optional<FeedKind> feedKindFromName(std::string_view name) {
  if (name == "rss") return FeedKind::rss;
  if (name == "atom") return FeedKind::atom;
  if (name == "gsearch") return FeedKind::gsearch;
  if (name == "gnews") return FeedKind::gnews;
  return std::nullopt;
}

namespace json {

bool read(const Value& v, std::string& out) {
  if (v.IsNull()) return true;
  if (!v.IsString()) return false;
  out.assign(v.GetString(), v.GetStringLength());
  return true;
}

bool read(const Value& v, bool& out) {
  if (v.IsNull()) return true;
  if (!v.IsBool()) return false;
  out = v.GetBool();
  return true;
}

// IsInt is false for a number beyond int's range or with a fraction, so 3000000000 or 1.5 fails
// here rather than being cut down to fit.
bool read(const Value& v, int& out) {
  if (v.IsNull()) return true;
  if (!v.IsInt()) return false;
  out = v.GetInt();
  return true;
}

bool read(const Value& v, int64_t& out) {
  if (v.IsNull()) return true;
  if (!v.IsInt64()) return false;
  out = v.GetInt64();
  return true;
}

// A string that does not parse as RFC 3339 fails and leaves out as it was.
bool read(const Value& v, Time& out) {
  if (v.IsNull()) return true;
  if (!v.IsString()) return false;
  auto t = Time::parseRFC3339(std::string_view(v.GetString(), v.GetStringLength()));
  if (!t) return false;
  out = *t;
  return true;
}

bool read(const Value& v, FeedKind& out) {
  if (v.IsNull()) return true;
  if (!v.IsString()) return false;
  auto kind = feedKindFromName(std::string_view(v.GetString(), v.GetStringLength()));
  if (!kind) return false;
  out = *kind;
  return true;
}

namespace {

// Forwards the reader's events to the document, refusing nesting deeper than
// kMaxDepth. With the iterative reader nothing recurses on the stack, however
// deep the text; the limit turns a hostile text into a plain parse error.
class DepthLimited {
 public:
  explicit DepthLimited(rapidjson::Document& doc) : doc_(doc) {}

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
  bool StartObject() { return enter() && doc_.StartObject(); }
  // The reader calls this only after a StartObject that enter() let through, so depth_ never drops
  // below zero.
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return doc_.EndObject(members);
  }
  bool StartArray() { return enter() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return doc_.EndArray(elements);
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  // Every open array or object counts: with kMaxDepth 64, the 65th nested opening makes depth_ 65,
  // returns false and stops the reader.
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    tooDeep_ = true;
    return false;
  }

  rapidjson::Document& doc_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

template <unsigned Flags, class Stream>
Result<rapidjson::Document> parseStream(Stream& stream) {
  rapidjson::Document doc;
  rapidjson::Reader reader;
  DepthLimited handler(doc);
  // Populate passes the document to this generator and builds the root from what the handler
  // pushed; the reader is driven here so its error code and offset can still be read afterwards.
  auto generate = [&](rapidjson::Document&) {
    return !reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler).IsError();
  };
  doc.Populate(generate);
  // Checked first, because a text that nests too deeply also leaves the reader with a parse error
  // that would hide the reason.
  if (handler.tooDeep()) {
    return fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels at offset " +
                std::to_string(reader.GetErrorOffset()));
  }
  if (reader.HasParseError()) {
    return fail(std::string("json: ") + rapidjson::GetParseError_En(reader.GetParseErrorCode()) + " at offset " +
                std::to_string(reader.GetErrorOffset()));
  }
  return doc;
}

}  // namespace

Result<rapidjson::Document> parse(std::string_view text) {
  // A memory stream stops at text.size(), so the text needs no terminating NUL; the encoded stream
  // skips a leading UTF-8 byte order mark.
  rapidjson::MemoryStream memory(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
  return parseStream<rapidjson::kParseDefaultFlags>(stream);
}

Result<rapidjson::Document> parseInPlace(std::string& text) {
  // In-place parsing ends at a NUL byte: refuse one rather than ignore what follows.
  if (text.find('\0') != std::string::npos) return fail("json: a NUL byte in the text");
  // The stream writes decoded strings back into the buffer of text, and the document's strings
  // point into it.
  rapidjson::InsituStringStream stream(text.data());
  return parseStream<rapidjson::kParseInsituFlag>(stream);
}

}  // namespace json
}  // namespace pelora
