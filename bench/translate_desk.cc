// Translation of a desk and of a long story through the simulated world
// (run by scripts/bench_translate.py, which starts newswire with 150 ms of
// latency on every provider request and points this program at it through
// the proxy variables and its CA). Peer: the bound set by the 4 request slots,
// (texts sent / 4) x latency. Targets: a desk of 60 headlines and 60
// summaries cold within 1.1 x that bound, from the cache within 5 ms; a
// 3,000-word story body cold and cached, reported.
//
// Usage: translate_desk LATENCY-MS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "translate/batch.h"
#include "translate/body.h"
#include "translate/pieces.h"

namespace {

using namespace pelora;
using Seconds = std::chrono::duration<double>;

const char* const kWords[] = {"minister",  "talks", "border", "market",    "storm", "election", "court",  "energy",
                              "ceasefire", "rally", "report", "officials", "vote",  "summit",   "strike", "budget"};

std::string words(int seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[(seed * 7 + i * 3) % 16];
  }
  return out;
}

// 60 stories: a headline of 9 words and a summary of 30, all different.
std::vector<std::string> desk() {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    texts.push_back("Story " + std::to_string(i) + ": " + words(i, 9));
    texts.push_back("Summary " + std::to_string(i) + ". " + words(i + 100, 30) + ".");
  }
  return texts;
}

// About 3,000 words in the story vocabulary: 60 blocks of five sentences of
// ten words.
std::string story() {
  std::string body;
  for (int b = 0; b < 60; ++b) {
    body += b % 12 == 0 ? "<h2>" : "<p>";
    for (int s = 0; s < 5; ++s) {
      if (s > 0) body += ' ';
      body += "Paragraph " + std::to_string(b) + " sentence " + std::to_string(s) + " " + words(b * 5 + s, 6) + ".";
    }
    body += b % 12 == 0 ? "</h2>" : "</p>";
  }
  return body;
}

// Words of the text between the tags.
long wordCount(const std::string& body) {
  long count = 0;
  bool inTag = false, inWord = false;
  for (char c : body) {
    if (c == '<') inTag = true;
    const bool letter = !inTag && c != ' ';
    if (letter && !inWord) ++count;
    inWord = letter;
    if (c == '>') inTag = false;
  }
  return count;
}

template <class F>
double timed(F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// The median of `runs` timings of fn, in seconds.
template <class F>
double median(int runs, F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(timed(fn));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool persian(const std::string& s) {
  return s.find('\xd8') != std::string::npos || s.find('\xda') != std::string::npos ||
         s.find('\xdb') != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const double latency = argc > 1 ? std::stod(argv[1]) / 1000.0 : 0.15;
  pelora::testing::TempFolder folder("pelora-translate-bench");
  translate::TranslateCache cache(folder.file("translate.json"));
  translate::Translator translator(cache);
  const Context ctx;

  const std::vector<std::string> texts = desk();
  std::vector<std::string> answers;
  const double cold = timed([&] { answers = translate::translateBatch(ctx, translator, texts, "fa"); });
  const long translated = std::count_if(answers.begin(), answers.end(), persian);
  const double bound = (texts.size() / 4.0) * latency;
  const double warm = median(21, [&] { answers = translate::translateBatch(ctx, translator, texts, "fa"); });
  std::printf("desk of 60 headlines + 60 summaries (%zu texts sent, %ld translated)\n", texts.size(), translated);
  std::printf("  cold:   %7.3f s   bound (texts/4 x %.0f ms) %.3f s   ratio %.2f   target <= 1.10  %s\n", cold,
              latency * 1000, bound, cold / bound, cold / bound <= 1.10 ? "met" : "MISSED");
  std::printf("  cached: %7.3f ms  target <= 5 ms  %s\n", warm * 1000, warm * 1000 <= 5 ? "met" : "MISSED");

  const std::string body = story();
  const auto pieces = translate::splitForTranslation(body);
  const long sent = std::count_if(pieces.begin(), pieces.end(),
                                  [](const translate::Seg& s) { return translate::isTranslatable(s.text); });
  translate::BodyTranslation result;
  const auto deadline = [] { return systemClock().steadyNow() + translate::kArticleBudget; };
  const double bodyCold = timed([&] { result = translate::translateBody(ctx, translator, body, "fa", deadline()); });
  const double bodyBound = (sent / 4.0) * latency;
  std::printf("story body of %ld words (%zu bytes, %ld pieces, %d translated)\n", wordCount(body), body.size(), sent,
              result.done);
  std::printf("  cold:   %7.3f s   bound (pieces/4 x %.0f ms) %.3f s   ratio %.2f\n", bodyCold, latency * 1000,
              bodyBound, bodyCold / bodyBound);
  const double bodyWarm =
      median(21, [&] { result = translate::translateBody(ctx, translator, body, "fa", deadline()); });
  std::printf("  cached: %7.3f ms  (%d of %d pieces)\n", bodyWarm * 1000, result.done, result.total);
  return translated == 120 && result.done == result.total ? 0 : 1;
}
