// The reader benchmark's own side: extraction of every page given (held in
// memory), or a bare gumbo parse of each (parse and free, default options),
// for whole rounds until the time is used. Prints one JSON line: pages,
// bytes, rounds, wall and CPU seconds, readable pages, peak RSS.
// Usage: extract_bench extract|gumbo SECONDS FILE...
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
    std::fprintf(stderr, "usage: extract_bench extract|gumbo SECONDS FILE...\n");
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
  auto once = mode == "gumbo" ? parseOne : extractOne;
  for (const std::string& page : pages) once(page);  // warm-up round

  int rounds = 0;
  int readable = 0;
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  double wall = 0;
  do {
    readable = 0;
    for (const std::string& page : pages) readable += once(page) ? 1 : 0;
    ++rounds;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  } while (wall < seconds);
  const double cpu = cpuSeconds() - cpuStart;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"name\":\"%s\",\"pages\":%zu,\"bytes\":%zu,\"rounds\":%d,\"wall\":%.6f,\"cpu\":%.6f,\"readable\":%d,"
      "\"peakRssKiB\":%ld}\n",
      mode == "gumbo" ? "gumbo parse alone (floor)" : "Pelora extraction", pages.size(), bytes, rounds, wall, cpu,
      readable, usage.ru_maxrss);
  return 0;
}
