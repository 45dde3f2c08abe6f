// Translating a whole story: the body cut into pieces (pieces.h), each piece
// from the cache or the providers by 4 workers within a 20-second deadline,
// put back in place escaped, and the whole made safe for markup; and the reader's title,
// description and body at once. Into Persian only. Safe to call from many
// threads at once; each call runs its own workers.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/records.h"
#include "translate/translator.h"

namespace pelora::translate {

inline constexpr Duration kArticleBudget = std::chrono::seconds(20);   // a story body, from the call
inline constexpr Duration kSegBudget = std::chrono::seconds(9);        // one piece at most
inline constexpr Duration kSegFloor = std::chrono::milliseconds(400);  // less left: not sent

struct BodyTranslation {
  std::string text;
  int total = 0;  // pieces worth translating
  int done = 0;   // of those, pieces with a translation
};

// The body with its translated pieces in place (and the story tags as they
// were), or byte for byte as given when no piece was translated. Pieces are
// not sent once less than 0.4 seconds remain before `deadline` (of the
// translator's clock); each request is limited to the time left, at most 9
// seconds.
BodyTranslation translateBody(const Context& ctx, Translator& translator, std::string_view body,
                              std::string_view target, Clock::SteadyTime deadline);

// Title and description through translateBatch while the body is translated
// with a deadline 20 seconds from now.
ReaderTranslation translateReader(const Context& ctx, Translator& translator, const std::string& title,
                                  const std::string& description, const std::string& body, std::string_view target);

// The body part of translateReader alone.
std::string translateArticle(const Context& ctx, Translator& translator, const std::string& body,
                             std::string_view target);

}  // namespace pelora::translate
