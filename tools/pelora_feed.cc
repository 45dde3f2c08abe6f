// pelora-feed: reads feed files the way a catalogue source's download would be
// read, finishes the items and prints them as JSON, one line per file, or, with
// --merge, the files merged as the sources of one desk. Single-threaded.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/records_json.h"
#include "net/get.h"
#include "news/catalogue.h"
#include "news/headline_index.h"
#include "news/source_read.h"

namespace {

using namespace pelora;

// The same 64 MiB limit as pelora-extract.
constexpr size_t kMaxFeedBytes = 64u << 20;
constexpr int kBadArguments = 2;
constexpr int kUnreadableFile = 1;

constexpr std::string_view kUsage =
    R"(usage: pelora-feed [--source ID] [--now RFC3339] [--merge [--desk ID]] FILE...

Reads each FILE ("-" for standard input) as a feed download of a catalogue
source, finishes its items and prints one JSON object per file on one line:
  {"error": null or "text", "articles": [Article, ...]}

  --source ID      read the files as this catalogue source ("guardian.world",
                   "gnews.home", ...). Default: a plain RSS outlet with the ID
                   "feed" and the name "Feed".
  --now RFC3339    the finishing step's clock (default: the system clock).
  --merge          treat the files as the sources of one desk and print one
                   object: {"error": null, "articles": [...], "status": [...]}
                   exactly as the program assembles a desk: the merged,
                   deduplicated and interleaved articles, Google News items
                   completed from the direct items, and one status per file
                   ordered by source name. Each --source names
                   the source of the file at the same position; files beyond
                   the last --source are the RSS outlets "file1", "file2", ...
                   (numbered by position, named "Feed 1", "Feed 2", ...).
  --desk ID        with --merge: the desk the files make up ("home" opens
                   with one of its opening sources). Default: none.
  -h, --help       show this text.

Exit status: 0 when every file was read (a file that is not a feed is
reported in its "error"), 1 when a file could not be read, 2 for bad
arguments.
)";

// With --merge, sourceIds[i] names the source of files[i]; otherwise at most one ID, used for
// every file.
struct Options {
  std::vector<std::string> sourceIds;
  std::optional<Time> now;
  bool merge = false;
  std::string desk;
  std::vector<std::string> files;
};

// Returns the bad-arguments status so callers can return it as the exit status.
int usageError(const std::string& message) {
  std::cerr << "pelora-feed: " << message << "\n"
            << "Try 'pelora-feed --help'.\n";
  return kBadArguments;
}

// The catalogue source with this ID: an outlet, or a desk's Google News source.
std::optional<Source> findSource(std::string_view id) {
  const news::Catalogue& c = news::catalogue();
  if (auto it = c.sources.find(std::string(id)); it != c.sources.end()) return *it->second;
  for (const Category& desk : c.categories) {
    for (const SourceRef& source : desk.sources) {
      if (source->id == id) return *source;
    }
  }
  return std::nullopt;
}

// A plain RSS source with no URL, for files given no --source.
Source plainSource(std::string id, std::string name) {
  Source s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = FeedKind::rss;
  return s;
}

// Parses the command line; returns an exit status when the program should stop.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "-" is always a file, and after "--" every argument is, even one starting with '-'.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--merge") {
      options.merge = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // "--source=" yields an empty value, refused below; an empty "--desk=" is taken as no desk.
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // The name is the part before '=', so "--merge=x" or "--help=x" is an unknown option.
    if (name != "--source" && name != "--now" && name != "--desk") {
      return usageError("unknown option " + std::string(arg));
    }
    if (!value) {
      if (i + 1 >= argc) return usageError(std::string(name) + " needs a value");
      value = argv[++i];
    }
    if (name == "--desk") {
      options.desk = std::string(*value);
    } else if (name == "--source") {
      if (value->empty()) return usageError("--source needs a source ID");
      options.sourceIds.emplace_back(*value);
    } else {
      auto time = Time::parseRFC3339(*value);
      if (!time) return usageError("--now: not an RFC 3339 time: " + std::string(*value));
      options.now = *time;
    }
  }
  // The checks across options run only after every argument is seen, since files and options may
  // come in any order.
  if (options.files.empty()) return usageError("no feed file given");
  if (!options.merge && options.sourceIds.size() > 1) {
    return usageError("--source may be repeated only with --merge");
  }
  if (options.sourceIds.size() > options.files.size()) return usageError("more --source options than files");
  if (!options.merge && !options.desk.empty()) return usageError("--desk goes with --merge");
  return std::nullopt;
}

// The source of the file at `index`, or nullopt for an unknown ID.
std::optional<Source> sourceFor(const Options& options, size_t index) {
  if (!options.merge) {
    if (options.sourceIds.empty()) return plainSource("feed", "Feed");
    return findSource(options.sourceIds.front());
  }
  if (index < options.sourceIds.size()) return findSource(options.sourceIds[index]);
  const std::string n = std::to_string(index + 1);
  return plainSource("file" + n, "Feed " + n);
}

// The file read as a source's download.
Result<net::Body> readInput(const std::string& path) {
  net::Body body;
  if (path == "-") {
    body.bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    return body;
  }
  auto bytes = readFileLimited(path, kMaxFeedBytes);
  if (!bytes) return fail(bytes.error());
  body.bytes = std::move(*bytes);
  return body;
}

// {"error": ..., "articles": [...]} and, when given, "status": [...].
std::string outputLine(const std::optional<std::string>& error, const std::vector<Article>& articles,
                       const std::vector<FeedStatus>* status) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("error");
  json::write(w, error);
  w.Key("articles");
  json::write(w, articles);
  if (status != nullptr) {
    w.Key("status");
    json::write(w, *status);
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto exit = parseArguments(argc, argv, options)) return *exit;

  // Every source is resolved before any file is read, so an unknown ID exits 2 before anything is
  // printed.
  std::vector<Source> sources;
  for (size_t i = 0; i < options.files.size(); ++i) {
    auto source = sourceFor(options, i);
    if (!source) {
      // Without --merge only the one ID can be unknown; with it only positions below
      // sourceIds.size() use IDs, so the index is in range.
      const std::string& id = options.merge ? options.sourceIds[i] : options.sourceIds.front();
      return usageError("unknown source " + id);
    }
    sources.push_back(std::move(*source));
  }
  // One "now" for every file, so all are finished against the same instant.
  const Time now = options.now ? *options.now : systemClock().now();

  int status = 0;
  std::vector<Article> all;
  std::vector<FeedStatus> statuses;
  news::HeadlineIndex index;
  for (size_t i = 0; i < options.files.size(); ++i) {
    auto download = readInput(options.files[i]);
    // An unreadable file does not stop the run: the exit status becomes 1, and the failed result
    // still goes to readSource, so that file still gets its line or status entry.
    if (!download) {
      std::cerr << "pelora-feed: " << download.error().message << "\n";
      status = kUnreadableFile;
    }
    // The same step as a source's download in the program.
    news::SourceRead read = news::readSource(sources[i], download, now, options.desk);
    if (!options.merge) {
      std::optional<std::string> error;
      if (!read.status.ok) error = read.status.error;
      std::cout << outputLine(error, read.items, nullptr) << "\n";
      continue;
    }
    // Items are indexed before being moved into `all`; mergeDesk uses this index of direct items
    // to complete the Google News items.
    news::indexDirect(read.items, index);
    statuses.push_back(std::move(read.status));
    all.insert(all.end(), std::make_move_iterator(read.items.begin()), std::make_move_iterator(read.items.end()));
  }

  if (options.merge) {
    std::vector<Article> merged = news::mergeDesk(options.desk, std::move(all), statuses, index);
    std::cout << outputLine(std::nullopt, merged, &statuses) << "\n";
  }
  // Output is flushed before returning, so the status of a failed read comes after all printed
  // lines.
  std::cout.flush();
  return status;
}
