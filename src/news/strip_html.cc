// The markup stripper. Its output is, byte for byte, that of these steps run
// one after another over the whole text (strip_html_reference.h states them;
// strip_html_test.cc and strip_html_fuzz.cc hold the two together):
//   1. "(?is)<script\b.*?</script>", then "(?is)<style\b.*?</style>",
//      replaced by " " (bytes, leftmost first);
//   2. "(?s)<[^>]*>" replaced by " ";
//   3. character references decoded (html::decodeEntities);
//   4. runs of ASCII white space collapsed to one space, Unicode white space
//      trimmed from both ends.
// Step 1 keeps its regular expressions and runs only when a "<script" or
// "<style" is there at all, which feed summaries almost never hold. Steps 2
// to 4 are one pass that takes a tag, a run of plain text or one reference at
// a time. The patterns are built once and only read afterwards.
#include "news/strip_html.h"

#include <algorithm>
#include <cstdint>

#include <re2/re2.h>

#include "core/html_entities.h"
#include "core/text.h"

namespace pelora::news {
namespace {

constexpr size_t kNoLimit = std::string_view::npos;
// With a limit, plain text is collapsed this many bytes at a time, so that a
// long run without tags or references is not read to its end.
constexpr size_t kPlainChunk = 256;
// How far back from the end of the text so far a character that ends the
// trimmed text for good is looked for.
constexpr size_t kStableLookBack = 64;

// ---- Step 1: scripts and styles ----

// Latin-1 mode: the patterns' special characters are all ASCII, so on UTF-8
// they match exactly as character patterns would, and a block holding a stray
// byte that is not UTF-8 is still found.
RE2::Options bytePattern() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}
const RE2& scriptRe() {
  static const RE2 re("(?is)<script\\b.*?</script>", bytePattern());
  return re;
}
const RE2& styleRe() {
  static const RE2 re("(?is)<style\\b.*?</style>", bytePattern());
  return re;
}

// Whether "<script" or "<style" (any case) occurs: without one, step 1
// changes nothing.
bool mayHoldBlock(std::string_view html) {
  for (size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    const std::string_view rest = html.substr(lt + 1);
    if (text::equalsIgnoreAsciiCase(rest.substr(0, 6), "script") ||
        text::equalsIgnoreAsciiCase(rest.substr(0, 5), "style")) {
      return true;
    }
  }
  return false;
}

std::string removeBlocks(std::string_view html) {
  std::string s(html);
  RE2::GlobalReplace(&s, scriptRe(), " ");
  RE2::GlobalReplace(&s, styleRe(), " ");
  return s;
}

// ---- Steps 2 to 4: tags, references, white space ----

constexpr bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The bytes of Unicode white space at the start of `s`, as trimUnicode counts
// them.
size_t leadingSpaceBytes(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t next = b;
    if (!text::isUnicodeSpace(text::decodeUtf8(s, next))) break;
    b = next;
  }
  return b;
}

// The end of the last character of `s` at which the trailing trim of every
// longer text that starts with `s` stops: an ASCII byte other than white
// space, or a complete, valid UTF-8 sequence of a character other than white
// space. (The trim steps back over whole, valid white space characters only,
// and none of them can overlap such a byte or sequence.) 0 when there is none
// among the last kStableLookBack bytes.
size_t stableEnd(std::string_view s) {
  const size_t floor = s.size() > kStableLookBack ? s.size() - kStableLookBack : 0;
  for (size_t i = s.size(); i > floor;) {
    --i;  // the last byte of the candidate
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!text::isUnicodeSpace(c)) return i + 1;
      continue;
    }
    size_t lead = i;
    while (lead > 0 && i - lead < 3 && isContinuation(static_cast<unsigned char>(s[lead]))) --lead;
    size_t end = lead;
    const int32_t cp = text::decodeUtf8(s, end);
    if (cp >= 0 && end == i + 1 && !text::isUnicodeSpace(cp)) return i + 1;
    i = lead;  // the next candidate ends before this lead byte
  }
  return 0;
}

// The text so far, with references decoded and white space collapsed but not
// trimmed. It is always a prefix of the whole text so treated: the collapsing
// is exact piece by piece (appendCollapsedAsciiSpace), and each tag and text
// run was told apart with the whole input in view.
class PlainText {
 public:
  explicit PlainText(size_t enough) : enough_(enough) {}

  // Text between tags, references decoded. True once the text so far fixes
  // more than `enough` bytes of the result; nothing more is then taken.
  bool appendText(std::string_view run);
  // A removed tag reads as one space (collapsed into a run that the text so
  // far ends with, as appendCollapsedAsciiSpace would).
  void appendSpace() {
    if (out_.empty() || out_.back() != ' ') out_.push_back(' ');
  }
  // The result: the text trimmed, or the prefix that fixed enough of it.
  std::string take();

 private:
  bool appendPlain(std::string_view plain);
  bool enoughFixed();

  const size_t enough_;
  std::string out_;
  std::string reference_;  // one decoded reference
  bool stopped_ = false;
};

bool PlainText::appendText(std::string_view run) {
  size_t pos = 0;
  while (pos < run.size()) {
    const size_t amp = run.find('&', pos);
    if (appendPlain(run.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos))) return true;
    if (amp == std::string_view::npos) break;
    // A reference is decoded within its run: what follows a run (a removed
    // tag's space, or the end) ends a reference just as the run's end does.
    pos = amp;
    reference_.clear();
    html::decodeReferenceAt(run, pos, reference_);
    text::appendCollapsedAsciiSpace(out_, reference_);
    if (enoughFixed()) return true;
  }
  return false;
}

bool PlainText::appendPlain(std::string_view plain) {
  if (enough_ == kNoLimit) {
    text::appendCollapsedAsciiSpace(out_, plain);
    return false;
  }
  while (!plain.empty()) {
    const size_t n = std::min(plain.size(), kPlainChunk);
    text::appendCollapsedAsciiSpace(out_, plain.substr(0, n));
    plain.remove_prefix(n);
    if (enoughFixed()) return true;
  }
  return false;
}

// The trimmed result starts where the leading trim of the text so far stops
// (once a character other than white space follows, no later byte can move
// that) and runs at least to stableEnd(); when that span passes `enough`
// bytes, it is a prefix of the result that is long enough.
bool PlainText::enoughFixed() {
  if (enough_ == kNoLimit || out_.size() <= enough_) return false;
  const size_t start = leadingSpaceBytes(out_);
  const size_t end = stableEnd(out_);
  if (end <= start || end - start <= enough_) return false;
  out_.resize(end);
  out_.erase(0, start);
  stopped_ = true;
  return true;
}

std::string PlainText::take() {
  if (stopped_) return std::move(out_);
  const std::string_view kept = text::trimUnicode(out_);
  if (kept.size() == out_.size()) return std::move(out_);
  return std::string(kept);
}

// Steps 2 to 4 over `html`, step 1 done.
std::string plainText(std::string_view html, size_t enough) {
  PlainText out(enough);
  size_t pos = 0;
  while (pos < html.size()) {
    // The leftmost tag runs from the first '<' that has a '>' after it to that
    // '>'. When the first '<' has none, no later one has: the rest is text.
    const size_t lt = html.find('<', pos);
    const size_t gt = lt == std::string_view::npos ? lt : html.find('>', lt + 1);
    const size_t runEnd = gt == std::string_view::npos ? html.size() : lt;
    if (out.appendText(html.substr(pos, runEnd - pos)) || gt == std::string_view::npos) break;
    out.appendSpace();
    pos = gt + 1;
  }
  return out.take();
}

}  // namespace

std::string stripHTML(std::string_view html) {
  return stripHTMLPrefix(html, kNoLimit);
}

std::string stripHTMLPrefix(std::string_view html, size_t enough) {
  if (!mayHoldBlock(html)) return plainText(html, enough);
  return plainText(removeBlocks(html), enough);
}

}  // namespace pelora::news
