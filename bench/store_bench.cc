// Category store benchmarks: merging a full home desk (16 sources x 40
// stories; target under 1 ms) and the start-up load of 13 full desk files
// (target under 10 ms). CPU time per operation.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/files.h"
#include "core/records_json.h"
#include "full_desk.h"
#include "news/catalogue.h"
#include "news/finish.h"
#include "news/store.h"
#include "testing/fake_http_client.h"

namespace {

using namespace pelora;

const Time kNow = *Time::parseRFC3339("2026-12-15T12:00:00Z");

std::vector<Article> fullHomeDesk() {
  return bench::fullDesk("home", kNow);
}

void BM_AssembleFullHomeDesk(benchmark::State& state) {
  news::StoreOptions options;  // memory only: no file writes
  options.client = std::make_shared<testing::FakeHttpClient>();
  news::Store store(options);
  const Category& home = *news::findCategory("home");
  const auto articles = fullHomeDesk();
  const auto status = bench::fullDeskStatus();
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
  news::CacheEntry entry{fullHomeDesk(), bench::fullDeskStatus(), kNow};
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
