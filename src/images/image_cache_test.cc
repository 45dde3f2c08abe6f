/*
 * Tests for the picture cache, from key and HTML checks through fetching, storing, indexing,
 * reading, clearing, warming and stopping, to the concurrent cases. Each fixture test builds
 * caches over a temporary folder with a FakeHttpClient and a FakeClock, so downloads and time
 * limits run without a network or real waiting. GatedClient sits between a cache and the fake and
 * holds every request until open(), which lets a test line up simultaneous callers before any
 * answer arrives. The warm and decode slots are process-wide, so the tests that take them check
 * that every slot is back before they end.
 */
#include "images/image_cache.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "images/image_key.h"
#include "images/test_pictures.h"
#include "images/warm_slots.h"
#include "net/get.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::images {
namespace {

namespace fs = std::filesystem;
using pelora::testing::FakeAnswer;
using pelora::testing::FakeHttpClient;
using pelora::testing::readWhole;
using pelora::testing::TempFolder;
using pelora::testing::writeWhole;

// Waits (yielding) until `done` holds.
template <class F>
void waitFor(F done) {
  while (!done()) std::this_thread::yield();
}

// Holds every request until open() (the requests' contexts still end them).
class GatedClient : public net::HttpClient {
 public:
  explicit GatedClient(std::shared_ptr<FakeHttpClient> inner) : inner_(std::move(inner)) {}

  // The arrival is counted and announced before blocking, so waitArrived and arrived() can see a
  // request that has reached the transport but not yet been answered.
  Result<net::Response> send(const Context& ctx, const net::Request& request, const net::BodySink& sink) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++arrived_;
      cv_.notify_all();
      // open_ is never reset, so once the gate is open every later request goes straight through.
      cv_.wait(lock, [&] { return open_; });
    }
    // The lock is released before forwarding, so requests held by the gate are answered by the
    // fake concurrently rather than one at a time.
    return inner_->send(ctx, request, sink);
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Shares cv_ with send's arrival notice and returns once at least n requests are held or have
  // passed the gate.
  void waitArrived(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  int arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }

 private:
  std::shared_ptr<FakeHttpClient> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Every test derives the key as imageKey(kUrl); the Referer expected for it is the address's
// scheme and host only, with no path or query.
const std::string kUrl = "https://images.example/2024/photo.jpg?w=2000";

class ImageCacheTest : public ::testing::Test {
 protected:
  TempFolder folder_{"pelora-images"};
  std::string dir_ = folder_.file("images");
  std::shared_ptr<FakeHttpClient> fake_ = std::make_shared<FakeHttpClient>();
  // The stored "saved" value drops the half second and keeps this clock's +01:00 offset, which the
  // expected index text pins.
  FakeClock clock_{Time::fromUnix(1700000000, 500000000, 3600)};

  // Each call makes a new cache over the same folder, so a later cache reads the index an earlier
  // one saved; a given client replaces the shared fake.
  std::unique_ptr<ImageCache> makeCache(std::shared_ptr<net::HttpClient> client = nullptr) {
    return std::make_unique<ImageCache>(ImageCacheOptions{dir_, client ? client : fake_, &clock_});
  }
  void answer(const std::string& url, std::string body, int status = 200) {
    FakeAnswer a;
    a.status = status;
    a.body = std::move(body);
    fake_->answer(url, a);
  }
  // The names of the files in the cache folder.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Sorted so comparisons do not depend on the order the directory is listed in.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Run under ThreadSanitizer too.
class ImageCacheConcurrency : public ImageCacheTest {};

TEST(ImageKey, IsTheLowerHexSha1OfTheAddressBytes) {
  EXPECT_EQ(imageKey("https://example.com/a.jpg"), "c8cad51b5df249ba44e3873ead2cc484c7dee5bc");
  EXPECT_EQ(imageKey(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The key depends on the exact bytes of the address: letter case and scheme each give a
  // different key.
  EXPECT_NE(imageKey("https://example.com/a.jpg"), imageKey("https://example.com/A.jpg"));
  EXPECT_NE(imageKey("https://example.com/a.jpg"), imageKey("http://example.com/a.jpg"));
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"c8cad51b5df249ba44e3873ead2cc484c7dee5bc", true},
      {"C8CAD51B5DF249BA44E3873EAD2CC484C7DEE5BC", false},
      {"c8cad51b5df249ba44e3873ead2cc484c7dee5b", false},
      {"c8cad51b5df249ba44e3873ead2cc484c7dee5bc0", false},
      {"../ad51b5df249ba44e3873ead2cc484c7dee5bc", false},
      {"g8cad51b5df249ba44e3873ead2cc484c7dee5bc", false},
      {"", false},
  };
  // Only exactly 40 lower-case hex digits pass: upper case, 39 or 41 characters, a path prefix, a
  // non-hex digit and the empty key are refused.
  for (const Case& c : cases) EXPECT_EQ(isImageKey(c.key), c.valid) << c.key;
}

TEST(LooksLikeHTML, RecognisesPagesByTheirFirst512Bytes) {
  struct Case {
    std::string bytes;
    bool html;
  } cases[] = {
      {"<!DOCTYPE html><html><body>Not found</body></html>", true},
      {"<HTML><BODY>Error</BODY></HTML>", true},
      {"<html>", true},
      {"\n<html><body>no head</body></html>", false},  // leading white space is not skipped
      {"\n\n<html><head><title>Error</title></head></html>", true},
      {std::string(600, ' ') + "<head>", false},
      {std::string(506, ' ') + "<HEAD>", true},
      {"\xff\xd8\xff\xe0 JFIF", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeHTML(c.bytes), c.html) << c.bytes.substr(0, 40);
}

TEST_F(ImageCacheTest, FetchDownloadsShrinksStoresAndIndexesAPicture) {
  const std::string jpeg = testing::encodeJpeg(testing::photo(2000, 1000));
  answer(kUrl, jpeg);
  auto cache = makeCache();
  auto key = cache->Fetch(Context::background(), kUrl);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, imageKey(kUrl));

  // Sent with the feed headers and the picture's own Referer.
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The Referer is the last header, sent after the headers the program adds to every request.
  EXPECT_EQ(requests[0].headers.back(), (std::pair<std::string, std::string>{"Referer", "https://images.example"}));

  auto stored = cache->Read(*key);
  ASSERT_TRUE(stored);
  auto size = testing::jpegSize(*stored);
  ASSERT_TRUE(size);
  // The 2000 by 1000 photo comes back as 640 by 320, the same 2:1 shape.
  EXPECT_EQ(size->width, 640);
  EXPECT_EQ(size->height, 320);
  EXPECT_EQ(readWhole(cache->pathFor(*key)), *stored);
  // Only the picture and the index remain: the atomic writes leave no temporary file behind.
  EXPECT_EQ(files(), (std::vector<std::string>{*key + ".img", "index.json"}));

  // The index: compact, the stored (smaller) size, local time in whole seconds.
  EXPECT_EQ(readWhole(cache->indexFile()), "{\"" + *key +
                                               "\":{\"w\":0,\"h\":0,\"b\":" + std::to_string(stored->size()) +
                                               ",\"saved\":\"2023-11-14T23:13:20+01:00\"}}");
  EXPECT_LT(stored->size(), jpeg.size());

  // Later calls answer from the cache; a new cache finds the index.
  EXPECT_EQ(cache->Fetch(Context::background(), kUrl).value_or(""), *key);
  EXPECT_EQ(cache->CachedKey(kUrl).value_or(""), *key);
  // Still one request: the second Fetch was answered by has() without downloading.
  EXPECT_EQ(fake_->requests().size(), 1u);
  auto reopened = makeCache();
  ASSERT_TRUE(reopened->indexEntry(*key));
  EXPECT_EQ(reopened->indexEntry(*key)->b, int64_t(stored->size()));
}

TEST_F(ImageCacheTest, OnlyHttpAndHttpsAddressesAreFetched) {
  auto cache = makeCache();
  for (const std::string& address :
       {std::string("ftp://images.example/a.jpg"), std::string("HTTPS://images.example/a.jpg"),
        std::string("Http://images.example/a.jpg"), std::string("images.example/a.jpg"), std::string("")}) {
    auto got = cache->Fetch(Context::background(), address);
    ASSERT_FALSE(got) << address;
    EXPECT_EQ(got.error().message, "not an http url");
    // Put refuses the same addresses, since the scheme check is case-sensitive.
    EXPECT_FALSE(cache->Put(address, "GIF89a"));
  }
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(ImageCacheTest, AnswersThatAreNotAcceptablePicturesAreRefusedAndLeaveNothing) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "empty response"},
      {"<!doctype html><html><head></head><body>404</body></html>", "response was not an image"},
      {"<HTML><BODY>Forbidden</BODY></HTML>", "response was not an image"},
      {"\n\n<html><head><title>Error</title></head></html>", "response was not an image"},
      {std::string(5 * 1024 * 1024, '\x11'), "image is larger than the cache allows"},
      // Cut to 6 MiB on the way in: never stored as if whole.
      {std::string(7 * 1024 * 1024, '\x11'), "image is larger than the cache allows"},
      {std::string(kMaxImageBytes + 1, '\x11'), "image is larger than the cache allows"},
  };
  auto cache = makeCache();
  for (const Case& c : cases) {
    answer(kUrl, c.body);
    auto got = cache->Fetch(Context::background(), kUrl);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_FALSE(cache->has(imageKey(kUrl)));
  }
  // Transport and status failures pass through unchanged.
  FakeAnswer reset;
  reset.error = "connection reset by peer";
  fake_->answer(kUrl, reset);
  EXPECT_EQ(cache->Fetch(Context::background(), kUrl).error().message, "connection reset by peer");
  answer(kUrl, "gone", 404);
  EXPECT_EQ(cache->Fetch(Context::background(), kUrl).error().message, "http 404 from " + kUrl);
  // No refusal wrote anything, not even index.json, which is saved only after a picture is stored.
  EXPECT_TRUE(files().empty());

  // Exactly 4 MiB is accepted (and kept as it is: not a picture we decode).
  answer(kUrl, std::string(kMaxImageBytes, '\x11'));
  // Exactly kMaxImageBytes passes the greater-than check in download.
  EXPECT_TRUE(cache->Fetch(Context::background(), kUrl));
}

TEST_F(ImageCacheTest, PicturesWithoutADecoderAreStoredByteForByte) {
  const std::string webp = testing::webpOf(900 * 1024);
  answer(kUrl, webp);
  auto cache = makeCache();
  auto key = cache->Fetch(Context::background(), kUrl);
  ASSERT_TRUE(key);
  EXPECT_EQ(cache->Read(*key).value_or(""), webp);
  // Bytes with no decoder are kept whole, so the index size equals the download's size.
  EXPECT_EQ(cache->indexEntry(*key)->b, int64_t(webp.size()));
}

TEST_F(ImageCacheTest, ADownloadEndsAfterFifteenSecondsOfTheClock) {
  FakeAnswer silent;
  silent.hang = true;
  fake_->answer(kUrl, silent);
  auto cache = makeCache();
  Result<std::string> got;
  std::thread fetch([&] { got = cache->Fetch(Context::background(), kUrl); });
  // Waits for both the request and the timeout withTimeout registered, so the clock is not
  // advanced before the timeout exists.
  waitFor([&] { return fake_->requests().size() == 1 && clock_.pendingTimeouts() == 1; });
  clock_.advance(kFetchLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(clock_.pendingTimeouts(), 1u);
  // One millisecond short of kFetchLimit leaves the timeout pending; the last millisecond ends the
  // download with the context's deadline error.
  clock_.advance(std::chrono::milliseconds(1));
  fetch.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "context deadline exceeded");
  EXPECT_TRUE(files().empty());
}

TEST_F(ImageCacheTest, ReadFindsOnlyWellFormedKeysOfStoredFiles) {
  auto cache = makeCache();
  auto key = cache->Put(kUrl, "GIF89a-not-really");
  ASSERT_TRUE(key);
  std::string upper = *key;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // A file named by the upper-case key is on disk, yet Read refuses it because isImageKey is
  // checked before the disk is touched.
  writeWhole(cache->pathFor(upper), "GIF89a");  // such a file exists, yet the key is refused
  writeWhole(folder_.file("outside.img"), "GIF89a");
  for (const std::string& bad : {upper, key->substr(1), *key + "0", std::string("../outside"), "../" + key->substr(3),
                                 std::string(""), imageKey("https://never.example/x.png")}) {
    EXPECT_FALSE(cache->Read(bad)) << bad;
  }
  EXPECT_EQ(cache->Read(*key).value_or(""), "GIF89a-not-really");
}

TEST_F(ImageCacheTest, HasCountsTheIndexAndFilesOnDiskAlike) {
  auto cache = makeCache();
  const std::string dropped = imageKey("https://images.example/dropped.png");
  writeWhole(cache->pathFor(dropped), "GIF89a");
  // No index entry, yet has() finds KEY.img on disk, and CachedKey follows it.
  EXPECT_TRUE(cache->has(dropped));  // a file without an index entry
  EXPECT_EQ(cache->CachedKey("https://images.example/dropped.png").value_or(""), dropped);

  auto key = cache->Put(kUrl, "GIF89a");
  ASSERT_TRUE(key);
  fs::remove(cache->pathFor(*key));
  EXPECT_TRUE(cache->has(*key));  // an index entry whose file was deleted behind its back
  // The index entry keeps has() true, while Read looks only at the file and finds nothing.
  EXPECT_FALSE(cache->Read(*key));
}

TEST_F(ImageCacheTest, AMalformedIndexGivesAnEmptyOneAndFilesAreStillFound) {
  fs::create_directories(dir_);
  const std::string key = imageKey(kUrl);
  writeWhole(dir_ + "/" + key + ".img", "GIF89a");
  for (const std::string& index :
       {std::string("{\"") + key + "\":{\"b\":\"x\"}}", std::string("[1,2"), std::string("\"text\"")}) {
    writeWhole(dir_ + "/index.json", index);
    auto cache = makeCache();
    EXPECT_FALSE(cache->indexEntry(key)) << index;
    EXPECT_TRUE(cache->has(key));
  }
}

TEST_F(ImageCacheTest, ClearEmptiesFolderAndIndexSoTheNextFetchDownloadsAgain) {
  answer(kUrl, testing::encodeJpeg(testing::photo(1200, 800)));
  auto cache = makeCache();
  auto key = cache->Fetch(Context::background(), kUrl);
  ASSERT_TRUE(key);
  cache->clear();
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(cache->has(*key));
  EXPECT_FALSE(cache->CachedKey(kUrl));
  EXPECT_FALSE(cache->Read(*key));

  EXPECT_EQ(cache->Fetch(Context::background(), kUrl).value_or(""), *key);
  // The picture was downloaded twice: clear left nothing for has() to find.
  EXPECT_EQ(fake_->count(kUrl), 2u);
  EXPECT_TRUE(cache->Read(*key));
  cache->clear();
  // A new cache loads no entry, since clear removed index.json along with the folder.
  EXPECT_FALSE(makeCache()->has(*key));  // nothing of the old index survives on disk either
}

TEST_F(ImageCacheTest, WarmSkipsEmptyRepeatedAndStoredAddresses) {
  const std::string other = "https://images.example/other.gif";
  answer(kUrl, "GIF89a-one");
  answer(other, "GIF89a-two");
  auto cache = makeCache();
  cache->Warm({kUrl, kUrl, "", kUrl});
  // Repeats are skipped by the met set and the empty address outright, so only one address is
  // queued.
  EXPECT_EQ(cache->warmQueued(), 1u);
  waitFor([&] { return cache->has(imageKey(kUrl)); });
  cache->Warm({kUrl, other});
  // kUrl is stored by now and skipped by has(); only the other address is queued, and the count
  // only grows.
  EXPECT_EQ(cache->warmQueued(), 2u);
  waitFor([&] { return cache->has(imageKey(other)); });
  EXPECT_EQ(fake_->count(kUrl), 1u);
  EXPECT_EQ(fake_->count(other), 1u);
}

TEST_F(ImageCacheTest, StopEndsWarmDownloadsInFlightAndRefusesNewOnes) {
  FakeAnswer silent;
  silent.hang = true;
  // Every address hangs, so both warm downloads hold their slots until stop() cancels root_.
  fake_->answerOthers(silent);
  auto cache = makeCache();
  cache->Warm({"https://a.example/1.jpg", "https://a.example/2.jpg"});
  waitFor([&] { return fake_->requests().size() == 2; });
  cache->stop();  // returns once both tasks have ended
  // Both SlotHolds were released when the workers ended, so every warm slot is free again.
  EXPECT_EQ(warmSlots().available(), kWarmConcurrency);
  cache->Warm({"https://a.example/3.jpg"});
  // stopped_ makes Warm skip the address: the count and the requests stay where they were.
  EXPECT_EQ(cache->warmQueued(), 2u);
  EXPECT_EQ(fake_->requests().size(), 2u);
}

TEST_F(ImageCacheConcurrency, FiveSimultaneousFetchesMakeOneDownload) {
  answer(kUrl, "GIF89a-shared");
  auto gated = std::make_shared<GatedClient>(fake_);
  auto cache = makeCache(gated);
  std::vector<Result<std::string>> got(5);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] { got[i] = cache->Fetch(Context::background(), kUrl); });
  }
  // Four callers waiting on the shared download while the gate is closed proves all five
  // overlapped, with only the owner at the client.
  waitFor([&] { return cache->downloadWaiters(imageKey(kUrl)) == 4; });
  gated->open();
  for (auto& t : callers) t.join();
  for (const auto& r : got) EXPECT_EQ(r.value_or("failed"), imageKey(kUrl));
  EXPECT_EQ(fake_->count(kUrl), 1u);
}

TEST_F(ImageCacheConcurrency, WhenTheSharedDownloadFailsTheOthersGetFetchFailed) {
  answer(kUrl, "", 500);
  auto gated = std::make_shared<GatedClient>(fake_);
  auto cache = makeCache(gated);
  std::vector<Result<std::string>> got(5);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] { got[i] = cache->Fetch(Context::background(), kUrl); });
  }
  waitFor([&] { return cache->downloadWaiters(imageKey(kUrl)) == 4; });
  gated->open();
  for (auto& t : callers) t.join();
  int owner = 0, waiters = 0;
  for (const auto& r : got) {
    ASSERT_FALSE(r);
    owner += r.error().message == "http 500 from " + kUrl;
    // The owner gets the status error unchanged; the waiters find nothing stored and report "fetch
    // failed".
    waiters += r.error().message == "fetch failed";
  }
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(waiters, 4);
  EXPECT_EQ(fake_->count(kUrl), 1u);
}

TEST_F(ImageCacheConcurrency, AtMostFourWarmDownloadsRunAtOnce) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 7; ++i) {
    addresses.push_back("https://images.example/" + std::to_string(i) + ".gif");
    answer(addresses.back(), "GIF89a-" + std::to_string(i));
  }
  auto gated = std::make_shared<GatedClient>(fake_);
  auto cache = makeCache(gated);
  cache->Warm(addresses);
  gated->waitArrived(kWarmConcurrency);
  EXPECT_EQ(warmSlots().available(), 0);
  // With the gate closed, arrivals equal the limit and no slot is free, so no fifth download can
  // have started.
  EXPECT_EQ(gated->arrived(), kWarmConcurrency);  // every slot is taken: nobody else can have started
  gated->open();
  // Once the gate opens, the workers take the remaining queued addresses as slots free up.
  for (const auto& address : addresses) waitFor([&] { return cache->has(imageKey(address)); });
  EXPECT_EQ(fake_->requests().size(), addresses.size());
}

TEST_F(ImageCacheConcurrency, IndexSavesFromManyFetchesLeaveAWholeNewestIndex) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 24; ++i) {
    addresses.push_back("https://images.example/many/" + std::to_string(i) + ".gif");
    answer(addresses.back(), "GIF89a-" + std::to_string(i));
  }
  auto cache = makeCache();
  std::vector<std::thread> callers;
  for (const auto& address : addresses) {
    callers.emplace_back([&, address] { EXPECT_TRUE(cache->Fetch(Context::background(), address)); });
  }
  for (auto& t : callers) t.join();
  auto reopened = makeCache();
  for (const auto& address : addresses) EXPECT_TRUE(reopened->indexEntry(imageKey(address))) << address;
  // No temporary file from the atomic writes is left in the folder.
  for (const auto& name : files()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(ImageCacheConcurrency, DecodesWaitForTheProcessWideDecodeMemory) {
  // Every decode slot is taken elsewhere in the process: the downloaded
  // picture waits before its decode, for as long as its caller does.
  const std::string jpeg = testing::encodeJpeg(testing::photo(1600, 900));
  answer(kUrl, jpeg);
  const std::string other = "https://images.example/other.jpg";
  answer(other, jpeg);
  auto cache = makeCache();
  auto second = makeCache();
  Slots& slots = decodeSlots();
  // Takes every decode slot, so any store blocks before its decode until they are released.
  ASSERT_TRUE(slots.acquire(Context::background(), slots.count()));
  const Context caller = Context::background().withCancel();
  Result<std::string> given = fail("not yet"), cancelled = fail("not yet");
  std::thread fetch([&] { given = cache->Fetch(Context::background(), kUrl); });
  waitFor([&] { return slots.waiting() == 1; });
  std::thread gone([&] { cancelled = second->Fetch(caller, other); });
  waitFor([&] { return slots.waiting() == 2; });
  EXPECT_FALSE(cache->has(imageKey(kUrl)));
  // Cancelling ends only the second cache's wait; its store returns the context's error and writes
  // nothing.
  caller.cancel();
  gone.join();
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(second->has(imageKey(other))) << "nothing stored for a caller that went away";
  // Releasing the slots lets the first decode run; the test then checks that it returned every
  // slot it took.
  slots.release(slots.count());
  fetch.join();
  ASSERT_TRUE(given);
  EXPECT_LT(readWhole(cache->pathFor(*given)).size(), jpeg.size());
  EXPECT_EQ(slots.available(), slots.count());
}

}  // namespace
}  // namespace pelora::images
