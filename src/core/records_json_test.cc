/*
 * Pins the exact JSON text of each record: every value is written, compared with a golden string,
 * decoded back and written again to the same bytes. The remaining tests cover what decoding skips
 * or rejects, the nesting limit, decoding over existing values, invalid UTF-8 and the pretty form.
 */
#include "core/records_json.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

// Dereferences the parse result unchecked, so only valid timestamp literals belong here.
Time at(const char* text) {
  return *Time::parseRFC3339(text);
}

// Every record written, read back, and written again gives the same bytes.
template <class T>
void expectRoundTrip(const T& value, const std::string& golden) {
  const std::string written = json::toJson(value);
  EXPECT_EQ(written, golden);
  // The second comparison catches a key that is written but not read back, or read into a
  // different member.
  auto back = json::decode<T>(written);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(json::toJson(*back), golden);
}

TEST(RecordsJson, ArticleWithAndWithoutOptionalKeys) {
  Article bare;
  bare.id = "16654208175385433931";
  bare.title = "Storm hits coast";
  bare.link = "https://example.com/a";
  bare.source = "Example";
  bare.sourceId = "example";
  // The offset is kept and the fraction's trailing zero dropped: .120+01:00 is written as
  // .12+01:00.
  bare.published = at("2024-03-05T14:30:00.120+01:00");
  // The bare golden has no sourceUrl, image, summary or category keys, since those are empty.
  expectRoundTrip(bare, R"({"id":"16654208175385433931","title":"Storm hits coast","link":"https://example.com/a",)"
                        R"("source":"Example","sourceId":"example","published":"2024-03-05T14:30:00.12+01:00",)"
                        R"("breaking":false,"hasImage":false})");

  Article full = bare;
  full.sourceUrl = "https://example.com";
  full.image = "https://example.com/a.jpg";
  full.summary = "Quotes \" and \\ and a tab\t, \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
  full.category = "home";
  full.breaking = true;
  full.hasImage = true;
  full.published = at("2024-03-05T13:30:00Z");
  expectRoundTrip(full, R"({"id":"16654208175385433931","title":"Storm hits coast","link":"https://example.com/a",)"
                        R"("source":"Example","sourceId":"example","sourceUrl":"https://example.com",)"
                        R"("image":"https://example.com/a.jpg","summary":"Quotes \" and \\ and a tab\t, سلام",)"
                        R"("published":"2024-03-05T13:30:00Z","category":"home","breaking":true,"hasImage":true})");
}

TEST(RecordsJson, LiveStatsWithoutNewestAndWithNullBreaking) {
  LiveStats stats;
  stats.lastPoll = at("2024-03-05T14:30:00Z");
  stats.nextPoll = at("2024-03-05T14:31:30Z");
  stats.interval = 90;
  stats.sources = 6;
  stats.online = true;
  // Default breaking is null, and newest, never set, is absent.
  expectRoundTrip(stats,
                  R"({"breaking":null,"count":0,"lastPoll":"2024-03-05T14:30:00Z","nextPoll":"2024-03-05T14:31:30Z",)"
                  R"("interval":90,"sources":6,"liveSrcs":0,"online":true,"totalSeen":0})");
  // An empty but present list turns null into [], and setting newest adds its key between liveSrcs
  // and online.
  stats.breaking.emplace();
  stats.newest = at("2024-03-05T14:00:00Z");
  expectRoundTrip(
      stats, R"({"breaking":[],"count":0,"lastPoll":"2024-03-05T14:30:00Z","nextPoll":"2024-03-05T14:31:30Z",)"
             R"("interval":90,"sources":6,"liveSrcs":0,"newest":"2024-03-05T14:00:00Z","online":true,"totalSeen":0})");
}

TEST(RecordsJson, FirstStartBootstrapHasEmptyListsAndMaps) {
  Bootstrap boot;
  // Braces follow CategoryInfo's member order: id, name, icon, accent, order, layout, count.
  boot.categories.push_back({"home", "Home", "home", "primary", 0, "hero", 0});
  boot.settings.theme = "pelora";
  boot.settings.lang = "en";
  boot.sourcesAll = 16;
  boot.version = kVersion;
  boot.appName = kAppName;
  // Empty vectors and maps are written as [] and {}, not left out.
  expectRoundTrip(
      boot,
      R"({"categories":[{"id":"home","name":"Home","icon":"home","accent":"primary","order":0,"layout":"hero","count":0}],)"
      R"("settings":{"theme":"pelora","lang":"en","refreshInterval":0,"perCategory":0,"showImages":false,)"
      R"("dataSaver":false,"compactCards":false,"openLinksInside":false,"translateNews":false,"autoRefresh":false,)"
      R"("notifyEnabled":false,"notifyBreakingOnly":false,"notifyMinInterval":0,"notifyMaxPerDay":0,"notifySet":false},)"
      R"("saved":[],"read":[],"ticker":[],"savedMeta":{},"readMeta":{},"sourcesUp":0,"sourcesAll":16,)"
      R"("version":"1.0.2","appName":"Pelora News"})");
  boot.readMeta = {{"b", true}, {"a", true}, {"\xc3\xa9", true}, {"Z", true}};
  // Keys sort by byte value: uppercase Z before lowercase, and the two-byte key after all ASCII.
  EXPECT_NE(json::toJson(boot).find(R"("readMeta":{"Z":true,"a":true,"b":true,"é":true})"), std::string::npos);
}

TEST(RecordsJson, TheOtherRecords) {
  // Fields in FeedStatus's order; the error is non-empty, so its key is written.
  FeedStatus failed{"cnn.world", "CNN", false, 0, "http 404 from http://example.com/feed", 37};
  expectRoundTrip(failed, R"({"sourceId":"cnn.world","name":"CNN","ok":false,"count":0,)"
                          R"("error":"http 404 from http://example.com/feed","tookMs":37})");
  CategoryResult unknown;
  unknown.category = "nope";
  unknown.offline = true;
  // A default Time is written as year one, and the empty lists as [].
  expectRoundTrip(unknown, R"({"category":"nope","articles":[],"status":[],"fetched":"0001-01-01T00:00:00Z",)"
                           R"("fromDisk":false,"offline":true,"live":0,"total":0,"elapsed":0})");
  Source source{"gnews.health", "Google News", "https://news.example/rss", FeedKind::gsearch, false, 40, ""};
  expectRoundTrip(source,
                  R"({"id":"gnews.health","name":"Google News","url":"https://news.example/rss","kind":"gsearch",)"
                  R"("hasImage":false,"weight":40})");
  Category desk;
  desk.id = "war";
  desk.name = "War";
  desk.icon = "crosshair";
  desk.accent = "danger";
  desk.live = true;
  // live is set but absent from the text, because Category describes only four keys.
  EXPECT_EQ(json::toJson(desk), R"({"id":"war","name":"War","icon":"crosshair","accent":"danger"})");
  expectRoundTrip(NotifySettings{false, true, 5, 12},
                  R"({"notifyEnabled":false,"notifyBreakingOnly":true,"notifyMinInterval":5,"notifyMaxPerDay":12})");
  ArticleRead bad;
  bad.error = "That link cannot be opened.";
  bad.errorCode = "badLink";
  expectRoundTrip(bad,
                  R"({"url":"","finalUrl":"","title":"","description":"","siteName":"","author":"","published":"",)"
                  R"("leadImage":"","imageKey":"","content":"","wordCount":0,"readMinutes":0,"readable":false,)"
                  R"("resolved":false,"error":"That link cannot be opened.","errorCode":"badLink"})");
  expectRoundTrip(ReaderTranslation{"t", "d", "<p>b</p>", 2, 2, true},
                  R"({"title":"t","description":"d","body":"<p>b</p>","bodyChunks":2,"bodyDone":2,"bodyCached":true})");
  // The empty error, sixth in the braces, is left out of the golden.
  expectRoundTrip(SourceHealth{"npr", "NPR", "https://feeds.example/npr", true, 20, "", true, 120},
                  R"({"id":"npr","name":"NPR","url":"https://feeds.example/npr","ok":true,"count":20,)"
                  R"("hasImage":true,"tookMs":120})");
}

TEST(RecordsJson, ReadingIgnoresUnknownKeysAndRejectsWrongTypes) {
  // The unknown extra key is skipped with its nested value, and keys not in the text keep their
  // defaults.
  auto ok = json::decode<FeedStatus>(R"({"sourceId":"a","extra":{"x":[1,2]},"ok":true,"count":3})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sourceId, "a");
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->count, 3);

  // Each is refused: a string for a bool, a fraction or string for an int, a number for a string,
  // an array for an object, an unclosed object, trailing text.
  for (const char* bad : {R"({"ok":"yes"})", R"({"count":1.5})", R"({"count":"3"})", R"({"name":7})", R"([])",
                          R"({"ok":true)", R"({"ok":true} x)"}) {
    EXPECT_FALSE(json::decode<FeedStatus>(bad)) << bad;
  }
  // A published value that is not a timestamp fails, as does a kind with no FeedKind name.
  EXPECT_FALSE(json::decode<Article>(R"({"published":"yesterday"})"));
  EXPECT_FALSE(json::decode<Source>(R"({"kind":"podcast"})"));
  // A wrong type deep inside a nested list fails the whole record.
  EXPECT_FALSE(json::decode<CategoryResult>(R"({"articles":[{"title":1}]})"));
}

TEST(RecordsJson, DeepNestingIsAnErrorNotACrash) {
  // 200,000 levels once overflowed the stack of a recursive parse.
  const std::string open(200000, '['), close(200000, ']');
  // Three shapes, unclosed, closed and nested as an object's value, all fail on depth rather than
  // syntax.
  for (const std::string& text : {open, open + close, "{\"a\":" + open + close + "}"}) {
    auto doc = json::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message.find("json: nesting deeper than 64 levels"), std::string::npos)
        << doc.error().message;
    std::string copy = text;
    EXPECT_FALSE(json::parseInPlace(copy));
  }
  const std::string deepEnough = std::string(64, '[') + std::string(64, ']');
  // Exactly 64 levels parse and 65 fail, so the limit is inclusive.
  EXPECT_TRUE(json::parse(deepEnough));
  EXPECT_FALSE(json::parse("[" + deepEnough + "]"));
}

TEST(RecordsJson, DecodingOverDefaultsKeepsWhatTheTextLacks) {
  Settings settings;
  settings.theme = "pelora";
  settings.perCategory = 60;
  // A null leaves theme as it was, and perCategory, absent from the text, keeps its 60.
  ASSERT_TRUE(json::decodeInto(R"({"lang":"fa","theme":null})", settings));
  EXPECT_EQ(settings.theme, "pelora");
  EXPECT_EQ(settings.lang, "fa");
  EXPECT_EQ(settings.perCategory, 60);
}

TEST(RecordsJson, InvalidUtf8IsWrittenAsReplacementCharacters) {
  Article a;
  a.title = "bad \xff byte";
  // The invalid byte \xff becomes U+FFFD, written as the three bytes EF BF BD.
  EXPECT_NE(json::toJson(a).find("\"bad \xEF\xBF\xBD byte\""), std::string::npos);
  // Map keys too: a read mark's id goes into prefs.json and Bootstrap as a key.
  Bootstrap b;
  b.read = {"id\xff"};
  b.readMeta["id\xff"] = true;
  const std::string text = json::toJson(b);
  // The whole output must be valid UTF-8, array entries and keys included.
  EXPECT_TRUE(text::isValidUtf8(text));
  EXPECT_NE(text.find("\"readMeta\":{\"id\xEF\xBF\xBD\":true}"), std::string::npos) << text;
}

TEST(RecordsJson, PrettyFormUsesTwoSpacesAndNoFinalLineBreak) {
  std::map<std::string, int64_t> read{{"2", 5}, {"1", 7}};
  // Keys are sorted and indented by two spaces with ": " after each; the text ends at the closing
  // brace, and an empty map stays "{}".
  EXPECT_EQ(json::toPrettyJson(read), "{\n  \"1\": 7,\n  \"2\": 5\n}");
  EXPECT_EQ(json::toPrettyJson(std::map<std::string, int64_t>{}), "{}");
}

}  // namespace
}  // namespace pelora
