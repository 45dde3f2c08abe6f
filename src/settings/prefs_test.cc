// Tests of the preference store against real files in a temporary folder:
// the file's exact form, loading and its repairs, the ".corrupt" fall-back,
// validation of settings, the library and read marks, concurrent changes, and
// a writer killed at random moments.
#include "settings/prefs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/json.h"
#include "testing/temp_folder.h"

namespace pelora::settings {
namespace {

namespace fs = std::filesystem;

// Reads at most 1 << 26 bytes (64 MiB). A file that cannot be read comes back as an empty string.
std::string readAll(const std::string& path) {
  auto bytes = readFileLimited(path, 1 << 26);
  return bytes ? *bytes : std::string();
}

void writeText(const std::string& path, std::string_view text) {
  // ASSERT_TRUE in a void helper returns only from this helper; the calling test goes on.
  ASSERT_TRUE(writeFileViaTmp(path, text));
}

// Decodes the file directly, without the store. A failed decode is recorded with its message, and
// the state is returned anyway.
Prefs::State decodeFile(const std::string& path) {
  Prefs::State state;
  auto ok = json::decodeInto(readAll(path), state);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return state;
}

// Two Settings count as the same when their JSON text matches.
bool sameSettings(const Settings& a, const Settings& b) {
  return json::toJson(a) == json::toJson(b);
}

// The fake clock's start in Unix milliseconds. Read marks made before any advance carry exactly
// this value.
const Time kStart = Time::fromUnixMillis(1700000000123);

// Each test gets a fresh temporary folder and a fake clock, so read-mark times can be predicted.
class PrefsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_{"prefs-test"};
  const std::string path_ = folder_.file("prefs.json");
  FakeClock clock_{kStart};
};

// Saved and read entries come out sorted by id, because they are std::map keys. "Z9" sorts before
// "zzz" since uppercase bytes come first.
TEST_F(PrefsTest, FileFormAfterChangesIsExact) {
  Prefs prefs(path_, &clock_);
  prefs.Set("theme", "dark");
  prefs.SetBool("compactCards", true);
  prefs.SetInt("perCategory", 120);
  prefs.Set("notifyMaxPerDay", "20");

  Article a;
  a.id = "111";
  a.title = "H\xC3\xA9llo \"quoted\"";
  a.link = "https://example.com/a";
  a.source = "Example";
  a.sourceId = "example.world";
  a.summary = "Sum";
  a.published = Time::fromCivil(2024, 3, 5, 14, 30, 0, 500000000, 3600);
  Article b;
  b.id = "222";
  b.title = "B";
  b.link = "https://example.com/b";
  b.source = "Ex";
  b.sourceId = "ex.a";
  b.image = "https://example.com/b.jpg";
  b.published = Time::fromUnix(1700000000);
  b.category = "world";
  b.hasImage = true;
  // Saved out of id order; "111" is still written first.
  prefs.Save(b);
  prefs.Save(a);

  prefs.MarkRead("222");
  // Marks after the advance get 1700000000123 + 1500 = 1700000001623, while "222" keeps the start
  // value.
  clock_.advance(std::chrono::milliseconds(1500));
  prefs.MarkRead("zzz");
  prefs.MarkRead("111");
  prefs.MarkRead("Z9");

  // Empty fields, such as a's image and category and b's summary, are absent. breaking and
  // hasImage are written even when false, and a's time keeps its half second and its +01:00 offset
  // (3600 seconds).
  const std::string golden = R"({
  "settings": {
    "theme": "dark",
    "lang": "en",
    "refreshInterval": 90,
    "perCategory": 120,
    "showImages": true,
    "dataSaver": false,
    "compactCards": true,
    "openLinksInside": true,
    "translateNews": true,
    "autoRefresh": true,
    "notifyEnabled": false,
    "notifyBreakingOnly": false,
    "notifyMinInterval": 0,
    "notifyMaxPerDay": 20,
    "notifySet": true
  },
  "saved": {
    "111": {
      "id": "111",
      "title": "H)"
                             "\xC3\xA9"
                             R"(llo \"quoted\"",
      "link": "https://example.com/a",
      "source": "Example",
      "sourceId": "example.world",
      "summary": "Sum",
      "published": "2024-03-05T14:30:00.5+01:00",
      "breaking": false,
      "hasImage": false
    },
    "222": {
      "id": "222",
      "title": "B",
      "link": "https://example.com/b",
      "source": "Ex",
      "sourceId": "ex.a",
      "image": "https://example.com/b.jpg",
      "published": "2023-11-14T22:13:20Z",
      "category": "world",
      "breaking": false,
      "hasImage": true
    }
  },
  "read": {
    "111": 1700000001623,
    "222": 1700000000123,
    "Z9": 1700000001623,
    "zzz": 1700000001623
  }
})";
  EXPECT_EQ(readAll(path_), golden);
  // Saves go through "prefs.json.tmp", which must not be left behind.
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // Loading the file and writing it again changes nothing.
  Prefs reloaded(path_, &clock_);
  // An unknown key changes nothing but still saves, and the bytes must match the golden text
  // exactly.
  reloaded.Set("noSuchKey", "x");
  EXPECT_EQ(readAll(path_), golden);
}

TEST_F(PrefsTest, MissingFileGivesDefaultsAndFirstChangeCreatesIt) {
  Prefs prefs(path_, &clock_);
  EXPECT_TRUE(sameSettings(prefs.Get(), defaultSettings()));
  EXPECT_TRUE(prefs.SavedList().empty());
  EXPECT_TRUE(prefs.ReadList().empty());
  // Loading never creates the file; only a change does.
  EXPECT_FALSE(fs::exists(path_));

  prefs.MarkRead("42");
  Prefs::State onDisk = decodeFile(path_);
  EXPECT_TRUE(sameSettings(onDisk.settings, defaultSettings()));
  EXPECT_TRUE(onDisk.saved.empty());
  // The clock did not move, so "42" carries kStart's milliseconds.
  EXPECT_EQ(onDisk.read, (std::map<std::string, int64_t>{{"42", kStart.unixMillis()}}));
}

TEST_F(PrefsTest, ByteOrderMarkIsSkipped) {
  // The three-byte UTF-8 byte-order mark precedes the JSON. It must be dropped, not reported as
  // unreadable.
  writeText(path_, "\xEF\xBB\xBF{\"settings\":{\"theme\":\"dark\"},\"read\":{\"7\":5}}");
  Prefs prefs(path_, &clock_);
  Settings want = defaultSettings();
  want.theme = "dark";
  EXPECT_TRUE(sameSettings(prefs.Get(), want));
  EXPECT_TRUE(prefs.IsRead("7"));
  EXPECT_FALSE(fs::exists(path_ + ".corrupt"));
}

// The one line a kept copy is reported with.
void expectKeptLine(const std::string& log, const std::string& path, const std::string& error,
                    const std::string& copy) {
  // Takes the log from the first "prefs: " on, which ignores any prefix the logger adds. Exactly
  // one newline means a single line.
  EXPECT_EQ(log.substr(log.find("prefs: ")),
            "prefs: " + path + " was unreadable (" + error + "); kept a copy at " + copy + "\n")
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(PrefsTest, AFileWithNothingReadableMovesAsideBesideEarlierCopies) {
  // "{" is not JSON. "[]" and a bare string are JSON but neither an object nor null, so
  // decodeState fails for each.
  const std::vector<std::string> bad = {
      "{",
      "[]",
      R"("settings")",
      // Nesting that once overflowed the stack at every start.
      R"({"settings":{"theme":)" + std::string(200000, '[') + std::string(200000, ']') + "}}",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    // Clears every name a copy may take, then fills ".corrupt", so the move must pick
    // ".corrupt-2".
    for (const std::string& name : setAsideNames(path_)) fs::remove(name);
    writeText(path_ + ".corrupt", "an earlier copy");
    writeText(path_, text);

    ::testing::internal::CaptureStderr();
    Prefs prefs(path_, &clock_);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(sameSettings(prefs.Get(), defaultSettings()));
    // The file was moved, not copied, so nothing remains at path_.
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(readAll(path_ + ".corrupt"), "an earlier copy");
    EXPECT_EQ(readAll(path_ + ".corrupt-2"), text);
    // Stops the whole test if no such line was logged at all.
    ASSERT_NE(log.find(" was unreadable (json: "), std::string::npos) << log;
    EXPECT_NE(log.find("prefs: " + path_ + " was unreadable ("), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("); kept a copy at " + path_ + ".corrupt-2\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // The first change writes a fresh file from the defaults and leaves the moved copy as it was.
    prefs.Set("lang", "fa");
    EXPECT_EQ(decodeFile(path_).settings.lang, "fa");
    EXPECT_EQ(readAll(path_ + ".corrupt-2"), text);
  }
}

// A part of the file that cannot be read falls back alone: the rest of the
// settings, the saved stories and the read marks are kept, and so is a copy
// of the file as it was, which no later save replaces.
TEST_F(PrefsTest, EachUnreadablePartFallsBackAlone) {
  const std::string good = R"({"id":"1","title":"Kept","published":"2024-03-05T14:30:00Z"})";
  struct Case {
    std::string file;
    std::string unreadable;  // as the log line names it
    std::function<void(Settings&)> settings;
    std::vector<std::string> saved;
    std::vector<std::string> read;
  };
  // A settings section of the wrong type drops whole. Single wrong-typed settings keep their
  // defaults. In the third case saved "2", saved "3", read "2" and read "3" fail; that is four
  // parts, so the log names three and adds "and 1 more". The last case also starts with a
  // byte-order mark.
  const std::vector<Case> cases = {
      {R"({"settings":"dark","saved":{"1":)" + good + R"(},"read":{"1":5}})",
       "settings",
       [](Settings&) {},
       {"1"},
       {"1"}},
      {R"({"settings":{"theme":"dark","perCategory":"60","lang":"fa","showImages":1},"saved":{"1":)" + good + "}}",
       "settings.perCategory, settings.showImages",
       [](Settings& s) {
         s.theme = "dark";
         s.lang = "fa";
       },
       {"1"},
       {}},
      {R"({"saved":{"1":)" + good + R"(,"2":{"id":"2","title":7},"3":[]},"read":{"1":5,"2":"soon","3":1.5,"4":9}})",
       R"(saved["2"], saved["3"], read["2"] and 1 more)",
       [](Settings&) {},
       {"1"},
       {"1", "4"}},
      {R"({"settings":{"theme":"night"},"saved":[1,2],"read":{"1":5}})",
       "saved",
       [](Settings& s) { s.theme = "night"; },
       {},
       {"1"}},
      {"\xEF\xBB\xBF"
       R"({"read":{"a\nb":true,"1":5}})",
       R"(read["a\nb"])",
       [](Settings&) {},
       {},
       {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string& name : setAsideNames(path_)) fs::remove(name);
    writeText(path_, c.file);

    for (int start = 0; start < 2; ++start) {  // a second start keeps the same one copy
      ::testing::internal::CaptureStderr();
      // On the second start the log still names ".corrupt" and no second copy appears.
      Prefs prefs(path_, &clock_);
      expectKeptLine(::testing::internal::GetCapturedStderr(), path_, "json: cannot read " + c.unreadable,
                     path_ + ".corrupt");
      Settings want = defaultSettings();
      c.settings(want);
      EXPECT_EQ(json::toJson(prefs.Get()), json::toJson(want));
      std::vector<std::string> saved;
      for (const Article& a : prefs.SavedList()) saved.push_back(a.id);
      EXPECT_EQ(saved, c.saved);
      std::vector<std::string> read = prefs.ReadList();
      // Sorted so the comparison does not depend on the order ReadList returns.
      std::sort(read.begin(), read.end());
      EXPECT_EQ(read, c.read);
      // Loading writes nothing: the file is as it was, and a copy beside it.
      EXPECT_EQ(readAll(path_), c.file);
      EXPECT_EQ(readAll(path_ + ".corrupt"), c.file);
      EXPECT_FALSE(fs::exists(path_ + ".corrupt-2"));
    }

    Prefs prefs(path_, &clock_);
    // The first save after a salvaging load writes only what was read, plus the new mark. The copy
    // keeps the original bytes.
    prefs.MarkRead("new");
    const Prefs::State onDisk = decodeFile(path_);
    EXPECT_EQ(json::toJson(onDisk.settings), json::toJson(prefs.Get()));
    EXPECT_EQ(onDisk.saved.size(), c.saved.size());
    // One more for the mark "new".
    EXPECT_EQ(onDisk.read.size(), c.read.size() + 1);
    EXPECT_EQ(readAll(path_ + ".corrupt"), c.file);
  }
}

// Every unreadable file gets a name of its own; once all are taken, the
// earlier copies stay and the new file is treated as one that cannot be
// moved: no line, the defaults, and the next save replaces it.
TEST_F(PrefsTest, KeptCopiesAreNeverReplaced) {
  // setAsideNames lists every name a kept copy may take.
  const std::vector<std::string> names = setAsideNames(path_);
  ASSERT_EQ(names.size(), kSetAsideCopies);
  for (size_t i = 0; i < names.size(); ++i) {
    // "{" followed by a digit is not JSON, so each load moves the file to the next free name in
    // turn.
    writeText(path_, "{" + std::to_string(i));
    ::testing::internal::CaptureStderr();
    Prefs prefs(path_, &clock_);
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().ends_with("kept a copy at " + names[i] + "\n"));
  }
  writeText(path_, "{ once more");
  ::testing::internal::CaptureStderr();
  Prefs prefs(path_, &clock_);
  // With every name taken, the move fails and load logs nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(sameSettings(prefs.Get(), defaultSettings()));
  // The file stays untouched until a change overwrites it.
  EXPECT_EQ(readAll(path_), "{ once more");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(readAll(names[i]), "{" + std::to_string(i));
  prefs.MarkRead("1");
  // The save replaced the unreadable file with a decodable one that holds the single mark.
  EXPECT_EQ(decodeFile(path_).read.size(), 1u);
}

// On load, repair only resets an empty theme or lang and a non-positive perCategory or
// refreshInterval. Positive values outside Set's limits, such as perCategory 1000 and
// refreshInterval 5, stay. notifyMinInterval -1 stays too, because repair does not look at it.
TEST_F(PrefsTest, LoadRepairsOnlyWhatIsMissingOrNotPositive) {
  struct Case {
    std::string file;
    std::function<void(Settings&)> expect;
  };
  const std::vector<Case> cases = {
      {R"({"settings":{"perCategory":0,"refreshInterval":-5}})", [](Settings&) {}},
      {R"({"settings":{"perCategory":1000,"refreshInterval":5}})",
       [](Settings& s) {
         s.perCategory = 1000;
         s.refreshInterval = 5;
       }},
      {R"({"settings":{"theme":"","lang":"","showImages":false}})", [](Settings& s) { s.showImages = false; }},
      {R"({"settings":null,"saved":null,"read":null,"extra":[1,2]})", [](Settings&) {}},
      {R"({"settings":{"notifySet":true,"notifyMinInterval":-1,"theme":"night"}})",
       [](Settings& s) {
         s.notifySet = true;
         s.notifyMinInterval = -1;
         s.theme = "night";
       }},
      {"null", [](Settings&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    writeText(path_, c.file);
    Prefs prefs(path_, &clock_);
    Settings want = defaultSettings();
    c.expect(want);
    EXPECT_EQ(json::toJson(prefs.Get()), json::toJson(want));
    EXPECT_TRUE(prefs.SavedList().empty());
    EXPECT_TRUE(prefs.ReadList().empty());
    // None of these files has an unreadable part, so no copy is kept.
    EXPECT_FALSE(fs::exists(path_ + ".corrupt"));
  }
}

// perCategory accepts 10 through 300 only, so "9", "301" and "12a" leave it unchanged. Booleans
// are true only for exactly "true". The notification keys set notifySet even when their value is
// rejected.
TEST_F(PrefsTest, SetValidatesEveryKey) {
  struct Case {
    std::string key;
    std::string value;
    std::function<void(Settings&)> expect;
  };
  // refreshInterval keeps only the digits: "1m20" gives 120 and "-30" gives 30. "abc" gives 0, and
  // "99999999999" exceeds the int range and also gives 0; both are rejected. "2147483647" fits
  // exactly and is kept.
  const std::vector<Case> cases = {
      {"theme", "", [](Settings& s) { s.theme = ""; }},
      {"lang", "fa", [](Settings& s) { s.lang = "fa"; }},
      {"perCategory", "9", [](Settings&) {}},
      {"perCategory", "301", [](Settings&) {}},
      {"perCategory", "12a", [](Settings&) {}},
      {"perCategory", "300", [](Settings& s) { s.perCategory = 300; }},
      {"perCategory", "10", [](Settings& s) { s.perCategory = 10; }},
      {"refreshInterval", "1m20", [](Settings& s) { s.refreshInterval = 120; }},
      {"refreshInterval", "5", [](Settings& s) { s.refreshInterval = 5; }},
      {"refreshInterval", "0", [](Settings&) {}},
      {"refreshInterval", "abc", [](Settings&) {}},
      {"refreshInterval", "-30", [](Settings& s) { s.refreshInterval = 30; }},
      {"refreshInterval", "99999999999", [](Settings&) {}},  // does not fit: not valid
      {"refreshInterval", "2147483647", [](Settings& s) { s.refreshInterval = 2147483647; }},
      {"showImages", "True", [](Settings& s) { s.showImages = false; }},
      {"showImages", "1", [](Settings& s) { s.showImages = false; }},
      {"dataSaver", "true", [](Settings& s) { s.dataSaver = true; }},
      {"compactCards", "true", [](Settings& s) { s.compactCards = true; }},
      {"openLinksInside", "false", [](Settings& s) { s.openLinksInside = false; }},
      {"translateNews", "yes", [](Settings& s) { s.translateNews = false; }},
      {"autoRefresh", "", [](Settings& s) { s.autoRefresh = false; }},
      {"notifyEnabled", "true",
       [](Settings& s) {
         s.notifyEnabled = true;
         s.notifySet = true;
       }},
      {"notifyBreakingOnly", "TRUE", [](Settings& s) { s.notifySet = true; }},
      {"notifyMinInterval", "0", [](Settings& s) { s.notifySet = true; }},
      {"notifyMinInterval", "15",
       [](Settings& s) {
         s.notifyMinInterval = 15;
         s.notifySet = true;
       }},
      {"notifyMaxPerDay", "-3", [](Settings& s) { s.notifySet = true; }},
      {"notifyMaxPerDay", "40",
       [](Settings& s) {
         s.notifyMaxPerDay = 40;
         s.notifySet = true;
       }},
      {"Theme", "dark", [](Settings&) {}},  // keys are case-sensitive
      {"noSuchKey", "1", [](Settings&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = \"" + c.value + "\"");
    // Each case starts with no file, so the store begins at the defaults.
    fs::remove(path_);
    Prefs prefs(path_, &clock_);
    prefs.Set(c.key, c.value);
    Settings want = defaultSettings();
    c.expect(want);
    EXPECT_EQ(json::toJson(prefs.Get()), json::toJson(want));
    // The file is written for every key, also when nothing changed.
    EXPECT_EQ(json::toJson(decodeFile(path_).settings), json::toJson(want));
  }
}

// SetRefreshInterval bypasses Set's checks and stores the number as given.
TEST_F(PrefsTest, SetRefreshIntervalStoresAsGiven) {
  Prefs prefs(path_, &clock_);
  prefs.SetRefreshInterval(3600);
  EXPECT_EQ(prefs.Get().refreshInterval, 3600);
  EXPECT_EQ(decodeFile(path_).settings.refreshInterval, 3600);
}

// GetBool answers from the store only once notifySet is true, and only for the two notification
// switches. GetInt returns a stored value only when it is positive.
TEST_F(PrefsTest, NotificationReadsFollowNotifySet) {
  Prefs prefs(path_, &clock_);
  // Nothing set yet: the callers' defaults, whatever is stored.
  EXPECT_TRUE(prefs.GetBool("notifyEnabled", true));
  EXPECT_TRUE(prefs.GetBool("notifyBreakingOnly", true));
  EXPECT_FALSE(prefs.GetBool("notifyBreakingOnly", false));
  EXPECT_EQ(prefs.GetInt("notifyMinInterval", 5), 5);
  EXPECT_EQ(prefs.GetInt("notifyMaxPerDay", 12), 12);

  // "0" is rejected as an interval but still sets notifySet, so GetBool now returns the stored
  // false values.
  prefs.Set("notifyMinInterval", "0");
  EXPECT_TRUE(prefs.Get().notifySet);
  EXPECT_FALSE(prefs.GetBool("notifyEnabled", true));
  EXPECT_FALSE(prefs.GetBool("notifyBreakingOnly", true));
  EXPECT_TRUE(prefs.GetBool("showImages", true));  // only the two notification switches
  // The stored interval is still 0, which is not positive, so the caller's 5 comes back.
  EXPECT_EQ(prefs.GetInt("notifyMinInterval", 5), 5);

  prefs.SetBool("notifyEnabled", true);
  prefs.SetInt("notifyMaxPerDay", 20);
  EXPECT_TRUE(prefs.GetBool("notifyEnabled", false));
  EXPECT_EQ(prefs.GetInt("notifyMaxPerDay", 12), 20);
  // perCategory is not one of GetInt's keys, so 7 comes back although a value is stored.
  EXPECT_EQ(prefs.GetInt("perCategory", 7), 7);
}

TEST_F(PrefsTest, SavedStoriesAndReadMarks) {
  Prefs prefs(path_, &clock_);
  auto story = [](std::string id, int64_t unixSeconds) {
    Article a;
    a.id = id;
    a.title = "Title " + id;
    a.summary = "Summary of " + id;
    a.published = Time::fromUnix(unixSeconds, 0, 3600);
    return a;
  };
  prefs.Save(story("a", 100));
  prefs.Save(story("b", 300));
  prefs.Save(story("c", 200));
  prefs.Save(story("d", 50));
  // The same id replaces "d". By published time, newest first, the order is d (400), b (300), c
  // (200), a (100).
  Article replaced = story("d", 400);
  replaced.title = "Replaced";
  prefs.Save(replaced);

  std::vector<Article> list = prefs.SavedList();
  std::vector<std::string> order;
  for (const Article& a : list) {
    order.push_back(a.id);
    // Summaries are cleared only in the returned copies; the file still holds them.
    EXPECT_EQ(a.summary, "");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(list.front().title, "Replaced");
  EXPECT_EQ(decodeFile(path_).saved.at("b").summary, "Summary of b");

  prefs.Unsave("c");
  // Unsaving an id that was never saved changes nothing but still saves.
  prefs.Unsave("missing");
  EXPECT_FALSE(prefs.IsSaved("c"));
  EXPECT_TRUE(prefs.IsSaved("a"));

  prefs.MarkRead("x");
  clock_.advance(std::chrono::seconds(2));
  // Marking again overwrites the time, so "x" ends at kStart + 2000 ms.
  prefs.MarkRead("x");
  prefs.MarkRead("y");
  EXPECT_TRUE(prefs.IsRead("x"));
  EXPECT_FALSE(prefs.IsRead("z"));
  std::vector<std::string> read = prefs.ReadList();
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(decodeFile(path_).read.at("x"), kStart.unixMillis() + 2000);

  prefs.ClearRead();
  EXPECT_TRUE(prefs.ReadList().empty());
  Prefs::State onDisk = decodeFile(path_);
  EXPECT_TRUE(onDisk.read.empty());
  // ClearRead leaves the three saved stories a, b and d.
  EXPECT_EQ(onDisk.saved.size(), 3u);
}

// Many threads change settings, save stories and mark reads at once; the file
// left behind is the serialised final state.
TEST(PrefsConcurrency, LastSaveCarriesTheFinalState) {
  testing::TempFolder folder{"prefs-test"};
  const std::string path = folder.file("prefs.json");
  FakeClock clock(kStart);
  Prefs prefs(path, &clock);

  // 8 threads × 24 rounds, with odd rounds unsaved again, leave 8 × 12 = 96 stories.
  constexpr int kThreads = 8;
  constexpr int kRounds = 24;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&prefs, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        Article a;
        a.id = id;
        a.title = id;
        a.published = Time::fromUnix(1000 + t * kRounds + i);
        prefs.Save(a);
        if (i % 2 == 1) prefs.Unsave(id);
        prefs.MarkRead(id);
        prefs.SetInt("perCategory", 10 + t);
        prefs.SetBool("notifyEnabled", i % 3 == 0);
        prefs.Set("theme", "theme" + std::to_string(t));
        (void)prefs.Get();
        (void)prefs.IsSaved(id);
        (void)prefs.SavedList();
        // A single ClearRead partway through drops only the marks made before it.
        if (t == 0 && i == kRounds / 2) prefs.ClearRead();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(prefs.IsSaved(std::to_string(t) + "-0"));
    EXPECT_FALSE(prefs.IsSaved(std::to_string(t) + "-1"));
  }
  Prefs::State final;
  final.settings = prefs.Get();
  for (const Article& a : prefs.SavedList()) final.saved[a.id] = a;
  // The fake clock never advances here, so every mark carries kStart and the expected file can be
  // rebuilt exactly.
  for (const std::string& id : prefs.ReadList()) final.read[id] = kStart.unixMillis();
  EXPECT_EQ(final.saved.size(), size_t(kThreads * kRounds / 2));
  // The file must be the final in-memory state, serialised.
  EXPECT_EQ(readAll(path), json::toPrettyJson(final));
}

// A child process keeps changing the store and is killed at random moments;
// every file it leaves behind is whole.
TEST(PrefsCrash, KilledWriterLeavesAWholeFile) {
  testing::TempFolder folder{"prefs-test"};
  const std::string path = folder.file("prefs.json");

  // The child's iteration count, shared with this process.
  void* shared =
      ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  // A shared anonymous mapping is shared with the forked child, so the parent sees the child's
  // counter. Placement new builds the atomic inside it.
  auto* iterations = new (shared) std::atomic<uint64_t>(0);

  // A fixed seed repeats the same kill moments on every run.
  std::mt19937 random(20240305);
  // Hundreds of kills, with a bound on the whole run for slow (sanitizer) builds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int kills = 0;
  // Stops after 300 kills or 5 seconds, whichever comes first.
  for (; kills < 300 && std::chrono::steady_clock::now() < deadline; ++kills) {
    iterations->store(0);
    // Kills after 0 to 6 iterations plus 0 to 50000 spin turns, so the kill can land anywhere
    // inside a save.
    const uint64_t target = std::uniform_int_distribution<uint64_t>(0, 6)(random);
    const int spin = std::uniform_int_distribution<int>(0, 50000)(random);
    // Varies the ids each child touches: id = (salt × 7 + i) % 40.
    const int salt = kills;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child uses the system clock and never leaves its loop; only the kill ends it.
      Prefs prefs(path);
      for (uint64_t i = 0;; ++i) {
        iterations->store(i + 1);
        const std::string id = std::to_string((salt * 7 + i) % 40);
        Article a;
        a.id = id;
        // Titles grow by 40 bytes for each step of i % 5, so the file's size changes from save to
        // save.
        a.title = "Story " + id + std::string(i % 5 * 40, 'x');
        a.summary = "A summary long enough to make the file span several writes. " + id;
        prefs.Save(a);
        prefs.MarkRead(id);
        prefs.SetInt("perCategory", 10 + int(i % 200));
        if (i % 9 == 0) prefs.Unsave(std::to_string(i % 40));
        if (i % 31 == 0) prefs.ClearRead();
      }
    }

    // Wait until the child has run `target` iterations (or has died), then
    // let a random few thousand loop turns pass before the kill.
    int status = 0;
    bool exited = false;
    // Waits until iteration target + 1 has begun.
    while (iterations->load() <= target) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::yield();
    }
    // Fails if the child ended on its own before the kill.
    ASSERT_FALSE(exited) << "the writer ended on its own, status " << status;
    std::atomic<int> turns{0};
    // Counting on an atomic keeps each turn of the busy wait a real operation.
    while (turns.fetch_add(1, std::memory_order_relaxed) < spin) {
    }
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the signal, not from anything else.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The file may not exist yet if the kill came before the first save.
    if (fs::exists(path)) {
      Prefs::State state;
      auto decoded = json::decodeInto(readAll(path), state);
      // Whenever the kill came, the file left behind must decode whole.
      ASSERT_TRUE(decoded) << "after kill " << kills << ": " << decoded.error().message;
      Prefs reloaded(path);
      // A reload must find nothing unreadable and so keep no copy.
      ASSERT_FALSE(fs::exists(path + ".corrupt")) << "after kill " << kills;
    }
  }
  ::munmap(shared, sizeof(std::atomic<uint64_t>));
  // After all the kills, a file exists.
  EXPECT_TRUE(fs::exists(path));
  // Records how many kills were reached in the test's output.
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace pelora::settings
