#include "translate/body.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/tasks.h"
#include "core/text.h"
#include "translate/batch.h"
#include "translate/pieces.h"

namespace pelora::translate {

namespace {

Clock::SteadyTime deadlineFromNow(const Clock& clock, Duration budget) {
  return clock.steadyNow() + std::chrono::duration_cast<Clock::SteadyTime::duration>(budget);
}

}  // namespace

BodyTranslation translateBody(const Context& ctx, Translator& translator, std::string_view body,
                              std::string_view target, Clock::SteadyTime deadline) {
  BodyTranslation result{std::string(body), 0, 0};
  if (target != kTargetLanguage || text::trimUnicode(body).empty()) return result;

  std::vector<Seg> pieces = splitForTranslation(body);
  std::vector<size_t> wanted;      // the pieces worth translating, in order
  std::vector<std::string> plain;  // their texts as sent (references decoded)
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string text = plainText(pieces[i].text);
    if (!isTranslatable(text)) continue;
    wanted.push_back(i);
    plain.push_back(std::move(text));
  }
  result.total = static_cast<int>(wanted.size());
  if (wanted.empty()) return result;

  const Clock& clock = translator.clock();
  TranslateCache& cache = translator.cache();
  // Each worker writes only the pieces (and failed marks) it took; all are
  // read after the workers have been joined.
  std::vector<char> failed(wanted.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t w = next++; w < wanted.size(); w = next++) {
      Seg& piece = pieces[wanted[w]];
      const std::string key = cacheKey(target, plain[w]);
      if (auto known = cache.get(key)) {
        piece.text = markupText(*known);
        continue;
      }
      const auto left = deadline - clock.steadyNow();
      if (left < kSegFloor) {
        failed[w] = 1;
        continue;
      }
      Context limited = clock.withTimeout(ctx, std::min<Duration>(left, kSegBudget));
      if (auto translated = translator.translate(limited, plain[w], target)) {
        piece.text = markupText(*translated);
        cache.put(key, std::move(*translated));
      } else {
        failed[w] = 1;
      }
    }
  };
  {
    TaskGroup helpers;  // the calling thread is one of the workers
    runWithHelpers(helpers, std::min<size_t>(wanted.size(), kTranslateWorkers) - 1, work);
  }
  cache.flush();

  // A failed piece that another caller has translated meanwhile counts as
  // done, though it stays English here.
  int done = result.total;
  for (size_t w = 0; w < wanted.size(); ++w) {
    if (failed[w] && !cache.get(cacheKey(target, plain[w]))) --done;
  }
  result.done = done;
  if (done == 0) return result;
  result.text = safeForMarkup(joinSegs(pieces));
  return result;
}

ReaderTranslation translateReader(const Context& ctx, Translator& translator, const std::string& title,
                                  const std::string& description, const std::string& body, std::string_view target) {
  ReaderTranslation result;
  result.title = title;
  result.description = description;
  result.body = body;
  if (target != kTargetLanguage) return result;
  const auto deadline = deadlineFromNow(translator.clock(), kArticleBudget);

  BodyTranslation translated;
  {
    // The headline task is not bound by the body's deadline. Both run at
    // once; without a thread for the headlines, one after the other.
    auto headlines = [&] {
      std::vector<std::string> texts;
      if (!title.empty()) texts.push_back(title);
      if (!description.empty()) texts.push_back(description);
      if (texts.empty()) return;
      std::vector<std::string> answers = translateBatch(ctx, translator, texts, target);
      size_t at = 0;
      if (!title.empty()) {
        if (!answers[at].empty()) result.title = answers[at];
        ++at;
      }
      if (!description.empty() && !answers[at].empty()) result.description = answers[at];
    };
    TaskGroup helper;
    const bool apart = helper.spawn(headlines);
    translated = translateBody(ctx, translator, body, target, deadline);
    helper.wait();
    if (!apart) headlines();
  }
  if (!translated.text.empty()) result.body = std::move(translated.text);
  result.bodyChunks = translated.total;
  result.bodyDone = translated.done;
  result.bodyCached = translated.total > 0 && translated.done == translated.total;
  return result;
}

std::string translateArticle(const Context& ctx, Translator& translator, const std::string& body,
                             std::string_view target) {
  return translateBody(ctx, translator, body, target, deadlineFromNow(translator.clock(), kArticleBudget)).text;
}

}  // namespace pelora::translate
