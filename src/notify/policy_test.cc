// The notification policy on a fake clock: which story is chosen, the gap,
// the daily ceiling and the day roll, the summary cut, the fallback body and
// the log line of a failed delivery.
#include "notify/policy.h"

#include <gtest/gtest.h>

#include "notify/notify.h"

namespace pelora::notify {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// 2024-03-07 22:00 at UTC+01:00.
const Time kStart = Time::fromCivil(2024, 3, 7, 22, 0, 0, 0, 3600);

Article story(std::string title, Time published, bool breaking = true) {
  Article a;
  a.title = std::move(title);
  a.published = published;
  a.breaking = breaking;
  // The link is derived from the title, so the delivery tests can compare links without setting
  // them.
  a.link = "https://example.com/" + a.title;
  return a;
}

// Enabled settings, with breaking-only on unless asked otherwise.
NotifySettings on(int gap = 5, int perDay = 12, bool breakingOnly = true) {
  return NotifySettings{.enabled = true, .breakingOnly = breakingOnly, .minInterval = gap, .maxPerDay = perDay};
}

struct ChooseCase {
  const char* name;
  NotifySettings settings;
  std::vector<Article> stories;
  const char* chosen;  // nullptr: nothing
};

TEST(NotifierChoose, Table) {
  const Time t0 = kStart;
  const Time t1 = kStart + minutes(1);
  const std::vector<ChooseCase> cases = {
      {"disabled", NotifySettings{false, false, 5, 12}, {story("a", t0)}, nullptr},
      {"empty list", on(), {}, nullptr},
      {"breaking-only, nothing breaking", on(), {story("a", t1, false), story("b", t0, false)}, nullptr},
      {"breaking-only skips the unflagged newest", on(), {story("a", t0), story("b", t1, false)}, "a"},
      {"all stories when breaking-only is off", on(5, 12, false), {story("a", t0, false), story("b", t1, false)}, "b"},
      {"the newest wins", on(), {story("a", t0), story("b", t1), story("c", t0)}, "b"},
      {"equally new: the earlier in the list", on(), {story("a", t0), story("b", t1), story("c", t1)}, "b"},
      {"undated never replaces a dated one", on(), {story("a", t0), story("b", Time())}, "a"},
      {"a dated one replaces an undated first", on(), {story("a", Time()), story("b", t0)}, "b"},
      {"all undated: the first", on(), {story("a", Time()), story("b", Time())}, "a"},
  };
  FakeClock clock(kStart);
  // A fresh notifier for each case, so a permit or setting from one case cannot leak into the
  // next.
  for (const ChooseCase& c : cases) {
    Notifier notifier(clock);
    notifier.configure(c.settings);
    std::optional<Article> got = notifier.choose(c.stories);
    if (c.chosen == nullptr) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->title, c.chosen) << c.name;
    }
  }
}

TEST(NotifierAllow, FirstIsNeverHeldBackAndTheGapCountsWholeMinutes) {
  FakeClock clock(kStart);
  Notifier notifier(clock);
  notifier.configure(on(5));
  EXPECT_TRUE(notifier.allow());
  clock.advance(minutes(4));
  EXPECT_FALSE(notifier.allow());
  // At 4 minutes 59.999999999 seconds since the first permit, the gap is still not met.
  clock.advance(minutes(1) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(notifier.allow());
  // Now exactly 5 minutes have passed, and the strict comparison lets the permit through.
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(notifier.allow());
}

// The gap is measured on the monotonic clock: setting the system's time back
// (or forward) neither holds notifications longer nor lets one through early.
TEST(NotifierAllow, TheGapIgnoresStepsOfTheWallClock) {
  struct Case {
    const char* name;
    Duration wallStep;
  };
  const std::vector<Case> cases = {
      {"stepped back an hour", -hours(1)},
      {"stepped forward two hours", hours(2)},
      {"stepped back past midnight", -hours(23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    Notifier notifier(clock);
    notifier.configure(on(5));
    EXPECT_TRUE(notifier.allow());
    // Only the wall clock moves. The steady time that allow compares is unchanged, so the gap
    // still needs 5 steady minutes. Stepping back 23 hours from 22:00 local on the 7th lands on
    // the 6th, and the day count resets, but the ceiling of 12 is not in play here.
    clock.stepWall(c.wallStep);
    clock.advance(minutes(4));
    EXPECT_FALSE(notifier.allow());
    clock.advance(minutes(1));
    EXPECT_TRUE(notifier.allow());
  }
}

TEST(NotifierAllow, DailyCeilingThenTheDayRollsAtTheFirstCheckAfterLocalMidnight) {
  // 2024-03-07 10:00 local: the ceiling is reached well before midnight.
  FakeClock clock(Time::fromCivil(2024, 3, 7, 10, 0, 0, 0, 3600));
  Notifier notifier(clock);
  notifier.configure(on(1, 12));
  // Twelve permits from 10:00 to 10:11, each one minute apart, which meets the 1-minute gap. At
  // 10:12 the count is 12, which equals the ceiling, so the permit is refused.
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(notifier.allow()) << i;
    clock.advance(minutes(1));
  }
  EXPECT_FALSE(notifier.allow());
  // 23:59 local is 22:59 UTC: still the same local day.
  clock.advance(Time::fromCivil(2024, 3, 7, 23, 59, 0, 0, 3600) - clock.now());
  EXPECT_FALSE(notifier.allow());
  clock.advance(minutes(1));  // 00:00 local on the 8th
  // The first check on 2024-03-08 makes rollDay reset the count to 0, and the gap is long past.
  EXPECT_TRUE(notifier.allow());
}

TEST(NotifierConfigure, ZeroOrLessBecomesOneAndCountersStay) {
  FakeClock clock(kStart);
  Notifier notifier(clock);
  EXPECT_FALSE(notifier.settings().enabled);
  EXPECT_TRUE(notifier.settings().breakingOnly);
  EXPECT_EQ(notifier.settings().minInterval, 5);
  EXPECT_EQ(notifier.settings().maxPerDay, 12);

  // A gap of 0 and a ceiling of -3 both become 1.
  notifier.configure(NotifySettings{true, false, 0, -3});
  EXPECT_EQ(notifier.settings().minInterval, 1);
  EXPECT_EQ(notifier.settings().maxPerDay, 1);
  EXPECT_TRUE(notifier.allow());
  clock.advance(minutes(2));
  // Two minutes satisfy the gap of 1, but the count of 1 already equals the ceiling of 1.
  EXPECT_FALSE(notifier.allow());  // one a day
  notifier.configure(on(1, 2));
  EXPECT_TRUE(notifier.allow());  // the count of today carried over: 1 of 2
  clock.advance(minutes(2));
  // The count is now 2, which equals the new ceiling; the gap alone would have allowed it.
  EXPECT_FALSE(notifier.allow());
}

TEST(ShortenSummary, CutsAt180BytesOnACharacterBoundary) {
  const std::string exact(180, 'a');
  EXPECT_EQ(shortenSummary(exact), exact);
  // 181 bytes are cut to the first 180, and the ellipsis is appended.
  EXPECT_EQ(shortenSummary(exact + "b"), exact + "\u2026");
  // 179 ASCII bytes then a two-byte letter: byte 180 falls inside it.
  const std::string split = std::string(179, 'a') + "\u0628" + "tail";
  // The two-byte letter fills bytes 179 and 180, so a cut at 180 would split it. The cut backs off
  // to 179 bytes, and the letter and the tail are dropped.
  EXPECT_EQ(shortenSummary(split), std::string(179, 'a') + "\u2026");
  EXPECT_EQ(shortenSummary(""), "");
}

TEST(QuoteText, EscapesLikeALogLineQuote) {
  EXPECT_EQ(quoteText("Plain \"title\"\\\n\tend\x01"), R"("Plain \"title\"\\\n\tend\x01")");
  // Non-ASCII characters are not escaped; only the surrounding quotes are added.
  EXPECT_EQ(quoteText("\u062e\u0628\u0631"), "\"\u062e\u0628\u0631\"");
}

// maybeNotify with recording hooks.
class MaybeNotifyTest : public ::testing::Test {
 protected:
  MaybeNotifyTest() {
    notifier_.configure(on());
    // Each toast is recorded before the refusal is decided, so a refused delivery is still visible
    // in sent_.
    hooks_.sendToast = [this](const Toast& t) -> Result<void> {
      sent_.push_back(t);
      if (!refuse_.empty()) return fail(refuse_);
      return {};
    };
  }

  FakeClock clock_{kStart};
  // Declared after clock_ because the notifier holds a reference to the clock, and members are
  // initialised in declaration order.
  Notifier notifier_{clock_};
  NotifyHooks hooks_;
  std::vector<Toast> sent_;
  std::string refuse_;
};

TEST_F(MaybeNotifyTest, DeliversTheChosenStoryWithItsCachedPictureAndShortSummary) {
  Article a = story("Quake", kStart);
  a.summary = std::string(200, 's');
  a.image = "https://img.example/p.png?w=1";
  hooks_.cachedImageKey = [](const std::string& remote) { return remote.empty() ? "" : std::string("k1"); };
  // The newer story wins. Its 200-byte summary is cut to 180 bytes plus the ellipsis, and the stub
  // key is expected as imageKey beside the remote address.
  maybeNotify(notifier_, {story("Older", kStart - hours(1)), a}, hooks_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].title, "Quake");
  EXPECT_EQ(sent_[0].message, std::string(180, 's') + "\u2026");
  EXPECT_EQ(sent_[0].imageKey, "k1");
  EXPECT_EQ(sent_[0].imageURL, a.image);
  EXPECT_EQ(sent_[0].link, a.link);

  // The gap holds back the next batch; nothing is sent.
  clock_.advance(minutes(4));
  maybeNotify(notifier_, {story("Next", clock_.now())}, hooks_);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(MaybeNotifyTest, PersianInterfaceWithoutTranslationKeepsEnglishWordsAndPersianFallback) {
  Settings settings;
  settings.lang = "fa";
  settings.translateNews = false;
  ASSERT_FALSE(persianNotifications(settings));
  bool translated = false;
  hooks_.notificationCopy = [&](const std::string& title, const std::string& summary) {
    if (persianNotifications(settings)) translated = true;
    return NotificationCopy{title, summary};
  };
  hooks_.toastFallback = [&] { return toastFallback(settings.lang); };
  // The story has no summary, so the body is expected to be the fallback for the stored language,
  // which is Persian. The title stays as written because persianNotifications is false while
  // translateNews is off.
  maybeNotify(notifier_, {story("An English headline", kStart)}, hooks_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(translated);
  EXPECT_EQ(sent_[0].title, "An English headline");
  EXPECT_EQ(sent_[0].message, kFallbackBodyPersian);
  EXPECT_EQ(toastFallback("en"), kFallbackBodyEnglish);
  settings.translateNews = true;
  EXPECT_TRUE(persianNotifications(settings));
}

TEST_F(MaybeNotifyTest, AFailedDeliveryIsLoggedAndStillCounted) {
  refuse_ = "no service";
  ::testing::internal::CaptureStderr();
  maybeNotify(notifier_, {story("Say \"hi\"", kStart)}, hooks_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The title is quoted by quoteText, so its inner quotes appear escaped in the log line.
  EXPECT_NE(log.find("peloranews: notification for \"Say \\\"hi\\\"\" failed: no service"), std::string::npos) << log;
  // The clock has not moved, so a permit taken by the failed delivery still blocks this one
  // through the 5-minute gap.
  EXPECT_FALSE(notifier_.allow());  // the permit was used
}

TEST_F(MaybeNotifyTest, NothingHappensWhenDisabledOrNoStoryQualifies) {
  notifier_.configure(NotifySettings{false, true, 5, 12});
  maybeNotify(notifier_, {story("a", kStart)}, hooks_);
  notifier_.configure(on());
  maybeNotify(notifier_, {story("b", kStart, false)}, hooks_);
  maybeNotify(notifier_, {}, hooks_);
  EXPECT_TRUE(sent_.empty());
  // A permit taken by any of the three calls would make this one fail within the same minute.
  EXPECT_TRUE(notifier_.allow());  // no permit was taken
}

}  // namespace
}  // namespace pelora::notify
