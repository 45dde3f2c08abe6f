#include "core/text.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/html_entities.h"

namespace pelora {
namespace {

TEST(AtoiSafe, StrictDecimal) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},        {"0", 0},  {"42", 42}, {"007", 7}, {"100000", 100000}, {"100001", 0}, {"-5", 0},
      {"+5", 0},      {" 5", 0}, {"5 ", 0},  {"1.5", 0}, {"12a", 0},         {"٣", 0},      {"99999999999999999999", 0},
      {"1000000", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text::atoiSafe(text), want) << "\"" << text << "\"";
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(text::isValidUtf8("plain é 日本 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(text::isValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(text::isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(text::isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(text::isValidUtf8("\xE2\x82"));          // cut short
  // Repair: each byte that starts no valid sequence becomes U+FFFD.
  EXPECT_EQ(text::repairUtf8("a\xC0\x80"
                             "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text::repairUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::repairUtf8("日本 \xF0\x9F\x98\x80"), "日本 \xF0\x9F\x98\x80");
}

TEST(Text, Trimming) {
  EXPECT_EQ(text::trimAscii(" \t a b \r\n"), "a b");
  EXPECT_EQ(text::trimAscii("   "), "");
  // No-break space, ideographic space and vertical tab go with Unicode trimming only.
  EXPECT_EQ(text::trimUnicode("\xc2\xa0\v x \xe3\x80\x80"), "x");
  EXPECT_EQ(text::trimAscii("\xc2\xa0x"), "\xc2\xa0x");
  EXPECT_EQ(text::trimUnicode("\xd8\xb3\xc2\xa0"), "\xd8\xb3");
}

TEST(Text, CutsNeverSplitACharacter) {
  const std::string s = "ab\xd8\xb3\xd9\x84";  // "ab" + two 2-byte letters
  EXPECT_EQ(text::cutUtf8(s, 3), "ab");
  EXPECT_EQ(text::cutUtf8(s, 4), "ab\xd8\xb3");
  EXPECT_EQ(text::cutUtf8(s, 100), s);
  EXPECT_EQ(text::cutUtf8("\xf0\x9f\x98\x80z", 3), "");
}

TEST(Text, LowerCase) {
  EXPECT_EQ(text::unicodeLower("ÉCOLE Straße ΣΑ"), "école straße σα");
  EXPECT_EQ(text::unicodeLower("A\xff"), "a\xff");
}

TEST(Text, CollapsesAsciiWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a \t\n b", "a b"},
      {"  a  ", " a "},
      {"\r\n\f", " "},
      {"a\vb\xc2\xa0 \xc2\xa0z", "a\vb\xc2\xa0 \xc2\xa0z"},  // vertical tab and no-break space stay
      {"\xff \x80", "\xff \x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::collapseAsciiSpace(c.in), c.out) << c.in;
    // Piece by piece, split anywhere, the same.
    const std::string_view in = c.in;
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      std::string out;
      text::appendCollapsedAsciiSpace(out, in.substr(0, cut));
      text::appendCollapsedAsciiSpace(out, in.substr(cut));
      EXPECT_EQ(out, c.out) << c.in << " cut at " << cut;
    }
  }
  // Long text, read sixteen bytes at a time where no run continues: against
  // the rule applied byte by byte.
  std::string in;
  for (unsigned i = 0, x = 1; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    static constexpr std::string_view kBytes = " \t\n\r\f\vab\xc2\xa0klmnopqrstuvwxyz";
    in += kBytes[(x >> 16) % kBytes.size()];
  }
  std::string want;
  for (const char c : in) {
    if (!text::isAsciiSpace(c)) {
      want += c;
    } else if (want.empty() || want.back() != ' ') {
      want += ' ';
    }
  }
  EXPECT_EQ(text::collapseAsciiSpace(in), want);
}

TEST(HtmlEntities, DecodesLikeABrowser) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&nbsp;x", "\xc2\xa0x"},
      {"&hellip;&rsquo;&NotEqualTilde;", "\xe2\x80\xa6\xe2\x80\x99\xe2\x89\x82\xcc\xb8"},
      {"&#39;&#x27;&#X27", "'''"},
      {"&#150;", "\xe2\x80\x93"},  // windows-1252 range
      {"&#0;&#xD800;", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"&ampx &copy2024",
       "&x \xc2\xa9"
       "2024"},  // legacy names without ';'
      {"&unknown; & &#; &", "&unknown; & &#; &"},
      {"&amp;amp;", "&amp;"},  // decoded once only
  };
  for (const auto& c : cases) EXPECT_EQ(html::decodeEntities(c.in), c.out) << c.in;
  EXPECT_EQ(html::namedEntity("lt"), "<");
  EXPECT_EQ(html::namedEntity("nope"), "");
  EXPECT_EQ(html::escapeText("a&b <c> \"d\" 'e' &amp;"), "a&amp;b &lt;c&gt; &quot;d&quot; &#39;e&#39; &amp;amp;");
  EXPECT_EQ(html::decodeEntities(html::escapeText("x & <y> \"'")), "x & <y> \"'");
}

// Every row of the generated table is found, in its own form, and names near
// the real ones are found exactly when a row holds them.
TEST(HtmlEntities, FindsEveryNamedReference) {
  struct Row {
    std::string_view name;
    bool semicolon;
    std::string_view value;
  };
  static constexpr Row kRows[] = {
#include "core/html_entities_table.inc"
  };
  const auto lookUp = [](std::string_view name) {  // the ';' form first, as namedEntity does
    for (const bool semicolon : {true, false}) {
      for (const Row& r : kRows) {
        if (r.name == name && r.semicolon == semicolon) return r.value;
      }
    }
    return std::string_view();
  };
  for (const Row& r : kRows) {
    std::string reference = "&";
    reference += r.name;
    if (r.semicolon) reference += ';';
    EXPECT_EQ(html::decodeEntities(reference), r.value) << reference;
    EXPECT_EQ(html::namedEntity(r.name), lookUp(r.name)) << r.name;
    std::string longer(r.name);
    longer += 'x';
    for (const std::string& near : {std::string(r.name.substr(1)), std::string(r.name.substr(0, r.name.size() - 1)),
                                    longer, text::asciiLowerCopy(r.name)}) {
      EXPECT_EQ(html::namedEntity(near), lookUp(near)) << near;
    }
  }
  // Every legacy name (usable without ';') also has the ';' form, which
  // namedEntity and the decoders take first.
  for (const Row& r : kRows) {
    if (!r.semicolon) {
      EXPECT_TRUE(std::any_of(std::begin(kRows), std::end(kRows), [&](const Row& s) {
        return s.semicolon && s.name == r.name;
      })) << r.name;
    }
  }
  EXPECT_EQ(html::namedEntity(""), "");
  EXPECT_EQ(html::namedEntity(std::string(40, 'a')), "");
}

}  // namespace
}  // namespace pelora
