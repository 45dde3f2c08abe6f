#include "reader/stand_ins.h"

#include <bitset>
#include <cstdint>
#include <cstring>

#include "core/html_entities.h"
#include "core/text.h"

namespace pelora::reader {

namespace {

// Stand-ins come from the private-use characters U+E000 to U+F8FF, 256 at a
// time: the first 128 of a block mean the bytes 0x80 to 0xFF where they
// start no UTF-8 sequence, the next 126 the characters gumbo rewrites.
constexpr char32_t kPrivateUseFirst = 0xE000;
constexpr size_t kBlocks = 25;
constexpr int kByteStandIns = 128;

// The characters gumbo rewrites as U+FFFD, numbered: the controls other
// than white space and NUL, and the noncharacters.
int rewrittenIndex(char32_t cp) {
  if (cp >= 0x01 && cp <= 0x08) return static_cast<int>(cp - 0x01);
  if (cp == 0x0B) return 8;
  if (cp >= 0x0E && cp <= 0x1F) return static_cast<int>(9 + (cp - 0x0E));
  if (cp >= 0x7F && cp <= 0x9F) return static_cast<int>(27 + (cp - 0x7F));
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return static_cast<int>(60 + (cp - 0xFDD0));
  if ((cp & 0xFFFE) == 0xFFFE && cp <= 0x10FFFF) return static_cast<int>(92 + 2 * (cp >> 16) + (cp & 1));
  return -1;
}

char32_t rewrittenAt(int index) {
  if (index < 8) return static_cast<char32_t>(0x01 + index);
  if (index == 8) return 0x0B;
  if (index < 27) return static_cast<char32_t>(0x0E + (index - 9));
  if (index < 60) return static_cast<char32_t>(0x7F + (index - 27));
  if (index < 92) return static_cast<char32_t>(0xFDD0 + (index - 60));
  const int k = index - 92;
  return static_cast<char32_t>(((k / 2) << 16) | 0xFFFE | (k % 2));
}

char32_t decodeValid(std::string_view s, size_t i, size_t length) {
  const auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 2: return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    case 3: return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    default: return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
  }
}

bool isRewrittenAscii(unsigned char c) {
  return (c < 0x20 && c != 0 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
}

// Eight bytes of printable ASCII other than '&'.
bool plainAsciiWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool below0x20 = ((word - 0x20 * kOnes) & ~word & kHigh) != 0;
  return (word & kHigh) == 0 && !below0x20 && !hasZeroByte(word ^ (0x7F * kOnes)) && !hasZeroByte(word ^ ('&' * kOnes));
}

// The character that the numeric reference at `amp` ("&#") stands for, as
// a parser reads it; -1 when no reference starts there.
int64_t numericReference(std::string_view s, size_t amp) {
  std::string decoded;
  size_t pos = amp;
  html::decodeReferenceAt(s, pos, decoded);
  if (pos == amp + 1) return -1;
  size_t at = 0;
  return text::decodeUtf8(decoded, at);
}

// What a page needs: whether any piece needs a stand-in, and which blocks
// of private-use characters it uses itself (as characters or references).
struct Survey {
  bool needed = false;
  std::bitset<kBlocks> used;
};

void noteUse(Survey& survey, int64_t cp) {
  constexpr int64_t kFirst = kPrivateUseFirst, kEnd = kFirst + int64_t{256} * kBlocks;
  if (cp >= kFirst && cp < kEnd) survey.used.set(static_cast<size_t>(cp - kFirst) / 256);
}

Survey survey(std::string_view page) {
  Survey out;
  for (size_t i = 0; i < page.size();) {
    uint64_t word = 0;
    if (page.size() - i >= 8 && (std::memcpy(&word, page.data() + i, 8), plainAsciiWord(word))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(page[i]);
    if (c < 0x80) {
      if (isRewrittenAscii(c)) out.needed = true;
      if (c == '&' && i + 1 < page.size() && page[i + 1] == '#') noteUse(out, numericReference(page, i));
      ++i;
      continue;
    }
    const size_t length = text::utf8SequenceLength(page, i);
    if (length == 0) {
      out.needed = true;
      ++i;
      continue;
    }
    const char32_t cp = decodeValid(page, i, length);
    if (rewrittenIndex(cp) >= 0) out.needed = true;
    noteUse(out, cp);
    i += length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  text::appendUtf8(out, static_cast<uint32_t>(cp));
}

}  // namespace

StandIns::StandIns(std::string_view page, std::string& input) {
  const Survey found = survey(page);
  if (!found.needed) {
    input.assign(page);
    return;
  }
  size_t block = 0;
  while (block < kBlocks && found.used.test(block)) ++block;
  if (block == kBlocks) {  // no block is free: bytes that are not UTF-8 become U+FFFD
    input = text::repairUtf8(page);
    return;
  }
  base_ = kPrivateUseFirst + static_cast<char32_t>(256 * block);
  input.clear();
  input.reserve(page.size() + page.size() / 8);
  for (size_t i = 0; i < page.size();) {
    const auto c = static_cast<unsigned char>(page[i]);
    if (c < 0x80) {
      if (isRewrittenAscii(c)) {
        appendUtf8(input, base_ + kByteStandIns + static_cast<char32_t>(rewrittenIndex(c)));
      } else {
        input.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t length = text::utf8SequenceLength(page, i);
    if (length == 0) {
      appendUtf8(input, base_ + (c - 0x80));
      ++i;
      continue;
    }
    const int rewritten = rewrittenIndex(decodeValid(page, i, length));
    if (rewritten >= 0) {
      appendUtf8(input, base_ + kByteStandIns + static_cast<char32_t>(rewritten));
    } else {
      input.append(page.substr(i, length));
    }
    i += length;
  }
}

void StandIns::appendAsWritten(std::string_view text, std::string& out) const {
  if (base_ == 0) {
    out.append(text);
    return;
  }
  // Every stand-in of the block is three bytes with the same first byte.
  const char lead = static_cast<char>(base_ < 0xF000 ? 0xEE : 0xEF);
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(lead, pos);
    if (at == std::string_view::npos || at + 3 > text.size()) break;
    const char32_t cp = decodeValid(text, at, 3);
    if (cp < base_ || cp >= base_ + 256) {
      out.append(text.substr(pos, at + 1 - pos));
      pos = at + 1;
      continue;
    }
    out.append(text.substr(pos, at - pos));
    const int index = static_cast<int>(cp - base_);
    if (index < kByteStandIns) {
      out.push_back(static_cast<char>(0x80 + index));
    } else {
      appendUtf8(out, rewrittenAt(index - kByteStandIns));
    }
    pos = at + 3;
  }
  out.append(text.substr(pos));
}

}  // namespace pelora::reader
