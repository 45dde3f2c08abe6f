/*
 * Tests Translator against FakeProviders, passed as the HTTP client, with a FakeClock and the
 * tests' own RequestSlots. The fixture's ask clears the fake's record, translates kText to "fa"
 * and returns the names of the providers asked, in order. A provider that answers returns "fa:"
 * followed by the text. The cases cover the breaker timeline across calls, the two passes, blank
 * answers, expired and ending contexts, a cancelled wait for a slot, and the limit the slots put
 * on concurrent requests.
 */
#include "translate/translator.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "translate/test_providers.h"

namespace pelora::translate {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::FakeProviders;

// A fixed start instant makes every breaker cool-down measurable with exact advances.
const Time kStart = Time::fromUnix(1717000000);
const std::string kText = "Ministers meet in Geneva";

class TranslatorTest : public ::testing::Test {
 protected:
  FakeClock clock_{kStart};
  FakeProviders providers_;
  RequestSlots slots_{kRequestSlots};
  TranslateCache cache_{""};
  // Declared after the clock, fakes and slots, so they exist when the translator is built.
  Translator translator_{cache_, TranslatorOptions{&providers_, &clock_, &slots_, {}}};

  // Translates kText and answers which providers were asked, in order.
  std::vector<std::string> ask(std::optional<std::string>* result = nullptr) {
    // Without this, each ask would also report the providers asked by earlier calls.
    providers_.forget();
    auto got = translator_.translate(Context(), kText, "fa");
    if (result != nullptr) *result = got;
    return providers_.providersAsked();
  }
};

using Providers = std::vector<std::string>;

TEST_F(TranslatorTest, OnlyTheFirstProviderIsAskedWhileAllAnswer) {
  std::optional<std::string> got;
  // Every one of the three calls stops at google, because google answers each time.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(&got), Providers{"google"});
  EXPECT_EQ(got, "fa:" + kText);
}

// The breakers as the calls meet them: each row may move the clock and break
// or heal "google", then makes one call.
TEST_F(TranslatorTest, BreakerTimelineAcrossCalls) {
  struct Row {
    const char* what;
    Duration advance;
    bool googleFails;
    Providers asked;
  };
  // Traced through the rows: the first failure opens nothing, and the second opens google for 2
  // minutes, still open at exactly 2:00. Later failures open it for 4, then 8, then at most 15
  // minutes. A success after healing resets the count. Every row still gets an answer, because
  // google-web answers whenever google is skipped or fails.
  const std::vector<Row> rows = {
      {"google fails once: google-web answers", Duration::zero(), true, {"google", "google-web"}},
      {"the next call asks google again; its second failure opens it",
       Duration::zero(),
       true,
       {"google", "google-web"}},
      {"for 2 minutes calls start at google-web", minutes(1), true, {"google-web"}},
      {"still at exactly 2 minutes", minutes(1), true, {"google-web"}},
      {"after it, a third failure opens 4 minutes", seconds(1), true, {"google", "google-web"}},
      {"3 minutes later still closed", minutes(3), true, {"google-web"}},
      {"a fourth failure: 8 minutes", minutes(1) + seconds(1), true, {"google", "google-web"}},
      {"a fifth: 15 minutes", minutes(8) + seconds(1), true, {"google", "google-web"}},
      {"14 minutes later still closed", minutes(14), true, {"google-web"}},
      {"a sixth: 15 minutes again", minutes(1) + seconds(1), true, {"google", "google-web"}},
      {"healed after the cool-down: a success resets the count", minutes(15) + seconds(1), false, {"google"}},
      {"one failure then opens nothing", Duration::zero(), true, {"google", "google-web"}},
      {"so google is asked again", Duration::zero(), false, {"google"}},
  };
  for (const Row& row : rows) {
    // The clock moves before the failure or heal is set, so each row's request happens at the new
    // time.
    clock_.advance(row.advance);
    if (row.googleFails) {
      providers_.failProvider("google");
    } else {
      providers_.healProvider("google");
    }
    std::optional<std::string> got;
    EXPECT_EQ(ask(&got), row.asked) << row.what;
    EXPECT_EQ(got, "fa:" + kText) << row.what;
  }
}

TEST_F(TranslatorTest, TwoPassesThenNotOkWhenAllFail) {
  for (const char* p : {"google", "google-web", "google-alt", "mymemory"}) providers_.failProvider(p);
  std::optional<std::string> got = "unset";
  const Providers all = {"google", "google-web", "google-alt", "mymemory"};
  Providers twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  // All four fail in both passes, so eight requests are made: the four names twice.
  EXPECT_EQ(ask(&got), twice);
  EXPECT_EQ(got, std::nullopt);
  // Each failed twice: every breaker is open, so nothing is asked.
  EXPECT_EQ(ask(&got), Providers{});
  EXPECT_EQ(got, std::nullopt);
  // Still 2, because the second call skipped mymemory instead of failing it again.
  EXPECT_EQ(translator_.breaker("mymemory").failures(), 2);
}

TEST_F(TranslatorTest, BlankAnswersAreFailures) {
  providers_.failProvider("google", /*blank=*/true);
  providers_.failProvider("google-web", /*blank=*/true);
  std::optional<std::string> got;
  // google-alt answers, so mymemory is never asked.
  EXPECT_EQ(ask(&got), (Providers{"google", "google-web", "google-alt"}));
  EXPECT_EQ(got, "fa:" + kText);
  // One failure for google, since a call stops at the first answer and google was asked only once.
  EXPECT_EQ(translator_.breaker("google").failures(), 1);
  EXPECT_EQ(translator_.breaker("google-alt").failures(), 0);
}

TEST_F(TranslatorTest, APassedDeadlineAllowsAtMostOneAttempt) {
  for (const char* p : {"google", "google-web", "google-alt", "mymemory"}) providers_.failProvider(p);
  // One context has expired on the fake clock through a zero timeout.
  Context fakeExpired = clock_.withTimeout(Context(), Duration::zero());
  EXPECT_EQ(translator_.translate(fakeExpired, kText, "fa"), std::nullopt);
  // The other has a real steady-clock deadline one second in the past.
  Context realExpired = Context().withDeadline(std::chrono::steady_clock::now() - seconds(1));
  EXPECT_EQ(translator_.translate(realExpired, kText, "fa"), std::nullopt);
  // Together the two calls made at most two requests, one each at most.
  EXPECT_LE(providers_.asked().size(), 2u);
}

TEST_F(TranslatorTest, AContextEndingDuringARequestStopsAtOnce) {
  // hold keeps each request in flight until release, so the context can end while google's request
  // is pending.
  providers_.hold();
  Context ctx = clock_.withTimeout(Context(), seconds(9));
  auto call = std::async(std::launch::async, [&] { return translator_.translate(ctx, kText, "fa"); });
  providers_.awaitInFlight(1);
  clock_.advance(seconds(9));
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_EQ(providers_.providersAsked(), Providers{"google"});
  // The slot held for the ended request has been given back.
  EXPECT_EQ(slots_.taken(), 0);
}

TEST(TranslatorConcurrency, ACancelledWaitForASlotSendsNothing) {
  FakeProviders providers;
  RequestSlots slots(1);
  TranslateCache cache("");
  Translator translator(cache, TranslatorOptions{&providers, nullptr, &slots, {}});
  // The test takes the only slot, so translate must wait for it.
  ASSERT_TRUE(slots.acquire(Context()));  // the only slot is taken
  Context ctx = Context().withCancel();
  auto call = std::async(std::launch::async, [&] { return translator.translate(ctx, kText, "fa"); });
  while (slots.waiting() < 1) std::this_thread::yield();
  // Cancelling while the call waits for the slot must send nothing and count no failure.
  ctx.cancel();
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_TRUE(providers.asked().empty());
  EXPECT_EQ(translator.breaker("google").failures(), 0);
  // Returns the slot taken above.
  slots.release();
}

TEST(TranslatorConcurrency, TheFifthOfFiveCallsWaitsForASlot) {
  FakeProviders providers;
  RequestSlots slots(kRequestSlots);
  TranslateCache cache("");
  Translator translator(cache, TranslatorOptions{&providers, nullptr, &slots, {}});
  providers.hold();
  std::vector<std::future<std::optional<std::string>>> calls;
  for (int i = 0; i < 5; ++i) {
    // Each call translates a different text.
    calls.push_back(std::async(std::launch::async, [&, i] {
      return translator.translate(Context(), kText + " number " + std::to_string(i), "fa");
    }));
  }
  providers.awaitInFlight(4);
  while (slots.waiting() < 1) std::this_thread::yield();
  EXPECT_EQ(providers.asked().size(), 4u);
  EXPECT_EQ(slots.taken(), 4);
  providers.release();
  // After release, the four held requests and then the waiting one all get answers.
  for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
  EXPECT_EQ(providers.asked().size(), 5u);
  EXPECT_EQ(slots.taken(), 0);
}

}  // namespace
}  // namespace pelora::translate
