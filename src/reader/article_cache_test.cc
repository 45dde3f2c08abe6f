/*
 * Drives ArticleCache with a FakeClock, so the 7-day age and the 5-second write gap are crossed by
 * advancing time instead of waiting. Each test gets a fresh temporary folder. linksOnDisk() reads
 * the file back, to tell what has been saved apart from what only memory holds. The tests cover
 * eviction by count and by byte budget, expiry from last use, write timing and shutdown, rejected
 * and damaged input, the exact file form, and concurrent use.
 */
#include "reader/article_cache.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/temp_folder.h"

namespace pelora::reader {
namespace {

using std::chrono::seconds;
using testing::readWhole;
using testing::TempFolder;

// The content is "<p>", contentBytes x's and "</p>", so it is contentBytes + 7 bytes long. The
// title doubles as the URL's path.
ArticleRead story(const std::string& title, size_t contentBytes = 40) {
  ArticleRead read;
  read.url = "https://publisher.example/" + title;
  read.finalUrl = read.url;
  read.title = title;
  read.content.assign("<p>").append(contentBytes, 'x').append("</p>");
  read.wordCount = 80;
  read.readMinutes = 1;
  read.readable = true;
  return read;
}

std::string link(int i) {
  return "https://news.example/story/" + std::to_string(i);
}

class ArticleCacheTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string path_ = folder_.file("articles.json");
  // The local offset is kept because the file-form test expects the time written as "+01:00". This
  // instant equals 09:00:00Z.
  FakeClock clock_{*Time::parseRFC3339("2024-03-05T10:00:00+01:00")};

  // The links the file holds now.
  std::vector<std::string> linksOnDisk() {
    std::vector<std::string> links;
    auto doc = json::parse(readWhole(path_));
    // A missing or unparsable file gives no links, so a check made before the first save sees an
    // empty list.
    if (!doc || !doc->IsObject()) return links;
    const rapidjson::Value& object = *doc;
    for (const auto& member : object.GetObject()) links.emplace_back(member.name.GetString());
    return links;
  }
};

TEST_F(ArticleCacheTest, FourHundredEntriesEvictTheOlderHalf) {
  ArticleCache cache(path_, clock_);
  for (int i = 0; i < 400; ++i) {
    cache.put(link(i), story(link(i)));
    clock_.advance(seconds(1));
  }
  // Read once more, story 0 is the most recently used.
  ASSERT_TRUE(cache.get(link(0)));
  // There are 400 entries at this put, so evictOldest(200) runs. The get above made story 0 the
  // newest, so stories 1 to 200 go, leaving 0, 201 to 399 and 400: 201 in all.
  cache.put(link(400), story(link(400)));
  EXPECT_EQ(cache.size(), 201u);
  EXPECT_TRUE(cache.get(link(0)));
  EXPECT_FALSE(cache.get(link(1)));
  EXPECT_FALSE(cache.get(link(200)));
  EXPECT_TRUE(cache.get(link(201)));
  EXPECT_TRUE(cache.get(link(400)));
}

TEST_F(ArticleCacheTest, SevenDaysFromTheLastUse) {
  ArticleCache cache(path_, clock_);
  cache.put(link(1), story("kept"));
  cache.put(link(2), story("dropped"));
  for (int day = 0; day < 10; ++day) {
    clock_.advance(std::chrono::hours(24));
    ASSERT_TRUE(cache.get(link(1))) << day;  // read once a day, never old
  }
  // Link 2 was never read, and 10 days have passed since it was stored.
  EXPECT_FALSE(cache.get(link(2)));
  EXPECT_EQ(cache.size(), 1u);

  cache.put(link(3), story("edge"));
  clock_.advance(kArticleCacheAge);
  // Expiry needs `at` to be strictly earlier than now minus the age, so exactly 7 days still
  // counts, and the get resets the age.
  EXPECT_TRUE(cache.get(link(3)));  // exactly 7 days: still good, and young again
  clock_.advance(kArticleCacheAge + seconds(1));
  EXPECT_FALSE(cache.get(link(3)));
}

TEST_F(ArticleCacheTest, FileOfOldEntriesLoadsEmptyAndStaysUntilTheNextSave) {
  {
    ArticleCache cache(path_, clock_);
    cache.put(link(1), story("a"));
    // The first put writes because mod_ starts at zero; the one 6 s later writes too, since the
    // gap is at least 5 s.
    clock_.advance(seconds(6));
    cache.put(link(2), story("b"));
  }
  const std::string before = readWhole(path_);
  ASSERT_EQ(linksOnDisk().size(), 2u);
  clock_.advance(kArticleCacheAge + seconds(1));
  ArticleCache reloaded(path_, clock_);
  EXPECT_EQ(reloaded.size(), 0u);
  // Loading dropped both expired entries without setting pending_, so the file is byte for byte
  // what was saved.
  EXPECT_EQ(readWhole(path_), before);
}

TEST_F(ArticleCacheTest, NewEntriesReachTheFileAtMostEveryFiveSeconds) {
  ArticleCache cache(path_, clock_);
  cache.put(link(1), story("first"));
  EXPECT_EQ(linksOnDisk(), (std::vector<std::string>{link(1)}));
  clock_.advance(seconds(2));
  cache.put(link(2), story("second"));
  // Only 2 s have passed since the write, so the second entry waits in memory.
  EXPECT_EQ(linksOnDisk(), (std::vector<std::string>{link(1)}));
  clock_.advance(seconds(4));  // 6 s after the first write
  cache.put(link(3), story("third"));
  EXPECT_EQ(linksOnDisk(), (std::vector<std::string>{link(1), link(2), link(3)}));

  clock_.advance(seconds(1));
  cache.put(link(1), story("first, again"));  // a replaced entry is written at once
  auto doc = json::parse(readWhole(path_));
  ASSERT_TRUE(doc);
  EXPECT_STREQ((*doc)[link(1).c_str()]["read"]["title"].GetString(), "first, again");
}

TEST_F(ArticleCacheTest, PendingEntriesAreWrittenAtShutdown) {
  {
    ArticleCache cache(path_, clock_);
    cache.put(link(1), story("first"));
    clock_.advance(seconds(1));
    cache.put(link(2), story("read just before quitting"));
    EXPECT_EQ(linksOnDisk().size(), 1u);
    cache.flush();
    EXPECT_EQ(linksOnDisk().size(), 2u);
    clock_.advance(seconds(1));
    cache.put(link(3), story("after the flush"));
  }  // the destructor writes the rest
  EXPECT_EQ(linksOnDisk().size(), 3u);
  ArticleCache reloaded(path_, clock_);
  auto read = reloaded.get(link(2));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "read just before quitting");
}

// Neither put stores anything, and nothing was ever saved, so the file is never created.
TEST_F(ArticleCacheTest, OnlyReadableStoriesWithContentAreKept) {
  ArticleCache cache(path_, clock_);
  ArticleRead unreadable = story("no");
  unreadable.readable = false;
  ArticleRead empty = story("empty");
  empty.content.clear();
  cache.put(link(1), unreadable);
  cache.put(link(2), empty);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ArticleCacheTest, FileFormIsTheRecordAndLocalTime) {
  ArticleCache cache(path_, clock_);
  cache.put(link(1), story("one"));
  std::string want = "{\"";
  want.append(link(1)).append("\":{\"read\":").append(json::toJson(story("one")));
  want.append(",\"at\":\"2024-03-05T10:00:00+01:00\"}}");
  EXPECT_EQ(readWhole(path_), want);
  // fileBytes() matching the file's real length confirms that storedBytes and fileBytesLocked
  // count what save writes.
  EXPECT_EQ(cache.fileBytes(), readWhole(path_).size());
}

TEST_F(ArticleCacheTest, LongStoriesNeverMakeTheFileTooLongToLoad) {
  // 400 stories of 60 KB would be 24 MB; the file stays within its budget
  // (below the 16 MiB read limit) by letting the oldest go.
  constexpr size_t kStoryBytes = 60 * 1024;
  {
    ArticleCache cache(path_, clock_);
    for (int i = 0; i < 400; ++i) {
      cache.put(link(i), story(link(i), kStoryBytes));
      // Stories are 100 ms apart, so their ages are distinct and the oldest go in order.
      clock_.advance(std::chrono::milliseconds(100));
      ASSERT_LE(cache.fileBytes(), kArticleFileBudget);
    }
    EXPECT_LT(cache.size(), 400u);
  }
  const std::string file = readWhole(path_);
  EXPECT_LE(file.size(), kArticleFileBudget);
  ArticleCache reloaded(path_, clock_);
  EXPECT_EQ(reloaded.fileBytes(), file.size());
  EXPECT_GT(reloaded.size(), 200u);
  EXPECT_TRUE(reloaded.get(link(399)));  // the newest are the ones kept
  EXPECT_FALSE(reloaded.get(link(0)));
}

TEST_F(ArticleCacheTest, AStoryLargerThanTheBudgetIsNotKept) {
  ArticleCache cache(path_, clock_, 4096);
  cache.put(link(1), story("small"));
  // A 5007-byte content alone exceeds the 4096-byte budget, so the put returns before touching the
  // map.
  cache.put(link(2), story("huge", 5000));
  EXPECT_TRUE(cache.get(link(1)));
  EXPECT_FALSE(cache.get(link(2)));
}

TEST_F(ArticleCacheTest, DamagedFilesStartEmptyOrKeepWhatReads) {
  // Link 2's title is not a string and fails to read. Link 3 either fails to read or fails the
  // readable-with-content test; either way only link 1 loads. All three times equal the clock's
  // instant, so age plays no part.
  testing::writeWhole(path_, "{\"" + link(1) + "\":{\"read\":" + json::toJson(story("good")) +
                                 ",\"at\":\"2024-03-05T09:00:00Z\"},\"" + link(2) +
                                 "\":{\"read\":{\"title\":5},\"at\":\"2024-03-05T09:00:00Z\"},\"" + link(3) +
                                 "\":{\"read\":{\"title\":\"not readable\"},\"at\":\"2024-03-05T09:00:00Z\"}}");
  ArticleCache partly(path_, clock_);
  EXPECT_EQ(partly.size(), 1u);
  EXPECT_TRUE(partly.get(link(1)));

  // A time far from now is compared, never subtracted into an overflow.
  std::string future = "{\"";
  future.append(link(4)).append("\":{\"read\":").append(json::toJson(story("future")));
  future.append(",\"at\":\"9999-12-31T23:59:59Z\"}}");
  testing::writeWhole(path_, future);
  ArticleCache ahead(path_, clock_);
  // A time after now is never older than a week, so the entry loads and reads.
  EXPECT_TRUE(ahead.get(link(4)));

  // The truncated object fails to parse, which leaves the cache empty.
  testing::writeWhole(path_, "{\"cut");
  ArticleCache cut(path_, clock_);
  EXPECT_EQ(cut.size(), 0u);
}

TEST(ArticleCacheConcurrency, ConcurrentUseKeepsTheFileWhole) {
  TempFolder folder;
  const std::string path = folder.file("articles.json");
  FakeClock clock(*Time::parseRFC3339("2024-03-05T10:00:00Z"));
  {
    ArticleCache cache(path, clock);
    std::vector<std::thread> threads;
    // Thread t uses links t*100 to t*100+49. Each thread's shared links are 0 to 49, inside thread
    // 0's range, so the threads together use 200 distinct links. That stays below the 400 limit,
    // so nothing is evicted.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          const std::string key = link(t * 100 + i);
          cache.put(key, story(key));
          EXPECT_TRUE(cache.get(key));
          cache.put(link(i), story("shared"));  // replaced: written at once
          if (i % 10 == 0) cache.flush();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // The destructor's flush writes the final state, so all 200 links must be on disk.
  ArticleCache reloaded(path, clock);
  EXPECT_EQ(reloaded.size(), 200u);  // four ranges of 50 links, the shared ones among them
}

}  // namespace
}  // namespace pelora::reader
