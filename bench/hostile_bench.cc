// Hostile pages beside the 2-second target: each shape of markup that could
// make reading a page cost more than its size (deep nesting, mis-nested
// formatting, attribute floods, foster parenting, ...) is generated at run
// time at 1, 2, 4 and 6 MiB and read the way the reader reads a downloaded
// page. Prints, per shape and size, the wall and CPU seconds, how the page
// ended ("readable", "notAnArticle", "unreadable") and the peak memory of the
// process so far, beside the target: every page extracts or is refused in at
// most 2 s. The peer is a bare gumbo parse of the same page with default
// options ("--gumbo"), to tell the parser's own cost from the extraction's.
// Usage: hostile_bench [--gumbo] [--mib=1,2,4,6] [--kib=N,...] [SHAPE...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>
#include <sys/resource.h>

#include "reader/extract.h"

namespace {

// One hostile page: the prefix, then as many unit pieces as it takes to reach the wanted size,
// then the suffix. The unit gets the piece's index so that pieces can differ from one another.
struct Shape {
  const char* name;
  std::string prefix;
  std::function<void(std::string& out, size_t i)> unit;  // appends the i-th repeated piece
  std::string suffix;
};

// Builds a shape whose pieces are all the same string. The lambda captures `unit` by value and
// ignores the index.
Shape repeat(const char* name, std::string prefix, std::string unit, std::string suffix = "") {
  return {name, std::move(prefix), [unit](std::string& out, size_t) { out += unit; }, std::move(suffix)};
}

// A piece that differs from every other one by its number.
Shape numbered(const char* name, std::string prefix, std::string before, std::string after, std::string suffix = "") {
  // Each piece is `before`, then the index in decimal, then `after`. With before " a" and after
  // "", the pieces are " a0", " a1", and so on.
  return {name, std::move(prefix),
          [before, after](std::string& out, size_t i) { out.append(before).append(std::to_string(i)).append(after); },
          std::move(suffix)};
}

// Words enough for a page to be an article, so that pages the parser reads
// go through every rule of extraction.
std::string story() {
  // Six paragraphs of thirty words each, named word0 to word179. A comma follows every seventh
  // word (w = 6, 13, 20, 27), so the text has clause breaks as well as words.
  std::string out = "<article>";
  for (int p = 0; p < 6; ++p) {
    out += "<p>";
    for (int w = 0; w < 30; ++w) out += "word" + std::to_string(p * 30 + w) + (w % 7 == 6 ? ", " : " ");
    out += ".</p>";
  }
  return out + "</article>";
}

// Every shape except meta-tags starts from `body`, a complete article. That way, whatever the
// hostile part does, the page still holds enough text to be read.
std::vector<Shape> shapes() {
  const std::string body = "<!DOCTYPE html><html><head><title>t</title></head><body>" + story();
  // A thousand formatting elements are opened inside one paragraph and never closed. After that,
  // each repeated "<p>x</p>" piece is parsed with all of them still open.
  std::string boldPrefix = body + "<p>";
  for (int i = 0; i < 1000; ++i) boldPrefix += "<b id=" + std::to_string(i) + ">";
  boldPrefix += "</p>";
  // Four hundred nested blockquotes, each carrying its number as text. The repeated words are then
  // added inside the innermost one.
  std::string quotes = body;
  for (int i = 0; i < 400; ++i) quotes += "<blockquote>" + std::to_string(i) + " ";
  std::string attributesBelowLimit;
  // Exactly as many attribute names (" a0 a1 ...") as the default ParseLimits allows. Every
  // repeated <i> element carries the whole set.
  for (size_t i = 0; i < pelora::reader::ParseLimits{}.maxAttributes; ++i) {
    attributesBelowLimit += " a" + std::to_string(i);
  }
  // Shapes run in this order, and the output follows it. Names given on the command line must
  // match these strings exactly.
  return {
      numbered("attributes-on-one-element", body + "<div", " a", "", "></div>"),
      {"attributes-below-limit-per-element", body,
       [attributesBelowLimit](std::string& out, size_t) { out.append("<i").append(attributesBelowLimit).append(">"); },
       ""},
      numbered("attributes-merged-into-body", body, "<body a", ">"),
      numbered("attributes-merged-into-html", body, "<html a", ">"),
      {"attribute-value-huge", body + "<div title=\"", [](std::string& out, size_t) { out += "xxxxxxx "; },
       "\">x</div>"},
      numbered("class-list-huge", body + "<div class=\"", "c", " ", "\">x</div>"),
      repeat("end-tags-stray-formatting", body, "<div></i>"),
      repeat("end-tags-stray-inline", body, "<div></span>"),
      repeat("end-tags-stray-p", body, "<div></p>"),
      repeat("end-tags-stray-div", body, "<span></div>"),
      repeat("nesting-div", body, "<div>"),
      repeat("nesting-span", body, "<span>"),
      repeat("nesting-list", body, "<ul><li>"),
      repeat("nesting-blockquote-with-text", body, "<blockquote>x"),
      repeat("nesting-table-cells", body, "<table><td>"),
      repeat("nesting-template", body, "<template>"),
      repeat("nesting-svg", body, "<svg>"),
      repeat("nesting-foreign-object", body + "<svg>", "<foreignObject><svg>"),
      repeat("nesting-headings", body, "<h1><h2>"),
      repeat("nesting-form", body, "<form><div>"),
      repeat("formatting-same", body, "<b>"),
      numbered("formatting-distinct", body, "<b id=", ">"),
      repeat("formatting-b-p", body, "<b><p>"),
      numbered("formatting-b-p-distinct", body, "<b id=", "><p>"),
      repeat("formatting-a-in-a", body, "<a>"),
      numbered("formatting-a-in-a-distinct", body, "<a href=", ">"),
      repeat("formatting-nobr", body, "<nobr>"),
      repeat("adoption-b-div", body, "<b><div></b>"),
      repeat("adoption-a-div", body, "<a><div></a>"),
      repeat("adoption-nested-formatting", body, "<b><i><u><s><em>x</b>"),
      {"reconstruct-1000-formatting", boldPrefix, [](std::string& out, size_t) { out += "<p>x</p>"; }, ""},
      repeat("table-foster-text", body + "<table>", "x"),
      repeat("table-foster-elements", body + "<table>", "<div>"),
      repeat("table-foster-text-cells", body + "<table>", "x<td>"),
      repeat("table-rows-outside-table", body, "<tr><td>"),
      repeat("select-options-unclosed", body + "<select>", "<option>x"),
      repeat("select-optgroups", body + "<select>", "<optgroup><option>"),
      repeat("select-repeated", body, "<select><option>"),
      repeat("options-outside-select", body, "<option>"),
      repeat("button-paragraphs", body + "<button>", "<p>"),
      repeat("button-in-paragraph", body, "<p><button>"),
      repeat("paragraph-end-tags", body, "</p>"),
      repeat("comments", body, "<!--x-->"),
      repeat("comment-unclosed", body + "<!--", "x"),
      repeat("bogus-comments", body, "<!x>"),
      repeat("cdata-in-svg", body + "<svg>", "<![CDATA[x]]>"),
      repeat("text-run", body + "<p>", "x"),
      repeat("text-words", body + "<p>", "word "),
      repeat("white-space-run", body, " "),
      repeat("entities-named", body + "<p>", "&amp;"),
      repeat("entities-numeric", body + "<p>", "&#x10FFFF;"),
      repeat("entities-partial", body + "<p>", "&notin"),
      repeat("script-escapes", body + "<script>", "<!--<script>"),
      repeat("noscript-blocks", body, "<noscript><p>x</p></noscript>"),
      repeat("meta-tags", "<head>", "<meta property='og:x' content='y'>", "</head><body>" + story()),
      {"blockquotes-400-deep-with-text", quotes, [](std::string& out, size_t) { out += "word, "; }, ""},
      repeat("paragraphs", body, "<p>A short paragraph, of words.</p>"),
      repeat("latin1-bytes", body + "<p>", "caf\xe9 "),
  };
}

// Pieces are appended until the page reaches `bytes`. The page therefore overshoots by up to one
// piece, plus the suffix. Reserving 4096 extra bytes covers that for the pieces used here. For
// example, with "<b>" and 1 MiB, pieces are added until the size is at least 1048576, then the
// suffix follows.
std::string generate(const Shape& shape, size_t bytes) {
  std::string page = shape.prefix;
  page.reserve(bytes + 4096);
  for (size_t i = 0; page.size() < bytes; ++i) shape.unit(page, i);
  return page + shape.suffix;
}

// CPU time of the whole process, all threads included. Comparing it with wall time shows whether a
// page waited or worked.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The Linux kernel reports ru_maxrss in KiB, so dividing by 1024 truncates to whole MiB. The value
// is the process's peak so far and never falls between pages.
long peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Parses a comma-separated list of counts and scales each by `unit`. "1,4" with 1 << 20 gives
// 1048576 and 4194304. A trailing comma adds nothing, because `pos` then equals the size and the
// loop ends.
std::vector<size_t> sizesFrom(std::string_view list, size_t unit) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    out.push_back(std::stoul(std::string(list.substr(pos, comma - pos))) * unit);
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool gumboOnly = false;
  std::vector<size_t> sizes = {1u << 20, 2u << 20, 4u << 20, 6u << 20};
  std::vector<std::string> wanted;
  // A later --mib= or --kib= replaces any earlier size list. Every other argument is taken as the
  // name of a shape to run.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--gumbo") {
      gumboOnly = true;
    } else if (arg.starts_with("--mib=")) {
      sizes = sizesFrom(arg.substr(6), 1u << 20);
    } else if (arg.starts_with("--kib=")) {
      sizes = sizesFrom(arg.substr(6), 1u << 10);
    } else {
      wanted.emplace_back(arg);
    }
  }
  constexpr double kTargetSeconds = 2.0;
  std::printf("hostile pages, %s; target: each at most %.0f s\n",
              gumboOnly ? "bare gumbo parse (peer)" : "read as the reader reads a page", kTargetSeconds);
  std::printf("%-36s %7s %8s %8s %-13s %9s\n", "shape", "size", "wall s", "cpu s", "result", "peak RSS");
  double worst = 0;
  const char* worstShape = "";
  for (const Shape& shape : shapes()) {
    // With no names given, every shape runs.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end()) continue;
    for (size_t bytes : sizes) {
      // The page is built before the clocks start, so generating it is not counted in its time.
      const std::string page = generate(shape, bytes);
      const auto wallStart = std::chrono::steady_clock::now();
      const double cpuStart = cpuSeconds();
      std::string result;
      if (gumboOnly) {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;  // as the reader parses: errors copy the stack of open elements
        GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
        result = output != nullptr ? "parsed" : "failed";
        gumbo_destroy_output(&options, output);
      } else {
        pelora::ArticleRead record;
        record.url = "https://hostile.example/page";
        record.finalUrl = record.url;
        // The result replaces the whole record. When the page is not readable, its errorCode names
        // how it ended.
        record = pelora::reader::extractFromPage(record, page, record.url);
        result = record.readable ? "readable" : record.errorCode;
      }
      // Both clocks stop only after the parse output is destroyed or the record is returned, so
      // freeing memory counts toward the page's time.
      const double cpu = cpuSeconds() - cpuStart;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
      // Only wall time is held to the target. CPU time is printed for comparison.
      const bool over = wall > kTargetSeconds;
      // A strict comparison keeps the first shape among equal times. If no shape runs at all, the
      // summary reports an empty name at 0 s as met.
      if (wall > worst) {
        worst = wall;
        worstShape = shape.name;
      }
      std::printf("%-36s %4.1f MiB %8.3f %8.3f %-13s %5ld MiB%s\n", shape.name,
                  static_cast<double>(page.size()) / (1 << 20), wall, cpu, result.c_str(), peakRssMiB(),
                  over ? "  over target; larger sizes skipped" : "");
      std::fflush(stdout);
      // Skips this shape's remaining sizes in list order. These are larger only when the sizes
      // were given in ascending order, as the defaults are.
      if (over) break;
    }
  }
  // The verdict rests on the single slowest page across all shapes and sizes, not on any average.
  std::printf("slowest: %s, %.3f s (target: at most %.0f s; %s)\n", worstShape, worst, kTargetSeconds,
              worst > kTargetSeconds ? "OVER TARGET" : "met");
  return 0;
}
