// Translating lists of short texts (a desk's headlines and summaries, a
// story's title and description) and the two texts of a notification. Into
// Persian only; what cannot be translated comes back as it was sent. Every
// function may be called from many threads at once; each runs its own
// workers and returns when they are done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "translate/translator.h"

namespace pelora::translate {

inline constexpr std::string_view kTargetLanguage = "fa";
inline constexpr int kTranslateWorkers = 4;
inline constexpr Duration kBatchTextBudget = std::chrono::seconds(18);  // per text, from when a worker takes it
inline constexpr Duration kNotifyBudget = std::chrono::seconds(12);     // for both texts of a notification

// The texts in order, each replaced by its translation when one is cached or
// could be obtained. A translatable text missing from the cache is asked for
// once however often it occurs, by at most 4 workers; the cache is written
// afterwards when anything was asked for. A target other than "fa" returns
// the texts untouched.
std::vector<std::string> translateBatch(const Context& ctx, Translator& translator,
                                        const std::vector<std::string>& texts, std::string_view target);

struct NotificationCopy {
  std::string title;
  std::string body;
};

// A notification's title and summary in Persian, both at once within 12
// seconds of `ctx`: each is trimmed, and when translatable taken from the
// cache or the providers (and cached); the cache is written afterwards. A
// text not translated comes back exactly as given.
NotificationCopy translateNotificationCopy(const Context& ctx, Translator& translator, const std::string& title,
                                           const std::string& summary);

}  // namespace pelora::translate
