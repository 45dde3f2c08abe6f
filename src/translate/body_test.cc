/*
 * Exercises translateBody and translateReader against fake providers, a fake clock and a cache.
 * Bodies are built from five translatable paragraphs, the first in an h2 and the rest in p blocks.
 * The cases cover partial success, the deadline and the per-piece limit, and escaping of answers.
 * They also cover decoding before sending, long blocks cut into sentences, and pieces cached
 * meanwhile by another caller.
 */
#include "translate/body.h"

#include <future>

#include <gtest/gtest.h>

#include "translate/batch.h"
#include "translate/pieces.h"
#include "translate/test_providers.h"

namespace pelora::translate {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeProviders;

const Time kStart = Time::fromUnix(1717000000);

std::string block(const std::string& text) {
  return "<p>" + text + "</p>";
}

class BodyTest : public ::testing::Test {
 protected:
  FakeClock clock_{kStart};
  FakeProviders providers_;
  RequestSlots slots_{kRequestSlots};
  TranslateCache cache_{""};
  Translator translator_{cache_, TranslatorOptions{&providers_, &clock_, &slots_, {}}};

  // The deadline is measured from the fake clock's steady time, which moves only when a case
  // advances it.
  BodyTranslation translate(const std::string& body, Duration budget = kArticleBudget) {
    return translateBody(Context(), translator_, body, "fa", clock_.steadyNow() + budget);
  }
};

const std::vector<std::string> kFive = {"The first paragraph of the story.", "A second paragraph follows here.",
                                        "Third paragraph with details.", "Fourth paragraph quotes a minister.",
                                        "The fifth and last paragraph."};

std::string fiveBlocks() {
  std::string body = "<h2>" + kFive[0] + "</h2>";
  for (size_t i = 1; i < kFive.size(); ++i) body += block(kFive[i]);
  return body;
}

// Two pieces fail (and so open every breaker); three are known.
TEST_F(BodyTest, ThreeOfFiveTranslatedMixInTheOrderOfTheBody) {
  // Pieces 0, 2 and 4 are cached and pieces 1 and 3 fail, so three of five are done. The failed
  // pieces keep their English text in place.
  for (size_t i : {0, 2, 4}) cache_.put(cacheKey("fa", kFive[i]), "fa:" + kFive[i]);
  providers_.failText(kFive[1]);
  providers_.failText(kFive[3]);
  auto got = translate(fiveBlocks());
  EXPECT_EQ(got.total, 5);
  EXPECT_EQ(got.done, 3);
  EXPECT_EQ(got.text, "<h2>fa:" + kFive[0] + "</h2>" + block(kFive[1]) + block("fa:" + kFive[2]) + block(kFive[3]) +
                          block("fa:" + kFive[4]));
  // Only block texts reach the providers, never a tag.
  for (const auto& asked : providers_.asked()) EXPECT_EQ(asked.text.find('<'), std::string::npos) << asked.text;
}

TEST_F(BodyTest, EveryPieceFailingGivesTheBodyAsSent) {
  for (const auto& text : kFive) providers_.failText(text);
  // The extra block is not counted among the pieces. With none translated, the result is the body
  // byte for byte, its bare '<' included.
  const std::string body = fiveBlocks() + "<p>a < b</p>";
  auto got = translate(body);
  EXPECT_EQ(got.total, 5);
  EXPECT_EQ(got.done, 0);
  EXPECT_EQ(got.text, body);
}

TEST_F(BodyTest, AllCachedSendsNothing) {
  for (const auto& text : kFive) cache_.put(cacheKey("fa", text), "c");
  auto got = translate(fiveBlocks());
  EXPECT_EQ(got.total, 5);
  EXPECT_EQ(got.done, 5);
  EXPECT_TRUE(providers_.asked().empty());
  EXPECT_EQ(got.text, "<h2>c</h2><p>c</p><p>c</p><p>c</p><p>c</p>");
}

TEST_F(BodyTest, MarkupAndShortFragmentsOnlyAreNotTranslated) {
  // "Hi", "&bull; 12", an empty body and whitespace alone: none of them is worth sending.
  for (const std::string body : {"<p>Hi</p><p>&bull; 12</p>", "", "  \n "}) {
    auto got = translate(body);
    EXPECT_EQ(got.total, 0) << body;
    EXPECT_EQ(got.text, body);
  }
  EXPECT_TRUE(providers_.asked().empty());
  EXPECT_EQ(translateBody(Context(), translator_, fiveBlocks(), "en", clock_.steadyNow() + kArticleBudget).total, 0);
}

TEST_F(BodyTest, PiecesLessThanFourTenthsOfASecondBeforeTheDeadlineAreNotSent) {
  // 399 milliseconds is below the 400-millisecond floor, so every piece is marked failed without a
  // request.
  auto got = translate(fiveBlocks(), milliseconds(399));
  EXPECT_EQ(got.total, 5);
  EXPECT_EQ(got.done, 0);
  EXPECT_TRUE(providers_.asked().empty());
}

TEST_F(BodyTest, EachPieceGetsTheTimeLeftAtMostNineSeconds) {
  providers_.hold();
  auto call = std::async(std::launch::async, [&] { return translate(block(kFive[0]), seconds(20)); });
  providers_.awaitInFlight(1);
  // With 20 seconds left, the piece's limit is min(20, 9) = 9 seconds, so nine seconds end the
  // request.
  clock_.advance(seconds(9));  // the piece's own limit ends its request
  auto got = call.get();
  EXPECT_EQ(got.done, 0);

  // With 5 seconds left, the limit is min(5, 9) = 5, so here the deadline ends the request.
  auto late = std::async(std::launch::async, [&] { return translate(block(kFive[1]), seconds(5)); });
  providers_.awaitInFlight(1);
  clock_.advance(seconds(5));  // the deadline comes first
  EXPECT_EQ(late.get().done, 0);
}

// Translators never see a tag, so any in their answers is theirs: it shows
// as text, story tags included.
TEST_F(BodyTest, TranslatedMarkupShowsAsText) {
  providers_.translateAs(kFive[0], "<script>alert(1)</script> matn");
  providers_.translateAs(kFive[1], "<img src=x onerror=alert(1)> dovom</p><p class='cap'>sevom");
  // Answers are escaped as text before going back into the block, so neither the script nor the
  // tags inside the second answer become markup.
  auto got = translate(block(kFive[0]) + block(kFive[1]));
  EXPECT_EQ(got.text,
            "<p>&lt;script&gt;alert(1)&lt;/script&gt; matn</p>"
            "<p>&lt;img src=x onerror=alert(1)&gt; dovom&lt;/p&gt;&lt;p class=&#39;cap&#39;&gt;sevom</p>");
}

// A block's text travels with its character references decoded, is cached
// under that text, and its translation comes back escaped.
TEST_F(BodyTest, PiecesTravelAsPlainText) {
  const std::string escaped = "&bull; Tom &amp; Jerry&#39;s show &lt;live&gt; tonight";
  const std::string plain = "\xe2\x80\xa2 Tom & Jerry's show <live> tonight";
  // The decoded text is sent and used as the cache key, and the answer is escaped again on the way
  // back.
  auto got = translate(block(escaped));
  EXPECT_EQ(providers_.textsAsked(), std::multiset<std::string>{plain});
  EXPECT_EQ(got.text, block("fa:\xe2\x80\xa2 Tom &amp; Jerry&#39;s show &lt;live&gt; tonight"));
  EXPECT_EQ(cache_.get(cacheKey("fa", plain)), "fa:" + plain);
}

TEST_F(BodyTest, ALongBlockIsSentInPiecesOfWholeSentences) {
  std::string longText;
  // The long block is cut into pieces that end at sentences. Each request stays within kMaxPiece,
  // and the number of pieces matches chunkParagraph's.
  for (int i = 0; i < 9; ++i) longText += "Sentence " + std::to_string(i) + " of a long paragraph in the story body. ";
  longText += "End";
  auto got = translate("<blockquote>" + longText + "</blockquote>");
  EXPECT_EQ(got.total, static_cast<int>(chunkParagraph(longText, kMaxPiece).size()));
  EXPECT_EQ(got.done, got.total);
  for (const auto& asked : providers_.asked()) EXPECT_LE(asked.text.size(), kMaxPiece);
  EXPECT_TRUE(got.text.starts_with("<blockquote>fa:Sentence 0"));
  EXPECT_TRUE(got.text.ends_with("body. End</blockquote>"));
  EXPECT_NE(got.text.find("fa:Sentence 8"), std::string::npos);
}

TEST_F(BodyTest, ReaderTranslatesTitleDescriptionAndBodyTogether) {
  // The empty description is not sent and stays empty. All five body pieces are translated, so the
  // body counts as fully cached.
  auto got = translateReader(Context(), translator_, "Ministers meet in Geneva", "", fiveBlocks(), "fa");
  EXPECT_EQ(got.title, "fa:Ministers meet in Geneva");
  EXPECT_EQ(got.description, "");
  EXPECT_EQ(got.bodyChunks, 5);
  EXPECT_EQ(got.bodyDone, 5);
  EXPECT_TRUE(got.bodyCached);

  providers_.forget();
  // After forget, only the new requests are seen. kFive[4] now fails but is already cached from
  // the first call, so only the new paragraph is sent.
  providers_.failText(kFive[4]);
  auto partial =
      translateReader(Context(), translator_, "", "", fiveBlocks() + block("One more paragraph here."), "fa");
  EXPECT_EQ(partial.bodyChunks, 6);
  EXPECT_EQ(partial.bodyDone, 6);  // five from the cache
  EXPECT_EQ(providers_.textsAsked(), std::multiset<std::string>{"One more paragraph here."});

  // Another target leaves every field as given and counts no body pieces.
  auto english = translateReader(Context(), translator_, "Ministers meet in Geneva", "d", fiveBlocks(), "en");
  EXPECT_EQ(english.title, "Ministers meet in Geneva");
  EXPECT_EQ(english.body, fiveBlocks());
  EXPECT_EQ(english.bodyChunks, 0);
  EXPECT_FALSE(english.bodyCached);
}

TEST_F(BodyTest, AFailedPieceThatAnotherCallerCachedCountsAsDone) {
  providers_.failText(kFive[0]);
  providers_.hold();
  auto call = std::async(std::launch::async, [&] { return translate(block(kFive[0]) + block(kFive[1])); });
  // Both pieces are held in flight while another caller caches kFive[0]. Its own request then
  // fails, yet it counts as done while its text stays English.
  providers_.awaitInFlight(2);
  cache_.put(cacheKey("fa", kFive[0]), "from elsewhere");
  providers_.release();
  auto got = call.get();
  EXPECT_EQ(got.total, 2);
  EXPECT_EQ(got.done, 2);
  EXPECT_EQ(got.text, block(kFive[0]) + block("fa:" + kFive[1]));  // stays English here
}

}  // namespace
}  // namespace pelora::translate
