// The translation services of the simulated world: the gtx and
// dict-chrome-ex endpoints and MyMemory's "/get", all answering with a
// deterministic Persian rendering of the English text. Pure functions; safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire.h"

namespace pelora::newswire {

// Latin letters in Persian script, digits as Persian digits, "?" and "," as
// their Persian forms; everything else as it was.
std::string persianRendering(std::string_view english);

// The answer of a translation endpoint for this request, or nullopt when the
// request is not addressed to one.
std::optional<Reply> translationReply(const WireRequest& request);

// JSON string literal of `text` (quotes included).
std::string jsonString(std::string_view text);

}  // namespace pelora::newswire
