/*
 * Fills cache hits in place and hands each distinct missing text to workers through a shared
 * atomic index. Each answer is cached, the cache is flushed once, and every result is read back
 * from the cache.
 */
#include "translate/batch.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "core/tasks.h"
#include "core/text.h"
#include "translate/pieces.h"

namespace pelora::translate {

std::vector<std::string> translateBatch(const Context& ctx, Translator& translator,
                                        const std::vector<std::string>& texts, std::string_view target) {
  std::vector<std::string> result = texts;
  if (target != kTargetLanguage) return result;
  TranslateCache& cache = translator.cache();

  std::vector<std::string> todo;
  std::set<std::string_view> asked;  // the same text is asked for once
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!isTranslatable(texts[i])) continue;
    if (auto known = cache.get(cacheKey(target, texts[i]))) {
      result[i] = std::move(*known);
    } else if (asked.insert(texts[i]).second) {
      todo.push_back(texts[i]);
    }
  }
  if (todo.empty()) return result;

  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < todo.size(); i = next++) {
      // The budget starts when a worker takes the text, not when the batch starts, so a text taken
      // late still gets the full 18 seconds.
      Context limited = translator.clock().withTimeout(ctx, kBatchTextBudget);
      if (auto translated = translator.translate(limited, todo[i], target)) {
        cache.put(cacheKey(target, todo[i]), std::move(*translated));
      }
    }
  };
  {
    TaskGroup helpers;  // the calling thread is one of the workers
    // Helpers number one less than the workers. For example, 2 texts get 1 helper and 12 texts get
    // 3.
    runWithHelpers(helpers, std::min<size_t>(todo.size(), kTranslateWorkers) - 1, work);
  }
  cache.flush();

  // Every text is read back from the cache, so one cached elsewhere is answered even if it was
  // skipped as untranslatable. A miss keeps the text as sent.
  for (size_t i = 0; i < texts.size(); ++i) {
    auto known = cache.get(cacheKey(target, texts[i]));
    result[i] = known ? std::move(*known) : texts[i];
  }
  return result;
}

namespace {

// One text of a notification: the cached or fresh translation of its trimmed
// form, or the text exactly as given.
std::string notificationText(const Context& ctx, Translator& translator, const std::string& text) {
  const std::string trimmed(text::trimUnicode(text));
  if (trimmed.empty() || !isTranslatable(trimmed)) return text;
  const std::string key = cacheKey(kTargetLanguage, trimmed);
  if (auto known = translator.cache().get(key); known && !text::trimUnicode(*known).empty()) return *known;
  auto translated = translator.translate(ctx, trimmed, kTargetLanguage);
  if (!translated || text::trimUnicode(*translated).empty()) return text;
  translator.cache().put(key, *translated);
  return *translated;
}

}  // namespace

NotificationCopy translateNotificationCopy(const Context& ctx, Translator& translator, const std::string& title,
                                           const std::string& summary) {
  Context limited = translator.clock().withTimeout(ctx, kNotifyBudget);
  NotificationCopy copy;
  {
    // Both at once; without a thread for the title, one after the other.
    auto titleTask = [&] { copy.title = notificationText(limited, translator, title); };
    TaskGroup helper;
    // spawn returns false when no thread could be had, and the title then runs on this thread
    // after wait.
    const bool apart = helper.spawn(titleTask);
    copy.body = notificationText(limited, translator, summary);
    helper.wait();
    if (!apart) titleTask();
  }
  translator.cache().flush();
  limited.cancel();  // releases the deadline
  return copy;
}

}  // namespace pelora::translate
