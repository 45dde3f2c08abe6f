// Category store benchmarks: merging a full home desk (16 sources x 40
// stories; target under 1 ms) and the start-up load of 13 full desk files
// (target under 10 ms). CPU time per operation.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/files.h"
#include "core/records_json.h"
#include "testing/fake_http_client.h"
#include "news/catalogue.h"
#include "news/finish.h"
#include "news/store.h"

namespace {

using namespace pelora;

const Time kNow = *Time::parseRFC3339("2026-12-15T12:00:00Z");

// Sixteen sources of forty stories each; one story in five repeats a
// headline of another source, one in three has a picture.
std::vector<Article> fullHomeDesk() {
  std::vector<Article> out;
  for (int s = 0; s < 16; ++s) {
    for (int i = 0; i < 40; ++i) {
      Article a;
      const int story = (i % 5 == 0) ? i : s * 100 + i;
      a.title = "Officials report developments in story number " + std::to_string(story) + " across the region";
      a.id = news::storyIDOfTitle(a.title);
      a.link = "https://outlet" + std::to_string(s) + ".example/news/" + std::to_string(story);
      a.source = "Outlet " + std::to_string(s);
      a.sourceId = s == 15 ? "gnews.home" : "outlet" + std::to_string(s);
      a.summary = "A summary of the story that runs for a sentence or two, as feeds usually give it.";
      if (i % 3 == 0) {
        a.image = "https://img.example/" + std::to_string(story) + ".jpg";
        a.hasImage = true;
      }
      a.published = kNow - std::chrono::minutes(i * 7 + s);
      a.category = "home";
      out.push_back(std::move(a));
    }
  }
  return out;
}

std::vector<FeedStatus> statuses() {
  std::vector<FeedStatus> out;
  for (int s = 0; s < 16; ++s)
    out.push_back({"outlet" + std::to_string(s), "Outlet " + std::to_string(s), true, 40, "", 300});
  return out;
}

void BM_AssembleFullHomeDesk(benchmark::State& state) {
  news::StoreOptions options;  // memory only: no file writes
  options.client = std::make_shared<testing::FakeHttpClient>();
  news::Store store(options);
  const Category& home = *news::findCategory("home");
  const auto articles = fullHomeDesk();
  const auto status = statuses();
  for (auto _ : state) {
    state.PauseTiming();  // a fetch hands its lists over; copying them is not part of merging
    auto gathered = articles;
    auto statusCopy = status;
    state.ResumeTiming();
    auto result = store.assemble(home, std::move(gathered), std::move(statusCopy), std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AssembleFullHomeDesk)->Unit(benchmark::kMicrosecond);

void BM_StartUpLoadOf13Desks(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pelora-bench-feeds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  news::CacheEntry entry{fullHomeDesk(), statuses(), kNow};
  size_t bytes = 0;
  for (const Category& desk : news::catalogue().categories) {
    const std::string text = json::toJson(entry);
    bytes += text.size();
    (void)writeFileAtomic((dir / (desk.id + ".json")).string(), text);
  }
  for (auto _ : state) {
    news::StoreOptions options;
    options.dir = dir.string();
    options.client = std::make_shared<testing::FakeHttpClient>();
    news::Store store(options);
    benchmark::DoNotOptimize(store.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_StartUpLoadOf13Desks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
