// For tests and the fuzz harness only: stripHTML stated as the steps it must
// equal, each over the whole text (regular expressions on bytes, with the
// reference decoder and the trim between). Slow; never used by the
// program. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/html_entities.h"
#include "core/text.h"

namespace pelora::news::reference {

inline std::string stripHTML(std::string_view html) {
  static const RE2::Options bytes = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }();
  static const RE2 script("(?is)<script\\b.*?</script>", bytes);
  static const RE2 style("(?is)<style\\b.*?</style>", bytes);
  static const RE2 tag("(?s)<[^>]*>", bytes);
  static const RE2 space("[\\t\\n\\f\\r ]+", bytes);
  std::string s(html);
  RE2::GlobalReplace(&s, script, " ");
  RE2::GlobalReplace(&s, style, " ");
  RE2::GlobalReplace(&s, tag, " ");
  s = html::decodeEntities(s);
  RE2::GlobalReplace(&s, space, " ");
  return std::string(text::trimUnicode(s));
}

}  // namespace pelora::news::reference
