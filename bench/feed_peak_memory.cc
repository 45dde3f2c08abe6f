// Peak memory of reading one feed: heap bytes live at the peak of parseFeed
// (counted through operator new) and the process's peak resident size. Run
// on the largest corpus file (a 1.6 MB podcast feed of 730 items) by
// scripts/bench_feeds.py. Peer: none; the figure is reported as is.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "news/feed_parser.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* allocate(size_t size) {
  // A size header in front of each block lets delete subtract it again.
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t now = liveBytes.fetch_add(size) + size;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + 16;
}

void release(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  liveBytes.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FEED-FILE\n", argv[0]);
    return 2;
  }
  std::string doc;
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    doc = s.str();
  }
  pelora::Source source;
  source.id = "bench.feed";
  source.name = "Bench";
  // Warm the patterns and tables once so the figure is the parse alone.
  (void)pelora::news::parseFeed("<rss><item><title>warm up title</title><link>https://w.example/</link></item></rss>",
                                source, pelora::Time());
  const long residentBefore = peakResidentKiB();
  const size_t base = liveBytes.load();
  peakBytes.store(base);
  auto got = pelora::news::parseFeed(doc, source, pelora::Time::fromCivil(2030, 1, 1, 0, 0, 0, 0, 0));
  const size_t peak = peakBytes.load() - base;
  size_t outputBytes = 0;
  if (got) {
    for (const auto& a : *got) {
      outputBytes += sizeof a + a.id.capacity() + a.title.capacity() + a.link.capacity() + a.source.capacity() +
                     a.sourceId.capacity() + a.image.capacity() + a.summary.capacity();
    }
  }
  std::printf(
      "{\"file_bytes\": %zu, \"items\": %zu, \"peak_heap_bytes\": %zu, \"output_bytes\": %zu, "
      "\"peak_rss_kib_before\": %ld, \"peak_rss_kib_after\": %ld}\n",
      doc.size(), got ? got->size() : 0, peak, outputBytes, residentBefore, peakResidentKiB());
  return got ? 0 : 1;
}
