// The JSON machinery behind every record's form. A record describes its
// fields once, in a `describe(visitor, record)` overload (see records_json.h);
// the same description writes the record (keys in declaration order,
// omitted-when-empty keys left out) and reads it (unknown keys ignored, a value
// of the wrong type is an error, absent keys keep what the target held).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/error.h"
#include "core/records.h"
#include "core/text.h"
#include "core/time.h"

namespace pelora::json {

struct Probe {
  template <class T>
  void field(const char*, T&) {}
  template <class T>
  void omitEmpty(const char*, T&) {}
};

// True for records with a describe() overload.
template <class T>
concept Described = requires(T& r, Probe& p) {
  describe(p, r);
};

// ---- writing -------------------------------------------------------------

// Text is written as valid UTF-8: each byte that starts no valid sequence
// becomes U+FFFD. Keys go through the same repair as values.
template <class W>
void writeText(W& w, std::string_view s, bool key) {
  std::string fixed;
  if (!text::isValidUtf8(s)) {
    fixed = text::repairUtf8(s);
    s = fixed;
  }
  const auto size = static_cast<rapidjson::SizeType>(s.size());
  key ? w.Key(s.data(), size, true) : w.String(s.data(), size, true);
}

template <class W>
void write(W& w, const std::string& s) {
  writeText(w, s, false);
}
template <class W>
void write(W& w, bool b) {
  w.Bool(b);
}
template <class W>
void write(W& w, int v) {
  w.Int(v);
}
template <class W>
void write(W& w, int64_t v) {
  w.Int64(v);
}
template <class W>
void write(W& w, const Time& t) {
  const std::string s = t.rfc3339();
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}
template <class W>
void write(W& w, FeedKind k) {
  w.String(feedKindName(k));
}

template <class W, Described R>
void write(W& w, const R& record);

template <class W, class T>
void write(W& w, const std::vector<T>& list) {
  w.StartArray();
  for (const auto& item : list) write(w, item);
  w.EndArray();
}
template <class W, class T>
void write(W& w, const std::optional<T>& value) {
  if (value) {
    write(w, *value);
  } else {
    w.Null();
  }
}
template <class W, class T>
void write(W& w, const std::map<std::string, T>& map) {
  w.StartObject();  // std::map keeps keys in ascending byte order
  for (const auto& [key, value] : map) {
    writeText(w, key, true);
    write(w, value);
  }
  w.EndObject();
}

inline bool isEmpty(const std::string& s) {
  return s.empty();
}
template <class T>
bool isEmpty(const std::optional<T>& v) {
  return !v.has_value();
}

template <class W>
struct Emitter {
  W& w;
  template <class T>
  void field(const char* key, const T& value) {
    w.Key(key);
    write(w, value);
  }
  template <class T>
  void omitEmpty(const char* key, const T& value) {
    if (!isEmpty(value)) field(key, value);
  }
};

template <class W, Described R>
void write(W& w, const R& record) {
  w.StartObject();
  Emitter<W> emitter{w};
  describe(emitter, record);
  w.EndObject();
}

// ---- reading -------------------------------------------------------------

using Value = rapidjson::Value;

bool read(const Value& v, std::string& out);
bool read(const Value& v, bool& out);
bool read(const Value& v, int& out);
bool read(const Value& v, int64_t& out);
bool read(const Value& v, Time& out);
bool read(const Value& v, FeedKind& out);

template <Described R>
bool read(const Value& v, R& record);

template <class T>
bool read(const Value& v, std::vector<T>& list) {
  if (v.IsNull()) {
    list.clear();
    return true;
  }
  if (!v.IsArray()) return false;
  list.clear();
  list.reserve(v.Size());
  for (const auto& item : v.GetArray()) {
    T element{};
    if (!read(item, element)) return false;
    list.push_back(std::move(element));
  }
  return true;
}
template <class T>
bool read(const Value& v, std::optional<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(v, value)) return false;
  out = std::move(value);
  return true;
}
template <class T>
bool read(const Value& v, std::map<std::string, T>& map) {
  if (v.IsNull()) {
    map.clear();
    return true;
  }
  if (!v.IsObject()) return false;
  map.clear();
  for (const auto& member : v.GetObject()) {
    T value{};
    if (!read(member.value, value)) return false;
    map.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(value));
  }
  return true;
}

// Reads the described fields of one JSON object; the first failure is kept.
struct Loader {
  const Value& object;
  std::string error;
  rapidjson::SizeType cursor = 0;  // files we wrote hold the keys in field order

  Value::ConstMemberIterator find(const char* key) {
    if (cursor < object.MemberCount()) {
      auto it = object.MemberBegin() + cursor;
      if (std::strcmp(it->name.GetString(), key) == 0) {
        ++cursor;
        return it;
      }
    }
    return object.FindMember(key);
  }

  template <class T>
  void field(const char* key, T& value) {
    if (!error.empty()) return;
    auto it = find(key);
    if (it == object.MemberEnd()) return;
    if (!read(it->value, value)) error = std::string("json: cannot read the value of \"") + key + "\"";
  }
  template <class T>
  void omitEmpty(const char* key, T& value) {
    field(key, value);
  }
};

template <Described R>
bool read(const Value& v, R& record) {
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  Loader loader{v, {}};
  describe(loader, record);
  return loader.error.empty();
}

// ---- whole documents -----------------------------------------------------

template <class T>
std::string toJson(const T& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  write(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Two-space indentation, ": " after keys, no final line break.
template <class T>
std::string toPrettyJson(const T& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  write(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// How deeply arrays and objects may nest in a text we read. Every file and
// call we read nests a few levels; a hostile text nesting deeper is refused
// with an error (nothing recurses on the stack while reading it).
inline constexpr int kMaxDepth = 64;

// Parses `text`; the error names the offset of a syntax error, or says the
// text nests deeper than kMaxDepth.
Result<rapidjson::Document> parse(std::string_view text);

// Parses `text` in place (faster: strings are not copied twice); `text` is
// changed and must outlive the document.
Result<rapidjson::Document> parseInPlace(std::string& text);

// Decodes `text` over `target`: keys the text lacks keep their values.
template <class T>
Result<void> decodeInto(std::string_view text, T& target) {
  auto doc = parse(text);
  if (!doc) return fail(doc.error());
  if (!read(*doc, target)) return fail("json: a value has the wrong type");
  return {};
}

// As decode, consuming `text` as the parse buffer.
template <class T>
Result<T> decodeInPlace(std::string& text) {
  auto doc = parseInPlace(text);
  if (!doc) return fail(doc.error());
  T value{};
  if (!read(*doc, value)) return fail("json: a value has the wrong type");
  return value;
}

template <class T>
Result<T> decode(std::string_view text) {
  T value{};
  auto ok = decodeInto(text, value);
  if (!ok) return fail(ok.error());
  return value;
}

// ---- salvaging -----------------------------------------------------------
//
// For a stored file that does not read whole: what can be read is kept,
// part by part. A record's fields are read one by one (one that cannot be
// read keeps what the target held), a map's entries one by one (one that
// cannot be read is left out), anything else as a whole. Each part passed
// over is named in `unreadable`, as `settings.perCategory` or `saved["42"]`.

template <class T>
void salvage(const Value& v, T& out, const std::string& where, std::vector<std::string>& unreadable);
template <class T>
void salvage(const Value& v, std::map<std::string, T>& map, const std::string& where,
             std::vector<std::string>& unreadable);
template <Described R>
void salvage(const Value& v, R& record, const std::string& where, std::vector<std::string>& unreadable);

struct Salvager {
  const Value& object;
  const std::string& where;
  std::vector<std::string>& unreadable;

  template <class T>
  void field(const char* key, T& value) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return;
    salvage(it->value, value, where.empty() ? std::string(key) : where + "." + key, unreadable);
  }
  template <class T>
  void omitEmpty(const char* key, T& value) {
    field(key, value);
  }
};

template <class T>
void salvage(const Value& v, T& out, const std::string& where, std::vector<std::string>& unreadable) {
  T candidate = out;
  if (read(v, candidate)) {
    out = std::move(candidate);
  } else {
    unreadable.push_back(where);
  }
}

template <class T>
void salvage(const Value& v, std::map<std::string, T>& map, const std::string& where,
             std::vector<std::string>& unreadable) {
  if (!v.IsNull() && !v.IsObject()) {
    unreadable.push_back(where);
    return;
  }
  std::map<std::string, T> kept;
  if (v.IsObject()) {
    for (const auto& member : v.GetObject()) {
      std::string key(member.name.GetString(), member.name.GetStringLength());
      T value{};
      if (read(member.value, value)) {
        kept.insert_or_assign(std::move(key), std::move(value));
      } else {
        unreadable.push_back(where + "[" + toJson(key) + "]");
      }
    }
  }
  map = std::move(kept);
}

template <Described R>
void salvage(const Value& v, R& record, const std::string& where, std::vector<std::string>& unreadable) {
  if (v.IsNull()) return;
  if (!v.IsObject()) {
    unreadable.push_back(where);
    return;
  }
  Salvager salvager{v, where, unreadable};
  describe(salvager, record);
}

}  // namespace pelora::json
