/*
 * Exercises translateBatch and translateNotificationCopy against fake providers, a fake clock and
 * a cache file in a temporary folder. The fake providers answer a text with "fa:" in front and
 * record what was asked. They can be made to fail, or to hold requests in flight until released,
 * which lets the cases count requests and run out budgets by advancing the clock.
 */
#include "translate/batch.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "translate/test_providers.h"

namespace pelora::translate {
namespace {

using std::chrono::seconds;
using testing::FakeProviders;

const Time kStart = Time::fromUnix(1717000000);

class BatchTest : public ::testing::Test {
 protected:
  pelora::testing::TempFolder folder_;
  // Declared after folder_, so the folder exists before the path is built from it, and it outlives
  // the cache that uses it.
  const std::string path_ = folder_.file("translate.json");
  FakeClock clock_{kStart};
  FakeProviders providers_;
  RequestSlots slots_{kRequestSlots};
  TranslateCache cache_{path_};
  Translator translator_{cache_, TranslatorOptions{&providers_, &clock_, &slots_, {}}};

  // A put alone does not create the file, as the case for another target shows, so the file's
  // presence shows that a flush happened.
  bool fileWritten() const { return std::filesystem::exists(path_); }
};

TEST_F(BatchTest, TranslatesInPlaceAndLeavesTheRestAsSent) {
  const std::vector<std::string> texts = {"Ministers meet in Geneva", "Short one", "",
                                          "\xd8\xae\xd8\xa8\xd8\xb1 \xd8\xae\xd8\xa8\xd8\xb1 \xd8\xae\xd8\xa8\xd8\xb1",
                                          "Storm hits the coast tonight"};
  auto got = translateBatch(Context(), translator_, texts, "fa");
  // The short text, the empty one and texts[3] come back unchanged as untranslatable. Only the two
  // long headlines are asked for.
  EXPECT_EQ(got, (std::vector<std::string>{"fa:Ministers meet in Geneva", "Short one", "", texts[3],
                                           "fa:Storm hits the coast tonight"}));
  EXPECT_EQ(providers_.textsAsked(),
            (std::multiset<std::string>{"Ministers meet in Geneva", "Storm hits the coast tonight"}));
  EXPECT_TRUE(fileWritten());
  // Reopening the cache from disk shows that both answers were flushed.
  EXPECT_EQ(TranslateCache(path_).size(), 2u);
}

TEST_F(BatchTest, AnotherTargetReturnsTheInputWithoutTouchingTheCache) {
  // An entry under another target must be neither read nor the cause of a write.
  cache_.put(cacheKey("en", "Ministers meet in Geneva"), "cached");
  const std::vector<std::string> texts = {"Ministers meet in Geneva"};
  EXPECT_EQ(translateBatch(Context(), translator_, texts, "en"), texts);
  EXPECT_TRUE(providers_.asked().empty());
  EXPECT_FALSE(fileWritten());
}

TEST_F(BatchTest, TheSameTextTwiceIsAskedOnceAndFillsBothPlaces) {
  const std::vector<std::string> texts = {"Ministers meet in Geneva", "Storm hits the coast tonight",
                                          "Ministers meet in Geneva"};
  auto got = translateBatch(Context(), translator_, texts, "fa");
  EXPECT_EQ(got[0], "fa:Ministers meet in Geneva");
  EXPECT_EQ(got[2], "fa:Ministers meet in Geneva");
  EXPECT_EQ(providers_.textsAsked().count("Ministers meet in Geneva"), 1u);
}

TEST_F(BatchTest, AllCachedSendsNothingAndWritesNoFile) {
  cache_.put(cacheKey("fa", "Ministers meet in Geneva"), "known");
  // "tiny" is not translatable and stays as given. The cached text needs no request, so nothing is
  // flushed.
  auto got = translateBatch(Context(), translator_, {"Ministers meet in Geneva", "tiny"}, "fa");
  EXPECT_EQ(got, (std::vector<std::string>{"known", "tiny"}));
  EXPECT_TRUE(providers_.asked().empty());
  EXPECT_FALSE(fileWritten());
}

TEST_F(BatchTest, EveryProviderFailingGivesTheEnglishAndStillWritesTheFile) {
  for (const char* p : {"google", "google-web", "google-alt", "mymemory"}) providers_.failProvider(p);
  const std::vector<std::string> texts = {"Ministers meet in Geneva", "Storm hits the coast tonight"};
  EXPECT_EQ(translateBatch(Context(), translator_, texts, "fa"), texts);
  // Texts were asked for, so the cache is flushed even though no answer arrived.
  EXPECT_TRUE(fileWritten());
}

TEST_F(BatchTest, ATranslationCachedElsewhereAnswersEvenAnUntranslatableText) {
  cache_.put(cacheKey("fa", "tiny"), "kuchak");
  auto got = translateBatch(Context(), translator_, {"tiny", "Storm hits the coast tonight"}, "fa");
  // "tiny" is never sent, but the read-back from the cache at the end finds its entry.
  EXPECT_EQ(got, (std::vector<std::string>{"kuchak", "fa:Storm hits the coast tonight"}));
}

TEST_F(BatchTest, EachTextHasEighteenSecondsFromWhenAWorkerTakesIt) {
  providers_.hold();
  auto call = std::async(std::launch::async,
                         [&] { return translateBatch(Context(), translator_, {"Ministers meet in Geneva"}, "fa"); });
  providers_.awaitInFlight(1);
  // At 17 seconds the text's timeout is still pending, and the eighteenth second ends it. The text
  // therefore comes back as sent, with only the first provider tried.
  clock_.advance(seconds(17));
  EXPECT_EQ(clock_.pendingTimeouts(), 1u);
  clock_.advance(seconds(1));
  EXPECT_EQ(call.get(), (std::vector<std::string>{"Ministers meet in Geneva"}));
  EXPECT_EQ(providers_.providersAsked(), std::vector<std::string>{"google"});
}

TEST(TranslateBatchConcurrency, AtMostFourWorkersShareTheTexts) {
  FakeProviders providers;
  RequestSlots slots(100);  // more slots than workers: only the workers bound the requests
  TranslateCache cache("");
  // With twelve held texts and 100 slots, exactly four requests are in flight at once, which is
  // the worker limit. The rest follow after the release.
  Translator translator(cache, TranslatorOptions{&providers, nullptr, &slots, {}});
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("Headline number " + std::to_string(i) + " of the desk");
  providers.hold();
  auto call = std::async(std::launch::async, [&] { return translateBatch(Context(), translator, texts, "fa"); });
  providers.awaitInFlight(4);
  EXPECT_EQ(providers.asked().size(), 4u);
  providers.release();
  auto got = call.get();
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], "fa:" + texts[i]);
  EXPECT_EQ(providers.asked().size(), 12u);
}

class NotificationCopyTest : public BatchTest {};

TEST_F(NotificationCopyTest, TrimsLooksUpTranslatesAndWritesTheCache) {
  cache_.put(cacheKey("fa", "Cached headline text"), "cached copy");
  auto copy = translateNotificationCopy(Context(), translator_, "  Cached headline text \n",
                                        "  Troops withdraw from the border town  ");
  EXPECT_EQ(copy.title, "cached copy");
  EXPECT_EQ(copy.body, "fa:Troops withdraw from the border town");
  EXPECT_EQ(cache_.get(cacheKey("fa", "Troops withdraw from the border town")),
            "fa:Troops withdraw from the border town");
  EXPECT_EQ(providers_.textsAsked(), std::multiset<std::string>{"Troops withdraw from the border town"});
  EXPECT_TRUE(fileWritten());
}

TEST_F(NotificationCopyTest, TextsNotTranslatedComeBackExactlyAsGiven) {
  providers_.failText("Troops withdraw from the border town");
  // " Short " is untranslatable and the body's request fails, so both come back with their spaces.
  auto copy = translateNotificationCopy(Context(), translator_, " Short ", " Troops withdraw from the border town ");
  EXPECT_EQ(copy.title, " Short ");
  EXPECT_EQ(copy.body, " Troops withdraw from the border town ");
}

TEST_F(NotificationCopyTest, BothTextsShareTwelveSeconds) {
  providers_.hold();
  auto call = std::async(std::launch::async, [&] {
    return translateNotificationCopy(Context(), translator_, "Ministers meet in Geneva",
                                     "Storm hits the coast tonight");
  });
  // Both requests are in flight at once. Advancing twelve seconds ends the budget they share, so
  // both texts return untranslated after one request each.
  providers_.awaitInFlight(2);
  clock_.advance(seconds(12));
  auto copy = call.get();
  EXPECT_EQ(copy.title, "Ministers meet in Geneva");
  EXPECT_EQ(copy.body, "Storm hits the coast tonight");
  EXPECT_EQ(providers_.asked().size(), 2u);  // one request each, both at once
}

}  // namespace
}  // namespace pelora::translate
