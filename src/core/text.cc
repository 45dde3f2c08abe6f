#include "core/text.h"

#include <utf8proc.h>

namespace pelora::text {

std::string_view trimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isAsciiSpace(s[b])) ++b;
  while (e > b && isAsciiSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

namespace {

bool isUnicodeSpace(int32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

int32_t decodeUtf8(std::string_view s, size_t& pos) {
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    ++pos;
    return -1;
  }
  pos += static_cast<size_t>(n);
  return cp;
}

void appendUtf8(std::string& out, uint32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string_view trimUnicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t next = b;
    int32_t cp = decodeUtf8(s, next);
    if (!isUnicodeSpace(cp)) break;
    b = next;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = utf8Boundary(s, e - 1);
    size_t p = start;
    int32_t cp = decodeUtf8(s, p);
    if (p != e || !isUnicodeSpace(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string asciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out.push_back(asciiLower(static_cast<char>(c)));
      ++pos;
      continue;
    }
    size_t start = pos;
    int32_t cp = decodeUtf8(s, pos);
    if (cp < 0) {
      out.push_back(s[start]);
      continue;
    }
    appendUtf8(out, static_cast<uint32_t>(utf8proc_tolower(cp)));
  }
  return out;
}

size_t utf8Boundary(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  size_t p = pos;
  // Step back over at most three continuation bytes to a lead byte.
  while (p > 0 && pos - p < 3 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  if ((static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) return pos;  // not UTF-8 here; cut where asked
  return p;
}

std::string_view cutUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  return s.substr(0, utf8Boundary(s, maxBytes));
}

std::string collapseAsciiSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    // Copy the run up to the next white space as one piece.
    size_t space = pos;
    while (space < s.size() && !isAsciiSpace(s[space])) ++space;
    out.append(s.substr(pos, space - pos));
    if (space == s.size()) break;
    size_t end = space + 1;
    while (end < s.size() && isAsciiSpace(s[end])) ++end;
    out.push_back(' ');
    pos = end;
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

int atoiSafe(std::string_view text) {
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > 100000) return 0;
  }
  return n;
}

}  // namespace pelora::text
