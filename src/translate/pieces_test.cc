/*
 * Table tests for cutting a story body. Each case gives an input and the expected pieces, sizes or
 * separators, and the split cases also check that joinSegs rebuilds the body. sizes, sentence and
 * repeat build inputs of exact byte lengths so every expected cut can be worked out by hand.
 */
#include "translate/pieces.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace pelora::translate {
namespace {

std::vector<size_t> sizes(const std::vector<std::string>& pieces) {
  std::vector<size_t> out;
  for (const auto& p : pieces) out.push_back(p.size());
  return out;
}

// A sentence of exactly `bytes` bytes ending in ". ".
std::string sentence(size_t bytes, char letter = 'a') {
  // bytes must be at least 2; the trailing ". " makes each one a sentence end for
  // splitSentencesKeepSep.
  return std::string(bytes - 2, letter) + ". ";
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(IsTranslatable, LongEnoughMostlyLatinAndNotTooLong) {
  struct Case {
    std::string text;
    bool want;
  };
  // Counts are code points after trimming. "Abcdefgh ..." has 12 but only 8 Latin letters, one
  // short of kMinLatin. The last case is six two-byte characters, a space and "abc": 10 characters
  // against the minimum of 12.
  const std::vector<Case> cases = {
      {"Eleven char", false},          // 11 characters
      {"Abcdefgh ...", false},         // 12 characters, 8 Latin letters
      {"Abcdefghi ..", true},          // 12 characters, 9 Latin letters
      {"   Abcdefghi ..   \n", true},  // trimmed first
      {"12345 678 90", true},          // digits count as Latin
      {"\xd8\xae\xd8\xa8\xd8\xb1 \xd8\xae\xd8\xa8\xd8\xb1 \xd8\xae\xd8\xa8\xd8\xb1 \xd8\xae\xd8\xa8\xd8\xb1", false},
      {"Iran news today \xd8\xa7\xdb\x8c\xd8\xb1\xd8\xa7\xd9\x86", true},  // 13 Latin, 5 Arabic
      {"Iran news \xd8\xa7\xdb\x8c\xd8\xb1\xd8\xa7\xd9\x86\xd8\xa7\xdb\x8c\xd8\xb1\xd8\xa7\xd9\x86", false},  // 8 vs 10
      {std::string(2000, 'a'), true},
      {std::string(2001, 'a'), false},                                  // 2,001 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 abc", false},  // 10 characters
  };
  for (const Case& c : cases) EXPECT_EQ(isTranslatable(c.text), c.want) << c.text;
}

TEST(SplitParagraphs, LineBreakRunsAreSeparators) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // In "one\r\n\r\ntwo\n" the first '\r' comes before any '\n', so it stays in the text and the
  // separator is "\n\r\n". The final break becomes a separator with no empty paragraph after it.
  const std::vector<Case> cases = {
      {"", {{"", ""}}},
      {"one", {{"one", ""}}},
      {"one\n\ntwo", {{"one", "\n\n"}, {"two", ""}}},
      {"one\r\n\r\ntwo\n", {{"one\r", "\n\r\n"}, {"two", "\n"}}},
      {"\nlead", {{"", "\n"}, {"lead", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const Para& p : splitParagraphs(c.body)) got.emplace_back(p.text, p.sep);
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(SplitSentencesKeepSep, OnlyAsciiMarksFollowedBySpacesEndASentence) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // A mark followed by a quote or another non-space byte ends nothing, and the spaces after a mark
  // stay with its sentence.
  const std::vector<Case> cases = {
      {"First one.  Second? Third", {"First one.  ", "Second? ", "Third"}},
      {"He said \"stop.\" Then left.", {"He said \"stop.\" Then left."}},
      {"Wait!\xd8\x9f Yes", {"Wait!\xd8\x9f Yes"}},
      {"Ends with a mark. ", {"Ends with a mark. "}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitSentencesKeepSep(c.text), c.want) << c.text;
}

TEST(ChunkParagraph, PacksSentencesThenCutsLongOnes) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> want;
  };
  // Two 200-byte sentences fit in 410 but a third does not, giving 400, 400, then the trailing
  // 100. Without sentence ends, 1,000 bytes are cut at 410 twice, leaving 180. A 500-byte sentence
  // after a 50-byte one starts a new piece and is cut into 410 and 90.
  const std::vector<Case> cases = {
      {"300 bytes: one piece", std::string(300, 'a'), {300}},
      {"900 bytes of 200-byte sentences", repeat(sentence(200), 4) + std::string(100, 'z'), {400, 400, 100}},
      {"1,000 bytes without a sentence end", std::string(1000, 'a'), {410, 410, 180}},
      {"a long sentence after a short one", sentence(50) + std::string(500, 'b'), {50, 410, 90}},
  };
  for (const Case& c : cases) EXPECT_EQ(sizes(chunkParagraph(c.text, kMaxPiece)), c.want) << c.what;
}

TEST(ChunkParagraph, CutsFallOnCharacterBoundariesAndNeverInsideATagOrReference) {
  // Two-byte letters: 410 would split one.
  const std::string persian = repeat("\xd8\xb3", 500);
  // 500 two-byte sequences make 1,000 bytes; 410 is even, so every cut already falls between
  // characters.
  auto pieces = chunkParagraph(persian, kMaxPiece);
  EXPECT_EQ(sizes(pieces), (std::vector<size_t>{410, 410, 180}));
  const std::string odd = "a" + persian;  // now byte 410 is inside a letter
  pieces = chunkParagraph(odd, kMaxPiece);
  // With one ASCII byte in front, byte 410 is the second byte of a character, so the first cut
  // backs up to 409. The remaining 592 bytes start on a character and cut at 410, leaving 182.
  EXPECT_EQ(sizes(pieces), (std::vector<size_t>{409, 410, 182}));
  for (const auto& p : pieces) EXPECT_TRUE(text::isValidUtf8(p));

  const std::string escaped = std::string(407, 'a') + "&amp;" + std::string(300, 'c');
  pieces = chunkParagraph(escaped, kMaxPiece);
  // The cut at 410 falls inside "&amp;" at bytes 407 to 411, so it moves to 407 and the reference
  // opens the 305-byte second piece.
  ASSERT_EQ(sizes(pieces), (std::vector<size_t>{407, 305}));
  EXPECT_TRUE(pieces[1].starts_with("&amp;c"));

  const std::string tagged = std::string(400, 'a') + "<b class=x>bold</b>" + std::string(300, 'c');
  pieces = chunkParagraph(tagged, kMaxPiece);
  // "<b class=x>" spans bytes 400 to 410, so a cut at 410 would split it. The piece ends at 400
  // and the other 319 bytes fit in one.
  ASSERT_EQ(sizes(pieces), (std::vector<size_t>{400, 319}));
  EXPECT_TRUE(pieces[1].starts_with("<b class=x>"));
}

// The story's blocks are the units: only the text between the tags is sent,
// and the tags come back as they were.
TEST(SplitForTranslation, BlocksOfTheStoryAreTheUnits) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;  // text, sep
  };
  const std::string longBlock = repeat(sentence(200), 4) + std::string(100, 'z');
  // Tags with no text between them collect in one separator, and a leading tag gets an empty piece
  // to carry it.
  const std::vector<Case> cases = {
      {"plain text", "Just a line of text", {{"Just a line of text", ""}}},
      {"one block", "<p>Hello world.</p>", {{"", "<p>"}, {"Hello world.", "</p>"}}},
      {"a block boundary is no sentence end",
       "<h2>Title here</h2><p>First. Second.</p><p class='cap'>A caption</p>",
       {{"", "<h2>"}, {"Title here", "</h2><p>"}, {"First. Second.", "</p><p class='cap'>"}, {"A caption", "</p>"}}},
      {"a long block in pieces of whole sentences",
       "<blockquote>" + longBlock + "</blockquote>",
       {{"", "<blockquote>"},
        {repeat(sentence(200), 2), ""},
        {repeat(sentence(200), 2), ""},
        {std::string(100, 'z'), "</blockquote>"}}},
      {"other markup is text", "<p>a <b>b</b></p>", {{"", "<p>"}, {"a <b>b</b>", "</p>"}}},
      {"line breaks and blocks", "<p>one</p>\n\n<p>two</p>", {{"", "<p>"}, {"one", "</p>\n\n<p>"}, {"two", "</p>"}}},
      {"empty blocks", "<p></p><pre>x</pre>", {{"", "<p></p><pre>"}, {"x", "</pre>"}}},
  };
  for (const Case& c : cases) {
    std::vector<Seg> segs = splitForTranslation(c.body);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Seg& s : segs) got.emplace_back(s.text, s.sep);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(joinSegs(segs), c.body) << c.what;
  }
}

TEST(PieceText, TravelsPlainAndComesBackEscaped) {
  EXPECT_EQ(plainText("&bull; Tom &amp; Jerry&#39;s &quot;show&quot; &lt;b&gt;"),
            "\xe2\x80\xa2 Tom & Jerry's \"show\" <b>");
  EXPECT_EQ(markupText("<script>'x' & \"y\"</script>"), "&lt;script&gt;&#39;x&#39; &amp; &quot;y&quot;&lt;/script&gt;");
  const std::string plain = "A & B <c> 'd' \"e\"";
  EXPECT_EQ(plainText(markupText(plain)), plain);
}

TEST(SafeForMarkup, OnlyTheStoryTagsStayMarkup) {
  struct Case {
    std::string body;
    std::string want;
  };
  // A listed tag with an attribute or a space, or an unlisted tag such as "<h5>", is text.
  const std::vector<Case> cases = {
      {"<p>a</p><h3>b</h3><p class='cap'>c</p><pre>d</pre><blockquote>e</blockquote>",
       "<p>a</p><h3>b</h3><p class='cap'>c</p><pre>d</pre><blockquote>e</blockquote>"},
      {"<p><script>alert(1)</script></p>", "<p>&lt;script>alert(1)&lt;/script></p>"},
      {"<p onclick='x'>a</p>", "&lt;p onclick='x'>a</p>"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
      {"</ p><h5>x</h5><h2 >", "&lt;/ p>&lt;h5>x&lt;/h5>&lt;h2 >"},
      {"a < b", "a &lt; b"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeForMarkup(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace pelora::translate
