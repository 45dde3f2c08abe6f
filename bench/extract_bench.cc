// The reader benchmark's own side: extraction of every page given (held in
// memory) and a bare gumbo parse of each (parse and free, default options),
// for whole rounds until the time is used. With "both" the two alternate page
// by page, so that a machine whose load changes during the run slows both
// alike. Prints one JSON line per side: pages, bytes, rounds, wall and CPU
// seconds, readable pages, peak RSS of the process.
// Usage: extract_bench extract|gumbo|both SECONDS FILE...
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>
#include <sys/resource.h>

#include "core/files.h"
#include "reader/extract.h"

namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool extractOne(const std::string& page) {
  pelora::ArticleRead record;
  record.url = "https://publisher.example/story";
  record.finalUrl = record.url;
  return pelora::reader::extractFromPage(record, page, record.url).readable;
}

bool parseOne(const std::string& page) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  const bool parsed = output != nullptr;
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: extract_bench extract|gumbo|both SECONDS FILE...\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const double seconds = std::stod(argv[2]);
  std::vector<std::string> pages;
  size_t bytes = 0;
  for (int i = 3; i < argc; ++i) {
    auto page = pelora::readFileLimited(argv[i], 64 << 20);
    if (!page) continue;
    bytes += page->size();
    pages.push_back(std::move(*page));
  }
  struct Side {
    const char* name;
    bool (*once)(const std::string&);
    double wall = 0;
    double cpu = 0;
    int readable = 0;
  };
  std::vector<Side> sides;
  if (mode != "gumbo") sides.push_back({"Pelora extraction", extractOne});
  if (mode != "extract") sides.push_back({"gumbo parse alone (floor)", parseOne});
  for (Side& side : sides) {
    for (const std::string& page : pages) side.once(page);  // warm-up round
  }

  int rounds = 0;
  const auto started = std::chrono::steady_clock::now();
  do {
    for (Side& side : sides) side.readable = 0;
    for (const std::string& page : pages) {
      for (Side& side : sides) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        side.readable += side.once(page) ? 1 : 0;
        side.cpu += cpuSeconds() - cpuStart;
        side.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
      }
    }
    ++rounds;
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < seconds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  for (const Side& side : sides) {
    std::printf(
        "{\"name\":\"%s\",\"pages\":%zu,\"bytes\":%zu,\"rounds\":%d,\"wall\":%.6f,\"cpu\":%.6f,\"readable\":%d,"
        "\"peakRssKiB\":%ld}\n",
        side.name, pages.size(), bytes, rounds, side.wall, side.cpu, side.readable, usage.ru_maxrss);
  }
  return 0;
}
