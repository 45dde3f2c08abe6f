/*
 * Checks XmlReader by turning each document into a compact token string and comparing it with an
 * expected one, both from a parameterised table and from a few standalone tests. The helper
 * tokens() calls next() until the kind is end, asks attributes() only on start elements and text()
 * only on text tokens, and adds the error message after '!' when error() is set. The standalone
 * tests cover the depth limit, bounded work on stray end tags, text handed back without a copy,
 * and decoded values that belong only to the token they were asked on.
 */
#include "news/xml_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace pelora::news {
namespace {

// The token stream written compactly: <name a=v>, </name>, [text], and
// !error at the end when reading stopped on one.
std::string tokens(std::string_view doc) {
  XmlReader reader(doc);
  std::string out;
  for (;;) {
    const XmlToken& t = reader.next();
    // The kind is end both at a normal finish and after an error, so the loop stops either way and
    // the error check after it tells the two apart.
    if (t.kind == XmlTokenKind::end) break;
    switch (t.kind) {
      case XmlTokenKind::startElement:
        out.append("<").append(t.name);
        // Attributes are read while their start token is still current, because their views last
        // only until the next call of next(). A valueless attribute has an empty value, so it
        // prints as "defer=".
        for (const XmlAttribute& a : reader.attributes()) out.append(" ").append(a.name).append("=").append(a.value);
        out.append(">");
        break;
      case XmlTokenKind::endElement: out.append("</").append(t.name).append(">"); break;
      // The text is appended at once, before the next call of next() makes its view invalid.
      case XmlTokenKind::text: out.append("[").append(reader.text()).append("]"); break;
      case XmlTokenKind::end: break;
    }
  }
  // For "<a><b>x</b>" the tokens give "<a><b>[x]</b>" and then "!unexpected end of input: <a> not
  // closed"; no end token is emitted for the open <a>.
  if (reader.error()) out.append("!").append(reader.error()->message);
  return out;
}

struct Case {
  const char* name;
  std::string_view doc;
  std::string_view want;
};

class XmlReaderCases : public testing::TestWithParam<Case> {};

TEST_P(XmlReaderCases, Tokens) {
  EXPECT_EQ(tokens(GetParam().doc), GetParam().want);
}

const Case kCases[] = {
    {"elements_and_text", "<a><b>x</b>y</a>", "<a><b>[x]</b>[y]</a>"},
    {"prefixes_dropped", R"(<rdf:RDF xmlns:rdf="u"><media:content media:url="p"/></rdf:RDF>)",
     "<RDF rdf=u><content url=p></content></RDF>"},
    {"names_case_kept", "<Item><pubDate>d</pubDate></Item>", "<Item><pubDate>[d]</pubDate></Item>"},
    {"long_names_and_prefixes",
     "<averyveryverylongprefix:elementname anotherverylongprefix:attributename=\"v\" b:c:d='2'>"
     "<x:abcdefghijklmnopqrstuvwxyz/></averyveryverylongprefix:elementname>",
     "<elementname attributename=v c:d=2><abcdefghijklmnopqrstuvwxyz></abcdefghijklmnopqrstuvwxyz></elementname>"},
    {"quoting", R"(<a x='1' y = "2" z=3 w=http://h/p?q=1>t</a>)", "<a x=1 y=2 z=3 w=http://h/p?q=1>[t]</a>"},
    {"valueless_attribute", "<a defer k=v></a>", "<a defer= k=v></a>"},
    {"self_closing", "<a><br/><c x=\"1\" /></a>", "<a><br></br><c x=1></c></a>"},
    {"xml_entities", "<a t=\"&lt;&amp;&quot;\">&lt;b&gt; &amp; &apos;</a>", "<a t=<&\">[<b> & ']</a>"},
    {"html_entities", "<a>caf&eacute;&nbsp;&mdash;&#233;&#xE9;</a>", "<a>[café\u00a0—éé]</a>"},
    {"unknown_entity_stays", "<a>&bogus; AT&T &</a>", "<a>[&bogus; AT&T &]</a>"},
    {"attribute_query_not_entity", "<a href=\"/p?a=1&copy=2&amp;b\"></a>", "<a href=/p?a=1&copy=2&b></a>"},
    // Only references closed by ';' are decoded: a sloppy feed's bare '&'
    // before a legacy entity name ("sect", "not", "para") stays as written.
    {"reference_needs_semicolon_in_text", "<a>?id=5&section=w&notify=1 &copy 2 &#169 &#169; &copy; &notin;</a>",
     "<a>[?id=5&section=w&notify=1 &copy 2 &#169 © © ∉]</a>"},
    {"reference_needs_semicolon_in_attribute", "<a u=\"p.jpg?w=1&times=2&para\" v=\"&notit; &#x41;\"></a>",
     "<a u=p.jpg?w=1&times=2&para v=&notit; A></a>"},
    {"cdata_is_text_not_decoded", "<a><![CDATA[<b>&amp;</b>]]></a>", "<a>[<b>&amp;</b>]</a>"},
    {"comments_pis_directives_skipped", "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE x [<!ENTITY e \"v>\">]><a>1</a>",
     "<a>[1]</a>"},
    {"crlf_normalised", "<a>1\r\n2\r3</a>", "<a>[1\n2\n3]</a>"},
    {"stray_lt_is_text", "<a>1 < 2 <3 <</a>", "<a>[1 < 2 <3 <]</a>"},
    {"missing_end_closed_by_parent", "<a><p>one<br>two</a>", "<a><p>[one]<br>[two]</br></p></a>"},
    {"stray_end_ignored", "<a>x</b>y</a>", "<a>[x][y]</a>"},
    {"invalid_utf8_replaced", "<a>\xff ok \xc3\xa9 \xe2\x82 \xed\xa0\x80</a>",
     "<a>[\uFFFD ok é \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD]</a>"},
    {"invalid_utf8_in_attribute", "<a v=\"\xc0\xaf\"></a>", "<a v=\uFFFD\uFFFD></a>"},
    {"bom_skipped", "\xEF\xBB\xBF<a/>", "<a></a>"},
    {"utf8_declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a></a>"},
    {"utf8_without_hyphen", "<?xml version='1.0' encoding='utf8'?><a/>", "<a></a>"},
    {"ascii_declared", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", "<a></a>"},
    {"latin1_refused", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>x</a>",
     "!encoding \"ISO-8859-1\" is not supported"},
    {"utf16_bom_refused", "\xFF\xFE<\0a\0", "!encoding \"UTF-16\" is not supported"},
    {"eof_inside_tag", "<a><b x=\"1\"", "<a>!unexpected end of input inside the tag <b>"},
    {"eof_inside_open_quote", "<a><b x=\"1>", "<a>!unexpected end of input inside the tag <b>"},
    {"eof_inside_comment", "<a><!-- x", "<a>!unexpected end of input inside a comment"},
    {"eof_inside_cdata", "<a><![CDATA[x", "<a>!unexpected end of input inside CDATA"},
    {"eof_with_open_element", "<a><b>x</b>", "<a><b>[x]</b>!unexpected end of input: <a> not closed"},
    {"empty_document", "", ""},
};

// Each Case::name becomes the test name, so the names must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, XmlReaderCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(XmlReader, DeepNestingStopsWithAnError) {
  std::string doc;
  // The loop runs for i = 0 to kMaxDepth inclusive, so it opens 513 elements, one more than
  // allowed. The check below keeps the output from the last '!' onward, which compares only the
  // message.
  for (size_t i = 0; i <= XmlReader::kMaxDepth; ++i) doc += "<a>";
  EXPECT_EQ(tokens(doc).substr(tokens(doc).rfind('!')), "!elements nested too deeply");
}

TEST(XmlReader, ManyUnmatchedEndTagsStayLinear) {
  // Every stray end tag searches the open elements, which stay bounded.
  std::string doc;
  // The condition i + 1 < kMaxDepth opens 511 elements, one under the limit, so no depth error can
  // arise. Each of the 200000 "</b>" tags then matches no open element and is ignored.
  for (size_t i = 0; i + 1 < XmlReader::kMaxDepth; ++i) doc += "<a>";
  for (int i = 0; i < 200000; ++i) doc += "</b>";
  XmlReader reader(doc);
  size_t count = 0;
  while (reader.next().kind != XmlTokenKind::end) ++count;
  // Only the 511 start tokens are counted. The stray end tags give no tokens, and at the end of
  // input the open elements stop reading with an error rather than producing end tokens.
  EXPECT_EQ(count, XmlReader::kMaxDepth - 1);
}

TEST(XmlReader, TextWithoutEntitiesIsAViewIntoTheDocument) {
  const std::string doc = "<a>plain text</a>";
  XmlReader reader(doc);
  reader.next();
  ASSERT_EQ(reader.next().kind, XmlTokenKind::text);
  // The text has no references or carriage returns, so text() returns a view into the document at
  // offset 3, just after "<a>". Comparing pointers rather than contents checks that no copy was
  // made.
  EXPECT_EQ(reader.text().data(), doc.data() + 3);
}

TEST(XmlReader, TextAndAttributesBelongToTheirOwnTokens) {
  XmlReader reader("<a k=\"&amp;v\">x &amp; y</a>");
  ASSERT_EQ(reader.next().kind, XmlTokenKind::startElement);
  EXPECT_EQ(reader.text(), "");
  ASSERT_EQ(reader.attributes().size(), 1u);
  EXPECT_EQ(reader.attributes()[0].value, "&v");  // asked twice, decoded once
  ASSERT_EQ(reader.next().kind, XmlTokenKind::text);
  // After next() moves to the text token, the previous start element's attributes are no longer
  // reported.
  EXPECT_TRUE(reader.attributes().empty());
  EXPECT_EQ(reader.text(), "x & y");
  // The second call gives the same value as the first, taken from the text already decoded.
  EXPECT_EQ(reader.text(), "x & y");
  ASSERT_EQ(reader.next().kind, XmlTokenKind::endElement);
  EXPECT_EQ(reader.text(), "");
}

TEST(XmlReader, AttributeViewsSurviveManyDecodedValues) {
  std::string doc = "<a";
  // Each value "&amp;i" decodes to "&i", so all 50 values need scratch space instead of a view
  // into the document.
  for (int i = 0; i < 50; ++i) doc += " k" + std::to_string(i) + "=\"&amp;" + std::to_string(i) + "\"";
  doc += "/>";
  XmlReader reader(doc);
  ASSERT_EQ(reader.next().kind, XmlTokenKind::startElement);
  const std::span<const XmlAttribute> attributes = reader.attributes();
  ASSERT_EQ(attributes.size(), 50u);
  // The span is taken once and read after all 50 values are decoded, which checks that values
  // decoded later did not move the earlier ones.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(attributes[i].value, std::string("&").append(std::to_string(i)));
}

}  // namespace
}  // namespace pelora::news
