#include "translate/cache.h"

#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace pelora::translate {
namespace {

using pelora::testing::readWhole;
using pelora::testing::TempFolder;
using pelora::testing::writeWhole;

// A key of `n` as a fixed-width number, so byte order is numeric order.
std::string numbered(size_t n) {
  std::string digits = std::to_string(n);
  return cacheKey("fa", "headline " + std::string(6 - digits.size(), '0') + digits);
}

TEST(CacheKey, TheExactTextUnderItsTarget) {
  EXPECT_EQ(cacheKey("fa", "Hello world"), "en|fa|Hello world");
  EXPECT_NE(cacheKey("fa", "Hello"), cacheKey("de", "Hello"));
  EXPECT_NE(cacheKey("fa", "Hello "), cacheKey("fa", "Hello"));
}

TEST(TranslateCache, StoresReplaceAndLookUp) {
  TranslateCache cache("");
  EXPECT_EQ(cache.get(cacheKey("fa", "a")), std::nullopt);
  cache.put(cacheKey("fa", "a"), "one");
  cache.put(cacheKey("fa", "a"), "two");
  cache.put(cacheKey("fa", "a "), "three");
  EXPECT_EQ(cache.get(cacheKey("fa", "a")), "two");
  EXPECT_EQ(cache.size(), 2u);
}

TEST(TranslateCache, PastThirtyThousandAStoreDropsTheHalfThatSortsFirst) {
  TranslateCache cache("");
  for (size_t i = 0; i < kCacheMaxEntries; ++i) cache.put(numbered(i + 1), "t");
  ASSERT_EQ(cache.size(), 30000u);
  cache.put(numbered(5), "replaced");  // an existing key at the limit: nothing evicted
  EXPECT_EQ(cache.size(), 30000u);

  const std::string early = cacheKey("fa", "0 digits sort first");
  cache.put(early, "t");
  EXPECT_EQ(cache.size(), 30001u);
  cache.put(cacheKey("fa", "zebra crossing"), "t");
  EXPECT_EQ(cache.size(), 15002u);
  // The 15,000 keys that sort first are gone, the newest store among them.
  EXPECT_EQ(cache.get(early), std::nullopt);
  EXPECT_EQ(cache.get(numbered(5)), std::nullopt);
  EXPECT_EQ(cache.get(numbered(14999)), std::nullopt);
  EXPECT_EQ(cache.get(numbered(15000)), "t");
  EXPECT_EQ(cache.get(cacheKey("fa", "zebra crossing")), "t");
}

TEST(TranslateCache, FlushWritesCompactJsonInKeyOrderAndLoadsBack) {
  TempFolder folder;
  const std::string path = folder.file("translate.json");
  {
    TranslateCache cache(path);
    cache.put(cacheKey("fa", "World news"), "\xd8\xae\xd8\xa8\xd8\xb1");
    cache.put(cacheKey("fa", "Asia \"today\""), "x");
    EXPECT_TRUE(cache.unsaved());
    cache.flush();
    EXPECT_FALSE(cache.unsaved());
  }
  EXPECT_EQ(readWhole(path), "{\"en|fa|Asia \\\"today\\\"\":\"x\",\"en|fa|World news\":\"\xd8\xae\xd8\xa8\xd8\xb1\"}");
  TranslateCache again(path);
  EXPECT_EQ(again.size(), 2u);
  EXPECT_EQ(again.get(cacheKey("fa", "World news")), "\xd8\xae\xd8\xa8\xd8\xb1");
  EXPECT_FALSE(again.unsaved());
}

// An unreadable file gives an empty cache and is kept aside whole, so the
// next flush (at the latest the one at exit) cannot replace what it holds.
TEST(TranslateCache, UnreadableFilesGiveAnEmptyCacheAndAreKeptAside) {
  TempFolder folder;
  const std::string path = folder.file("translate.json");
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
    bool keptAside;
  };
  const std::vector<Case> cases = {
      {"malformed", "{\"en|fa|a\":", 0, true},
      {"not an object", "[\"a\"]", 0, true},
      {"5 MiB", "{\"en|fa|a\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}", 0, true},
      {"a value that is no text is skipped", R"({"en|fa|a":"x","en|fa|b":7})", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path + ".corrupt");
    writeWhole(path, c.bytes);
    ::testing::internal::CaptureStderr();
    TranslateCache cache(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache.size(), c.entries);
    cache.flush();
    if (c.keptAside) {
      EXPECT_EQ(readWhole(path + ".corrupt"), c.bytes);
      EXPECT_EQ(readWhole(path), "{}");
      EXPECT_NE(log.find("translate: " + path + " was unreadable ("), std::string::npos) << log;
      EXPECT_TRUE(log.ends_with("); kept a copy at " + path + ".corrupt\n")) << log;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
      EXPECT_EQ(log, "");
    }
  }
  // A second unreadable file goes beside the first copy, never over it.
  writeWhole(path + ".corrupt", "the first");
  writeWhole(path, "{");
  TranslateCache again(path);
  EXPECT_EQ(readWhole(path + ".corrupt"), "the first");
  EXPECT_EQ(readWhole(path + ".corrupt-2"), "{");

  TranslateCache missing(folder.file("absent.json"));
  EXPECT_EQ(missing.size(), 0u);
}

// Persian translations of a few hundred bytes pass 4 MiB long before 30,000
// entries; such a file would load as nothing. The cache halves itself before
// writing past the read limit, so what it writes always loads again.
TEST(TranslateCache, AFileThatWouldPassTheReadLimitIsHalvedFirst) {
  TempFolder folder;
  const std::string path = folder.file("translate.json");
  const std::string persian = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xd8\xb3";  // 300 bytes
    return s;
  }();
  TranslateCache cache(path);
  const size_t stored = 16000;  // about 5.3 MB as a file
  for (size_t i = 0; i < stored; ++i) cache.put(numbered(i), persian);
  cache.flush();
  EXPECT_EQ(cache.size(), stored / 2);
  EXPECT_LE(std::filesystem::file_size(path), kCacheFileLimit);
  EXPECT_EQ(cache.get(numbered(0)), std::nullopt);
  EXPECT_EQ(cache.get(numbered(stored - 1)), persian);

  TranslateCache reloaded(path);
  EXPECT_EQ(reloaded.size(), stored / 2);
  EXPECT_EQ(reloaded.get(numbered(stored - 1)), persian);
}

TEST(TranslateCache, AFailedWriteKeepsTheEntriesForTheNextFlush) {
  TempFolder folder;
  const std::string path = folder.file("sub/translate.json");  // the folder does not exist yet
  TranslateCache cache(path);
  cache.put(cacheKey("fa", "kept in memory"), "x");
  cache.flush();
  EXPECT_TRUE(cache.unsaved());
  EXPECT_EQ(cache.get(cacheKey("fa", "kept in memory")), "x");
  std::filesystem::create_directories(folder.file("sub"));
  cache.flush();
  EXPECT_FALSE(cache.unsaved());
  EXPECT_EQ(TranslateCache(path).size(), 1u);
}

// Batches finishing together each store a translation and flush. Whatever
// order their writes land in, once every flush of a round has returned the
// file holds every translation stored before it.
TEST(TranslateCacheConcurrency, OverlappingFlushesNeverLeaveOlderEntriesLast) {
  TempFolder folder;
  const std::string path = folder.file("translate.json");
  TranslateCache cache(path);
  // A few hundred entries, so that writes overlap.
  for (size_t i = 0; i < 500; ++i) cache.put(numbered(i), std::string(120, 't'));

  constexpr int kThreads = 6;
  constexpr int kRounds = 24;
  int round = 0;
  std::vector<std::string> missing;
  std::barrier roundDone(kThreads, [&]() noexcept {
    TranslateCache onDisk(path);
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r <= round; ++r) {
        const std::string key = cacheKey("fa", "thread " + std::to_string(t) + " round " + std::to_string(r));
        if (!onDisk.get(key)) missing.push_back(key);
      }
    }
    ++round;
  });
  std::vector<std::thread> batches;
  for (int t = 0; t < kThreads; ++t) {
    batches.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        cache.put(cacheKey("fa", "thread " + std::to_string(t) + " round " + std::to_string(r)), "x");
        cache.flush();
        roundDone.arrive_and_wait();
      }
    });
  }
  for (auto& batch : batches) batch.join();
  EXPECT_TRUE(missing.empty()) << missing.size() << " translations lost, the first " << missing.front();
  EXPECT_FALSE(cache.unsaved());
}

}  // namespace
}  // namespace pelora::translate
