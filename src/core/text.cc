/*
 * UTF-8 and ASCII text helpers, with utf8proc doing decoding, encoding and case mapping. A byte
 * below 0x80 is a whole character, so ASCII is handled without decoding wherever it appears.
 * Non-ASCII goes through decodeUtf8, which steps one byte past an invalid byte and returns -1, so
 * every loop built on it moves forward. Validity checks and repair share utf8SequenceLength, so a
 * sequence counted valid by one is kept whole by the other. White-space collapsing has a
 * sixteen-byte SSE2 path and a byte-by-byte path that give the same output.
 */
#include "core/text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelora::text {

std::string_view trimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isAsciiSpace(s[b])) ++b;
  while (e > b && isAsciiSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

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
    // U+2000 to U+200A is taken as one range rather than listed case by case.
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

int32_t decodeUtf8(std::string_view s, size_t& pos) {
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  // n <= 0 covers utf8proc's error codes; stepping one byte means an invalid sequence of k bytes
  // yields k results of -1.
  if (n <= 0) {
    ++pos;
    return -1;
  }
  pos += static_cast<size_t>(n);
  return cp;
}

void appendUtf8(std::string& out, uint32_t cp) {
  // Four bytes hold the longest UTF-8 encoding, that of a code point up to U+10FFFF.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string_view trimUnicode(std::string_view s) {
  // An ASCII byte is a character of its own, so it is looked at without
  // decoding, from either end.
  size_t b = 0;
  while (b < s.size()) {
    if (static_cast<unsigned char>(s[b]) < 0x80) {
      if (!isUnicodeSpace(s[b])) break;
      ++b;
      continue;
    }
    size_t next = b;
    int32_t cp = decodeUtf8(s, next);
    if (!isUnicodeSpace(cp)) break;
    b = next;
  }
  size_t e = s.size();
  while (e > b) {
    if (static_cast<unsigned char>(s[e - 1]) < 0x80) {
      if (!isUnicodeSpace(s[e - 1])) break;
      --e;
      continue;
    }
    // Decoding from the lead byte must end exactly at e, or the tail is not one whole character.
    // For "\xd8\xb3\xc2\xa0", e=4 backs to 2, decodes U+00A0 ending at 4 and trims to e=2; then
    // U+0633 is not space, so "\xd8\xb3" is left.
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
    // A run of ASCII is copied whole and lowered in place.
    size_t run = pos;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > pos) {
      const size_t at = out.size();
      out.append(s.substr(pos, run - pos));
      for (size_t i = at; i < out.size(); ++i) out[i] = asciiLower(out[i]);
      pos = run;
      continue;
    }
    size_t start = pos;
    int32_t cp = decodeUtf8(s, pos);
    // decodeUtf8 has moved pos one byte past the invalid byte, which is copied as it is.
    if (cp < 0) {
      out.push_back(s[start]);
      continue;
    }
    // Simple lower case maps one code point to one, so "ß" stays "ß" and nothing changes length in
    // characters.
    appendUtf8(out, static_cast<uint32_t>(utf8proc_tolower(cp)));
  }
  return out;
}

size_t utf8Boundary(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  size_t p = pos;
  // Step back over at most three continuation bytes to a lead byte.
  while (p > 0 && pos - p < 3 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  // Reached when p has stepped back three bytes and still sits on a continuation byte, or when it
  // reaches 0 on one.
  if ((static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) return pos;  // not UTF-8 here; cut where asked
  return p;
}

std::string_view cutUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  return s.substr(0, utf8Boundary(s, maxBytes));
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int32_t x = decodeUtf8(a, i);
    const int32_t y = decodeUtf8(b, j);
    // decodeUtf8 advanced each index by one, so a[i-1] and b[j-1] are the invalid bytes
    // themselves.
    if (x < 0 || y < 0) {  // invalid bytes match only themselves
      if (x != y || a[i - 1] != b[j - 1]) return false;
      continue;
    }
    if (x == y) continue;
    // Upper case is compared too because lower case alone misses some pairs: final sigma U+03C2
    // and U+03A3 differ in lower case but both are U+03A3 in upper case.
    if (utf8proc_tolower(x) == utf8proc_tolower(y) || utf8proc_toupper(x) == utf8proc_toupper(y)) continue;
    return false;
  }
  // Both must be used up, so a strict prefix is not equal.
  return i == a.size() && j == b.size();
}

std::string collapseAsciiSpace(std::string_view s) {
  std::string out;
  appendCollapsedAsciiSpace(out, s);
  return out;
}

namespace {

// The same five bytes as isAsciiSpace; vertical tab is not among them.
constexpr std::array<uint8_t, 256> kIsAsciiSpace = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = 1;
  return t;
}();

// Writes [p, end) collapsed at w and returns the new end of the output. Every
// byte is written, white space as ' '; the write position moves on except for
// white space that continues a run. No branch on the text.
char* collapseRun(const char* p, const char* end, char* w, bool& inRun) {
  // Example "a  b": 'a' advances w, the first ' ' advances it, the second ' ' is written but w
  // stays, and 'b' overwrites it, giving "a b".
  unsigned run = inRun;
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const unsigned space = kIsAsciiSpace[c];
    *w = space ? ' ' : static_cast<char>(c);
    w += 1 - (space & run);
    run = space;
  }
  inRun = run;
  return w;
}

}  // namespace

void appendCollapsedAsciiSpace(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out.resize(start + s.size());  // the output is never longer than the input
  char* const first = out.data();
  char* w = first + start;
  bool inRun = start > 0 && first[start - 1] == ' ';
  const char* p = s.data();
  const char* const end = p + s.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: when none of their white space continues a run,
  // all sixteen are kept, white space written as ' '. (The store stays within
  // the output: it is never ahead of the input read so far.)
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(space));
    // Bit k of mask is byte k being white space. mask << 1 lines each bit up with the next byte,
    // and bit 0 takes the run from before. A nonzero AND means some white space continues a run.
    // Example: mask 0b0101 gives 0 and all sixteen bytes are stored; 0b0110 gives 0b0100 and the
    // bytes go through the byte path.
    if ((mask & ((mask << 1) | (inRun ? 1u : 0u))) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                       _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, blank)));
      w += 16;
      // Only byte 15 decides whether the next block starts inside a run.
      inRun = (mask >> 15) != 0;
    } else {
      w = collapseRun(p, p + 16, w, inRun);
    }
    p += 16;
  }
#endif
  w = collapseRun(p, end, w, inRun);
  // Shrinks to the bytes kept; anything past w was scratch.
  out.resize(static_cast<size_t>(w - first));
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
  // One or two bytes are left over. Example "M": n = 0x4D0000 gives 'T', 'Q', '=', '=', that is
  // "TQ==".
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
    // Checking after each digit keeps n at most 100000*10+9, well inside int, however long the
    // text.
    if (n > 100000) return 0;
  }
  return n;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII (most of every page and feed) are checked 8 bytes at a time.
    uint64_t word = 0;
    while (s.size() - i >= 8 && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A non-ASCII byte must start a sequence of 2 to 4 bytes, or the text is invalid.
    const size_t length = utf8SequenceLength(s, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void appendRepairedUtf8(std::string_view raw, std::string& out) {
  for (size_t i = 0; i < raw.size();) {
    size_t j = i;
    while (j < raw.size() && static_cast<unsigned char>(raw[j]) < 0x80) ++j;
    out.append(raw.substr(i, j - i));
    if (j == raw.size()) break;
    // A valid sequence is copied whole. Otherwise only the one byte is replaced, so "\xE2\x82"
    // becomes two U+FFFD.
    if (const size_t length = utf8SequenceLength(raw, j); length > 0) {
      out.append(raw.substr(j, length));
      i = j + length;
    } else {
      // The UTF-8 encoding of U+FFFD.
      out.append("\xEF\xBF\xBD");
      i = j + 1;
    }
  }
}

std::string repairUtf8(std::string_view s) {
  std::string out;
  // A first guess only: each replaced byte grows to three.
  out.reserve(s.size());
  appendRepairedUtf8(s, out);
  return out;
}

}  // namespace pelora::text
