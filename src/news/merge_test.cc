/*
 * Exercises title keys, word splitting, dedupe, interleaving and index completion on small
 * articles built by story(), comparing titles() or sources() of the results with expected lists.
 * The cases depend on the exact merge constants: seven key words, 40 items per source, the 80-byte
 * summary advantage, two per source in each window of six.
 */
#include "news/merge.h"

#include <chrono>

#include <gtest/gtest.h>

namespace pelora::news {
namespace {

using namespace std::chrono_literals;

// A fixed instant, so the relative times below give a known newest-first order.
const Time kNow = Time::fromUnix(1709649000);

Article story(std::string sourceId, std::string title, Time published = kNow) {
  Article a;
  a.sourceId = std::move(sourceId);
  a.title = std::move(title);
  a.link = "https://" + a.sourceId + ".example.com/" + std::to_string(a.title.size());
  a.published = published;
  return a;
}

std::vector<std::string> titles(const std::vector<Article>& articles) {
  std::vector<std::string> out;
  for (const auto& a : articles) out.push_back(a.title);
  return out;
}

std::vector<std::string> sources(const std::vector<Article>& articles) {
  std::vector<std::string> out;
  for (const auto& a : articles) out.push_back(a.sourceId);
  return out;
}

// "in" is a stop word while "3" stays as all digits; "hotel" falls past the seven-word cap; in the
// fifth title every word but "era" is a stop word; a title of only non-ASCII bytes, like the empty
// title, gives an empty key.
TEST(TitleKey, Keys) {
  struct Case {
    const char* title;
    const char* key;
  } cases[] = {
      {"Storm Hits Coast, 3 Dead in Florida", "storm|hits|coast|3|dead|florida|"},
      {"Storm hits coast", "storm|hits|coast|"},
      {"STORM HITS THE COAST!", "storm|hits|coast|"},
      {"alpha bravo charlie delta echo foxtrot golf hotel", "alpha|bravo|charlie|delta|echo|foxtrot|golf|"},
      {"The new era: it says more than that, about this", "era|"},
      {"UK 5G ban at 12 sites", "ban|12|sites|"},  // 2-letter words drop, digits stay
      {"\xc3\x9c"
       "ber caf\xc3\xa9s reopen",
       "ber|caf|reopen|"},  // non-ASCII bytes separate words
      {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xaf\xd9\x86\xdb\x8c\xd8\xa7", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(titleKey(c.title), c.key) << c.title;
  // Case, punctuation and a different eighth word change nothing, since only the first seven kept
  // words count.
  EXPECT_EQ(titleKey("alpha bravo charlie delta echo foxtrot golf hotel"),
            titleKey("Alpha, Bravo & Charlie: delta echo foxtrot golf -- india"));
}

TEST(SplitWords, RunsOfLettersAndDigits) {
  // Unlike titleKey, one-letter words stay; the two non-ASCII bytes split "x" off.
  EXPECT_EQ(splitWords("a-b  c9d!\xc3\xa9x"), (std::vector<std::string_view>{"a", "b", "c9d", "x"}));
  EXPECT_TRUE(splitWords(" ,.! ").empty());
}

// Items 0 to 39 fill the cap, item 1 as a dropped repeat, so 39 come out, newest first; items 40
// to 54 are skipped.
TEST(Dedupe, PerSourceCapCountsEveryConsideredItem) {
  std::vector<Article> in;
  for (int i = 0; i < 55; ++i) {
    // Item 1 repeats item 0's headline and is dropped, yet still counts.
    const int n = i == 1 ? 0 : i;
    in.push_back(story("feed", "Headline number " + std::to_string(n), kNow - std::chrono::minutes(i)));
  }
  auto out = dedupe(in, nullptr);
  ASSERT_EQ(out.size(), 39u);
  EXPECT_EQ(out.front().title, "Headline number 0");
  EXPECT_EQ(out.back().title, "Headline number 39");

  // The cap is per source: another source's items still come in.
  in.push_back(story("other", "Another outlet's story", kNow - 24h));
  EXPECT_EQ(dedupe(in, nullptr).size(), 40u);
}

// The second copy repeats the first headline from another source; e.g. 190 > 100 + 80 lets a
// picture-less second copy win, while 180 does not.
TEST(Dedupe, TheBetterCopyTakesThePosition) {
  struct Case {
    const char* name;
    bool firstImage, secondImage;
    size_t firstSummary, secondSummary;
    bool secondWins;
  } cases[] = {
      {"the later copy has the picture", false, true, 0, 0, true},
      {"the earlier copy has the picture", true, false, 0, 500, false},
      {"both have pictures, summary 100 vs 150", true, true, 100, 150, false},
      {"no pictures, summary 100 vs 150", false, false, 100, 150, false},
      {"no pictures, summary 100 vs 180", false, false, 100, 180, false},
      {"no pictures, summary 100 vs 190", false, false, 100, 190, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Article first = story("a", "Storm hits coast");
    first.hasImage = c.firstImage;
    first.summary.assign(c.firstSummary, 's');
    Article between = story("a", "Markets rally on rate hopes");
    Article second = story("b", "STORM HITS THE COAST!");
    second.hasImage = c.secondImage;
    second.summary.assign(c.secondSummary, 's');
    // All three share kNow, so the stable sort keeps input order and the winner stays in slot 0.
    auto out = dedupe({first, between, second}, nullptr);
    ASSERT_EQ(out.size(), 2u);
    const Article& kept = c.secondWins ? second : first;
    // A replacement takes the kept copy's place at the top, ahead of the
    // equally recent middle story.
    EXPECT_EQ(out[0].sourceId, kept.sourceId);
    EXPECT_EQ(out[0].title, kept.title);
    EXPECT_EQ(out[0].hasImage, kept.hasImage);
  }
}

// The two newest share kNow; the one with a picture goes first though it came later.
TEST(Dedupe, NewestFirstPicturesBreakTies) {
  std::vector<Article> in = {story("a", "Oldest story of all", kNow - 2h), story("a", "Middle story here", kNow - 1h),
                             story("a", "Newest without picture"), story("a", "Newest with a picture")};
  in[3].hasImage = true;
  in[3].image = "https://a.example.com/p.jpg";
  EXPECT_EQ(titles(dedupe(in, nullptr)), (std::vector<std::string>{"Newest with a picture", "Newest without picture",
                                                                   "Middle story here", "Oldest story of all"}));
}

// Both titles give an empty key, so neither replaces the other.
TEST(Dedupe, EmptyKeysAreNeverDuplicates) {
  auto out =
      dedupe({story("a", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"), story("b", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85")}, nullptr);
  EXPECT_EQ(out.size(), 2u);
}

// cnn.world is the newest opening source and goes first; the rest follow in time order as no
// source reaches its quota.
TEST(Dedupe, HomeOpensWithAnOpeningSource) {
  std::vector<Article> in = {
      story("gnews.home", "Google News newest story", kNow), story("thehill", "The Hill second story", kNow - 1min),
      story("cnn.world", "CNN older story here", kNow - 10min), story("npr", "NPR oldest story here", kNow - 20min)};
  auto out = dedupe(in, &homeOpeningSources());
  EXPECT_EQ(sources(out), (std::vector<std::string>{"cnn.world", "gnews.home", "thehill", "npr"}));
  // Without the opening rule the list stays newest first.
  EXPECT_EQ(sources(dedupe(in, nullptr)), (std::vector<std::string>{"gnews.home", "thehill", "cnn.world", "npr"}));
  EXPECT_EQ(homeOpeningSources().size(), 12u);
  EXPECT_FALSE(homeOpeningSources().contains("thehill"));
}

TEST(Interleave, SpreadsSources) {
  std::vector<Article> in;
  for (int i = 0; i < 10; ++i) in.push_back(story("A", "a" + std::to_string(i), kNow - std::chrono::minutes(i)));
  for (int i = 0; i < 2; ++i) in.push_back(story("B", "b" + std::to_string(i), kNow - std::chrono::hours(1 + i)));
  auto out = dedupe(in, nullptr);
  // Sorted a0..a9 then b0, b1: two As fill A's quota, so both Bs come next; then nothing
  // qualifies, the window clears and As follow two at a time.
  EXPECT_EQ(titles(out),
            (std::vector<std::string>{"a0", "a1", "b0", "b1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}));

  // Three sources: at most two of one source in each window of six.
  in.clear();
  for (int i = 0; i < 6; ++i) in.push_back(story("A", "a" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) in.push_back(story("B", "b" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) in.push_back(story("C", "c" + std::to_string(i)));
  // Called directly on equal times, so input order is the start: pairs of a, b and c fill six; a2,
  // a3, b2, c2 follow; then only A remains and the window clears.
  EXPECT_EQ(titles(interleave(in, nullptr)),
            (std::vector<std::string>{"a0", "a1", "b0", "b1", "c0", "c1", "a2", "a3", "b2", "c2", "a4", "a5"}));

  // Single-source lists and short lists are left alone; an opening set with no
  // member present falls back to the plain rule.
  std::vector<Article> single = {story("A", "x1"), story("A", "x2"), story("A", "x3")};
  EXPECT_EQ(titles(interleave(single, &homeOpeningSources())), (std::vector<std::string>{"x1", "x2", "x3"}));
  std::vector<Article> mixed = {story("A", "x1"), story("A", "x2"), story("A", "x3"), story("B", "y1")};
  // Neither A nor B is an opening source, so the quota rule gives x1, x2, y1, then x3 after the
  // window clears.
  EXPECT_EQ(titles(interleave(mixed, &homeOpeningSources())), (std::vector<std::string>{"x1", "x2", "y1", "x3"}));
  EXPECT_TRUE(interleave({}, nullptr).empty());
}

// bare and dressed share the indexed key despite case; dressed keeps its picture and summary but
// takes the direct link; directCopy has no Google News link and unknown no index entry, so both
// stay unchanged.
TEST(CompleteFromIndex, LendsDirectLinkPictureAndSummary) {
  HeadlineIndex index;
  Article direct = story("reuters", "Storm hits coast, 3 dead");
  direct.link = "https://www.reuters.com/world/storm";
  direct.image = "https://www.reuters.com/p.jpg";
  direct.hasImage = true;
  direct.summary = "The direct summary.";
  index.add(direct);

  Article bare = story("gnews.home", "STORM HITS THE COAST, 3 DEAD");
  bare.link = "https://news.google.com/rss/articles/abc";
  bare.source = "Reuters";
  bare.id = "42";
  Article dressed = bare;
  dressed.link = "https://news.googleusercontent.com/x";
  dressed.image = "https://gnews.example.com/own.jpg";
  dressed.hasImage = true;
  dressed.summary = "Own summary.";
  Article directCopy = story("cnn", "Storm hits coast, 3 dead");
  Article unknown = bare;
  unknown.title = "Nothing like this was indexed";

  std::vector<Article> list = {bare, dressed, directCopy, unknown};
  completeFromIndex(list, index);
  EXPECT_EQ(list[0].link, direct.link);
  EXPECT_EQ(list[0].image, direct.image);
  EXPECT_TRUE(list[0].hasImage);
  EXPECT_EQ(list[0].summary, direct.summary);
  // The completion never overwrites source, sourceId, id or title.
  EXPECT_EQ(list[0].source, "Reuters");
  EXPECT_EQ(list[0].sourceId, "gnews.home");
  EXPECT_EQ(list[0].id, "42");
  EXPECT_EQ(list[0].title, bare.title);

  EXPECT_EQ(list[1].link, direct.link);
  EXPECT_EQ(list[1].image, dressed.image);
  EXPECT_EQ(list[1].summary, dressed.summary);

  EXPECT_EQ(list[2].link, directCopy.link);
  EXPECT_EQ(list[3].link, unknown.link);
}

}  // namespace
}  // namespace pelora::news
