// UTF-8 text helpers: trimming (ASCII and Unicode white space), cuts that never
// split a character, Unicode lower case, ASCII case folding. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora::text {

// The ASCII white space of regular expressions' \s: space, tab, line feed,
// form feed, carriage return (no vertical tab).
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Unicode white space: the ASCII set plus vertical tab, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(int32_t cp);

std::string_view trimAscii(std::string_view s);
// Trims Unicode white space (isUnicodeSpace).
std::string_view trimUnicode(std::string_view s);

std::string asciiLowerCopy(std::string_view s);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// Unicode simple lower case of valid UTF-8; invalid bytes pass unchanged.
std::string unicodeLower(std::string_view s);

// Equal under Unicode simple case folding (character by character, each pair
// equal, or equal in lower or in upper case).
bool equalFold(std::string_view a, std::string_view b);

// Cuts `s` to at most `maxBytes`, backing off to the start of a character so
// no UTF-8 sequence is split.
std::string_view cutUtf8(std::string_view s, size_t maxBytes);
// The largest position <= pos that is not inside a UTF-8 sequence.
size_t utf8Boundary(std::string_view s, size_t pos);

// The length of the valid UTF-8 sequence that starts with the non-ASCII byte
// s[i] (2 to 4), or 0 when no valid sequence starts there (overlong forms,
// surrogates and values above U+10FFFF are invalid). Inline: the readers call
// it for every character of non-Latin text.
inline size_t utf8SequenceLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto isContinuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = at(i);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return i + 1 < n && isContinuation(at(i + 1)) ? 2 : 0;
  if (c < 0xF0) {
    if (i + 2 >= n || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2))) return 0;
    if (c == 0xE0 && at(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && at(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (i + 3 >= n || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3))) {
      return 0;
    }
    if (c == 0xF0 && at(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && at(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}
// Whether `s` is valid UTF-8.
bool isValidUtf8(std::string_view s);
// `s` with every byte that starts no valid sequence replaced by U+FFFD; the
// one repair every text we write or show goes through.
std::string repairUtf8(std::string_view s);
void appendRepairedUtf8(std::string_view raw, std::string& out);

// Decodes one UTF-8 character at `pos`; returns the code point (or -1 for an
// invalid byte) and advances `pos` by its length (1 for an invalid byte).
int32_t decodeUtf8(std::string_view s, size_t& pos);
void appendUtf8(std::string& out, uint32_t codepoint);

// Replaces every run of ASCII white space with one space.
std::string collapseAsciiSpace(std::string_view s);
// Appends `s` collapsed the same way, a run at its start continuing the run
// that `out` ends with: a ' ' at the end of `out` is taken for a collapsed run,
// so text collapsed piece by piece equals the whole collapsed at once. `s`
// must not point into `out`.
void appendCollapsedAsciiSpace(std::string& out, std::string_view s);

// A strict non-negative decimal: 0 for empty text, any non-digit, or a value
// above 100000.
int atoiSafe(std::string_view text);

// Standard Base64 with padding.
std::string encodeBase64(std::string_view bytes);

}  // namespace pelora::text
