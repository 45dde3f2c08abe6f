// pelora-probe: fetches catalogue sources and desks over the network through
// the library's own client, the way the program does, and prints one JSON
// line per source or desk. Used by the end-to-end tests and `make demo`
// against the simulated world. Fetches run on a few threads at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/context.h"
#include "core/records_json.h"
#include "net/curl_client.h"
#include "net/get.h"
#include "news/catalogue.h"
#include "news/source_read.h"
#include "news/store.h"

namespace {

using namespace pelora;

constexpr std::string_view kUsage =
    R"(usage: pelora-probe sources [--search QUERY]
       pelora-probe desk ID [--budget MS] [--feeds DIR]
       pelora-probe desks

sources  fetches every outlet of the catalogue, every desk's Google News feed
         and one news search (QUERY, default "ceasefire talks") with the feed
         client and reads each into stories; one line per source:
         {"id","url","ok","stories","pictures","mediaType","bytes","ms","error"}
desk     loads one desk through the category store (with a time budget when
         MS > 0; keeping desk files in DIR when given, so a later run can fall
         back to them) and prints {"result": CategoryResult, "remaining": [IDs]}
desks    loads every desk through the category store; one summary line each:
         {"desk","stories","sources","ok","offline","ms"}
The proxy comes from HTTP_PROXY/HTTPS_PROXY, extra trust from SSL_CERT_FILE.
)";

// toJson of a string gives a JSON string literal, quotes and escapes included.
std::string quoted(std::string_view text) {
  return json::toJson(std::string(text));
}

// Lists every outlet, then from each desk's expanded source list only the Google News sources,
// then the sources of a news search for `search`. Nothing is deduplicated.
std::vector<SourceRef> everySource(const std::string& search) {
  const news::Catalogue& catalogue = news::catalogue();
  std::vector<SourceRef> sources;
  for (const auto& [id, source] : catalogue.sources) sources.push_back(source);
  for (const Category& desk : catalogue.categories) {
    for (const SourceRef& source : news::expand(desk)) {
      if (news::isGoogleNewsSource(*source)) sources.push_back(source);
    }
  }
  for (const SourceRef& source : news::searchDesk(search).sources) sources.push_back(source);
  return sources;
}

// Each source gets 16 s; ms is measured on the steady clock, so wall-clock jumps do not skew it. A
// failed download counts 0 bytes and an empty media type.
std::string probeSource(const Source& source) {
  const Clock& clock = systemClock();
  const auto start = clock.steadyNow();
  Context ctx = clock.withTimeout(Context::background(), std::chrono::seconds(16));
  auto body = net::get(ctx, net::httpClient(), source.url, net::feedReferer(source.url));
  const news::SourceRead read = news::readSource(source, body, clock.now(), "");
  const std::string& error = read.status.error;
  const size_t stories = read.items.size(), bytes = body ? body->bytes.size() : 0;
  const std::string mediaType = body ? body->mediaType : "";
  const auto pictures =
      size_t(std::count_if(read.items.begin(), read.items.end(), [](const Article& a) { return a.hasImage; }));
  const int64_t ms = clock.millisSince(start);
  // Doubled braces are literal braces in fmt; "ok" is true exactly when the read reported no
  // error.
  return fmt::format(
      R"({{"id":{},"url":{},"ok":{},"stories":{},"pictures":{},"mediaType":{},"bytes":{},"ms":{},"error":{}}})",
      quoted(source.id), quoted(source.url), error.empty(), stories, pictures, quoted(mediaType), bytes, ms,
      error.empty() ? std::string("null") : quoted(error));
}

// Eight workers take indexes from one atomic counter, so each source is probed once; each writes
// only its own slot of `lines`, so no lock is needed, and the lines print after every join in the
// order of everySource, not in finishing order.
int probeSources(const std::string& search) {
  std::vector<SourceRef> sources = everySource(search);
  std::vector<std::string> lines(sources.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      // next++ is an atomic fetch-and-add; a worker stops at the first index past the end.
      for (size_t i; (i = next++) < sources.size();) lines[i] = probeSource(*sources[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

// An unknown desk exits 2. With a budget the store may stop early, and the sources it left are
// listed, comma-separated, as quoted IDs in "remaining"; otherwise "remaining" stays empty.
int probeDesk(const std::string& id, int budgetMs, const std::string& feeds) {
  const Category* desk = news::findCategory(id);
  if (desk == nullptr) {
    std::fprintf(stderr, "pelora-probe: no desk %s\n", id.c_str());
    return 2;
  }
  news::StoreOptions options;
  options.dir = feeds;
  news::Store store(std::move(options));
  Context ctx = Context::background();
  std::string remaining;
  CategoryResult result;
  // The budget comes from atoi, so a non-number is 0 and the desk loads without a budget.
  if (budgetMs > 0) {
    auto budgeted = store.FetchBudget(ctx, *desk, false, std::chrono::milliseconds(budgetMs));
    for (const SourceRef& source : budgeted.remaining) {
      if (!remaining.empty()) remaining += ',';
      remaining += quoted(source->id);
    }
    result = std::move(budgeted.result);
  } else {
    result = store.Fetch(ctx, *desk, false);
  }
  std::printf("{\"result\":%s,\"remaining\":[%s]}\n", json::toJson(result).c_str(), remaining.c_str());
  return 0;
}

// Desks load one after another; flushing after each line lets a reader of a pipe see each desk as
// it finishes.
int probeDesks() {
  news::Store store(news::StoreOptions{});
  for (const Category& desk : news::catalogue().categories) {
    CategoryResult result = store.Fetch(Context::background(), desk, false);
    int ok = int(std::count_if(result.status.begin(), result.status.end(), [](const FeedStatus& s) { return s.ok; }));
    std::printf("{\"desk\":%s,\"stories\":%zu,\"sources\":%zu,\"ok\":%d,\"offline\":%s,\"ms\":%lld}\n",
                quoted(desk.id).c_str(), result.articles.size(), result.status.size(), ok,
                result.offline ? "true" : "false", static_cast<long long>(result.elapsed));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

// `option` takes the argument after the first occurrence of `name` anywhere on the line, or the
// fallback when the name is absent or last. No arguments print the usage to stderr and exit 2,
// help prints it to stdout and exits 0, and "desk" without an ID falls through to the usage error.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto option = [&](const std::string& name, const std::string& fallback) {
    auto it = std::find(args.begin(), args.end(), name);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : fallback;
  };
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(std::string(kUsage).c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "sources") return probeSources(option("--search", "ceasefire talks"));
  if (args[0] == "desk" && args.size() >= 2)
    return probeDesk(args[1], std::atoi(option("--budget", "0").c_str()), option("--feeds", ""));
  if (args[0] == "desks") return probeDesks();
  std::fputs(std::string(kUsage).c_str(), stderr);
  return 2;
}
