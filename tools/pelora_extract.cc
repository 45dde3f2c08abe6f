// pelora-extract: reads a saved page the way the reader reads a downloaded
// one and prints the resulting ArticleRead as JSON on one line. No network:
// the lead picture is not fetched. Single-threaded.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/json.h"
#include "core/records_json.h"
#include "reader/extract.h"

namespace {

using namespace pelora;

// Pages arrive cut at 8 MiB at most; a saved file is read up to this.
constexpr size_t kMaxPageBytes = 64u << 20;
// These exit statuses are the ones the usage text promises.
constexpr int kBadArguments = 2;
constexpr int kUnreadableFile = 1;

constexpr std::string_view kUsage =
    R"(usage: pelora-extract [--url URL] FILE.html

Reads FILE.html ("-" for standard input) as a page the reader downloaded and
prints the ArticleRead record it yields as one line of JSON: the page's
metadata, and the story as the reader view shows it ("content", "wordCount",
"readMinutes", "readable") or the reason it is not one ("errorCode", "error").

  --url URL    the address the page was fetched from: the record's "url" and,
               when the page names no canonical address, its "finalUrl".
               Default: the file's path.
  -h, --help   show this text.

Nothing is downloaded: the lead picture ("leadImage") is not fetched into the
image cache, so "imageKey" stays empty, and Google News links are not
resolved (the file is the page itself). As in the reader, a page that takes
longer than 1.5 s to read, or whose markup would cost far more than its size,
is "unreadable".

Exit status: 0 when the file was read (a page that is not an article is
reported in the record), 1 when it could not be read, 2 for bad arguments.
)";

}  // namespace

// Arguments: --url takes the next argument or the text after "--url="; the first argument that is
// "-" or does not start with '-' is the file. A second file, an unknown option or a trailing --url
// with no value prints the usage to stderr and exits 2.
int main(int argc, char** argv) {
  std::string url;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--url" && i + 1 < argc) {
      url = argv[++i];
    } else if (arg.starts_with("--url=")) {
      url = std::string(arg.substr(6));
    } else if (file.empty() && (arg == "-" || !arg.starts_with("-"))) {
      file = std::string(arg);
    } else {
      std::cerr << kUsage;
      return kBadArguments;
    }
  }
  if (file.empty()) {
    std::cerr << kUsage;
    return kBadArguments;
  }

  std::string page;
  if (file == "-") {
    // Standard input is read whole, with no size limit.
    page.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto bytes = readFileLimited(file, kMaxPageBytes);
    if (!bytes) {
      std::cerr << "pelora-extract: " << bytes.error().message << "\n";
      return kUnreadableFile;
    }
    page = std::move(*bytes);
  }
  // Without --url the path stands as the address, "-" included.
  if (url.empty()) url = file;

  ArticleRead record;
  // finalUrl starts as the address, so it stays that when the page names no canonical address;
  // extractFromPage takes the record and returns it filled in.
  record.url = url;
  record.finalUrl = url;
  record = reader::extractFromPage(std::move(record), page, url);
  // Once the page was read the exit status is 0, whatever the record says.
  std::cout << json::toJson(record) << "\n";
  return 0;
}
