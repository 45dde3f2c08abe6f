#include "core/html_entities.h"

#include <array>
#include <cstdint>
#include <iterator>

#include "core/text.h"

namespace pelora::html {

namespace {

struct Entity {
  std::string_view name;
  bool semicolon;  // the ';'-terminated form
  std::string_view value;
};

constexpr Entity kEntities[] = {
#include "core/html_entities_table.inc"
};

constexpr size_t kLongestName = 32;

// Code points 0x80-0x9F of numeric references mean windows-1252 characters.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The rows by (name, form) in an open-addressing hash table, built at compile
// time: a lookup hashes the name once and compares about one row, where a
// binary search over the 2,200 rows compared a dozen. Each (name, form) pair
// has one row; were there two, the first would win, as it did in the search.
constexpr size_t kSlots = 8192;  // a power of two, well over twice the rows
using Slot = int16_t;            // a row index, or kEmpty
constexpr Slot kEmpty = -1;

constexpr size_t slotHash(std::string_view name, bool semicolon) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  hash = (hash ^ (semicolon ? 1u : 0u)) * 16777619u;
  return hash & (kSlots - 1);
}

constexpr std::array<Slot, kSlots> kSlotTable = [] {
  std::array<Slot, kSlots> table{};
  table.fill(kEmpty);
  for (size_t row = 0; row < std::size(kEntities); ++row) {
    const Entity& e = kEntities[row];
    size_t at = slotHash(e.name, e.semicolon);
    while (table[at] != kEmpty &&
           !(kEntities[table[at]].name == e.name && kEntities[table[at]].semicolon == e.semicolon)) {
      at = (at + 1) & (kSlots - 1);
    }
    if (table[at] == kEmpty) table[at] = static_cast<Slot>(row);
  }
  return table;
}();

const Entity* find(std::string_view name, bool semicolon) {
  if (name.empty() || name.size() > kLongestName) return nullptr;
  for (size_t at = slotHash(name, semicolon);; at = (at + 1) & (kSlots - 1)) {
    const Slot row = kSlotTable[at];
    if (row == kEmpty) return nullptr;
    const Entity& e = kEntities[row];
    if (e.semicolon == semicolon && e.name == name) return &e;
  }
}

bool isAlnum(char c) {
  return text::isAsciiAlpha(c) || text::isAsciiDigit(c);
}

// Decodes "&#..." at s[pos]; false when no digits follow.
bool decodeNumeric(std::string_view s, size_t& pos, std::string& out) {
  size_t p = pos + 2;
  bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
  if (hex) ++p;
  size_t start = p;
  uint32_t value = 0;
  bool overflow = false;
  while (p < s.size()) {
    char c = s[p];
    int digit;
    if (text::isAsciiDigit(c)) {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > 0x10FFFF) overflow = true;
    if (overflow) value = 0x110000;
    ++p;
  }
  if (p == start) return false;
  if (p < s.size() && s[p] == ';') ++p;
  if (value >= 0x80 && value <= 0x9F) {
    value = kWindows1252[value - 0x80];
  } else if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = 0xFFFD;
  }
  text::appendUtf8(out, value);
  pos = p;
  return true;
}

}  // namespace

std::string_view namedEntity(std::string_view name) {
  if (const Entity* e = find(name, true)) return e->value;
  if (const Entity* e = find(name, false)) return e->value;
  return {};
}

void decodeReferenceAt(std::string_view s, size_t& pos, std::string& out) {
  if (pos + 1 < s.size() && s[pos + 1] == '#') {
    if (decodeNumeric(s, pos, out)) return;
  } else {
    size_t end = pos + 1;
    while (end < s.size() && end - pos - 1 < kLongestName && isAlnum(s[end])) ++end;
    std::string_view name = s.substr(pos + 1, end - pos - 1);
    if (!name.empty()) {
      if (end < s.size() && s[end] == ';') {
        if (const Entity* e = find(name, true)) {
          out.append(e->value);
          pos = end + 1;
          return;
        }
      }
      // Legacy references may stand without ';': take the longest such prefix.
      for (size_t len = name.size(); len >= 2; --len) {
        if (const Entity* e = find(name.substr(0, len), false)) {
          out.append(e->value);
          pos = pos + 1 + len;
          return;
        }
      }
    }
  }
  out.push_back('&');
  ++pos;
}

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string decodeEntities(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(s.substr(pos, amp - pos));
    pos = amp;
    decodeReferenceAt(s, pos, out);
    amp = s.find('&', pos);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace pelora::html
