/*
 * Asks translation providers in a fixed order over at most two passes and returns the first answer
 * that is not blank. Each provider has its own Breaker, and every request runs while holding a
 * slot from RequestSlots. The constructor uses the injected client, clock and slots when given,
 * and the process defaults otherwise. All four breakers share that clock. A call ends early with
 * no answer when no slot can be had, or when the context has ended after a failure.
 */
#include "translate/translator.h"

#include <array>

#include "core/text.h"
#include "net/curl_client.h"

namespace pelora::translate {

namespace {

using RequestFn = Result<std::string> (*)(const Context&, net::HttpClient&, const Endpoints&, std::string_view,
                                          std::string_view);

}  // namespace

// The members are bound as references, so an injected client, clock or slots must outlive the
// translator. clock_ is declared before the breakers, so each breaker receives an initialised
// clock.
Translator::Translator(TranslateCache& cache, TranslatorOptions options)
    : cache_(cache),
      client_(options.client != nullptr ? *options.client : net::httpClient()),
      clock_(options.clock != nullptr ? *options.clock : systemClock()),
      slots_(options.slots != nullptr ? *options.slots : translateSlots()),
      endpoints_(std::move(options.endpoints)),
      google_(clock_),
      googleWeb_(clock_),
      googleAlt_(clock_),
      memory_(clock_) {}

// Any other name, for example "deepl", gets google's breaker.
const Breaker& Translator::breaker(std::string_view provider) const {
  if (provider == "google-web") return googleWeb_;
  if (provider == "google-alt") return googleAlt_;
  if (provider == "mymemory") return memory_;
  return google_;
}

std::optional<std::string> Translator::translate(const Context& ctx, std::string_view text, std::string_view target) {
  struct Provider {
    RequestFn request;
    Breaker& breaker;
  };
  // The array order is the order of asking. Each entry binds a member breaker by reference, so
  // succeed and fail update the translator's own state.
  const std::array<Provider, 4> providers = {{
      {gtxTranslate, google_},
      {gtxWebTranslate, googleWeb_},
      {gtxAltTranslate, googleAlt_},
      {myMemoryTranslate, memory_},
  }};
  // The second pass asks only the providers whose breaker still reports ok after the first pass.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Provider& provider : providers) {
      // A skipped provider takes no slot and records no failure.
      if (!provider.breaker.ok()) continue;
      Result<std::string> answer;
      {
        // Not getting a slot returns at once without touching any breaker. The block releases the
        // slot before the breaker bookkeeping and before the next provider waits for one.
        SlotHold slot(slots_, ctx);
        if (!slot.held()) return std::nullopt;
        answer = provider.request(ctx, client_, endpoints_, text, target);
      }
      // An error and an answer that is empty after trimUnicode both count as a failure.
      if (answer && !text::trimUnicode(*answer).empty()) {
        provider.breaker.succeed();
        return std::move(*answer);
      }
      provider.breaker.fail();
      // The context is checked only after a failure, so a call with an ended context still makes
      // at most one request.
      if (ctx.done()) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace pelora::translate
