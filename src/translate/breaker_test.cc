/*
 * Tests the cool-down schedule as a lookup table, then drives one Breaker through a scripted
 * timeline on a FakeClock, checking after every step whether the provider may be asked and how
 * many failures in a row it holds.
 */
#include "translate/breaker.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace pelora::translate {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Time kStart = Time::fromUnix(1717000000);

TEST(CoolDown, DoublesFromTheSecondFailureUpToFifteenMinutes) {
  // Counts of 0 and 1 give no cool-down. From 2 it doubles from 2 minutes (2, 4, 8); the fifth
  // failure's 16 minutes is capped to 15, as is every larger count, such as 40.
  const std::vector<std::pair<int, Duration>> table = {
      {0, Duration::zero()}, {1, Duration::zero()}, {2, minutes(2)},  {3, minutes(4)},
      {4, minutes(8)},       {5, minutes(15)},      {6, minutes(15)}, {40, minutes(15)},
  };
  for (const auto& [failures, expected] : table) EXPECT_EQ(coolDown(failures), expected) << failures;
}

// The breaker's life as a table: each step moves the fake clock, reports an
// outcome (or only looks), and says whether the provider may be asked after.
TEST(Breaker, Timeline) {
  // kLook reports no outcome, so that step only checks the state after the clock has moved.
  enum Outcome { kLook, kFail, kSucceed };
  struct Step {
    const char* what;
    Duration advance;
    Outcome outcome;
    bool okAfter;
    int failuresAfter;
  };
  // The second failure comes 5 s in, and the next step looks exactly 2 minutes later: it is still
  // closed and opens one second after, so ok() needs the clock strictly past the end of the
  // cool-down.
  const std::vector<Step> steps = {
      {"starts usable", Duration::zero(), kLook, true, 0},
      {"one failure opens nothing", Duration::zero(), kFail, true, 1},
      {"the second opens it for 2 minutes", seconds(5), kFail, false, 2},
      {"still closed at exactly 2 minutes", minutes(2), kLook, false, 2},
      {"usable just after", seconds(1), kLook, true, 2},
      {"the count survives the cool-down: 4 minutes", Duration::zero(), kFail, false, 3},
      {"4 minutes are not over after 3", minutes(3), kLook, false, 3},
      {"they are after 4 and a second", minutes(1) + seconds(1), kLook, true, 3},
      {"then 8 minutes", Duration::zero(), kFail, false, 4},
      {"8 minutes later and a second", minutes(8) + seconds(1), kLook, true, 4},
      {"then 15 (16 capped)", Duration::zero(), kFail, false, 5},
      {"14 minutes later still closed", minutes(14), kLook, false, 5},
      {"15 minutes and a second", minutes(1) + seconds(1), kLook, true, 5},
      {"the sixth failure gives 15 again", Duration::zero(), kFail, false, 6},
      {"usable after 15 minutes", minutes(15) + seconds(1), kLook, true, 6},
      {"a success resets the count", Duration::zero(), kSucceed, true, 0},
      {"so the next failure opens nothing", Duration::zero(), kFail, true, 1},
      {"and the one after opens 2 minutes", Duration::zero(), kFail, false, 2},
      {"a success does not end a cool-down", Duration::zero(), kSucceed, false, 0},
  };
  FakeClock clock(kStart);
  Breaker breaker(clock);
  for (const Step& step : steps) {
    // The clock moves before the outcome is reported, so a failure's cool-down is measured from
    // the advanced time.
    clock.advance(step.advance);
    if (step.outcome == kFail) breaker.fail();
    if (step.outcome == kSucceed) breaker.succeed();
    EXPECT_EQ(breaker.ok(), step.okAfter) << step.what;
    EXPECT_EQ(breaker.failures(), step.failuresAfter) << step.what;
  }
}

}  // namespace
}  // namespace pelora::translate
