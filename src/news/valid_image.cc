// The picture-address check and the first img src of a piece of HTML. The
// pattern is built once and only read afterwards; safe from any thread.
#include <array>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/text.h"
#include "news/feed_parser.h"

namespace pelora::news {

namespace {

// Words in a path that mark trackers, spacers and advertising.
constexpr std::array<std::string_view, 10> kBlockedWords = {
    "pixel", "1x1", "spacer", "track", "tracking", "beacon", "ads", "advert", "sponsor", "promo",
};
constexpr std::array<std::string_view, 7> kPictureExtensions = {"jpg", "png", "bmp", "gif", "avif", "jpeg", "webp"};

// Whether "/" + word is followed by "/", "." or the end, for any blocked word.
bool containsBlockedWord(std::string_view lower) {
  for (size_t slash = lower.find('/'); slash != std::string_view::npos; slash = lower.find('/', slash + 1)) {
    const std::string_view rest = lower.substr(slash + 1);
    for (std::string_view word : kBlockedWords) {
      if (!rest.starts_with(word)) continue;
      if (rest.size() == word.size() || rest[word.size()] == '/' || rest[word.size()] == '.') return true;
    }
  }
  return false;
}

// Where the first case-insensitive "<img" starts, or npos. The pattern's
// matches can start only at such a place, so it need not read what comes
// before.
size_t firstImgTag(std::string_view html) {
  for (size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    if (text::equalsIgnoreAsciiCase(html.substr(lt + 1, 3), "img")) return lt;
  }
  return std::string_view::npos;
}

}  // namespace

std::string validImage(std::string_view candidate) {
  const std::string_view address = text::trimUnicode(candidate);
  if (address.empty()) return {};
  if (address.starts_with("//")) return "https:" + std::string(address);
  const std::string lower = text::unicodeLower(address);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return {};
  if (containsBlockedWord(lower)) return {};
  if (lower.find("/ad-") != std::string::npos) return {};

  std::string_view extension = lower;
  if (size_t dot = lower.rfind('.'); dot != std::string::npos) extension = extension.substr(dot + 1);
  extension = extension.substr(0, extension.find_first_of("?#"));
  for (std::string_view known : kPictureExtensions) {
    if (extension == known) return std::string(address);
  }
  const std::string_view lastSegment = std::string_view(lower).substr(lower.rfind('/') + 1);
  if (lastSegment.find('.') != std::string_view::npos && lower.find("format=") == std::string::npos &&
      lower.find(".jpg") == std::string::npos) {
    return {};
  }
  return std::string(address);
}

std::string firstImgSrc(std::string_view html) {
  const size_t from = firstImgTag(html);
  if (from == std::string_view::npos) return {};
  static const RE2 imgSrcRe(R"re((?i)<img[^>]+src\s*=\s*["']([^"']+)["'])re");
  // Only the whole match is asked for, which the pattern's automaton finds
  // alone; the address is then where the match ends: between its last quote
  // and the quote before it, since the address holds none.
  re2::StringPiece whole;
  const re2::StringPiece rest(html.data() + from, html.size() - from);
  if (!imgSrcRe.Match(rest, 0, rest.size(), RE2::UNANCHORED, &whole, 1)) return {};
  const std::string_view match(whole.data(), whole.size());
  const size_t open = match.find_last_of("\"'", match.size() - 2);
  return std::string(match.substr(open + 1, match.size() - 2 - open));
}

}  // namespace pelora::news
