#include "core/json.h"

#include <rapidjson/error/en.h>

#include "core/text.h"

namespace pelora {

const char* feedKindName(FeedKind kind) {
  switch (kind) {
    case FeedKind::rss: return "rss";
    case FeedKind::atom: return "atom";
    case FeedKind::gsearch: return "gsearch";
    case FeedKind::gnews: return "gnews";
  }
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

bool isValidUtf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (text::decodeUtf8(s, pos) < 0) return false;
  }
  return true;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    if (text::decodeUtf8(s, pos) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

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

Result<rapidjson::Document> parse(std::string_view text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) {
    return fail(std::string("json: ") + rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                std::to_string(doc.GetErrorOffset()));
  }
  return doc;
}

Result<rapidjson::Document> parseInPlace(std::string& text) {
  // In-place parsing ends at a NUL byte: refuse one rather than ignore what follows.
  if (text.find('\0') != std::string::npos) return fail("json: a NUL byte in the text");
  rapidjson::Document doc;
  doc.ParseInsitu(text.data());
  if (doc.HasParseError()) {
    return fail(std::string("json: ") + rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                std::to_string(doc.GetErrorOffset()));
  }
  return doc;
}

}  // namespace json
}  // namespace pelora
