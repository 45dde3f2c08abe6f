// Feed reading speed over the real-feed corpus held in memory (about 300
// files, 5 MB from ../shared/data/feeds): parseFeed with finishing, the bare
// XML token reader (every text and attribute decoded), and two bare parses of the same bytes by peers: libxml2 in
// recover mode (a tree, no walk) and pugixml (a tree, default options), each
// built in when found at configure time (bench/setup_peers.sh installs them).
// Target: parse + finishing at 600 MB/s or more, in the same run as the peers;
// scripts/bench_feeds.py prints the ratios and sets this beside Python and
// Node parsers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#if PELORA_WITH_LIBXML2
#include <libxml/parser.h>
#endif
#if PELORA_WITH_PUGIXML
#include <pugixml.hpp>
#endif

#include "news/feed_parser.h"
#include "news/xml_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace pelora;

struct Corpus {
  std::vector<std::string> documents;
  size_t bytes = 0;
};

bool isFeedFile(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".xml" || ext == ".rss" || ext == ".atom";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folders the side-by-side script reads too (keep the two in step).
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const fs::path feeds = fs::path(PELORA_SHARED_DATA) / "feeds";
    std::vector<fs::path> files;
    for (const char* dir : {"node-rss-parser/test/input", "feed-rs/feed-rs/fixture", "java-rome", "arxiv-api"}) {
      if (!fs::is_directory(feeds / dir)) continue;
      for (const auto& e : fs::recursive_directory_iterator(feeds / dir)) {
        if (e.is_regular_file() && isFeedFile(e.path())) files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      out.documents.push_back(readFile(f));
      out.bytes += out.documents.back().size();
    }
    return out;
  }();
  return c;
}

const std::string& podcast() {
  static const std::string doc =
      readFile(fs::path(PELORA_SHARED_DATA) / "feeds/node-rss-parser/test/input/giantbomb-podcast.rss");
  return doc;
}

Source benchSource() {
  Source s;
  s.id = "bench.feed";
  s.name = "Bench";
  return s;
}

const Time kNow = Time::fromCivil(2030, 1, 1, 0, 0, 0, 0, 0);

void report(benchmark::State& state, size_t bytes, size_t items) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(corpus().documents.size());
}

void BM_ParseFeedCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.documents.empty()) return state.SkipWithError("shared feed corpus not present");
  const Source source = benchSource();
  size_t items = 0;
  for (auto _ : state) {
    for (const std::string& doc : c.documents) {
      auto got = news::parseFeed(doc, source, kNow);
      if (got) items += got->size();
      benchmark::DoNotOptimize(got);
    }
  }
  report(state, c.bytes, items);
}
BENCHMARK(BM_ParseFeedCorpus)->Unit(benchmark::kMillisecond);

void BM_XmlTokensCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.documents.empty()) return state.SkipWithError("shared feed corpus not present");
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& doc : c.documents) {
      news::XmlReader reader(doc);
      for (news::XmlTokenKind kind; (kind = reader.next().kind) != news::XmlTokenKind::end; ++tokens) {
        if (kind == news::XmlTokenKind::text) benchmark::DoNotOptimize(reader.text());
        if (kind == news::XmlTokenKind::startElement) benchmark::DoNotOptimize(reader.attributes());
      }
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_XmlTokensCorpus)->Unit(benchmark::kMillisecond);

#if PELORA_WITH_LIBXML2
void BM_Libxml2RecoverCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.documents.empty()) return state.SkipWithError("shared feed corpus not present");
  constexpr int kOptions = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  for (auto _ : state) {
    for (const std::string& doc : c.documents) {
      xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, kOptions);
      benchmark::DoNotOptimize(parsed);
      if (parsed != nullptr) xmlFreeDoc(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_Libxml2RecoverCorpus)->Unit(benchmark::kMillisecond);
#endif

#if PELORA_WITH_PUGIXML
// pugixml's own copy of each buffer is part of its parse, as ours reads the
// caller's bytes in place.
void BM_PugixmlCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.documents.empty()) return state.SkipWithError("shared feed corpus not present");
  size_t parsed = 0;
  for (auto _ : state) {
    for (const std::string& doc : c.documents) {
      pugi::xml_document tree;
      const pugi::xml_parse_result result = tree.load_buffer(doc.data(), doc.size());
      if (result) ++parsed;
      benchmark::DoNotOptimize(tree);
    }
  }
  benchmark::DoNotOptimize(parsed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_PugixmlCorpus)->Unit(benchmark::kMillisecond);
#endif

void BM_ParseFeedPodcast(benchmark::State& state) {
  const std::string& doc = podcast();
  if (doc.empty()) return state.SkipWithError("shared feed corpus not present");
  const Source source = benchSource();
  size_t items = 0;
  for (auto _ : state) {
    auto got = news::parseFeed(doc, source, kNow);
    if (got) items += got->size();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseFeedPodcast)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#if PELORA_WITH_LIBXML2
  xmlInitParser();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if PELORA_WITH_LIBXML2
  xmlCleanupParser();
#endif
  return 0;
}
