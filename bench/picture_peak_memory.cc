// Peak memory of storing pictures whose decodes are large (the files written
// by hostile_pictures): the process's resident size before the pictures are
// fetched (the baseline) and at its peak, through the picture cache as the
// program uses it, downloads answered in memory. Scenarios, each run in a
// process of its own by scripts/bench_picture_memory.sh:
//   one FILE  one picture alone
//   eight     eight addresses at once, fetched by eight workers as the
//             page's ImageKeys does
//   desk      the eight, a warmed desk of 52 more and the reader's lead
//             picture, all at once
// Target: the peak at most the baseline + 256 MB, whatever the pictures.
//
// Usage: picture_peak_memory FOLDER (one FILE | eight | desk)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "images/image_cache.h"
#include "images/image_key.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pelora::Context;
using pelora::images::ImageCache;

constexpr double kTargetGrowthMB = 256;

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

struct Wanted {
  std::string address;
  std::string bytes;
};

// The picture of `name` under a address of its own for each `copy`.
Wanted wanted(const fs::path& folder, const std::string& name, int copy) {
  auto bytes = pelora::readFileLimited((folder / name).string(), 4 * 1024 * 1024);
  if (!bytes) {
    std::fprintf(stderr, "picture_peak_memory: cannot read %s\n", name.c_str());
    std::exit(1);
  }
  return {"http://pictures.example/" + std::to_string(copy) + "/" + name, std::move(*bytes)};
}

// As ImageKeys: eight workers taking the addresses in turn.
void imageKeys(ImageCache& cache, const std::vector<Wanted>& list) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < list.size(); i = next++) {
        if (!cache.has(pelora::images::imageKey(list[i].address)))
          (void)cache.Fetch(Context::background(), list[i].address);
      }
    });
  }
  for (auto& t : workers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::boundAllocator();  // as the program does first thing
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER (one FILE | eight | desk)\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const std::string scenario = argv[2];
  const char* const kEight[] = {"cmyk-progressive.jpg", "rgb-100-scans.jpg",      "interlaced.png",
                                "rgb-baseline.jpg",     "cmyk-progressive.jpg",   "rgb-100-scans.jpg",
                                "interlaced.png",       "rgb-progressive-420.jpg"};
  std::vector<Wanted> keys, desk, lead;
  if (scenario == "one" && argc == 4) {
    keys.push_back(wanted(folder, argv[3], 0));
  } else if (scenario == "eight" || scenario == "desk") {
    for (int i = 0; i < 8; ++i) keys.push_back(wanted(folder, kEight[i], i));
    if (scenario == "desk") {
      for (int i = 0; i < 52; ++i) desk.push_back(wanted(folder, kEight[i % 8], 100 + i));
      lead.push_back(wanted(folder, "cmyk-progressive.jpg", 1000));
    }
  } else {
    std::fprintf(stderr, "picture_peak_memory: unknown scenario %s\n", scenario.c_str());
    return 2;
  }

  auto client = std::make_shared<pelora::testing::FakeHttpClient>();
  size_t inputBytes = 0;
  for (const auto* list : {&keys, &desk, &lead}) {
    for (const Wanted& w : *list) {
      pelora::testing::FakeAnswer answer;
      answer.body = w.bytes;
      client->answer(w.address, answer);
      inputBytes += w.bytes.size();
    }
  }
  pelora::testing::TempFolder dir("pelora-picture-memory");
  ImageCache cache({dir.file("images"), client, nullptr});
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak counts from here
  const double baseline = statusMB("VmRSS");
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::string> warmed;
  for (const Wanted& w : desk) warmed.push_back(w.address);
  cache.Warm(warmed);
  std::thread reader([&] {
    for (const Wanted& w : lead) (void)cache.Fetch(Context::background(), w.address);
  });
  imageKeys(cache, keys);
  reader.join();
  // Warming reports nothing: its pictures are looked for until stored (or
  // ten minutes have passed).
  for (const Wanted& w : desk) {
    while (!cache.has(pelora::images::imageKey(w.address)) &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = statusMB("VmHWM");

  int shrunk = 0, kept = 0, failed = 0;
  for (const auto* list : {&keys, &desk, &lead}) {
    for (const Wanted& w : *list) {
      auto stored = cache.Read(pelora::images::imageKey(w.address));
      if (!stored) {
        ++failed;
      } else {
        ++(stored->size() < w.bytes.size() ? shrunk : kept);
      }
    }
  }
  const std::string what = scenario == "one" ? std::string(argv[3]) : scenario;
  std::printf(
      "  %-24s %4d pictures (%5.1f MB)  baseline %7.1f MB  peak %7.1f MB  +%7.1f MB (target +%.0f)%s  %6.2f s"
      "  shrunk %d, kept %d, failed %d\n",
      what.c_str(), shrunk + kept + failed, double(inputBytes) / 1e6, baseline, peak, peak - baseline, kTargetGrowthMB,
      peak - baseline <= kTargetGrowthMB ? "  " : " !", seconds, shrunk, kept, failed);
  return 0;
}
